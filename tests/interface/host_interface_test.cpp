// The binary interface seen from both languages: the layout a C compiler gives the types must
// be the one C++ gives them and the one the host fixes; callbacks and commands cross between C
// and C++ in both directions. Also the shared C++ helpers built on the interface.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_interface.h"
#include "host_interface_c.h"
#include "host_services.h"
#include "identification.h"
#include "recording_host.h"

namespace {

using aim::test::env;
using aim::test::HostCall;
using aim::test::read_var;
using aim::test::RecordingHost;

// The slot offsets and sizes the host fixes are the header's own compile-time checks, in C and
// in C++ alike (and binary_layout_test checks the built plug-ins against them); what those
// checks leave open is whether a C compiler places the descriptor's texts where C++ does.
TEST(HostInterfaceLayout, CAndCppPlaceTheDescriptorsTextsAlike)
{
    const AimInterfaceLayout c = aim_c_interface_layout();
    EXPECT_EQ(c.pointer_size, sizeof(void *));
    EXPECT_EQ(c.descriptor_description, offsetof(AimCommandDescriptor, description));
    EXPECT_EQ(c.descriptor_extra, offsetof(AimCommandDescriptor, extra));
}

TEST(HostInterfaceCalls, CCodeCallsTheCallbacksOfACppHost)
{
    RecordingHost host;
    host.results[AIM_TARGET_SHELL] = 17;
    host.variable_values["IMPORTFILE"] = "C:\\Kalvor\\kalvor.imp";

    EXPECT_EQ(aim_c_execute(host.context(), AIM_TARGET_ENVIRONMENT, "A=1", "NORECINFO"), 0);
    EXPECT_EQ(aim_c_execute(host.context(), AIM_TARGET_SHELL, "read()x", ""), 17);
    char buffer[AIM_VARIABLE_BUFFER_SIZE] = {};
    aim_c_read_variable(host.context(), buffer, "IMPORTFILE");

    EXPECT_STREQ(buffer, "C:\\Kalvor\\kalvor.imp");
    EXPECT_EQ(host.calls(), (std::vector<HostCall>{env("A=1", "NORECINFO"),
                                                   aim::test::shell("read()x"),
                                                   read_var("IMPORTFILE")}));
    EXPECT_TRUE(host.host_slots_untouched());
}

// A command written in C++ as a plug-in writes it, called by C code as a host calls it.
extern "C" int32_t AIM_CALL echo_command(AimHostContext *context, const char *argument)
{
    aim::HostServices(context).set_variable(std::string("tmp_echo=") + argument);
    return 42;
}

TEST(HostInterfaceCalls, CCodeCallsACppCommand)
{
    RecordingHost host;
    EXPECT_EQ(aim_c_call_command(&echo_command, host.context(), "w\xF6rd"), 42);
    EXPECT_EQ(host.calls(), (std::vector<HostCall>{env("tmp_echo=w\xF6rd")}));
    EXPECT_TRUE(host.host_slots_untouched());
}

TEST(HostInterfaceCalls, ACTableIsWalkedToItsSentinel)
{
    AimCommandTable table = nullptr;
    int32_t version = 0;
    const char *name = nullptr;
    const char *copyright = nullptr;
    EXPECT_EQ(aim_c_identify()(&table, &version, &name, &copyright), 1);
    EXPECT_EQ(version, 400);
    EXPECT_STREQ(name, "C interface");
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table[0], nullptr);
    EXPECT_EQ(table[0]->size, static_cast<int32_t>(sizeof(AimCommandDescriptor)));
    EXPECT_STREQ(table[0]->name, "c_command");
    EXPECT_STREQ(table[0]->extra, "test");
    EXPECT_EQ(table[0]->reserved, 0u);
    ASSERT_NE(table[1], nullptr);
    EXPECT_EQ(table[1]->size, 0);
    EXPECT_EQ(table[1]->name, nullptr);
    EXPECT_EQ(table[2], nullptr);
}

TEST(Identification, DescribesCommandsAndHandsOutTheIdentity)
{
    static constexpr AimCommandDescriptor command = aim::describe_command("cmd", "cmd (help)");
    static_assert(command.size == sizeof(AimCommandDescriptor), "size is the struct's size");
    EXPECT_STREQ(command.extra, "test");
    EXPECT_EQ(command.reserved, 0u);

    static const AimCommandDescriptor *const table[] = {&command, &aim::kSentinelDescriptor,
                                                        nullptr};
    const aim::PluginIdentity identity{table, "Name", "Copyright"};
    AimCommandTable got_table = nullptr;
    int32_t version = 0;
    const char *name = nullptr;
    const char *copyright = nullptr;
    EXPECT_EQ(aim::identify(identity, &got_table, &version, &name, &copyright), 1);
    EXPECT_EQ(got_table, table);
    EXPECT_EQ(version, 400);
    EXPECT_EQ(name, identity.interface_name);
    EXPECT_EQ(copyright, identity.copyright);
    // A host that passes null outputs is not written through.
    EXPECT_EQ(aim::identify(identity, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST(HostServices, SendsEveryKindOfCallToItsTarget)
{
    RecordingHost host;
    host.results["other_command"] = 5;
    const aim::HostServices services(host.context());
    services.set_variable("A=1");
    services.set_variable("B=2", "NORECINFO");
    services.shell("read()message");
    services.record("set R \"x\"");
    EXPECT_EQ(services.run("other_command", "arg"), 5);
    EXPECT_EQ(host.calls(),
              (std::vector<HostCall>{env("A=1"), env("B=2", "NORECINFO"),
                                     aim::test::shell("read()message"),
                                     aim::test::record("set R \"x\""),
                                     HostCall{"other_command", "arg", ""}}));
    EXPECT_TRUE(host.host_slots_untouched());
}

TEST(HostServices, ReadsAVariableBackSafely)
{
    struct ReadCase {
        const char *name;
        std::optional<std::string> written;  // what the host writes; nullopt: nothing
        std::optional<std::string> expected; // nullopt: no value to use
    };
    const std::vector<ReadCase> cases = {
        {"a value", std::string("C:\\a\\kalvor.imp"), std::string("C:\\a\\kalvor.imp")},
        {"the host writes nothing", std::nullopt, std::string()},
        {"an empty value", std::string(), std::string()},
        {"one byte short of filling the buffer", std::string(510, 'v'), std::string(510, 'v')},
        // The host cuts a longer value to exactly this: it may be cut, so it is not used.
        {"the buffer filled to its last byte", std::string(511, 'v'), std::nullopt},
    };
    for (const ReadCase &test : cases) {
        SCOPED_TRACE(test.name);
        RecordingHost host;
        host.variable_values["V"] = test.written;
        EXPECT_EQ(aim::HostServices(host.context()).read_variable("V"), test.expected);
        EXPECT_EQ(host.calls(), (std::vector<HostCall>{read_var("V")}));
    }
}

TEST(HostServices, NoExceptionCrossesTheBoundary)
{
    EXPECT_EQ(aim::guard_boundary(-1, [] { return 3; }), 3);
    EXPECT_EQ(aim::guard_boundary(-1, []() -> int32_t { throw std::bad_alloc(); }), -1);
    EXPECT_EQ(aim::guard_boundary(2, []() -> int32_t { throw std::runtime_error("x"); }), 2);
    EXPECT_EQ(aim::guard_boundary(7, []() -> int32_t { throw 1; }), 7);
}

} // namespace
