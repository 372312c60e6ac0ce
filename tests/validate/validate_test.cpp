// aimhost --validate run as a user runs it, on plug-ins that are each broken in one way: every
// one must fail exactly the checks its fault touches, with a reason that names the fault, and
// pass all the others.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aimhost_process.h"

namespace {

using nlohmann::json;

std::string broken(const std::string &fault)
{
    return std::string(AIMTEST_BROKEN_DIR) + "/aimtest_broken_" + fault + AIMTEST_PLUGIN_SUFFIX;
}

std::string host_fault(const std::string &fault)
{
    return std::string(AIMTEST_HOST_FAULT_DIR) + "/aimtest_" + fault + AIMTEST_PLUGIN_SUFFIX;
}

struct Validation {
    int exit_code = -1;
    std::vector<json> checks;
    std::string err;
    std::string out;

    std::map<std::string, std::string> with_status(const std::string &status) const
    {
        std::map<std::string, std::string> found;
        for (const json &check : checks) {
            if (check["status"] == status) found[check["check"]] = check["reason"];
        }
        return found;
    }
};

Validation validate(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "--validate");
    const aimhost_process::Outcome outcome = aimhost_process::run(AIMHOST_PATH, arguments);
    Validation validation;
    validation.exit_code = outcome.exit_code;
    validation.err = outcome.err;
    validation.out = outcome.out;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '{') continue;
        validation.checks.push_back(json::parse(line));
    }
    return validation;
}

struct BrokenCase {
    const char *name;
    std::string plugin;
    // Each check that must fail and a text its reason must contain.
    std::map<std::string, std::string> failures;
    // Seconds per check: shorter for the plug-ins that hang on purpose, yet long enough for
    // every other check of theirs on a loaded machine (or under valgrind or wine).
    const char *timeout = "10";
};

void PrintTo(const BrokenCase &test, std::ostream *out) { *out << test.name; }

const char kCrash[] =
#if defined(_WIN32)
    "crashed with exception 0xC0000005 (access violation)";
#else
    "crashed with SIGSEGV";
#endif

std::vector<BrokenCase> broken_cases()
{
    // The arguments that the threads and reload checks repeat include the long text and the
    // bytes 0x80 to 0xFF, so a fault with either shows there too.
    std::vector<BrokenCase> cases = {
        {"sound", broken("sound"), {}},
        {"crash",
         broken("crash"),
         {{"aimtest_command with the bytes 0x80 to 0xFF", kCrash},
          {"aimtest_command from 8 threads at once", kCrash},
          {"unload and load again", kCrash}}},
        {"hang",
         broken("hang"),
         {{"aimtest_command with a text of 100000 bytes", "did not return within 5 s"},
          {"aimtest_command from 8 threads at once", "did not return within 5 s"},
          {"unload and load again", "did not return within 5 s"}},
         "5"},
        {"extra_export",
         broken("extra_export"),
         {{"exports", "also exports 1 name its table does not list: aimtest_helper"}}},
        {"slot_write",
         broken("slot_write"),
         {{"aimtest_command with a null pointer", "wrote into the host context, slot 6"}}},
        // Every context, the guarded one of a single call and those of the threads and reload
        // checks alike, points the host's own slots into an inaccessible page.
        {"slot_call",
         broken("slot_call"),
         {{"aimtest_command with a text of 100000 bytes", "it used host slot 4, which belongs to"},
          {"aimtest_command from 8 threads at once", "it used host slot 4"},
          {"unload and load again", "it used host slot 4"}}},
        {"null_outputs",
         broken("null_outputs"),
         {{"AIM_Identify with null out-pointers", "crashed with"}}},
        {"not_reentrant",
         broken("not_reentrant"),
         {{"aimtest_command from 8 threads at once", "returned -1 instead of 0"}}},
        // With a file of its own to open (written by the test; see the fixture below).
        {"leaks_file",
         broken("leaks_file"),
#if defined(_WIN32)
         {{"unload and load again", "leak-leaks_file.txt is still open after unloading"}},
#else
         {{"unload and load again", "leak-leaks_file.txt) is open after unloading"},
          // fopen waits for a writer.
          {"aimtest_command with a FIFO nobody writes to", "did not return within 5 s"}},
#endif
         "5"},
#if defined(__i386__)
        {"stdcall",
         broken("stdcall"),
         {{"stack after each call (cdecl)",
           "AIM_Identify removed 16 bytes of arguments from the stack; aimtest_command removed "
           "8 bytes of arguments from the stack (a callee-cleans convention such as stdcall"}}},
#endif
        // The faulty plug-ins the host refuses to load.
        {"wrong_version", host_fault("wrong_version"),
         {{"AIM_Identify", "interface version 399, the host's is 400"}}},
        {"identify_fails", host_fault("identify_fails"), {{"AIM_Identify", "returned 0, not 1"}}},
        {"no_identify", host_fault("no_identify"), {{"exports", "AIM_Identify is not exported"}}},
        {"no_sentinel", host_fault("no_sentinel"),
         {{"command table", "no all-zero descriptor within 1024 entries"}}},
        {"duplicate_name", host_fault("duplicate_name"),
         {{"command table", "entry 1 (aimtest_bad_command): the name is listed twice"}}},
        {"bad_size", host_fault("bad_size"), {{"command table", ": size "}}},
        {"sentinel_not_last", host_fault("sentinel_not_last"),
         {{"command table", "the all-zero descriptor (entry 1) is not followed by a null pointer"}}},
        {"not_exported", host_fault("not_exported"),
         {{"exports", "aimtest_missing is not exported"}}},
        {"reserved_name", host_fault("reserved_name"),
         {{"command table", "entry 0 (___Shell): the name is one of the host's own targets"},
          // It also exports a command its table does not list.
          {"exports", "it also exports 1 name its table does not list: aimtest_bad_command"}}},
    };
    return cases;
}

class BrokenPlugin : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPlugin, FailsExactlyTheChecksOfItsFault)
{
    const BrokenCase &test = GetParam();
    // Every plug-in also gets a real file to open: the one place where a leaked handle shows on
    // Windows.
    const std::string folder = AIMTEST_BROKEN_DIR;
    const std::string file = folder + "/leak-" + test.name;
    std::ofstream(file + ".txt", std::ios::binary) << "a file to open\n";
    std::ofstream(file + ".args", std::ios::binary) << "aimtest_command " << file << ".txt\n";
    const Validation result = validate(
        {"--json", "--timeout", test.timeout, "--arguments", file + ".args", test.plugin});
    ASSERT_FALSE(result.checks.empty()) << result.err;
    EXPECT_EQ(result.exit_code, test.failures.empty() ? 0 : 1) << result.err;

    const auto failed = result.with_status("failed");
    std::set<std::string> expected_names;
    for (const auto &[check, reason] : test.failures) expected_names.insert(check);
    std::set<std::string> failed_names;
    for (const auto &[check, reason] : failed) failed_names.insert(check);
    EXPECT_EQ(failed_names, expected_names) << result.out;
    for (const auto &[check, reason] : test.failures) {
        const auto found = failed.find(check);
        if (found == failed.end()) continue;
        EXPECT_NE(found->second.find(reason), std::string::npos)
            << check << ": " << found->second;
    }

    // Every check once, each line complete; the summary counts them.
    std::set<std::string> seen;
    for (const json &check : result.checks) {
        EXPECT_EQ(check.size(), 4u) << check.dump();
        EXPECT_EQ(check["plugin"], test.plugin);
        EXPECT_TRUE(seen.insert(check["check"].get<std::string>()).second) << check.dump();
    }
    EXPECT_NE(result.err.find(std::to_string(result.checks.size()) + " checks: "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(std::to_string(failed.size()) + " failed"), std::string::npos)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(Each, BrokenPlugin, ::testing::ValuesIn(broken_cases()),
                         [](const ::testing::TestParamInfo<BrokenCase> &test) {
                             return std::string(test.param.name);
                         });

// A plug-in with no AIM_Identify: the checks that need it are skipped with the reason, not
// failed again for the same fault.
TEST(Validate, SkipsWhatDependsOnAFailedCheck)
{
    const Validation result = validate({"--json", host_fault("no_identify")});
    const auto skipped = result.with_status("skipped");
    const std::map<std::string, std::string> expected = {
        {"AIM_Identify", "it exports no AIM_Identify"},
        {"AIM_Identify with null out-pointers", "no AIM_Identify"},
        {"AIM_Identify on every call", "no AIM_Identify"},
        {"command table", "no AIM_Identify"},
        {"commands", "the command table names no command to call"},
        {"unload and load again", "no AIM_Identify"},
    };
    for (const auto &[check, reason] : expected) {
        ASSERT_EQ(skipped.count(check), 1u) << check << "\n" << result.out;
        EXPECT_EQ(skipped.at(check), reason) << check;
    }
}

TEST(Validate, FileThatIsNoPlugin)
{
    struct Case {
        std::string file;
        const char *reason;
    };
    const Case cases[] = {
        {std::string(AIMTEST_BROKEN_DIR) + "/no such plug-in" + AIMTEST_PLUGIN_SUFFIX,
         "no such file"},
        {AIMTEST_BROKEN_DIR, "not a regular file"},
    };
    for (const Case &test : cases) {
        const Validation result = validate({"--json", test.file});
        EXPECT_EQ(result.exit_code, 1);
        ASSERT_FALSE(result.checks.empty());
        EXPECT_EQ(result.checks[0]["check"], "loads");
        EXPECT_EQ(result.checks[0]["status"], "failed");
        EXPECT_EQ(result.checks[0]["reason"], test.reason);
        for (std::size_t i = 1; i < result.checks.size(); ++i) {
            EXPECT_EQ(result.checks[i]["status"], "skipped") << result.checks[i].dump();
        }
    }
}

// Several plug-ins in one run, in the text format: one line per check, prefixed with the file.
TEST(Validate, TextLinesForSeveralPlugins)
{
    const std::string sound = broken("sound");
    const std::string slot = broken("slot_write");
    const Validation result = validate({sound, slot});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find(sound + ": loads: passed\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(sound + ": command table: passed (1 command)\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(slot + ": aimtest_command with a null pointer: FAILED: crashed with "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("aimhost: 2 plug-ins, "), std::string::npos) << result.err;
}

// The argument file adds calls with its arguments to the commands it names, and only to them.
TEST(Validate, ArgumentFileAddsCalls)
{
    const std::string file = std::string(AIMTEST_BROKEN_DIR) + "/crash.args";
    {
        std::ofstream out(file, std::ios::binary);
        out << "# comment\n\naimtest_command plain words\r\nother_command \xE4\n"
               "aimtest_command caf\xE9\n";
    }
    const Validation result = validate({"--json", "--arguments", file, broken("crash")});
    const auto failed = result.with_status("failed");
    const auto passed = result.with_status("passed");
    EXPECT_EQ(passed.count("aimtest_command with \"plain words\""), 1u) << result.out;
    // 0xE9 is é in Windows-1252: shown as UTF-8, and it crashes the plug-in.
    EXPECT_EQ(failed.count("aimtest_command with \"caf\xC3\xA9\""), 1u) << result.out;
    EXPECT_EQ(result.out.find("other_command"), std::string::npos);
}

TEST(Validate, UsageErrors)
{
    EXPECT_EQ(validate({}).exit_code, 2);
    EXPECT_EQ(validate({"--timeout", "0", broken("sound")}).exit_code, 2);
    EXPECT_EQ(validate({"--arguments", std::string(AIMTEST_BROKEN_DIR) + "/none.args",
                        broken("sound")})
                  .exit_code,
              2);
}

#if !defined(_WIN32)
TEST(Validate, ReportThatCannotBeWritten)
{
    aimhost_process::Launch launch;
    launch.stdout_to = aimhost_process::Stdout::full_device;
    const aimhost_process::Outcome outcome =
        aimhost_process::run(AIMHOST_PATH, {"--validate", broken("sound")}, launch);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_NE(outcome.err.find("cannot write the report"), std::string::npos) << outcome.err;
}
#endif

} // namespace
