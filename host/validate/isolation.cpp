/*
 * Runs one probe outside the validator's own process and turns the way that process ended into a
 * ProbeOutcome. On Linux run_isolated forks and the child calls run_probe directly; on Windows it
 * starts this program again under kProbeOption with the request in a file, and probe_main in that
 * process decodes it and runs the probe. In both cases the probe writes its encoded outcome to a
 * result file named by result_file, and the parent reads it back, deletes it, and lets a timeout,
 * then a crash, then an early or failed exit take precedence over what the file says. Fault lines
 * the probe wrote before dying carry into the failure reason through died.
 */
#include "isolation.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#endif

namespace aim::validate {

namespace {

// %g keeps the limit short: 5 becomes "5" and 0.5 becomes "0.5".
std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// A file that cannot be opened reads as empty, which decode_outcome then rejects for having no
// status.
std::string read_all(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path result_file(const std::filesystem::path &work_folder)
{
    // One counter shared by every call, starting at 1, so the probes of one process each get their
    // own result file.
    static unsigned serial = 0;
    return work_folder / ("result-" + std::to_string(++serial));
}

// The outcome the probe wrote, or null when it wrote none.
bool read_outcome(const std::filesystem::path &file, ProbeOutcome &outcome)
{
    // A text with a status line is a finished outcome and returns true. Otherwise the process
    // stopped before writing one, so the text is decoded again with a failed status appended,
    // which keeps any fault lines already written; if even that cannot be decoded, for example a
    // reason line with bad hex, the outcome is left empty. Either way the result is false.
    try {
        outcome = decode_outcome(read_all(file));
        return true;
    } catch (const std::exception &) {
        // Only the fault lines, if any, when the process died before its outcome.
        try {
            outcome = decode_outcome(read_all(file) + "\nstatus failed\n");
        } catch (const std::exception &) {
            outcome = ProbeOutcome{};
        }
        return false;
    }
}

// The outcome of a probe whose process did not end on its own terms.
ProbeOutcome died(std::string reason, const ProbeOutcome &partial)
{
    // Each fault line becomes one more clause of the reason, for example "crashed with ...: it
    // used host slot 3, ..."; the partial outcome's own status and reason are dropped.
    ProbeOutcome outcome;
    outcome.status = Status::failed;
    outcome.reason = std::move(reason);
    for (const std::string &fault : partial.faults) outcome.reason += ": it " + fault;
    return outcome;
}

// A request in a file, one word a line, and back.
[[maybe_unused]] void write_request(const std::filesystem::path &file, const ProbeRequest &request)
{
    std::ofstream out(file, std::ios::binary);
    // One word per line, for read_request to split back with getline; encode_request hex-encodes
    // the path, the command names and the argument texts, so none of them can contain a newline.
    for (const std::string &word : encode_request(request)) out << word << '\n';
    out.flush();
    // The flush comes before the check, so a failed write is caught here, before the second
    // process reads the file.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

ProbeRequest read_request(const std::filesystem::path &file)
{
    // Whether the file opened is not checked: a missing file yields no words, and decode_request
    // throws for a request that is too short.
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word);) words.push_back(word);
    return decode_request(words);
}

} // namespace

std::string exception_description(unsigned long code)
{
    struct Known {
        unsigned long code;
        const char *name;
    };
    static const Known kKnown[] = {
        {0xC0000005ul, "access violation"},
        {0xC00000FDul, "stack overflow"},
        {0xC0000094ul, "integer division by zero"},
        {0xC000001Dul, "illegal instruction"},
        {0xC0000096ul, "privileged instruction"},
        {0xC0000409ul, "stack buffer overrun"},
        {0xC0000374ul, "heap corruption"},
        {0xC000008Cul, "array bounds exceeded"},
        {0x80000003ul, "breakpoint"},
        {0xE06D7363ul, "C++ exception"},
    };
    char text[64];
    // The code is always shown as eight hexadecimal digits, followed by its name in parentheses
    // when the table has it; an unknown code gets the number alone.
    std::snprintf(text, sizeof text, "0x%08lX", code);
    std::string description = text;
    for (const Known &known : kKnown) {
        if (known.code == code) description += std::string(" (") + known.name + ")";
    }
    return description;
}

#if defined(_WIN32)

// Only the number is shown on Windows.
std::string signal_description(int signal_number) { return "signal " + std::to_string(signal_number); }

namespace {

// Quotes keep a program path with spaces in it as one word of the command line.
std::string in_quotes(const std::string &word) { return "\"" + word + "\""; }

} // namespace

ProbeOutcome run_isolated(const ProbeRequest &request, double timeout_seconds,
                          const std::filesystem::path &work_folder)
{
    const std::filesystem::path result = result_file(work_folder);
    std::string program(MAX_PATH, '\0');
    // GetModuleFileNameA returns the full buffer size when the name was cut off, so the buffer
    // doubles until the returned length is smaller, and then shrinks to that length.
    for (;;) {
        const DWORD length = ::GetModuleFileNameA(nullptr, program.data(),
                                                  static_cast<DWORD>(program.size()));
        if (length == 0) throw std::runtime_error("cannot find aimhost's own file");
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    // The request goes in a file: a command line holds 32767 characters at most, less than a
    // long argument takes.
    const std::filesystem::path request_file = result.string() + ".request";
    write_request(request_file, request);
    // Both file names travel as hex, so spaces or quotes in the work folder cannot split the
    // command line; probe_main decodes argv[2] and argv[3].
    std::string command_line = in_quotes(program) + " " + kProbeOption + " " +
                                     to_hex(result.string()) + " " +
                                     to_hex(request_file.string());

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The NUL device is opened inheritable and becomes all three standard handles of the child;
    // the parent closes its own copy once CreateProcess has run, and the child keeps the one it
    // inherited.
    HANDLE null_device = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device;
    startup.hStdOutput = null_device;
    startup.hStdError = null_device;
    PROCESS_INFORMATION process{};
    // Handle inheritance is on, which the standard handles need; CREATE_NO_WINDOW keeps a console
    // window from appearing.
    const BOOL started = ::CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr,
                                          TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                                          &process);
    ::CloseHandle(null_device);
    if (!started) {
        throw std::runtime_error("cannot start a second aimhost process: error " +
                                 std::to_string(::GetLastError()));
    }
    ::CloseHandle(process.hThread);
    // The limit is cut to whole milliseconds. A process that runs over is terminated and then
    // waited for, so its exit code and result file are final before they are read.
    const DWORD limit = static_cast<DWORD>(timeout_seconds * 1000.0);
    const bool timed_out = ::WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT;
    if (timed_out) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);

    ProbeOutcome outcome;
    // The outcome is read and both files removed before the verdict, so neither is left behind
    // whatever the verdict is.
    const bool complete = read_outcome(result, outcome);
    std::error_code ignored;
    std::filesystem::remove(result, ignored);
    std::filesystem::remove(request_file, ignored);
    if (timed_out) {
        return died("did not return within " + seconds_text(timeout_seconds) + " s", outcome);
    }
    // Codes from 0xC0000000 up, and 0x80000003, are taken as exceptions, because
    // on_unhandled_exception ends the probe process with the exception code as its exit status.
    if (code >= 0xC0000000ul || code == 0x80000003ul) {
        return died("crashed with exception " + exception_description(code), outcome);
    }
    // Any other nonzero status, or a zero one without a finished outcome, means the probe never
    // reached the end of run_probe.
    if (!complete || code != 0) {
        return died("its process ended with status " + std::to_string(code) +
                        " before the check was done (the plug-in ended the process)",
                    outcome);
    }
    return outcome;
}

// Runs in the second process; argv[2] and argv[3] are the hex-encoded result and request paths.
// Status 2 means the probe could not start, while run_probe returns 0 once it has written its
// outcome.
int probe_main(int argc, char **argv)
{
    if (argc < 4) return 2;
    try {
        const std::string result = from_hex(argv[2]);
        // CREATE_ALWAYS truncates a leftover file, and FILE_SHARE_READ lets another process read
        // it while it is still open here.
        HANDLE file = ::CreateFileA(result.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 2;
        set_result_output(reinterpret_cast<intptr_t>(file));
        return run_probe(read_request(from_hex(argv[3])));
    } catch (const std::exception &) {
        return 2;
    }
}

#else

// Builds a name such as "SIGSEGV (Segmentation fault)" from sigabbrev_np and strsignal, falling
// back to "signal N" when the number has no abbreviation.
std::string signal_description(int signal_number)
{
    const char *name = sigabbrev_np(signal_number);
    const char *meaning = strsignal(signal_number);
    std::string description =
        name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal_number);
    if (meaning != nullptr) description += std::string(" (") + meaning + ")";
    return description;
}

ProbeOutcome run_isolated(const ProbeRequest &request, double timeout_seconds,
                          const std::filesystem::path &work_folder)
{
    const std::filesystem::path result = result_file(work_folder);
    // The file is created before the fork so the child inherits the descriptor; O_CLOEXEC closes
    // it in any program the child execs, and mode 0600 gives access to the owner only.
    const int output = ::open(result.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) throw std::runtime_error("cannot create " + result.string());
    // Flushing first leaves the child's copy of the stdio buffers with nothing of the parent's to
    // write a second time.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(output);
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        // The validator's output is standard output: what the plug-in prints goes nowhere, and
        // it reads nothing of the validator's input.
        const int null_device = ::open("/dev/null", O_RDWR);
        if (null_device >= 0) {
            ::dup2(null_device, STDIN_FILENO);
            ::dup2(null_device, STDOUT_FILENO);
        }
        ::signal(SIGPIPE, SIG_DFL);
        // _exit ends the child without running atexit handlers or static destructors and without
        // returning into the validator's code.
        set_result_output(output);
        ::_exit(run_probe(request));
    }
    ::close(output);

    // Waits in short steps up to the limit.
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int status = 0;
    bool timed_out = false;
    // Polls with WNOHANG every 2 ms instead of blocking, so the monotonic clock can bound the
    // wait; EINTR is retried, and any other waitpid error ends the loop with status still 0.
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) +
                               static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
        // At the limit the child gets SIGKILL, which it cannot catch or ignore, and is then reaped
        // so that no zombie remains.
        if (elapsed >= timeout_seconds) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            timed_out = true;
            break;
        }
        const timespec step{0, 2 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }

    ProbeOutcome outcome;
    const bool complete = read_outcome(result, outcome);
    std::error_code ignored;
    std::filesystem::remove(result, ignored);
    if (timed_out) {
        return died("did not return within " + seconds_text(timeout_seconds) + " s", outcome);
    }
    // A death by signal is reported by the signal's name, together with any fault lines on_fault
    // wrote before the default action ended the process.
    if (WIFSIGNALED(status)) {
        return died("crashed with " + signal_description(WTERMSIG(status)), outcome);
    }
    // A normal exit without a finished outcome, or with a nonzero status, means the probe stopped
    // before run_probe finished.
    if (!complete || WEXITSTATUS(status) != 0) {
        return died("its process ended with status " + std::to_string(WEXITSTATUS(status)) +
                        " before the check was done (the plug-in ended the process)",
                    outcome);
    }
    return outcome;
}

// The counterpart of the Windows entry, with a POSIX descriptor as the result output.
int probe_main(int argc, char **argv)
{
    if (argc < 4) return 2;
    try {
        const std::string result = from_hex(argv[2]);
        const int output = ::open(result.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output < 0) return 2;
        set_result_output(output);
        return run_probe(read_request(from_hex(argv[3])));
    } catch (const std::exception &) {
        return 2;
    }
}

#endif

} // namespace aim::validate
