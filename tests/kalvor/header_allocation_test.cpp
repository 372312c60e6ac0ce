// read_kalvor_attribs makes no heap allocation for a typical drawing. This program replaces the
// global operator new with one that counts, loads the built plug-in the way a host does and
// counts what whole header reads allocate. The plug-in imports no C allocation function
// (malloc, calloc, realloc: see `nm -D --undefined-only kalvor.so`), so operator new is its
// only way to the heap, and the replacement is the one it gets: the executable's definition
// comes first in the dynamic linker's lookup.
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
#include "temp_dir.h"

namespace {

bool g_counting = false;
std::size_t g_allocations = 0;

void *allocate(std::size_t size) noexcept
{
    if (g_counting) ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void *operator new(std::size_t size)
{
    if (void *memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    if (void *memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }

// What the replacement takes from malloc it gives back to free. Out of line: inlined into a
// delete, free() of memory from operator new looks like a mismatch to the compiler.
namespace {
[[gnu::noinline]] void release(void *memory) noexcept { std::free(memory); }
} // namespace
void operator delete(void *memory) noexcept { release(memory); }
void operator delete[](void *memory) noexcept { release(memory); }
void operator delete(void *memory, std::size_t) noexcept { release(memory); }
void operator delete[](void *memory, std::size_t) noexcept { release(memory); }

namespace {

using aim::test::HostCall;

// The callbacks are the host's business: what the recording host allocates to keep them is not
// counted.
AimExecuteFn g_recording_execute = nullptr;
int32_t AIM_CALL uncounted_execute(AimHostHandle host, const char *target, const char *text,
                                   const char *options)
{
    const bool counting = g_counting;
    g_counting = false;
    const int32_t result = g_recording_execute(host, target, text, options);
    g_counting = counting;
    return result;
}

struct CountedRun {
    int32_t result = -1;
    std::size_t allocations = 0;
    std::vector<HostCall> calls;
};

// Runs `command` once with a recording host and counts the allocations of the call.
CountedRun run_counted(AimCommandFn command, const std::string &argument)
{
    aim::test::RecordingHost host;
    AimHostContext context = *host.context();
    g_recording_execute = context.execute;
    context.execute = &uncounted_execute;
    CountedRun run;
    g_allocations = 0;
    g_counting = true;
    run.result = command(&context, argument.c_str());
    g_counting = false;
    run.allocations = g_allocations;
    run.calls = host.calls();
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

// True when this program's allocations reach the counting operator new. valgrind puts its own
// in place of every other one unless told to leave a program's own alone
// (--soname-synonyms=somalloc=nouserintercepts, as tests/hardening/valgrind-suite runs).
bool counting_new_in_place()
{
    g_allocations = 0;
    g_counting = true;
    delete new int(0);
    g_counting = false;
    return g_allocations == 1;
}

class HeaderAllocations : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!counting_new_in_place()) GTEST_SKIP() << "operator new is not this program's";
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
