// Memory running out inside the plug-ins' commands, without needing the memory to run out.
//
// This program replaces the global operator new (replaced_allocator.h), and the plug-ins,
// loaded as the host loads them, allocate through it. A watch with a plan makes chosen
// allocations throw std::bad_alloc, as they would when a definition line of gigabytes meets the
// end of the address space; the host's own work during a callback is never failed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "host_interface.h"
#include "plugin_library.h"
#include "recording_host.h"
#include "replaced_allocator.h"
#include "temp_dir.h"
#include "typical_drawing.h"

namespace {

using aim::test::env;
using aim::test::HostCall;
using aim::test::read_var;
using aim::test::record;
using aim::test::shell;
using Calls = std::vector<HostCall>;

// What one command call gave.
struct Outcome {
    int32_t result = 0;
    Calls calls;
    std::size_t failed = 0; // allocations that were made to fail
    std::size_t count = 0;  // allocations while armed
};

Calls operator+(Calls first, const Calls &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const HostCall kReadErrorMessage = shell("read()Fehler beim Lesen von kalvor.imp!");
const HostCall kMemoryMessage = shell("read()KLV_ReadFileAttributes: Nicht genug Speicher!");

// KLV_ReadFileAttributes with the drawing read answered by the host, the plug-in loaded afresh
// for each call so that every call resolves the definition path.
class LorvantoOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        definition_ = dir_.write("kalvor.imp", "A=1\n" + long_line_ + "\nB=2\n");
    }

    Outcome run(std::size_t fail_from, std::size_t fail_at_least, int32_t drawing_result = 0)
    {
        Outcome outcome;
        auto library = std::make_unique<aim::test::PluginLibrary>(LORVANTO_PLUGIN_PATH);
        EXPECT_TRUE(library->loaded());
        const AimCommandFn command = library->command("KLV_ReadFileAttributes");
        EXPECT_NE(command, nullptr);
        if (command == nullptr) return outcome;
        aim::test::WatchedHost host;
        host.recording().variable_values["IMPORTFILE"] = definition_;
        host.recording().results["read_kalvor_attribs"] = drawing_result;
        {
            const aim::test::AllocationWatch watch({fail_from, fail_at_least});
            outcome.result = command(host.context(), "R a.nc");
            outcome.failed = watch.failed();
            outcome.count = watch.count();
        }
        outcome.calls = host.recording().calls();
        library.reset();
        // Unloaded for good, so that the next call starts with an empty path cache.
        void *still_loaded = ::dlopen(LORVANTO_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still_loaded, nullptr) << "dlclose left the library loaded";
        if (still_loaded != nullptr) ::dlclose(still_loaded);
        return outcome;
    }

    Calls start() const
    {
        return {env("ImportFile=a.nc"), env("ImportName=a.nc"),
                env("IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp"), read_var("IMPORTFILE"),
                HostCall{"read_kalvor_attribs", "a.nc", ""}};
    }

    // Longer than one read of the definition file, so it is gathered in memory of its own.
    const std::string long_line_ = "LONG=" + std::string(4 << 20, 'x');
    aim::test::TempDir dir_;
    std::string definition_;
};

TEST_F(LorvantoOutOfMemory, ALineTooLongForTheMemoryEndsWithTheReadErrorMessage)
{
    // Every allocation of a megabyte or more fails: the long line cannot be held, the lines
    // before it were sent, it and the rest are not.
    const Outcome outcome = run(SIZE_MAX, 1 << 20);
    ASSERT_GT(outcome.failed, 0u) << "no allocation of the plug-in came through this program";
    EXPECT_EQ(outcome.result, -10);
    EXPECT_EQ(outcome.calls, (start() + Calls{record("set R \"A=1\""), kReadErrorMessage}));

    // With the memory there, the same file imports whole.
    const Outcome whole = run(SIZE_MAX, SIZE_MAX);
    EXPECT_EQ(whole.failed, 0u);
    EXPECT_EQ(whole.result, 0);
    const Calls expected = start() + Calls{record("set R \"A=1\""),
                                           record("set R \"" + long_line_ + "\""),
                                           record("set R \"B=2\"")};
    // Compared without printing: a mismatch would dump megabytes.
    EXPECT_TRUE(whole.calls == expected);
}

TEST_F(LorvantoOutOfMemory, EveryFailureComesWithItsMessage)
{
    // Memory runs out at each allocation of the command in turn and stays out. The command
    // then sends what the full run sends up to that point and one message: the read error
    // once the drawing was read (the definition file is being read), else the memory message;
    // with a drawing that cannot be read, a message about it needs memory too.
    for (const int32_t drawing_result : {0, 1}) {
        SCOPED_TRACE("drawing read result " + std::to_string(drawing_result));
        const Outcome full = run(SIZE_MAX, SIZE_MAX, drawing_result);
        ASSERT_EQ(full.failed, 0u);
        ASSERT_GT(full.count, 0u) << "no allocation of the plug-in came through this program";
        ASSERT_EQ(full.result, drawing_result == 0 ? 0 : -10);
        for (std::size_t fail_from = 0; fail_from < full.count; ++fail_from) {
            SCOPED_TRACE("memory out from allocation " + std::to_string(fail_from));
            const Outcome outcome = run(fail_from, SIZE_MAX, drawing_result);
            ASSERT_GT(outcome.failed, 0u);
            EXPECT_EQ(outcome.result, -10);
            ASSERT_FALSE(outcome.calls.empty());
            const Calls sent(outcome.calls.begin(), outcome.calls.end() - 1);
            ASSERT_LE(sent.size(), full.calls.size());
            EXPECT_EQ(sent, Calls(full.calls.begin(),
                                  full.calls.begin() + static_cast<long>(sent.size())));
            const bool drawing_read = sent.size() >= start().size();
            EXPECT_EQ(outcome.calls.back(), drawing_read && drawing_result == 0
                                                ? kReadErrorMessage
                                                : kMemoryMessage);
        }
    }
}

// kalvor's commands under the same shortage: each either does its whole work or sends nothing
// and gives its result for that case (2 from the header reader: the read could not be carried
// out).
TEST(KalvorOutOfMemory, EachCommandSendsAllOrNothing)
{
    aim::test::TempDir dir;
    const std::string drawing = dir.write("good.nc", aim::test::typical_drawing());
    aim::test::PluginLibrary kalvor(KALVOR_PLUGIN_PATH);
    ASSERT_TRUE(kalvor.loaded());
    struct Case {
        const char *command;
        std::string argument;
        int32_t result_without_memory;
    };
    const Case cases[] = {
        {"read_kalvor_attribs", drawing, 2},
        {"zezu_get_znr", "4711/08/15 B", 0},
        {"rev_get_filename", "part 3.txt", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const AimCommandFn command = kalvor.command(c.command);
        ASSERT_NE(command, nullptr);
        const auto run = [&](std::size_t fail_from) {
            Outcome outcome;
            aim::test::WatchedHost host;
            {
                const aim::test::AllocationWatch watch({fail_from});
                outcome.result = command(host.context(), c.argument.c_str());
                outcome.failed = watch.failed();
                outcome.count = watch.count();
            }
            outcome.calls = host.recording().calls();
            return outcome;
        };
        const Outcome full = run(SIZE_MAX);
        ASSERT_EQ(full.result, 0);
        ASSERT_FALSE(full.calls.empty());
        // A command that allocates nothing cannot run short; one that does is tried at each.
        for (std::size_t fail_from = 0; fail_from < full.count; ++fail_from) {
            SCOPED_TRACE("memory out from allocation " + std::to_string(fail_from));
            const Outcome outcome = run(fail_from);
            ASSERT_GT(outcome.failed, 0u);
            if (outcome.calls.empty()) {
                EXPECT_EQ(outcome.result, c.result_without_memory);
            } else {
                EXPECT_EQ(outcome.result, 0);
                EXPECT_EQ(outcome.calls, full.calls);
            }
        }
    }
}

} // namespace
