/*
 * Runs one named check against a plug-in inside the isolated process and writes the verdict as
 * text to the result output. run_probe installs a fault handler, creates the trap page, dispatches
 * on request.check to one probe_ function and writes encode_outcome's text. The probes load the
 * library, call AIM_Identify or a command through call_identify, call_guarded or call_plain, and
 * turn what they saw into failed or passed. Command calls get a context whose callbacks log into
 * the CallRecorder that t_current_call points at, while guarded pages and g_fault_regions let
 * report_fault name what a crashing plug-in touched.
 */
#include "probe.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "host_interface.h"
#include "shared_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

#if defined(__i386__)
// Calls function(a0, a1, a2, a3), stores its result through `result` and returns how many bytes
// of arguments the callee removed from the stack: 0 under the C calling convention, 16 or 8
// under stdcall. Whatever the callee does, the stack pointer is put back, so that a plug-in
// built for the wrong convention is measured rather than followed into a crash. The stack is
// aligned to 16 bytes at the call.
extern "C" __attribute__((naked)) int32_t aim_validate_call(const void * /*function*/,
                                                            const void *, const void *,
                                                            const void *, const void *,
                                                            int32_t * /*result*/)
{
    // %esi keeps the stack pointer from before the call, and %edi the one after the four arguments
    // are pushed; after the call, %esp minus %edi is how far the callee moved the stack, and %esp
    // is restored from %esi. Aligning before four four-byte pushes leaves the stack 16-aligned at
    // the call. Example: a callee that pops four pointer arguments returns with %esp 16 bytes
    // higher, so the result is 16.
    __asm__("    pushl %ebp\n"
            "    movl %esp, %ebp\n"
            "    pushl %ebx\n"
            "    pushl %esi\n"
            "    pushl %edi\n"
            "    movl %esp, %esi\n"
            "    andl $-16, %esp\n"
            "    pushl 24(%ebp)\n"
            "    pushl 20(%ebp)\n"
            "    pushl 16(%ebp)\n"
            "    pushl 12(%ebp)\n"
            "    movl %esp, %edi\n"
            "    call *8(%ebp)\n"
            "    movl 28(%ebp), %ecx\n"
            "    movl %eax, (%ecx)\n"
            "    movl %esp, %eax\n"
            "    subl %edi, %eax\n"
            "    movl %esi, %esp\n"
            "    popl %edi\n"
            "    popl %esi\n"
            "    popl %ebx\n"
            "    popl %ebp\n"
            "    ret\n");
}
#endif

namespace aim::validate {

namespace {

using aim::host::SharedLibrary;

// What the host reads of a plug-in's static texts at most; beyond it a text counts as having
// no end.
constexpr std::size_t kMaxNameLength = 255;
// Texts longer than this are reported as too long, since read_text stops counting at the limit.
constexpr std::size_t kMaxTextLength = 4095;
// walk_table reads at most this many descriptors plus one more index for the all-zero one.
constexpr std::size_t kMaxTableEntries = 1024;
// How many pointer-sized slots fill_context gives a trap address, and how report_fault numbers
// them.
constexpr std::size_t kContextSlots = sizeof(AimHostContext) / sizeof(void *);

// The result output --------------------------------------------------------------------------

intptr_t g_result_output = -1;

// Writes all of `text`; safe in a signal handler.
void write_result(const char *text, std::size_t size)
{
#if defined(_WIN32)
    // WriteFile may write less than it was given; the loop carries on after the bytes written and
    // stops on a failure or a zero-byte write.
    DWORD written = 0;
    while (size > 0 && ::WriteFile(reinterpret_cast<HANDLE>(g_result_output), text,
                                   static_cast<DWORD>(size), &written, nullptr) &&
           written > 0) {
        text += written;
        size -= written;
    }
#else
    // A short write resumes after the bytes written; an error or a zero return stops, leaving the
    // rest unwritten instead of looping.
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(g_result_output), text, size);
        if (written <= 0) return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
#endif
}

// Memory the plug-in must not touch --------------------------------------------------------

std::size_t page_size()
{
#if defined(_WIN32)
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// Whole pages from the system, read-write so that protect_pages can change them later; failure is
// reported as std::bad_alloc.
char *map_pages(std::size_t size)
{
#if defined(_WIN32)
    void *pages = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (pages == nullptr) throw std::bad_alloc();
#else
    void *pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
#endif
    return static_cast<char *>(pages);
}

// VirtualFree with MEM_RELEASE releases the whole allocation and takes size 0, so only munmap uses
// `size`.
void unmap_pages(char *pages, std::size_t size)
{
#if defined(_WIN32)
    (void)size;
    ::VirtualFree(pages, 0, MEM_RELEASE);
#else
    ::munmap(pages, size);
#endif
}

enum class Access { none, read, read_write };

void protect_pages(char *pages, std::size_t size, Access access)
{
#if defined(_WIN32)
    DWORD old = 0;
    const DWORD mode = access == Access::none   ? PAGE_NOACCESS
                       : access == Access::read ? PAGE_READONLY
                                                : PAGE_READWRITE;
    ::VirtualProtect(pages, size, mode, &old);
#else
    const int mode = access == Access::none   ? PROT_NONE
                     : access == Access::read ? PROT_READ
                                              : PROT_READ | PROT_WRITE;
    ::mprotect(pages, size, mode);
#endif
}

// What an address the plug-in faulted on belongs to.
enum class Region { context, past_context, argument, past_argument, slot_trap };

// One address range [begin, end) and what it stands for; report_fault checks the ranges in the
// order they were added and reports the first one that holds the address.
struct FaultRegion {
    uintptr_t begin;
    uintptr_t end;
    Region region;
    uintptr_t origin; // context: its address; slot trap: the trap page
};

// A fixed array with an atomic count, so the fault handler can read it without allocating;
// add_fault_region drops any region beyond the sixteenth.
constexpr int kMaxFaultRegions = 16;
FaultRegion g_fault_regions[kMaxFaultRegions];
std::atomic<int> g_fault_region_count{0};

// The entry is written before the count is raised, so a handler that loads the count never sees an
// entry not yet filled in.
void add_fault_region(uintptr_t begin, uintptr_t end, Region region, uintptr_t origin = 0)
{
    const int index = g_fault_region_count.load();
    if (index >= kMaxFaultRegions) return;
    g_fault_regions[index] = {begin, end, region, origin};
    g_fault_region_count.store(index + 1);
}

// Regions are used as a stack: call_guarded notes the count on entry and cuts back to it
// afterwards, leaving the trap page's region, which was added first.
void remove_fault_regions(int count) { g_fault_region_count.store(count); }

// The trap the host's own slots point into: an inaccessible page, a stretch of it per slot.
// Reading, writing or calling through one of them faults at an address that names the slot.
constexpr uintptr_t kTrapStride = 64;

// One page, mapped and made inaccessible for the rest of the process; slot(i) lies i × 64 bytes
// into it, so dividing a fault's offset by 64 gives the slot back. Example: with the page at
// 0x7000, slot 3 is 0x70C0, and a fault at 0x70C8 reports slot 3.
class SlotTraps {
public:
    SlotTraps() : page_(map_pages(page_size()))
    {
        protect_pages(page_, page_size(), Access::none);
        const auto begin = reinterpret_cast<uintptr_t>(page_);
        add_fault_region(begin, begin + page_size(), Region::slot_trap, begin);
    }
    void *slot(std::size_t index) const { return page_ + index * kTrapStride; }

private:
    char *page_;
};

const SlotTraps &slot_traps()
{
    // Created once, on first use; run_probe calls this early so that the trap page's region is the
    // first in g_fault_regions.
    static const SlotTraps traps;
    return traps;
}

// `size` bytes that end where an inaccessible page begins.
class GuardedBlock {
public:
    // Rounds the size up to whole pages, adds one guard page, and places the data so that its last
    // byte lies just before the guard. Example: with 4096-byte pages and a size of 80, total is
    // 8192, the guard is the second page, and the data starts 80 bytes before it.
    explicit GuardedBlock(std::size_t size)
    {
        const std::size_t page = page_size();
        total_ = ((size + page - 1) / page + 1) * page;
        pages_ = map_pages(total_);
        guard_ = pages_ + total_ - page;
        protect_pages(guard_, page, Access::none);
        data_ = guard_ - size;
    }
    ~GuardedBlock() { unmap_pages(pages_, total_); }
    GuardedBlock(const GuardedBlock &) = delete;
    GuardedBlock &operator=(const GuardedBlock &) = delete;

    char *data() const { return data_; }
    uintptr_t begin() const { return reinterpret_cast<uintptr_t>(pages_); }
    uintptr_t guard() const { return reinterpret_cast<uintptr_t>(guard_); }
    uintptr_t end() const { return reinterpret_cast<uintptr_t>(pages_ + total_); }
    // Only the pages before the guard become read-only, and the guard stays inaccessible; the data
    // must be filled in first, since writes fault afterwards.
    void make_read_only() { protect_pages(pages_, total_ - page_size(), Access::read); }

private:
    char *pages_ = nullptr;
    char *guard_ = nullptr;
    char *data_ = nullptr;
    std::size_t total_ = 0;
};

// Writes the fault line for `address`, without allocating: this runs in a fault handler.
void report_fault(uintptr_t address)
{
    // Finds the first region that holds the address and builds the line in a stack buffer with
    // hand-made digits; an address in no region writes nothing, leaving only the signal or
    // exception code to report.
    const int count = g_fault_region_count.load();
    for (int index = 0; index < count; ++index) {
        const FaultRegion &region = g_fault_regions[index];
        if (address < region.begin || address >= region.end) continue;
        char line[128] = "fault ";
        std::size_t length = 6;
        const auto append = [&](const char *text) {
            while (*text != '\0' && length + 1 < sizeof line) line[length++] = *text++;
        };
        switch (region.region) {
        case Region::context: {
            append("wrote into the host context, slot ");
            // The slot is the offset from the context over the pointer size, shown by its last
            // decimal digit; an address in the pages before the context reads "(before it)".
            // Example: on a 64-bit build, a write at context + 24 names slot 3.
            const uintptr_t offset = address >= region.origin ? address - region.origin : 0;
            char digit[2] = {static_cast<char>('0' + (offset / sizeof(void *)) % 10), '\0'};
            append(address >= region.origin ? digit : "(before it)");
            append(" (the context is the host's, read-only to a plug-in)");
            break;
        }
        case Region::past_context:
            append("read or wrote past the end of the host context's ten slots");
            break;
        case Region::argument:
            append("wrote into its argument text, which is the host's and read-only");
            break;
        case Region::past_argument:
            append("read past the end of its argument text (beyond its NUL)");
            break;
        case Region::slot_trap: {
            append("used host slot ");
            // The trap region's origin is its own start, so the slot is the offset over the
            // 64-byte stride, again shown by its last digit.
            const uintptr_t slot = (address - region.origin) / kTrapStride;
            char digit[2] = {static_cast<char>('0' + slot % 10), '\0'};
            append(digit);
            append(", which belongs to the host (read, wrote or called through it)");
            break;
        }
        }
        // append stops one byte short of the buffer's end, which keeps room for this newline.
        line[length++] = '\n';
        write_result(line, length);
        return;
    }
}

#if defined(_WIN32)
LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS *exception)
{
    const EXCEPTION_RECORD *record = exception->ExceptionRecord;
    // For an access violation, ExceptionInformation[1] is the address that was touched, which
    // report_fault looks up.
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        report_fault(static_cast<uintptr_t>(record->ExceptionInformation[1]));
    }
    // The exception code becomes the exit status the validator reads; no debugger, no dialog.
    ::TerminateProcess(::GetCurrentProcess(), record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

void install_fault_handler()
{
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(on_unhandled_exception);
}
#else
void on_fault(int signal_number, siginfo_t *info, void *)
{
    // With SA_SIGINFO set, si_addr holds the address that faulted.
    report_fault(reinterpret_cast<uintptr_t>(info->si_addr));
    // Back to the default action: the faulting instruction runs again and ends the process
    // with the signal, which the validator reports.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
}

void install_fault_handler()
{
    // A stack of its own, so that a plug-in that overflows its stack is still reported.
    static char alternate_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    // SA_ONSTACK makes the handler run on that stack; only SIGSEGV and SIGBUS are caught, so other
    // crashes end the process without a fault line.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    ::sigaction(SIGBUS, &action, nullptr);
}
#endif

// Calls --------------------------------------------------------------------------------------

int32_t call_command(AimCommandFn function, AimHostContext *context, const char *argument,
                     int32_t *popped)
{
#if defined(__i386__)
    // On 32-bit x86 the call goes through aim_validate_call, which measures the bytes the callee
    // popped, with the two unused arguments pushed as null; elsewhere the call is direct and
    // popped is 0.
    int32_t result = 0;
    *popped = aim_validate_call(reinterpret_cast<const void *>(function), context, argument,
                                nullptr, nullptr, &result);
    return result;
#else
    *popped = 0;
    return function(context, argument);
#endif
}

// What one AIM_Identify call gave: its result, the four outputs (left null or 0 when not asked
// for) and, on 32-bit x86, the bytes popped.
struct Identity {
    int32_t result = 0;
    AimCommandTable table = nullptr;
    int32_t version = 0;
    const char *name = nullptr;
    const char *copyright = nullptr;
    int32_t popped = 0;
};

// AIM_Identify with the out-pointers whose bit is set in `given` (1 table, 2 version, 4 name,
// 8 copyright); the others null.
Identity call_identify(AimIdentifyFn function, unsigned given = 15)
{
    Identity id;
    AimCommandTable *table = (given & 1) ? &id.table : nullptr;
    int32_t *version = (given & 2) ? &id.version : nullptr;
    const char **name = (given & 4) ? &id.name : nullptr;
    const char **copyright = (given & 8) ? &id.copyright : nullptr;
#if defined(__i386__)
    id.popped = aim_validate_call(reinterpret_cast<const void *>(function), table, version, name,
                                  copyright, &id.result);
#else
    id.result = function(table, version, name, copyright);
#endif
    return id;
}

// The recording host --------------------------------------------------------------------------

// One command call as the host saw it: the callbacks in order and what the command returned.
struct Trace {
    int32_t result = 0;
    std::vector<std::string> events;
    // Equal only with the same result and the same event texts in the same order; the threads and
    // reload probes compare calls this way.
    bool operator==(const Trace &other) const
    {
        return result == other.result && events == other.events;
    }
};

// The host side of one call: answers the callbacks like a host (an assignment can be read back
// at once), records them, and notes every breach of the callbacks' contract.
struct CallRecorder {
    // The thread that created the recorder, which is the one making the call; a callback from
    // another thread is recorded as a breach.
    std::thread::id thread = std::this_thread::get_id();
    Trace trace;
    // Assignments made to the environment target during this call, so a read in the same call
    // returns the value just set; each call starts with an empty map.
    std::map<std::string, std::string> variables;
    std::vector<std::string> breaches;
};

// Set only around a command call and per thread, so a callback on a thread that is not in a call
// finds null, and g_stray_callback keeps that for the probes to report.
thread_local CallRecorder *t_current_call = nullptr;
std::atomic<bool> g_stray_callback{false};

// A text of the plug-in as recorded; whole, so that two calls compare byte for byte.
std::string shown(const char *text) { return text == nullptr ? "(null)" : std::string(text); }

CallRecorder *recorder_for(AimHostHandle handle, const char *callback)
{
    // The recorder comes from the calling thread's t_current_call, not from the handle, so a wrong
    // handle is still charged to the call in progress; the handle must equal that recorder's
    // address, which fill_context stores.
    CallRecorder *call = t_current_call;
    if (call == nullptr) {
        g_stray_callback = true;
        return nullptr;
    }
    if (handle != static_cast<AimHostHandle>(call)) {
        call->breaches.push_back(std::string("passed ") + callback +
                                 " a host handle other than the one of slot 2");
    }
    if (std::this_thread::get_id() != call->thread) {
        call->breaches.push_back(std::string("called ") + callback +
                                 " from a thread other than the caller's");
    }
    return call;
}

int32_t AIM_CALL record_execute(AimHostHandle handle, const char *target, const char *text,
                                const char *options)
{
    CallRecorder *call = recorder_for(handle, "the execute callback");
    if (call == nullptr) return -1;
    // A null text is a breach but is still recorded, as "(null)", and the callback still returns
    // 0.
    if (target == nullptr || text == nullptr || options == nullptr) {
        call->breaches.push_back("passed a null text to the execute callback (target " +
                                 shown(target) + ")");
    }
    call->trace.events.push_back("execute " + shown(target) + " | " + shown(text) + " | " +
                                 shown(options));
    // Only an execute on the environment target of the form NAME=value is remembered, split at the
    // first '=': "A=b=c" sets A to "b=c", and a text without '=' sets nothing.
    if (target != nullptr && text != nullptr && std::strcmp(target, AIM_TARGET_ENVIRONMENT) == 0) {
        const std::string assignment(text);
        const auto equals = assignment.find('=');
        if (equals != std::string::npos) {
            call->variables[assignment.substr(0, equals)] = assignment.substr(equals + 1);
        }
    }
    return 0;
}

int32_t AIM_CALL record_read_variable(AimHostHandle handle, char *buffer, const char *name)
{
    CallRecorder *call = recorder_for(handle, "the variable-read callback");
    if (call == nullptr) return -1;
    // Null arguments are a breach and return -1 without writing anything.
    if (buffer == nullptr || name == nullptr) {
        call->breaches.push_back("passed a null buffer or name to the variable-read callback");
        return -1;
    }
    const auto found = call->variables.find(name);
    std::string value = found != call->variables.end() ? found->second : std::string();
    // The value is cut to fit the host's buffer together with its NUL; an unknown name reads as
    // empty, and the read is logged with the value as delivered.
    value.resize(std::min<std::size_t>(value.size(), AIM_VARIABLE_BUFFER_SIZE - 1));
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    call->trace.events.push_back("read " + shown(name) + " -> " + value);
    return 0;
}

// A context whose host slots point into the trap page.
void fill_context(AimHostContext *context, CallRecorder *call)
{
    // Every slot first gets its own trap address, and then the three the host provides are
    // overwritten; a plug-in that uses any other slot faults on an address that names it.
    void **slots = reinterpret_cast<void **>(context);
    for (std::size_t slot = 0; slot < kContextSlots; ++slot) slots[slot] = slot_traps().slot(slot);
    context->host = call;
    context->execute = record_execute;
    context->read_variable = record_read_variable;
}

// The trace of one guarded call, the bytes the callee popped, and the contract breaches its
// callbacks recorded.
struct CallOutcome {
    Trace trace;
    int32_t popped = 0;
    std::vector<std::string> breaches;
};

#if defined(_WIN32)
// A named pipe nobody writes to; the handle stays open for the call.
class SilentPipe {
public:
    SilentPipe()
    {
        // The process id and a counter make each pipe name unique; the pipe is created but nothing
        // is ever written to it.
        static int serial = 0;
        name_ = "\\\\.\\pipe\\aimhost-validate-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++serial);
        handle_ = ::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("cannot create a named pipe: error " +
                                     std::to_string(::GetLastError()));
        }
    }
    ~SilentPipe() { ::CloseHandle(handle_); }
    const std::string &name() const { return name_; }

private:
    std::string name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
#endif

// One call with the context at the end of a read-only page followed by an inaccessible one,
// and the argument placed the same way: a plug-in that writes into either, reads beyond them
// or uses a slot of the host's faults, and the fault handler names what it touched.
CallOutcome call_guarded(AimCommandFn function, const ProbeArgument &argument)
{
    // The region count is noted first and restored after the call, so the four regions added here
    // disappear again.
    const int regions = g_fault_region_count.load();
    CallRecorder call;
    GuardedBlock context_block(sizeof(AimHostContext));
    auto *context = reinterpret_cast<AimHostContext *>(context_block.data());
    fill_context(context, &call);
    // The context is filled in before its pages become read-only.
    context_block.make_read_only();
    const auto context_address = reinterpret_cast<uintptr_t>(context);
    // The context region covers every readable page of the block, so a write just before the
    // context also lands in it and is reported as "(before it)".
    add_fault_region(context_block.begin(), context_block.guard(), Region::context,
                     context_address);
    add_fault_region(context_block.guard(), context_block.end(), Region::past_context);

    std::string text = argument.text;
#if defined(_WIN32)
    std::unique_ptr<SilentPipe> pipe;
    // A pipe argument passes the pipe's name in place of its text.
    if (argument.kind == ProbeArgument::Kind::pipe) {
        pipe = std::make_unique<SilentPipe>();
        text = pipe->name();
    }
#endif
    std::unique_ptr<GuardedBlock> argument_block;
    const char *argument_text = nullptr;
    // A null argument passes a null pointer and no block at all.
    if (argument.kind != ProbeArgument::Kind::null) {
        // The block holds exactly the text and its NUL, so reading one byte past the NUL reaches
        // the guard page.
        argument_block = std::make_unique<GuardedBlock>(text.size() + 1);
        std::memcpy(argument_block->data(), text.c_str(), text.size() + 1);
        argument_block->make_read_only();
        add_fault_region(argument_block->begin(), argument_block->guard(), Region::argument);
        add_fault_region(argument_block->guard(), argument_block->end(), Region::past_argument);
        argument_text = argument_block->data();
    }

    CallOutcome outcome;
    // Set just around the call, so callbacks during it find this recorder, and cleared before any
    // result is copied out.
    t_current_call = &call;
    outcome.trace.result = call_command(function, context, argument_text, &outcome.popped);
    t_current_call = nullptr;
    remove_fault_regions(regions);
    outcome.trace.events = std::move(call.trace.events);
    outcome.breaches = std::move(call.breaches);
    return outcome;
}

// One call with a context of ordinary memory, as the threads and reload probes make them.
Trace call_plain(AimCommandFn function, const ProbeArgument &argument)
{
    // The same recorder and trap slots, but an ordinary stack context and the request's own text,
    // without guard pages or fault regions; it adds nothing to the shared region table, so several
    // threads can call it at once.
    CallRecorder call;
    AimHostContext context;
    fill_context(&context, &call);
    t_current_call = &call;
    int32_t popped = 0;
    call.trace.result = call_command(function, &context, argument.kind == ProbeArgument::Kind::null
                                                             ? nullptr
                                                             : argument.text.c_str(),
                                     &popped);
    t_current_call = nullptr;
    return std::move(call.trace);
}

// Reading the plug-in's static data --------------------------------------------------------

// The text at `text`, or a problem: null, longer than `limit`, empty or spread over lines when
// that is not allowed.
bool read_text(const char *text, std::size_t limit, const std::string &what, bool one_line,
               std::string &value, std::vector<std::string> &problems)
{
    if (text == nullptr) {
        problems.push_back(what + " is a null pointer");
        return false;
    }
    std::size_t length = 0;
    // At most `limit` bytes are counted before giving up, so a text with no NUL within reach is
    // reported as too long instead of read further. Example: with limit 255, the 256th non-NUL
    // byte fails.
    while (text[length] != '\0') {
        if (++length > limit) {
            problems.push_back(what + " is longer than " + std::to_string(limit) + " bytes");
            return false;
        }
    }
    value.assign(text, length);
    if (value.empty()) {
        problems.push_back(what + " is empty");
        return false;
    }
    if (one_line && value.find_first_of("\r\n") != std::string::npos) {
        problems.push_back(what + " is more than one line");
        return false;
    }
    return true;
}

// The end of a table is a descriptor with every field zero or null; any field set makes it an
// ordinary entry.
bool is_sentinel(const AimCommandDescriptor &descriptor)
{
    return descriptor.size == 0 && descriptor.name == nullptr &&
           descriptor.description == nullptr && descriptor.extra == nullptr &&
           descriptor.reserved == 0;
}

// Names a host could not call a command by: empty, or with a byte that no plain exported
// function name has.
bool is_plain_name(const std::string &name)
{
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes up to 0x20 (controls and space) and from 0x7F up are refused; empty names do not
        // reach this check, since read_text refuses them first.
        if (byte <= 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

std::vector<std::string> walk_table(AimCommandTable table, std::vector<std::string> &problems)
{
    std::vector<std::string> names;
    if (table == nullptr) {
        problems.push_back("AIM_Identify handed out a null command table");
        return names;
    }
    std::set<std::string> seen;
    // The loop goes up to kMaxTableEntries inclusive, and that last index is read only to see
    // whether it is the all-zero descriptor. Example: 1024 entries followed by the all-zero
    // descriptor end normally; anything else at index 1024 breaks out to the "no all-zero
    // descriptor" problem.
    for (std::size_t index = 0; index <= kMaxTableEntries; ++index) {
        const std::string entry = "entry " + std::to_string(index);
        const AimCommandDescriptor *descriptor = table[index];
        if (descriptor == nullptr) {
            problems.push_back(entry + " is a null pointer before the all-zero descriptor");
            return names;
        }
        if (is_sentinel(*descriptor)) {
            // The table is read one pointer past the all-zero descriptor, and that pointer must be
            // null.
            if (table[index + 1] != nullptr) {
                problems.push_back("the all-zero descriptor (" + entry +
                                   ") is not followed by a null pointer");
            }
            return names;
        }
        if (index == kMaxTableEntries) break;
        std::string name;
        std::string label = entry;
        if (read_text(descriptor->name, kMaxNameLength, entry + ": the name", true, name,
                      problems)) {
            label = entry + " (" + name + ")";
            if (!is_plain_name(name)) {
                problems.push_back(label + ": the name has a space, control or non-ASCII byte");
            } else if (name == AIM_TARGET_ENVIRONMENT || name == AIM_TARGET_SHELL ||
                       name == AIM_TARGET_RECORD_BUFFER) {
                // Listed all the same: the command exists, only its name is refused.
                problems.push_back(label + ": the name is one of the host's own targets");
                // A reserved name is both a problem and listed, once only.
                if (seen.insert(name).second) names.push_back(name);
            } else if (!seen.insert(name).second) {
                problems.push_back(label + ": the name is listed twice");
            } else {
                names.push_back(name);
            }
        }
        // The size field must equal the host's own descriptor size in bytes.
        if (descriptor->size != static_cast<int32_t>(sizeof(AimCommandDescriptor))) {
            problems.push_back(label + ": size " + std::to_string(descriptor->size) +
                               ", expected " + std::to_string(sizeof(AimCommandDescriptor)));
        }
        std::string text;
        // The description is checked only for problems; its text is not kept.
        read_text(descriptor->description, kMaxTextLength, label + ": the description", true,
                  text, problems);
        if (descriptor->extra == nullptr) {
            problems.push_back(label + ": the third text (extra) is a null pointer");
        }
        if (descriptor->reserved != 0) problems.push_back(label + ": the reserved field is not 0");
    }
    // This problem goes to the front of the list, so it is among the five that failed shows.
    problems.insert(problems.begin(), "no all-zero descriptor within " +
                                          std::to_string(kMaxTableEntries) + " entries");
    return names;
}

// Everything a table shows a host, addresses included, for comparing two calls.
std::vector<std::string> table_snapshot(AimCommandTable table)
{
    std::vector<std::string> rows;
    if (table == nullptr) return rows;
    // Each row records a descriptor's address, its fields as numbers and pointers, and both of its
    // texts, so a changed address and changed text at the same address both show. It stops at the
    // first null, or after the all-zero descriptor with a note of whether a null follows.
    for (std::size_t index = 0; index <= kMaxTableEntries + 1; ++index) {
        const AimCommandDescriptor *descriptor = table[index];
        char row[160];
        if (descriptor == nullptr) {
            rows.push_back("null");
            break;
        }
        std::snprintf(row, sizeof row, "%p: %ld %p %p %p %lu", static_cast<const void *>(descriptor),
                      static_cast<long>(descriptor->size),
                      static_cast<const void *>(descriptor->name),
                      static_cast<const void *>(descriptor->description),
                      static_cast<const void *>(descriptor->extra),
                      static_cast<unsigned long>(descriptor->reserved));
        rows.push_back(std::string(row) + " " + shown(descriptor->name) + " " +
                       shown(descriptor->description));
        if (is_sentinel(*descriptor)) {
            rows.push_back(table[index + 1] == nullptr ? "null" : "more");
            break;
        }
    }
    return rows;
}

// Probes ----------------------------------------------------------------------------------

ProbeOutcome failed(std::vector<std::string> problems)
{
    ProbeOutcome outcome;
    outcome.status = Status::failed;
    // At most five problems make up the reason, joined by "; ", followed by a count of the rest.
    // Example: seven problems give the first five and "; and 2 more".
    const std::size_t shown_problems = std::min<std::size_t>(problems.size(), 5);
    for (std::size_t i = 0; i < shown_problems; ++i) {
        if (i > 0) outcome.reason += "; ";
        outcome.reason += problems[i];
    }
    if (problems.size() > shown_problems) {
        outcome.reason += "; and " + std::to_string(problems.size() - shown_problems) + " more";
    }
    return outcome;
}

ProbeOutcome passed(std::string reason)
{
    // Only the reason is set; the status keeps its default.
    ProbeOutcome outcome;
    outcome.reason = std::move(reason);
    return outcome;
}

AimIdentifyFn find_identify(const SharedLibrary &library)
{
    const auto identify =
        reinterpret_cast<AimIdentifyFn>(library.symbol(AIM_IDENTIFY_SYMBOL));
    // A missing symbol throws, and run_probe turns the exception into a failed outcome carrying
    // this message.
    if (identify == nullptr) throw std::runtime_error("it exports no " AIM_IDENTIFY_SYMBOL);
    return identify;
}

AimCommandFn find_command(const SharedLibrary &library, const std::string &name)
{
    const auto command = reinterpret_cast<AimCommandFn>(library.symbol(name.c_str()));
    // Looks the command up by its plain name, exactly as listed in the table.
    if (command == nullptr) throw std::runtime_error(name + " is not exported under that name");
    return command;
}

ProbeOutcome probe_load(const ProbeRequest &request)
{
    // Loading is the whole check: SharedLibrary throws with the system's reason if it fails, and
    // the library is unloaded on return.
    SharedLibrary library(request.plugin);
    return passed("");
}

ProbeOutcome probe_identify(const ProbeRequest &request)
{
    SharedLibrary library(request.plugin);
    const Identity id = call_identify(find_identify(library));
    std::vector<std::string> problems;
    // Every problem is gathered before the verdict, so one report lists every wrong output.
    if (id.result != 1) problems.push_back("returned " + std::to_string(id.result) + ", not 1");
    if (id.version != AIM_INTERFACE_VERSION) {
        problems.push_back("interface version " + std::to_string(id.version) + ", the host's is " +
                           std::to_string(AIM_INTERFACE_VERSION));
    }
    if (id.table == nullptr) problems.push_back("a null command table");
    std::string name;
    std::string copyright;
    // Both texts must be non-null, non-empty, on one line and no longer than 4095 bytes.
    read_text(id.name, kMaxTextLength, "the interface name", true, name, problems);
    read_text(id.copyright, kMaxTextLength, "the copyright notice", true, copyright, problems);
    if (!problems.empty()) return failed(problems);
    return passed("\"" + name + "\", \"" + copyright + "\"");
}

ProbeOutcome probe_identify_null(const ProbeRequest &request)
{
    SharedLibrary library(request.plugin);
    const AimIdentifyFn identify = find_identify(library);
    const Identity all = call_identify(identify);
    static const char *const kOutputs[] = {"table", "version", "interface name", "copyright"};
    std::vector<std::string> problems;
    for (unsigned given = 0; given < 15; ++given) {
        const Identity id = call_identify(identify, given);
        std::string which;
        for (unsigned output = 0; output < 4; ++output) {
            if (given & (1u << output)) continue;
            which += which.empty() ? "" : ", ";
            which += kOutputs[output];
        }
        const std::string when = "with a null " + which;
        // The result itself is the identify check's: here it only has to stay the same.
        if (id.result != all.result) {
            problems.push_back(when + " it returned " + std::to_string(id.result) + ", else " +
                               std::to_string(all.result));
        }
        // Only the outputs that were asked for are compared with the reference, by value, which
        // for the two texts means by address.
        if (((given & 1) && id.table != all.table) || ((given & 2) && id.version != all.version) ||
            ((given & 4) && id.name != all.name) ||
            ((given & 8) && id.copyright != all.copyright)) {
            problems.push_back(when + " the other outputs differ from a call without null ones");
        }
    }
    if (!problems.empty()) return failed(problems);
    return passed("every combination of null out-pointers gave the same answer");
}

ProbeOutcome probe_identify_stable(const ProbeRequest &request)
{
    SharedLibrary library(request.plugin);
    const AimIdentifyFn identify = find_identify(library);
    const Identity first = call_identify(identify);
    const std::vector<std::string> first_table = table_snapshot(first.table);
    std::vector<std::string> problems;
    // Calls 2 and 3 are each compared with the first: the addresses must match, and table_snapshot
    // shows whether any descriptor's fields or texts changed in between.
    for (int call = 2; call <= 3; ++call) {
        const Identity again = call_identify(identify);
        const std::string label = "call " + std::to_string(call);
        if (again.result != first.result) problems.push_back(label + " returned another result");
        if (again.table != first.table) problems.push_back(label + " handed out another table");
        if (again.version != first.version) problems.push_back(label + " gave another version");
        if (again.name != first.name) {
            problems.push_back(label + " handed out another interface name address");
        }
        if (again.copyright != first.copyright) {
            problems.push_back(label + " handed out another copyright address");
        }
        if (table_snapshot(again.table) != first_table) {
            problems.push_back(label + " left other descriptors or texts in the table");
        }
    }
    if (!problems.empty()) return failed(problems);
    return passed("three calls, the same addresses and contents");
}

ProbeOutcome probe_table(const ProbeRequest &request)
{
    SharedLibrary library(request.plugin);
    const Identity id = call_identify(find_identify(library));
    std::vector<std::string> problems;
    std::vector<std::string> names = walk_table(id.table, problems);
    // The names go back with the outcome whether it passed or failed.
    ProbeOutcome outcome =
        problems.empty() ? passed(std::to_string(names.size()) +
                                  (names.size() == 1 ? " command" : " commands"))
                         : failed(problems);
    outcome.names = std::move(names);
    return outcome;
}

ProbeOutcome probe_call(const ProbeRequest &request)
{
    // Exactly one command and one argument; anything else throws, and run_probe reports it as a
    // failed outcome.
    if (request.commands.size() != 1 || request.arguments.size() != 1) {
        throw std::invalid_argument("the call probe takes one command and one argument");
    }
    SharedLibrary library(request.plugin);
    const AimCommandFn command = find_command(library, request.commands[0]);
    const CallOutcome outcome = call_guarded(command, request.arguments[0]);
    std::vector<std::string> problems = outcome.breaches;
    // g_stray_callback is process-wide and is set by any callback arriving on a thread that is not
    // inside a call.
    if (g_stray_callback) problems.push_back("called back from a thread the host did not call");
    if (!problems.empty()) return failed(problems);
    const std::size_t callbacks = outcome.trace.events.size();
    return passed("returned " + std::to_string(outcome.trace.result) + " after " +
                  std::to_string(callbacks) + (callbacks == 1 ? " callback" : " callbacks"));
}

ProbeOutcome probe_stack(const ProbeRequest &request)
{
    SharedLibrary library(request.plugin);
    std::vector<std::string> problems;
    const Identity id = call_identify(find_identify(library));
    // Off 32-bit x86, popped is always 0, so this probe can fail only there, as
    // stack_probe_available reports.
    if (id.popped != 0) {
        problems.push_back(std::string(AIM_IDENTIFY_SYMBOL) + " removed " +
                           std::to_string(id.popped) + " bytes of arguments from the stack");
    }
    ProbeArgument empty;
    for (const std::string &name : request.commands) {
        const CallOutcome call = call_guarded(find_command(library, name), empty);
        if (call.popped != 0) {
            problems.push_back(name + " removed " + std::to_string(call.popped) +
                               " bytes of arguments from the stack");
        }
    }
    if (!problems.empty()) {
        // The hint about the calling convention is added once, to the last problem.
        problems.back() += " (a callee-cleans convention such as stdcall, not cdecl)";
        return failed(problems);
    }
    return passed("every entry point left its arguments to the caller");
}

ProbeOutcome probe_threads(const ProbeRequest &request)
{
    SharedLibrary library(request.plugin);
    // Only the first command is used; at() throws when none was given.
    const AimCommandFn command = find_command(library, request.commands.at(0));
    // A first round fills whatever a plug-in keeps between calls; the second is the reference.
    for (const ProbeArgument &argument : request.arguments) call_plain(command, argument);
    std::vector<Trace> reference;
    for (const ProbeArgument &argument : request.arguments) {
        reference.push_back(call_plain(command, argument));
    }

    // traces[t][i] is thread t's trace for argument i; each entry is written by one thread only,
    // so the threads need no lock.
    std::vector<std::vector<Trace>> traces(kProbeThreads,
                                           std::vector<Trace>(request.arguments.size()));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kProbeThreads; ++thread) {
        threads.emplace_back([&, thread] {
            // Each thread counts itself ready and then waits for the rest, so all their calls
            // start together and overlap.
            ++ready;
            while (ready.load() < kProbeThreads) std::this_thread::yield();
            // Each thread starts at another argument, so different calls overlap.
            const std::size_t count = request.arguments.size();
            for (std::size_t step = 0; step < count; ++step) {
                // Example: with three arguments, thread 2 calls them in the order 2, 0, 1.
                const std::size_t index = (step + static_cast<std::size_t>(thread)) % count;
                traces[thread][index] = call_plain(command, request.arguments[index]);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    std::vector<std::string> problems;
    if (g_stray_callback) problems.push_back("called back from a thread the host did not call");
    for (int thread = 0; thread < kProbeThreads; ++thread) {
        for (std::size_t index = 0; index < reference.size(); ++index) {
            const Trace &expected = reference[index];
            const Trace &got = traces[thread][index];
            if (got == expected) continue;
            std::string what = "thread " + std::to_string(thread + 1) + ", " +
                               request.arguments[index].label + ": ";
            if (got.result != expected.result) {
                what += "returned " + std::to_string(got.result) + " instead of " +
                        std::to_string(expected.result);
            } else {
                what += "other callbacks than one after another";
                // The first differing callback, cut to 120 characters, shows where the two
                // sequences part; when the thread's events are a prefix of the reference's, none
                // is shown.
                const auto difference = std::mismatch(got.events.begin(), got.events.end(),
                                                      expected.events.begin(),
                                                      expected.events.end());
                if (difference.first != got.events.end()) {
                    what += " (" + difference.first->substr(0, 120) + ")";
                }
            }
            problems.push_back(what);
        }
    }
    if (!problems.empty()) return failed(problems);
    return passed(std::to_string(kProbeThreads) + " threads x " +
                  std::to_string(request.arguments.size()) +
                  " arguments, the same results and callbacks");
}

// What the process has open, each with what it refers to.
std::map<std::string, std::string> open_handles()
{
    std::map<std::string, std::string> handles;
#if defined(_WIN32)
    // Windows yields only a count, under the key "count", so a change in the number of handles is
    // all that reload can see there.
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count)) {
        handles["count"] = std::to_string(count);
    }
#else
    DIR *folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return handles;
    const int own = ::dirfd(folder);
    while (const dirent *entry = ::readdir(folder)) {
        // Skips "." and ".." and the descriptor opendir itself holds; every other one maps to its
        // link target, or to "?" when the link cannot be read.
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        handles[entry->d_name] = length > 0 ? std::string(target, static_cast<std::size_t>(length))
                                            : std::string("?");
    }
    ::closedir(folder);
#endif
    return handles;
}

// Whether the plug-in's file is still mapped into the process.
bool still_loaded(const std::string &plugin)
{
#if defined(_WIN32)
    char full[MAX_PATH * 4];
    // GetModuleHandleA finds a module that is already loaded, by its full path, without loading
    // it.
    const DWORD length = ::GetFullPathNameA(plugin.c_str(), sizeof full, full, nullptr);
    return length > 0 && length < sizeof full && ::GetModuleHandleA(full) != nullptr;
#else
    // Both paths go through realpath, so a relative or symlinked path still matches the name the
    // loader keeps; the entry with an empty name is skipped.
    char *resolved = ::realpath(plugin.c_str(), nullptr);
    if (resolved == nullptr) return false;
    struct Search {
        const char *path;
        bool found;
    } search{resolved, false};
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto *wanted = static_cast<Search *>(data);
            if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
            char *loaded = ::realpath(info->dlpi_name, nullptr);
            if (loaded != nullptr && std::strcmp(loaded, wanted->path) == 0) wanted->found = true;
            std::free(loaded);
            return 0;
        },
        &search);
    std::free(resolved);
    return search.found;
#endif
}

ProbeOutcome probe_reload(const ProbeRequest &request)
{
    std::vector<std::string> problems;
    // The descriptors open before loading are the baseline; any that is new, or points elsewhere,
    // after unloading is a problem.
    const std::map<std::string, std::string> before = open_handles();
    std::vector<std::string> first_names;
    int32_t first_result = 0;
    {
        // The library lives only in this block, so every call with every argument is over and the
        // library is unloaded before the checks below.
        SharedLibrary library(request.plugin);
        const Identity id = call_identify(find_identify(library));
        std::vector<std::string> table_problems; // the table check's to report
        first_result = id.result;
        first_names = walk_table(id.table, table_problems);
        for (const std::string &name : request.commands) {
            const AimCommandFn command = find_command(library, name);
            for (const ProbeArgument &argument : request.arguments) call_plain(command, argument);
        }
    }
    if (still_loaded(request.plugin)) {
        problems.push_back("it stays in memory after it was unloaded");
    }
    const std::map<std::string, std::string> after = open_handles();
    for (const auto &[handle, target] : after) {
        const auto found = before.find(handle);
        if (found != before.end() && found->second == target) continue;
#if defined(_WIN32)
        // On Windows the only key is "count", so this message shows the count after unloading and
        // the count before loading.
        problems.push_back("the process holds " + target + " handles, " +
                           (found != before.end() ? found->second : std::string("?")) +
                           " before it was loaded");
#else
        problems.push_back("file descriptor " + handle + " (" + target +
                           ") is open after unloading");
#endif
    }
#if defined(_WIN32)
    // Windows names no handle's file; but a file that one still holds open cannot be opened
    // for exclusive use. So every argument that names a file is tried that way.
    for (const ProbeArgument &argument : request.arguments) {
        // Only text arguments that name an existing file, not a folder, are tried.
        if (argument.kind != ProbeArgument::Kind::text || argument.text.empty()) continue;
        const DWORD attributes = ::GetFileAttributesA(argument.text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            continue;
        }
        // Share mode 0 asks for exclusive use, so a sharing violation means some handle to the
        // file is still open.
        const HANDLE file = ::CreateFileA(argument.text.c_str(), GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
        } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
            problems.push_back(argument.text + " is still open after unloading");
        }
    }
#endif
    // Loaded a second time, the plug-in must give the same result and the same command names in
    // the same order.
    SharedLibrary again(request.plugin);
    const Identity id = call_identify(find_identify(again));
    std::vector<std::string> ignored;
    if (id.result != first_result) {
        problems.push_back("AIM_Identify returned " + std::to_string(id.result) +
                           " after loading again, " + std::to_string(first_result) + " before");
    }
    if (walk_table(id.table, ignored) != first_names) {
        problems.push_back("loaded again, it lists other commands");
    }
    if (!problems.empty()) return failed(problems);
    return passed("unloaded, nothing left open, loaded again");
}

} // namespace

bool stack_probe_available()
{
#if defined(__i386__)
    // Only 32-bit x86 builds can measure the bytes a callee pops.
    return true;
#else
    return false;
#endif
}

// run_isolated and probe_main set this before run_probe; it is -1 until then.
void set_result_output(intptr_t native_handle) { g_result_output = native_handle; }

int run_probe(const ProbeRequest &request)
{
    // The handler goes in first, and then the trap page is created, so its region is the first in
    // the table.
    install_fault_handler();
    slot_traps();
    ProbeOutcome outcome;
    try {
        if (request.check == "load") outcome = probe_load(request);
        else if (request.check == "identify") outcome = probe_identify(request);
        else if (request.check == "identify_null") outcome = probe_identify_null(request);
        else if (request.check == "identify_stable") outcome = probe_identify_stable(request);
        else if (request.check == "table") outcome = probe_table(request);
        else if (request.check == "call") outcome = probe_call(request);
        else if (request.check == "stack") outcome = probe_stack(request);
        else if (request.check == "threads") outcome = probe_threads(request);
        else if (request.check == "reload") outcome = probe_reload(request);
        else throw std::invalid_argument("no probe " + request.check);
    } catch (const std::exception &failure) {
        // Any exception out of a probe, a standard one or not, becomes a failed outcome.
        outcome = failed({failure.what()});
    } catch (...) {
        outcome = failed({"an exception of unknown type came out of the plug-in"});
    }
    const std::string text = encode_outcome(outcome);
    write_result(text.data(), text.size());
    // Returns 0 whatever the verdict: the verdict is in the text, and a nonzero exit means the
    // process never got here.
    return 0;
}

// Encodings ---------------------------------------------------------------------------------

std::string to_hex(std::string_view bytes)
{
    // Two lowercase digits per byte, high nibble first: "A\n" becomes "410a". The result never
    // contains a space, dot or newline, which the line and word encodings rely on.
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

std::string from_hex(std::string_view hex)
{
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hexadecimal digit");
    };
    // Either case is accepted; an odd length or any other character throws std::invalid_argument.
    if (hex.size() % 2 != 0) throw std::invalid_argument("an odd number of hexadecimal digits");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
    }
    return bytes;
}

namespace {

const char *status_word(Status status)
{
    switch (status) {
    case Status::passed: return "passed";
    case Status::failed: return "failed";
    case Status::skipped: return "skipped";
    case Status::warning: return "warning";
    }
    // Reached only for a value outside the four enumerators.
    return "failed";
}

} // namespace

std::string encode_outcome(const ProbeOutcome &outcome)
{
    // One line per field: the status word, the reason in hex, and a name line per name. Fault
    // lines never come from here; report_fault writes them straight to the same output.
    std::string text = std::string("status ") + status_word(outcome.status) + "\n";
    text += "reason " + to_hex(outcome.reason) + "\n";
    for (const std::string &name : outcome.names) text += "name " + to_hex(name) + "\n";
    return text;
}

ProbeOutcome decode_outcome(std::string_view text)
{
    ProbeOutcome outcome;
    bool has_status = false;
    // Lines are split at '\n' and each into a key before the first space and a value after it;
    // unknown keys are ignored, and an unknown status word reads as failed. Only a status line is
    // required, which read_outcome uses to tell a finished probe from one that died.
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string_view value =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "fault") {
            // Fault values are kept as written, without hex decoding.
            outcome.faults.emplace_back(value);
        } else if (key == "status") {
            has_status = true;
            outcome.status = value == "passed"    ? Status::passed
                             : value == "skipped" ? Status::skipped
                             : value == "warning" ? Status::warning
                                                  : Status::failed;
        } else if (key == "reason") {
            outcome.reason = from_hex(value);
        } else if (key == "name") {
            outcome.names.push_back(from_hex(value));
        }
    }
    if (!has_status) throw std::runtime_error("no outcome");
    return outcome;
}

std::vector<std::string> encode_request(const ProbeRequest &request)
{
    // The words are the check name as it is, the hex plug-in path, the command count in decimal,
    // each command in hex, and one word per argument: a kind letter, the hex label, a dot and the
    // hex text. Example: a text argument labelled "a" with text "b" becomes "t61.62".
    std::vector<std::string> words{request.check, to_hex(request.plugin),
                                   std::to_string(request.commands.size())};
    for (const std::string &command : request.commands) words.push_back(to_hex(command));
    for (const ProbeArgument &argument : request.arguments) {
        const char kind = argument.kind == ProbeArgument::Kind::null   ? 'n'
                          : argument.kind == ProbeArgument::Kind::pipe ? 'p'
                                                                        : 't';
        words.push_back(kind + to_hex(argument.label) + "." + to_hex(argument.text));
    }
    return words;
}

ProbeRequest decode_request(const std::vector<std::string> &words)
{
    if (words.size() < 3) throw std::invalid_argument("a probe request too short");
    ProbeRequest request;
    request.check = words[0];
    request.plugin = from_hex(words[1]);
    // stoul throws on a non-number, and the count is checked against the words left, so reading
    // the commands cannot pass the end.
    const std::size_t commands = std::stoul(words[2]);
    if (commands > words.size() - 3) throw std::invalid_argument("a probe request too short");
    for (std::size_t i = 0; i < commands; ++i) request.commands.push_back(from_hex(words[3 + i]));
    for (std::size_t i = 3 + commands; i < words.size(); ++i) {
        const std::string &word = words[i];
        const auto dot = word.find('.');
        if (word.empty() || dot == std::string::npos) {
            throw std::invalid_argument("a malformed probe argument");
        }
        ProbeArgument argument;
        // Any kind letter other than n or p reads as text.
        argument.kind = word[0] == 'n'   ? ProbeArgument::Kind::null
                        : word[0] == 'p' ? ProbeArgument::Kind::pipe
                                         : ProbeArgument::Kind::text;
        // The label lies between the kind letter and the dot, and the text after the dot; hex
        // holds no dot, so the first dot is the separator.
        argument.label = from_hex(std::string_view(word).substr(1, dot - 1));
        argument.text = from_hex(std::string_view(word).substr(dot + 1));
        request.arguments.push_back(std::move(argument));
    }
    return request;
}

} // namespace aim::validate
