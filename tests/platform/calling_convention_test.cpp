// 32-bit x86: the host calls AIM_Identify and every command with the C calling convention, the
// caller removing the arguments from the stack. A callee built for another convention (stdcall
// removes them itself) would unbalance the host's stack on every call, and an export name
// without its @N decoration does not prove which convention the function was built with. So
// the entry points are called here through a small assembly routine that pushes the arguments
// itself and measures the stack pointer after the call.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_interface.h"
#include "plugin_library.h"
#include "recording_host.h"

#if !defined(__i386__)
#error "calling_convention_test.cpp is for 32-bit x86 builds only"
#endif

// Calls function(a0, a1, a2, a3), stores its result through `result` and returns how many bytes
// of arguments the callee removed from the stack: 0 under the C calling convention. The stack is
// aligned to 16 bytes at the call, as the System V i386 ABI expects and Windows tolerates.
// Naked: the routine is its own prologue, the arguments sit above the return address.
extern "C" __attribute__((naked)) int32_t aim_probe_call(const void * /*function*/,
                                                         const void *, const void *,
                                                         const void *, const void *,
                                                         int32_t * /*result*/)
{
    __asm__("    pushl %ebp\n"
            "    movl %esp, %ebp\n"
            "    pushl %ebx\n"
            "    pushl %esi\n"
            "    pushl %edi\n"
            "    movl %esp, %esi\n" // kept by the callee in either convention
            "    andl $-16, %esp\n"
            "    pushl 24(%ebp)\n"
            "    pushl 20(%ebp)\n"
            "    pushl 16(%ebp)\n"
            "    pushl 12(%ebp)\n"
            "    movl %esp, %edi\n" // the stack pointer the callee was handed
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

namespace {

int32_t __attribute__((cdecl)) caller_cleans(const void *, const void *, const void *,
                                              const void *)
{
    return 11;
}
int32_t __attribute__((stdcall)) callee_cleans(const void *, const void *, const void *,
                                               const void *)
{
    return 22;
}

// The probe tells the two conventions apart: without this, a probe that always said 0 would
// pass everything below.
TEST(CallingConvention, ProbeSeesWhoRemovesTheArguments)
{
    int32_t result = 0;
    EXPECT_EQ(aim_probe_call(reinterpret_cast<const void *>(&caller_cleans), nullptr, nullptr,
                             nullptr, nullptr, &result),
              0);
    EXPECT_EQ(result, 11);
    EXPECT_EQ(aim_probe_call(reinterpret_cast<const void *>(&callee_cleans), nullptr, nullptr,
                             nullptr, nullptr, &result),
              16);
    EXPECT_EQ(result, 22);
}

struct EntryPointCase {
    const char *plugin_path;
    const char *command; // null: AIM_Identify
    const char *argument;
    int32_t result;
};

TEST(CallingConvention, EveryEntryPointLeavesItsArgumentsToTheCaller)
{
    const EntryPointCase cases[] = {
        {KALVOR_PLUGIN_PATH, nullptr, nullptr, 1},
        {KALVOR_PLUGIN_PATH, "read_kalvor_attribs", "", 2},
        {KALVOR_PLUGIN_PATH, "zezu_get_znr", "4711/08/15 B", 0},
        {KALVOR_PLUGIN_PATH, "rev_get_filename", "part 3.txt", 0},
        {LORVANTO_PLUGIN_PATH, nullptr, nullptr, 1},
        {LORVANTO_PLUGIN_PATH, "KLV_ReadFileAttributes", "NoSeparator", -10},
    };
    for (const EntryPointCase &test : cases) {
        SCOPED_TRACE(std::string(test.plugin_path) + " " +
                     (test.command ? test.command : AIM_IDENTIFY_SYMBOL));
        aim::test::PluginLibrary library(test.plugin_path);
        const void *const function =
            library.symbol(test.command ? test.command : AIM_IDENTIFY_SYMBOL);
        ASSERT_NE(function, nullptr);

        aim::test::RecordingHost host;
        AimCommandTable table = nullptr;
        int32_t version = 0;
        const char *interface_name = nullptr;
        const char *copyright = nullptr;
        int32_t result = 0;
        int32_t popped;
        if (test.command == nullptr) {
            popped = aim_probe_call(function, &table, &version, &interface_name, &copyright,
                                    &result);
            EXPECT_NE(table, nullptr);
            EXPECT_EQ(version, 400);
        } else {
            // Two arguments; the two further words pushed are ignored by a C callee.
            popped = aim_probe_call(function, host.context(), test.argument, nullptr, nullptr,
                                    &result);
            EXPECT_TRUE(host.host_slots_untouched());
        }
        EXPECT_EQ(popped, 0) << "the callee removed its arguments itself";
        EXPECT_EQ(result, test.result);
    }
}

} // namespace
