// aimhost run as a process, the way a user runs it: exit codes, standard output byte for
// byte, standard error, and the JSON lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aimhost_process.h"
#include "temp_dir.h"
#include "example_drawing.h"

namespace {

using nlohmann::ordered_json;

using aimhost_process::Outcome;

// Runs the aimhost executable as a child process and checks its exit codes, standard output byte
// for byte, standard error, and JSON lines whose key order is compared through ordered_json. Most
// tests use a test "echo" plug-in whose commands assign variables, fill records, send shell
// messages or return a given number. The tests under AIMTEST_KALVOR_PATH read real drawing
// headers, and those also under AIMTEST_LORVANTO_PATH run the import that needs both plug-ins and
// a definition file found through QVLPATH. Each call starts a new process with default launch
// settings.
Outcome aimhost(const std::vector<std::string> &arguments)
{
    return aimhost_process::run(AIMHOST_PATH, arguments);
}

using aimhost_process::json_lines;

// ordered_json keeps keys in the order they were parsed, so this gives the host's output order and
// the tests can check it.
std::vector<std::string> keys(const ordered_json &object)
{
    std::vector<std::string> names;
    for (const auto &item : object.items()) names.push_back(item.key());
    return names;
}

const std::string kEcho = AIMTEST_ECHO_PATH;
// Sits in the echo plug-in's folder and uses the platform's library suffix; the exit table expects
// it to report interface version 399 and be refused.
const std::string kFaultyPlugin =
        (std::filesystem::path(AIMTEST_ECHO_PATH).parent_path() /
     ("aimtest_wrong_version" AIMTEST_PLUGIN_SUFFIX))
        .string();

TEST(Aimhost, HelpAndVersionExitWithZero)
{
    const Outcome help = aimhost({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: aimhost [OPTIONS] COMMAND [ARG...]"), std::string::npos);
    for (const char *option : {"--plugin", "--set", "--each", "--json", "--list", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // The exit statuses of a stopped scan are documented where a user looks first.
    for (const char *status : {"130", "143", "at most 256"}) {
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
    }
    const Outcome version = aimhost({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The version line is exactly the program name and the project version.
    EXPECT_EQ(version.out, "aimhost " AIMTEST_PROJECT_VERSION "\n");
}

struct ExitCase {
    std::vector<std::string> arguments;
    int exit_code;
    // find("") always matches at position 0, so an empty text passes the search and is checked
    // instead as "stderr must be empty".
    const char *error; // a part of standard error, or "" for none
};

TEST(Aimhost, ExitsWithZeroOnlyWhenEveryRunReturnedZero)
{
    // Exit 0 only when every run returned 0, 1 when some run did not, and 2 for usage or loading
    // errors, where no command is run.
    const ExitCase cases[] = {
        {{"-p", kEcho, "aimtest_result", "0"}, 0, ""},
        {{"-p", kEcho, "aimtest_result", "7"}, 1, "aimhost: aimtest_result returned 7\n"},
        {{"-p", kEcho, "aimtest_result", "-10"}, 1, "aimhost: aimtest_result returned -10\n"},
        // A typed argument that names no file is taken for what it is: not a file name.
        {{"-p", kEcho, "--each", "aimtest_result", "0", "3", "0"}, 1,
         "aimhost: 3: aimtest_result returned 3\n"},
        {{"-p", kEcho, "--each", "aimtest_result", "0", "0"}, 0, "aimhost: 2 files in "},
        {{"-p", kEcho, "aimtest_assign", "no assignment"}, 1, "not an assignment"},
        // Usage and load errors.
        {{"-p", kEcho}, 2, "no COMMAND given"},
        {{"-p", kEcho, "--each", "aimtest_result"}, 2, "no files given"},
        {{"-p", kEcho, "--json", "--csv", "aimtest_result", "0"}, 2, "exclude each other"},
        {{"-p", kEcho, "--json", "--csv-raw", "aimtest_result", "0"}, 2, "exclude each other"},
        // The command takes the text before the first space for the record name.
        {{"-p", kEcho, "--record", "Zei chnung", "aimtest_result", "a.nc"}, 2,
         "--record Zei chnung: a record name holds no space"},
        {{"-p", kEcho, "--each", "--ext", "n*c", "aimtest_result", "."}, 2,
         "--ext 'n*c': only a leading *. is understood"},
        {{"-p", kEcho, "-0", "aimtest_result", "0"}, 2, "-0 reads the names of --files-from"},
        {{"-p", kEcho, "--ext", "nc", "aimtest_result", "0"}, 2, "--ext filters"},
        {{"-p", kEcho, "-j", "0", "--each", "aimtest_result", "0"}, 2, "--jobs"},
        {{"-p", kEcho, "no_such_command"}, 2, "no loaded plug-in offers the command"},
        {{"-p", kEcho, "aimtest_reslt", "0"}, 2,
         "offers the command aimtest_reslt; did you mean aimtest_result?"},
        {{"-p", kEcho, "--bogus", "aimtest_result", "0"}, 2, "--bogus"},
        {{"-p", kEcho, "-s", "NOEQUALS", "aimtest_result", "0"}, 2, "NOEQUALS"},
        {{"-p", kEcho, "-p", kEcho, "--list"}, 2, "already offered by"},
        {{"-p", kFaultyPlugin, "--list"}, 2, "interface version 399"},
        {{"-p", "/nonexistent/plugin.so", "--list"}, 2, "cannot load plug-in /nonexistent"},
    };
    // Each case is a separate process, so one case's variables or plug-ins cannot affect the next.
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        const Outcome outcome = aimhost(test.arguments);
        EXPECT_EQ(outcome.exit_code, test.exit_code) << outcome.err;
        EXPECT_NE(outcome.err.find(test.error), std::string::npos) << outcome.err;
        // Only for an empty text is stderr required to be empty; the "2 files in" case has a
        // summary on stderr even though it exits 0.
        if (*test.error == '\0') {
            EXPECT_EQ(outcome.err, "");
        }
    }
}

TEST(Aimhost, PrintsVariablesAndRecordsAsUtf8)
{
    // The -s value is expanded in the assignment; the expected output shows "/opt/quarvel"
    // followed by one backslash before Kalvor.
    const Outcome assigned = aimhost({"-p", kEcho, "-s", "QVLPATH=/opt/quarvel", "aimtest_assign",
                                      "IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp\n"
                                      "BEZ=Welle \xF6lgeschmiert \x80"});
    // Non-ASCII bytes of the argument come out as UTF-8, as the expected text shows.
    EXPECT_EQ(assigned.exit_code, 0);
    // A backslash is doubled, so that an escaped control character cannot be mistaken for it.
    EXPECT_EQ(assigned.out, "IMPORTFILE=/opt/quarvel\\\\Kalvor\\\\kalvor.imp\n"
                            "BEZ=Welle \xC3\xB6lgeschmiert \xE2\x82\xAC\n");
    EXPECT_EQ(assigned.err, "");

    // Three set lines to record Zeichnung; the one without "=" is not a field.
    const Outcome recorded = aimhost({"-p", kEcho, "aimtest_record",
                                      "set Zeichnung \"BENENNUNG=Gr\xF6\xDF" "e\"\n"
                                      "set Zeichnung \"# Kommentar\"\n"
                                      "set Zeichnung \"DATEI=a.nc\""});
    EXPECT_EQ(recorded.exit_code, 0);
    // Fields are printed in order; lines that are not fields come after them, marked "(ignored)".
    EXPECT_EQ(recorded.out, "record Zeichnung\n"
                            "  BENENNUNG=Gr\xC3\xB6\xC3\x9F" "e\n"
                            "  DATEI=a.nc\n"
                            "  (ignored) # Kommentar\n");

    // With --each every run is headed by the command and its argument, and starts from the
    // variables of --set alone: what one run set, the next does not see (and is warned of).
    const Outcome each = aimhost({"-p", kEcho, "-j", "1", "--each", "aimtest_assign", "A=1",
                                  "B=$(A)2"});
    // A warning alone leaves the exit at 0.
    EXPECT_EQ(each.exit_code, 0);
    // With one job the runs print in argument order; B is just "2" because A from the first run is
    // not carried over.
    EXPECT_EQ(each.out, "run aimtest_assign A=1\n"
                        "A=1\n"
                        "run aimtest_assign B=$(A)2\n"
                        "B=2\n");
    // The warning names the argument of the run that raised it.
    EXPECT_NE(each.err.find("aimhost: B=$(A)2: warning: $(A) in the value of B names no host or "
                            "environment variable; it gives the empty text\n"),
              std::string::npos)
        << each.err;
}

TEST(Aimhost, JoinsTheArgumentsWithSingleSpacesAndSendsShellMessagesToStandardError)
{
    // Four arguments, joined by single spaces into one message for the shell callback.
    const Outcome outcome =
        aimhost({"-p", kEcho, "aimtest_shell", "read()Kann", "kalvor.imp", "nicht",
                 "\xF6" "ffnen!"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "");
    // Text output sends the shell message to stderr, in UTF-8, and nothing to stdout.
    EXPECT_EQ(outcome.err, "read()Kann kalvor.imp nicht \xC3\xB6" "ffnen!\n");
}

TEST(Aimhost, JsonEachGivesOneObjectPerRun)
{
    // The second argument holds two set lines in one, the first of them not FIELD=VALUE.
    const Outcome outcome = aimhost({"-p", kEcho, "--json", "--each", "aimtest_record",
                                     "set R \"A=\xF6\"", "set R \"x\"\nset R \"B=2\""});
    EXPECT_EQ(outcome.exit_code, 0);
    // Each argument is treated as a file name here, so each run's object has a "file" key.
    const auto runs = json_lines(outcome.out);
    ASSERT_EQ(runs.size(), 2u);
    // The argument, a file name to --each, is no UTF-8 (0xF6): its exact bytes come with it.
    EXPECT_EQ(keys(runs[0]),
              (std::vector<std::string>{"file", "file_bytes", "command", "argument",
                                        "argument_bytes", "status", "error", "result",
                                        "variables", "messages", "records", "errors",
                                        "warnings"}));
    // A valid UTF-8 argument gets no "_bytes" keys; the other keys and their order are the same.
    EXPECT_EQ(keys(runs[1]),
              (std::vector<std::string>{"file", "command", "argument", "status", "error", "result",
                                        "variables", "messages", "records", "errors",
                                        "warnings"}));
    EXPECT_EQ(runs[0]["command"], "aimtest_record");
    // The argument is shown in UTF-8 even though its bytes were not.
    EXPECT_EQ(runs[0]["argument"], "set R \"A=\xC3\xB6\"");
    EXPECT_EQ(runs[0]["result"], 0);
    EXPECT_EQ(runs[0]["records"], ordered_json::parse(R"json(
        [{"name": "R", "fields": [{"name": "A", "value": "ö"}], "ignored": []}])json"));
    // "x" is not FIELD=VALUE, so it lands in the record's "ignored" list and the next line still
    // sets B.
    EXPECT_EQ(runs[1]["records"], ordered_json::parse(R"json(
        [{"name": "R", "fields": [{"name": "B", "value": "2"}], "ignored": ["x"]}])json"));

    // Shell messages are part of the object, not of standard error.
    const Outcome message = aimhost({"-p", kEcho, "--json", "aimtest_shell", "nicht \xF6" "ffnen"});
    // In JSON the shell message goes into the object, so stderr stays empty.
    EXPECT_EQ(message.exit_code, 0);
    EXPECT_EQ(message.err, "");
    const auto shown = json_lines(message.out);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["messages"], ordered_json::array({"nicht \xC3\xB6" "ffnen"}));
    EXPECT_TRUE(shown[0]["variables"].empty());

    // aimtest_run calls a command no plug-in has; the result -1 is passed through and fails the
    // run.
    const Outcome failing = aimhost({"-p", kEcho, "--json", "aimtest_run", "missing_command", "x"});
    EXPECT_EQ(failing.exit_code, 1);
    const auto failed = json_lines(failing.out);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["result"], -1);
    ASSERT_EQ(failed[0]["errors"].size(), 1u);
    // The one error names the unknown command.
    EXPECT_NE(failed[0]["errors"][0].get<std::string>().find("missing_command"), std::string::npos);
}

TEST(Aimhost, ListsThePluginsAndTheirCommands)
{
    const Outcome listed = aimhost({"-p", kEcho, "--list"});
    EXPECT_EQ(listed.exit_code, 0);
    // The text listing pads command names to the width of the longest, aimtest_recurse, plus two
    // spaces, and keeps the plug-in's command order.
    EXPECT_EQ(listed.out,
              "plugin " + kEcho + "\n"
              "  interface: AIM test plug-in (echo)\n"
              "  version: 400\n"
              "  copyright: Copyright (c) the aimhost authors, for tests only\n"
              "  commands:\n"
              "    aimtest_assign   aimtest_assign LINES (each with NORECINFO)\n"
              "    aimtest_shell    aimtest_shell MESSAGE\n"
              "    aimtest_record   aimtest_record LINES (each to the record buffer)\n"
              "    aimtest_run      aimtest_run TARGET TEXT (returns the result)\n"
              "    aimtest_read     aimtest_read NAME (shows the value, returns its length)\n"
              "    aimtest_null     aimtest_null WHICH (passes a null pointer)\n"
              "    aimtest_recurse  aimtest_recurse (runs itself)\n"
              "    aimtest_result   aimtest_result N (returns N)\n");

    // The JSON listing gives one line per loaded plug-in.
    const auto plugins = json_lines(aimhost({"-p", kEcho, "--list", "--json"}).out);
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0]["file"], kEcho);
    EXPECT_EQ(plugins[0]["interface"], "AIM test plug-in (echo)");
    EXPECT_EQ(plugins[0]["version"], 400);
    ASSERT_EQ(plugins[0]["commands"].size(), 8u);
    // Index 7 is the last command, so the JSON keeps the same order as the text listing.
    EXPECT_EQ(plugins[0]["commands"][7], ordered_json::parse(R"json(
        {"name": "aimtest_result", "description": "aimtest_result N (returns N)"})json"));
}

// JSON strings are copied whole when they need no escape and escaped otherwise: a byte that
// needs one is found wherever it stands in a text, before, at and after every eighth byte.
TEST(AimhostJson, EveryByteThatNeedsAnEscapeIsFoundWhereverItStands)
{
    // byte is put into a plain value; utf8 is what the parsed JSON string must hold there.
    struct Case {
        char byte;
        std::string utf8; // how JSON gives it back
    };
    // The quote and the backslash must be escaped in JSON on every platform.
    std::vector<Case> cases = {{'"', "\""}, {'\\', "\\"}};
#if !defined(_WIN32)
    // The control byte, DEL and the two high bytes are tested only off Windows, like the other
    // byte-level cases in these tests.
    cases.push_back({'\x1F', "\x1F"});
    cases.push_back({'\x7F', "\x7F"});
    cases.push_back({'\x80', "\xE2\x82\xAC"}); // the euro sign in Windows-1252
    cases.push_back({'\xFF', "\xC3\xBF"});
#endif
    for (const Case &test : cases) {
        // With 24 bytes, these places cover the start, the ends of the first and second groups of
        // eight, the starts of the second and third, and the very last byte.
        for (const std::size_t at : {0u, 6u, 7u, 8u, 15u, 16u, 23u}) {
            SCOPED_TRACE(std::to_string(static_cast<unsigned char>(test.byte)) + " at " +
                         std::to_string(at));
            // For example, at 7 with a quote the value is seven v's, the quote and sixteen v's.
            std::string value(24, 'v');
            value[at] = test.byte;
            // One plain assignment V=value; nothing else goes into the object.
            const Outcome outcome = aimhost({"-p", kEcho, "--json", "aimtest_assign", "V=" + value});
            ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
            const auto runs = json_lines(outcome.out);
            ASSERT_EQ(runs.size(), 1u);
            std::string expected = value;
            // A high byte grows into two or three UTF-8 bytes, so the expected text can be longer
            // than the 24 bytes sent.
            expected.replace(at, 1, test.utf8);
            EXPECT_EQ(runs[0]["variables"]["V"], expected);
        }
    }
}

// A command the host knows nothing of has no columns of its own: what its runs set goes, as
// NAME=VALUE lines, into one column, and nothing is left out.
TEST(AimhostCsv, AnUnknownCommandKeepsEveryValueInOneColumn)
{
    // With --each, the arguments "A=1" and "B=2" stand as the file names of two runs.
    const Outcome outcome =
        aimhost({"-p", kEcho, "--csv", "--each", "aimtest_assign", "A=1", "B=2"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    // The CSV reader from the process helper, not the one in the scan tests.
    const auto rows = aimhost_process::csv_rows(outcome.out);
    ASSERT_EQ(rows.size(), 3u) << outcome.out;
    // For a command with no known columns, the values go into one "values" column, followed by
    // "error" and "warnings".
    EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "status", "result", "values", "error",
                                                 "warnings"}));
    // The argument appears both as the file name and, since the command assigns it, as the
    // NAME=VALUE value.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"A=1", "ok", "0", "A=1", "", ""}));
    EXPECT_EQ(rows[2][3], "B=2");
}

#if defined(AIMTEST_KALVOR_PATH)

using host_fixtures::kDrawing;

// The exact text output for kDrawing: the eight header variables in the order read, with the
// designation in UTF-8.
const char kDrawingOutput[] = "tmpIMPORT_VERSION=3.2\n"
                              "tmpIMPORT_FORMAT=A3\n"
                              "tmpIMPORT_DIM=mm\n"
                              "tmpIMPORT_BEZ=Welle \xC3\xB6lgeschmiert 40x120\n"
                              "tmpIMPORT_CREATED=19980307\n"
                              "tmpIMPORT_MODID=20041115\n"
                              "tmpIMPORT_ZEROX=123.456001\n"
                              "tmpIMPORT_ZEROY=0.100000\n";

TEST(AimhostWithKalvor, ReadsADrawingHeader)
{
    aim::test::TempDir folder;
    // The space in "w 1.nc" is the last space in the path, so rfind below splits at it.
    const std::string drawing = folder.write("w 1.nc", kDrawing);
    // The file name holds a space: the two words are joined back into one argument.
    const auto space = drawing.rfind(' ');
    // Two arguments, which the host joins with one space into the exact path.
    const Outcome outcome = aimhost({"-p", AIMTEST_KALVOR_PATH, "read_kalvor_attribs",
                                     drawing.substr(0, space), drawing.substr(space + 1)});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, kDrawingOutput);
    EXPECT_EQ(outcome.err, "");

    // A file that is not there: exit 1, no output, and one stderr line naming the path.
    const Outcome missing = aimhost({"-p", AIMTEST_KALVOR_PATH, "read_kalvor_attribs",
                                     drawing + ".missing"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "aimhost: " + drawing + ".missing: no such file\n");
}

TEST(AimhostWithKalvor, DumpsTheHeadersOfSeveralDrawingsAsJson)
{
    aim::test::TempDir folder;
    const std::string first = folder.write("a.nc", kDrawing);
    // The dates are given as "31.12.99" and "1.1.0" and the zero point as "-5 2.5"; the expected
    // values below show how they are normalised.
    const std::string second = folder.write("b.nc", "Kalvor Drawing\n4.0\nA4\ninch\nFlansch\n"
                                                    "31.12.99\n1.1.0\n-5 2.5\n");
    const std::string foreign = folder.write("c.nc", "not a drawing\n");
    // Three files in one scan; the foreign one makes the exit 1.
    const Outcome outcome = aimhost({"-p", AIMTEST_KALVOR_PATH, "--json", "--each",
                                     "read_kalvor_attribs", first, second, foreign});
    EXPECT_EQ(outcome.exit_code, 1);
    // Everything before the summary is the one line for the foreign file; the good files add
    // nothing to stderr.
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find("aimhost: 3 files in ")),
              "aimhost: " + foreign + ": no \"Kalvor Drawing\" marker in line 1\n");
    const auto runs = json_lines(outcome.out);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0]["file"], first);
    EXPECT_EQ(runs[0]["argument"], first);
    EXPECT_EQ(runs[0]["result"], 0);
    EXPECT_EQ(runs[0]["status"], "ok");
    EXPECT_EQ(runs[0]["error"], nullptr);
    EXPECT_EQ(runs[0]["variables"]["tmpIMPORT_BEZ"], "Welle ölgeschmiert 40x120");
    // Comparing dump() strings checks key order as well as values, since both sides are
    // ordered_json.
    EXPECT_EQ(runs[1]["variables"].dump(),
              ordered_json::parse(R"json({"tmpIMPORT_VERSION":"4.0",
                                      "tmpIMPORT_FORMAT":"A4",
                                      "tmpIMPORT_DIM":"inch",
                                      "tmpIMPORT_BEZ":"Flansch",
                                      "tmpIMPORT_CREATED":"19991231",
                                      "tmpIMPORT_MODID":"20000101",
                                      "tmpIMPORT_ZEROX":"-5.000000",
                                      "tmpIMPORT_ZEROY":"2.500000"})json")
                  .dump());
    // Not a drawing: result 1, the reason in "error", and no variables.
    EXPECT_EQ(runs[2]["result"], 1);
    EXPECT_EQ(runs[2]["status"], "not-a-drawing");
    EXPECT_EQ(runs[2]["error"], "no \"Kalvor Drawing\" marker in line 1");
    EXPECT_TRUE(runs[2]["variables"].empty());
}

TEST(AimhostWithKalvor, ReadsEveryExampleDrawing)
{
    // These five arguments come first, so the drawings start at index 5.
    std::vector<std::string> arguments = {"-p", AIMTEST_KALVOR_PATH, "--json", "--each",
                                          "read_kalvor_attribs"};
    // Directory order is unspecified, but the checks only need the runs to follow the argument
    // order.
    for (const auto &entry : std::filesystem::directory_iterator(AIMTEST_EXAMPLES_DIR)) {
        if (entry.path().extension() == ".nc") arguments.push_back(entry.path().string());
    }
    // Five fixed arguments plus at least two drawings.
    ASSERT_GE(arguments.size(), 7u) << "the examples hold at least two drawings";
    const Outcome outcome = aimhost(arguments);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    const auto runs = json_lines(outcome.out);
    // One run per drawing named, in the order named.
    ASSERT_EQ(runs.size(), arguments.size() - 5);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto &run = runs[i];
        SCOPED_TRACE(run["argument"].get<std::string>());
        // The i-th run's argument is the i-th drawing name given.
        EXPECT_EQ(run["argument"], arguments[5 + i]);
        EXPECT_EQ(run["result"], 0);
        EXPECT_EQ(run["variables"].size(), 8u);
    }
}

#if defined(AIMTEST_LORVANTO_PATH)

TEST(AimhostWithLorvanto, ImportsADrawingIntoARecord)
{
    aim::test::TempDir folder;
    const std::string drawing = folder.write("w1.nc", kDrawing);
    std::filesystem::create_directory(folder.path() / "Kalvor");
    // The "#" and ";" lines and the final blank line test how the import treats non-field lines.
    folder.write("Kalvor/kalvor.imp", "# Kalvor import\n"
                                      "BENENNUNG=$(tmpIMPORT_BEZ)\n"
                                      "; comment\n"
                                      "ERSTELLT=$(tmpIMPORT_CREATED)\n"
                                      "DATEI=$(ImportFile)\n"
                                      "\n");
    const std::string root = folder.path().string();
    // Both plug-ins are loaded, Kalvor first; QVLPATH points at the folder holding
    // Kalvor/kalvor.imp.
    const Outcome outcome =
        aimhost({"-p", AIMTEST_KALVOR_PATH, "-p", AIMTEST_LORVANTO_PATH, "-s", "QVLPATH=" + root,
                 "KLV_ReadFileAttributes", "Zeichnung", drawing});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    // The text output doubles every backslash, a Windows path's included.
    const auto escaped = [](std::string text) {
        // Puts a backslash before each one and then searches again from at + 2, past the pair; for
        // example "C:\a\b" becomes "C:\\a\\b".
        for (std::size_t at = text.find('\\'); at != std::string::npos;
             at = text.find('\\', at + 2)) {
            text.insert(at, 1, '\\');
        }
        return text;
    };
    // The expected output in order: the import's own variables, the header variables, then the
    // record. Of the three non-field lines, only one, shown empty, is listed as ignored.
    EXPECT_EQ(outcome.out, "ImportFile=" + escaped(drawing) + "\n"
                           "ImportName=" + escaped(drawing) + "\n"
                           "IMPORTFILE=" + escaped(root) + "\\\\Kalvor\\\\kalvor.imp\n" +
                           kDrawingOutput +
                           "record Zeichnung\n"
                           "  BENENNUNG=Welle \xC3\xB6lgeschmiert 40x120\n"
                           "  ERSTELLT=19980307\n"
                           "  DATEI=" + escaped(drawing) + "\n"
                           "  (ignored) \n");

    // QVLPATH points at a folder that does not exist, so the definition file cannot be opened.
    const Outcome unopenable =
        aimhost({"-p", AIMTEST_KALVOR_PATH, "-p", AIMTEST_LORVANTO_PATH, "-s",
                 "QVLPATH=" + root + "/nowhere", "KLV_ReadFileAttributes", "Zeichnung", drawing});
    EXPECT_EQ(unopenable.exit_code, 1);
    // The command's -10 and its shell message share one stderr line.
    EXPECT_EQ(unopenable.err, "aimhost: KLV_ReadFileAttributes returned -10: "
                              "read()Kann kalvor.imp nicht \xC3\xB6" "ffnen!\n");
}

TEST(AimhostWithLorvanto, LoadsBothPluginsFromItsOwnFolderByDefault)
{
    // The folder that holds the aimhost executable.
    const std::filesystem::path folder = std::filesystem::path(AIMHOST_PATH).parent_path();
    // With no -p, the host loads both plug-ins by itself.
    const Outcome outcome = aimhost({"--list", "--json"});
    EXPECT_EQ(outcome.exit_code, 0);
    const auto plugins = json_lines(outcome.out);
    // Kalvor comes before Lorvanto in the listing, as the checks below need.
    ASSERT_EQ(plugins.size(), 2u);
    // The same files, however the platform spells the folder (wine: Z:\tmp for /tmp).
    EXPECT_TRUE(std::filesystem::equivalent(plugins[0]["file"].get<std::string>(),
                                            folder / ("kalvor" AIMTEST_PLUGIN_SUFFIX)))
        << plugins[0]["file"];
    EXPECT_EQ(plugins[0]["interface"], "QUARVEL DLL-Interface (Kalvor)");
    // equivalent compares the real files, so any spelling of the folder is accepted.
    EXPECT_TRUE(std::filesystem::equivalent(plugins[1]["file"].get<std::string>(),
                                            folder / ("lorvanto" AIMTEST_PLUGIN_SUFFIX)))
        << plugins[1]["file"];
    EXPECT_EQ(plugins[1]["interface"], "QUARVEL DLL-Interface (Velmora)");
    // The Lorvanto plug-in's first command is the import run by the record tests.
    EXPECT_EQ(plugins[1]["commands"][0]["name"], "KLV_ReadFileAttributes");
}

#endif
#endif

} // namespace
