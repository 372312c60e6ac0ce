// The built kalvor plug-in, used the way the host uses it: loaded with dlopen, entry points
// looked up by name, commands called with a recording host context whose every callback is
// checked byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "comma_locale.h"
#include "header_fixtures.h"
#include "host_interface.h"
#include "plugin_library.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;
using aim::test::env;
using aim::test::HostCall;
using aim::test::RecordingHost;
using kalvor::test::FixtureSource;
using kalvor::test::HeaderFixture;

// Every test in this fixture calls into one copy of the plug-in, opened from the path
// KALVOR_PLUGIN_PATH names; gtest builds a new fixture object, and so loads the library again, for
// each test.
class KalvorPlugin : public ::testing::Test {
public:
    // Asserting here ends the test before any command is looked up when the library failed to
    // load.
    void SetUp() override { ASSERT_TRUE(library.loaded()); }

    // A command that is not exported is recorded as a failure naming it, and nullptr comes back so
    // the caller can stop instead of calling through it.
    AimCommandFn command(const char *name) const
    {
        const AimCommandFn function = library.command(name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    // Runs a command with a fresh recording host; checks that the host's own slots were left
    // alone and returns the result.
    int32_t run(const char *name, const char *argument, std::vector<HostCall> &calls) const
    {
        RecordingHost host;
        const AimCommandFn function = command(name);
        // The lookup failure is already recorded; returning -1 avoids a call through a null
        // pointer and leaves `calls` as the caller passed it in.
        if (function == nullptr) return -1;
        const int32_t result = function(host.context(), argument);
        // Checked after the command returns, so a command that overwrote the context's host-owned
        // entries fails even when its result and calls match.
        EXPECT_TRUE(host.host_slots_untouched());
        // `calls` is replaced, not appended to, so one vector can be reused across runs, as
        // ReadsTheSameFileAgainAndAgain does.
        calls = host.calls();
        return result;
    }

    aim::test::PluginLibrary library{KALVOR_PLUGIN_PATH};
};

// Expected host calls for header assignments: all go to "___Environment" with "NORECINFO".
std::vector<HostCall> header_calls(const std::vector<std::string> &assignments)
{
    // One env call per assignment, in the fixture's order, so the comparison also checks the order
    // in which values are sent.
    std::vector<HostCall> calls;
    for (const std::string &assignment : assignments) {
        calls.push_back(env(assignment, "NORECINFO"));
    }
    return calls;
}

// Makes what a fixture hands the command; returns nullopt for a null name.
std::optional<std::string> fixture_argument(const HeaderFixture &fixture,
                                            const aim::test::TempDir &dir, std::size_t number)
{
    // Numbered names give each fixture its own file in the shared folder, so no fixture reads
    // bytes written for another; the third fixture, for example, gets drawing3.klv.
    const std::string file_name = "drawing" + std::to_string(number) + ".klv";
    switch (fixture.source) {
    case FixtureSource::kFile:
        return dir.write(file_name, fixture.bytes);
    case FixtureSource::kHostPath: {
        // The file is written through a slash path, but the command gets the same file joined with
        // backslashes, e.g. "<dir>\Plaene\drawing2.klv".
        std::filesystem::create_directories(dir.path() / "Plaene");
        dir.write("Plaene/" + file_name, fixture.bytes);
        return dir.path().string() + "\\Plaene\\" + file_name;
    }
    case FixtureSource::kMissingFile:
        // Nothing is written under this name, so the folder exists but the file does not.
        return (dir.path() / file_name).string();
    case FixtureSource::kDirectory: {
        const auto folder = dir.path() / ("folder" + std::to_string(number));
        std::filesystem::create_directory(folder);
        return folder.string();
    }
    case FixtureSource::kFifo: {
#if defined(_WIN32)
        return std::string("NUL");
#else
        const auto fifo = dir.path() / ("fifo" + std::to_string(number));
        // No writer is ever opened on this FIFO, which is the case kFifo describes.
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        return fifo.string();
#endif
    }
    case FixtureSource::kDevice:
#if defined(_WIN32)
        return std::string("NUL");
#else
        return std::string("/dev/zero");
#endif
    case FixtureSource::kNullName:
        // The caller turns nullopt into a null pointer argument.
        return std::nullopt;
    case FixtureSource::kEmptyName:
        return std::string();
    }
    // Reached only for a source value outside the listed enumerators.
    return std::nullopt;
}

// Runs every header fixture through read_kalvor_attribs in one temporary folder, with a fresh host
// per fixture, and compares both the result and the exact env calls. Numbering starts at 1 because
// of the pre-increment.
void expect_header_fixtures(const KalvorPlugin &plugin)
{
    aim::test::TempDir dir;
    std::size_t number = 0;
    for (const HeaderFixture &fixture : kalvor::test::header_fixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::optional<std::string> argument = fixture_argument(fixture, dir, ++number);
        std::vector<HostCall> calls;
        // The pointer from c_str stays valid because `argument` outlives the run call.
        const int32_t result =
            plugin.run("read_kalvor_attribs", argument ? argument->c_str() : nullptr, calls);
        EXPECT_EQ(result, fixture.result);
        EXPECT_EQ(calls, header_calls(fixture.assignments));
    }
}

TEST_F(KalvorPlugin, ReadsDrawingHeaders)
{
    expect_header_fixtures(*this);
}

TEST_F(KalvorPlugin, ReadsDrawingHeadersUnderADecimalCommaLocale)
{
    // The same fixtures are checked unchanged while the locale object is active, so any number the
    // plug-in writes must come out as it does under the default locale.
    kalvor::test::CommaLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    expect_header_fixtures(*this);
}

TEST_F(KalvorPlugin, ReadsTheSameFileAgainAndAgain)
{
    // Stateless: a second read of the same file, after a failed one, sends the same again.
    aim::test::TempDir dir;
    // A title line, then VERSION, FORMAT, DIM and BEZ, two dates and the zero point. Both
    // "01.02.05" and "01.02.2005" must become 20050201, so the two-digit year lands in 2005, and
    // "1 2" goes out as 1.000000 and 2.000000.
    const std::string path =
        dir.write("w.klv", "Kalvor Drawing\nV\nF\nD\nB\n01.02.05\n01.02.2005\n1 2\n");
    const std::vector<HostCall> expected = header_calls(
        kalvor::test::assignments_of({"V", "F", "D", "B", "20050201", "20050201", "1.000000",
                                      "2.000000"}));
    std::vector<HostCall> calls;
    EXPECT_EQ(run("read_kalvor_attribs", path.c_str(), calls), 0);
    EXPECT_EQ(calls, expected);
    // A missing file gives 2 and sends nothing; the empty vector also shows that run replaces what
    // the previous read left in it.
    EXPECT_EQ(run("read_kalvor_attribs", (path + ".missing").c_str(), calls), 2);
    EXPECT_TRUE(calls.empty());
    // The third read sends exactly what the first did, so nothing carries over from the failed
    // read.
    EXPECT_EQ(run("read_kalvor_attribs", path.c_str(), calls), 0);
    EXPECT_EQ(calls, expected);
}

struct TextCommandCase {
    const char *name;
    std::optional<std::string> argument; // nullopt: a null pointer
    std::vector<HostCall> expected;
};

// Each case must return 0, even those that send nothing, and must send exactly the expected calls
// in order.
void expect_text_command(const KalvorPlugin &plugin, const char *command,
                         const std::vector<TextCommandCase> &cases)
{
    for (const TextCommandCase &test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<HostCall> calls;
        const char *const argument = test.argument ? test.argument->c_str() : nullptr;
        EXPECT_EQ(plugin.run(command, argument, calls), 0);
        EXPECT_EQ(calls, test.expected);
    }
}

TEST_F(KalvorPlugin, SplitsDrawingNumbers)
{
    // Every slash of the number part becomes a hyphen; 10000 of them check that a long text is
    // neither cut nor rejected.
    const std::string long_number(10000, '/');
    const std::vector<TextCommandCase> cases = {
        {"number and index", "4711/08/15 B"s,
         {env("tmp_ZNUMMER=4711-08-15"), env("tmp_ZINDEX=B")}},
        {"split at the last space", "AB 12 C"s, {env("tmp_ZNUMMER=AB 12"), env("tmp_ZINDEX=C")}},
        {"empty index", "4711 "s, {env("tmp_ZNUMMER=4711"), env("tmp_ZINDEX=")}},
        {"slashes of the index stay", "A/1 B/2"s,
         {env("tmp_ZNUMMER=A-1"), env("tmp_ZINDEX=B/2")}},
        {"Windows-1252 bytes pass", "Z\xF6rn \xE4"s,
         {env("tmp_ZNUMMER=Z\xF6rn"), env("tmp_ZINDEX=\xE4")}},
        {"no space: nothing sent", "4711"s, {}},
        {"empty text: nothing sent", ""s, {}},
        {"null argument: nothing sent", std::nullopt, {}},
        {"a long text goes through whole", long_number + " X",
         {env("tmp_ZNUMMER=" + std::string(10000, '-')), env("tmp_ZINDEX=X")}},
    };
    expect_text_command(*this, "zezu_get_znr", cases);
}

TEST_F(KalvorPlugin, MakesFileNames)
{
    // 2000 repeats of four bytes make an 8000-byte text; both the space and the colon become
    // underscores.
    std::string long_text;
    std::string long_safe;
    for (int repeat = 0; repeat < 2000; ++repeat) {
        long_text += "a b:";
        long_safe += "a_b_";
    }
    const std::vector<TextCommandCase> cases = {
        {"spaces and full stops", "part 3.txt"s, {env("tmp_result=part_3_txt")}},
        {"colon and vertical bar", "a:b|c"s, {env("tmp_result=a_b_c")}},
        {"every replaced character", "?.\\&$%/ :*\"<>|\t\x01\x1F"s,
         {env("tmp_result=_________________")}},
        {"Windows-1252 bytes pass", "\xD6l \x80\xFF"s, {env("tmp_result=\xD6l_\x80\xFF")}},
        {"empty text", ""s, {env("tmp_result=")}},
        {"null argument", std::nullopt, {env("tmp_result=")}},
        {"a device name", "CON"s, {env("tmp_result=_CON")}},
        {"a device name in mixed case", "Com1"s, {env("tmp_result=_Com1")}},
        {"a device name with a superscript digit", "lpt\xB3"s, {env("tmp_result=_lpt\xB3")}},
        {"a device name, then more", "CONX"s, {env("tmp_result=CONX")}},
        {"a number too high for a device", "COM10"s, {env("tmp_result=COM10")}},
        {"a device name with an extension", "CON.txt"s, {env("tmp_result=CON_txt")}},
        {"a long text goes through whole", long_text, {env("tmp_result=" + long_safe)}},
    };
    expect_text_command(*this, "rev_get_filename", cases);
}

} // namespace
