// read_kalvor_attribs makes no heap allocation for a typical drawing. This program replaces the
// global operator new (replaced_allocator.h), loads the built plug-in the way a host does and
// counts what whole header reads allocate. The plug-in imports no C allocation function
// (malloc, calloc, realloc: see `nm -D --undefined-only kalvor.so`), so operator new is its
// only way to the heap, and the replacement is the one it gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "header_fixtures.h"
#include "host_interface.h"
#include "plugin_library.h"
#include "recording_host.h"
#include "replaced_allocator.h"
#include "temp_dir.h"

namespace {

using aim::test::HostCall;

struct CountedRun {
    int32_t result = -1;
    std::size_t allocations = 0;
    std::vector<HostCall> calls;
};

// Runs `command` once with a recording host and counts the allocations of the call; what the
// host allocates to keep the callbacks is its own business and not counted.
CountedRun run_counted(AimCommandFn command, const std::string &argument)
{
    aim::test::WatchedHost host;
    CountedRun run;
    {
        const aim::test::AllocationWatch watch;
        run.result = command(host.context(), argument.c_str());
        run.allocations = watch.count();
    }
    run.calls = host.recording().calls();
    return run;
}

std::vector<HostCall> header_calls(const std::vector<std::string> &assignments)
{
    std::vector<HostCall> calls;
    for (const std::string &assignment : assignments) {
        calls.push_back(aim::test::env(assignment, "NORECINFO"));
    }
    return calls;
}

class HeaderAllocations : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!aim::test::replaced_allocator_in_place()) GTEST_SKIP() << "operator new is not this program's";
        ASSERT_TRUE(library_.loaded());
    }

    AimCommandFn command(const char *name) const { return library_.command(name); }

    aim::test::PluginLibrary library_{KALVOR_PLUGIN_PATH};
    aim::test::TempDir dir_;
};

TEST_F(HeaderAllocations, ATypicalDrawingIsReadWithoutAnyHeapAllocation)
{
    const AimCommandFn read = command("read_kalvor_attribs");
    ASSERT_NE(read, nullptr);
    std::filesystem::create_directory(dir_.path() / "Plaene");
    // Within 4 KiB, within the paths a drawing archive has; the results that send nothing too.
    const std::vector<std::string> wanted = {
        "typical header, LF", "typical header, CR LF", "typical header named with backslashes",
        "header followed by a megabyte of drawing", "header ends without LF",
        "zero point too small for a float reads as zero with its sign", "marker missing from line 1",
        "empty file", "missing file", "directory"};
    std::size_t found = 0;
    for (const kalvor::test::HeaderFixture &fixture : kalvor::test::header_fixtures()) {
        if (std::find(wanted.begin(), wanted.end(), fixture.name) == wanted.end()) continue;
        SCOPED_TRACE(fixture.name);
        const std::string file_name = "drawing" + std::to_string(++found) + ".nc";
        std::string argument = (dir_.path() / file_name).string();
        switch (fixture.source) {
        case kalvor::test::FixtureSource::kFile:
            dir_.write(file_name, fixture.bytes);
            break;
        case kalvor::test::FixtureSource::kHostPath:
            dir_.write("Plaene/" + file_name, fixture.bytes);
            argument = dir_.path().string() + "\\Plaene\\" + file_name;
            break;
        case kalvor::test::FixtureSource::kDirectory:
            argument = dir_.path().string();
            break;
        default:
            break;
        }
        // The first read of a file may find the dynamic linker still binding the plug-in's
        // calls; the second must be as quiet as every later one.
        run_counted(read, argument);
        const CountedRun run = run_counted(read, argument);
        EXPECT_EQ(run.allocations, 0u);
        EXPECT_EQ(run.result, fixture.result);
        EXPECT_EQ(run.calls, header_calls(fixture.assignments));
    }
    EXPECT_EQ(found, wanted.size()) << "a fixture named here is gone";
}

// The count sees what the plug-in allocates: a file name of 4000 bytes is built in a text on
// the heap.
TEST_F(HeaderAllocations, TheCountSeesThePlugInsAllocations)
{
    const AimCommandFn file_name = command("rev_get_filename");
    ASSERT_NE(file_name, nullptr);
    const CountedRun run = run_counted(file_name, std::string(4000, 'a'));
    EXPECT_EQ(run.result, 0);
    EXPECT_GT(run.allocations, 0u);
}

} // namespace
