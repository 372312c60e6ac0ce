// aimhost as an archive scanner, run as a process over a fixture folder of good and bad
// drawings: what each input comes to (status, reason, values), the summary, the CSV and JSON
// outputs parsed back, file lists, recursion, warnings, and output that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "aimhost_process.h"
#include "temp_dir.h"
#include "typical_drawing.h"

namespace {

namespace fs = std::filesystem;
using aimhost_process::Launch;
using aimhost_process::Outcome;
using aimhost_process::Stdout;
using nlohmann::json;

// Runs the aimhost executable as a child process against a fixture tree of good and bad drawing
// files, then checks what it reports. The report covers each input's status, error and values, the
// stderr summary, CSV and JSON output parsed back here, file lists read from a file or standard
// input, folder walks with link loops and locked folders, name encodings, and writes to a broken
// standard output. Archive builds the tree in SetUp, and Import adds a definition file on top.
// Every scan runs unprivileged with the Kalvor plug-in put before the caller's arguments, and most
// tests compare parsed output instead of raw bytes.
const std::string kKalvor = AIMTEST_KALVOR_PATH;
const std::string kLorvanto = AIMTEST_LORVANTO_PATH;

// Every call below goes through here, so each test starts a fresh aimhost process and sees only
// its exit code and captured output; an empty Launch means the default way of starting it.
Outcome aimhost(const std::vector<std::string> &arguments, const Launch &launch = {})
{
    return aimhost_process::run(AIMHOST_PATH, arguments, launch);
}

// Takes the vector by value and puts "-p" and the plug-in path in front, so the plug-in option
// always comes before the caller's options and command.
std::vector<std::string> kalvor_and(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"-p", kKalvor});
    return arguments;
}

// std::getline drops each "\n", keeps a last line that has no line end, and gives no lines for
// empty text.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Parses each line as one JSON value; a blank or malformed line makes json::parse throw, which
// fails the test, so every line of the output must be a whole object.
std::vector<json> json_lines(const std::string &text)
{
    std::vector<json> objects;
    for (const auto &line : lines_of(text)) objects.push_back(json::parse(line));
    return objects;
}

// The rows of an RFC 4180 text: fields split at commas, quoted fields with doubled quotes and
// line ends inside them.
std::vector<std::vector<std::string>> csv_rows(const std::string &text)
{
    // Text like "a,\"b\"\"c\"\n" gives one row {"a", "b\"c"}; an empty text gives no rows.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a pair of quotes stands for one literal quote and skips the second,
            // while a single quote ends the quoted part; commas and line ends inside quotes are
            // kept in the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            EXPECT_TRUE(field.empty()) << "a quote inside an unquoted field";
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    EXPECT_FALSE(quoted) << "an unterminated quoted field";
    // Any bytes after the last "\n" would be dropped from the result, so the output must end with
    // a line end.
    EXPECT_TRUE(row.empty() && field.empty()) << "the last row has no line end";
    return rows;
}

// The summary line without its time, which changes from run to run.
std::string without_time(const std::string &err)
{
    // "aimhost: 6 files in 0.12 s: 5 ok" becomes "aimhost: 6 files in s: 5 ok": everything from
    // just after " files in" up to the next " s: " goes. A text without " files in " comes back
    // unchanged.
    std::string text = err;
    const auto in = text.find(" files in ");
    if (in == std::string::npos) return text;
    // The cut starts after " files in" without its trailing space, so the space before " s: " is
    // kept and the expected summaries read "files in s:".
    const auto kept = in + std::string(" files in").size();
    return text.erase(kept, text.find(" s: ", in) - kept);
}

// A drawing whose designation is `designation` (Windows-1252 bytes).
std::string drawing_named(const std::string &designation)
{
    // Line index 4 is the one put in the BEZ column of the CSV test, so the designation replaces
    // exactly that line; every line, the new one too, ends with "\n".
    std::string drawing;
    const auto &lines = aim::test::typical_drawing_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        drawing += (i == 4 ? designation : lines[i]) + "\n";
    }
    return drawing;
}

const std::string kUtf8Name = "Gr\xC3\xB6\xC3\x9F" "e.nc";   // Größe.nc in UTF-8
const std::string kLatin1Name = "Gr\xF6\xDF" "e 2.nc";        // Größe 2.nc in Windows-1252

// A folder of good and bad drawings, readable by the user nobody (the tests may run as root,
// who may read anything, so the unreadable files are read unprivileged).
class Archive : public testing::Test {
protected:
    // Builds the tree once per test: good drawings with LF and CRLF ends and one deep in
    // subfolders with an upper-case extension, two bad ones, and a .txt that --ext must skip; on
    // POSIX it also adds a FIFO, a file no one may read, a dangling link and two non-ASCII names.
    void SetUp() override
    {
        root = folder.path() / "archive";
        fs::create_directories(root / "good" / "deep" / "er");
        fs::create_directories(root / "bad");
        // typical_drawing() with no argument is the LF form; b.nc gets the same drawing with CRLF
        // ends, which must read the same.
        good_lf = put("good/a.nc", std::string(aim::test::typical_drawing()));
        good_crlf = put("good/b.nc", aim::test::typical_drawing("\r\n"));
        // The designation holds a quote and a comma, so its CSV cell must be quoted and its quote
        // doubled.
        quoted = put("good/deep/er/c.NC", drawing_named("Platte \"A\", gelocht"));
        empty = put("bad/empty.nc", "");
        foreign = put("bad/foreign.nc", "not a drawing\n");
        put("notes.txt", "no drawing, and no .nc: left out by --ext nc\n");
#if !defined(_WIN32)
        // Windows programs get their arguments in the ANSI code page: no UTF-8 names there.
        utf8_name = put("good/" + kUtf8Name, std::string(aim::test::typical_drawing()));
        // The name is given as Windows-1252 bytes, which are not valid UTF-8, so the host must
        // decode it for its output; see the lookup in the first test.
        latin1_name = put("good/" + kLatin1Name, std::string(aim::test::typical_drawing()));
        fifo = (root / "bad" / "pipe.nc").string();
        // A FIFO opened for reading would wait for a writer, so the scanner has to tell it apart
        // by its type and never open it as a file.
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        secret = put("bad/secret.nc", std::string(aim::test::typical_drawing()));
        // With no permissions, even the owner cannot read this file; an unprivileged scan must
        // report it as unreadable.
        fs::permissions(secret, fs::perms::none);
        dangling = (root / "bad" / "dangling.nc").string();
        // The link target gone.nc is never made, so the link dangles.
        fs::create_symlink(root / "bad" / "gone.nc", dangling);
#endif
        // Everything readable by others, but the secret.
        for (const auto &entry : fs::recursive_directory_iterator(folder.path())) {
            // Every folder gets all permissions so the unprivileged user can walk into it; the
            // files keep the modes put gave them.
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
        }
        fs::permissions(folder.path(), fs::perms::all);
    }

    // Writes bytes under root through the TempDir, which needs a path relative to its own folder,
    // and returns the full path as written; that path is what the tests compare against the host's
    // output.
    std::string put(const std::string &name, const std::string &bytes)
    {
        const fs::path file = root / name;
        const std::string written = folder.write(fs::relative(file, folder.path()).string(), bytes);
        // Mode 0644: the unprivileged scanning user can read it as "others", but not write it.
        fs::permissions(written, fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
        return written;
    }

    // Runs aimhost as the user nobody when the tests run as root, from the fixture folder.
    Outcome scan(std::vector<std::string> arguments, Launch launch = {})
    {
        // Overwrites whatever unprivileged value the caller set, so every Archive scan runs
        // unprivileged; launch is a copy, so the caller's value is untouched.
        launch.unprivileged = true;
        return aimhost(kalvor_and(std::move(arguments)), launch);
    }

    // Owns the whole fixture tree, so it goes when the fixture does.
    aim::test::TempDir folder;
    fs::path root;
    // Filled in SetUp; on Windows utf8_name, latin1_name, fifo, secret and dangling stay empty and
    // are never used.
    std::string good_lf, good_crlf, quoted, utf8_name, latin1_name, empty, foreign, fifo,
        secret, dangling;
};

// What one input is expected to come to: its status word and the exact error text, which the test
// also looks for on stderr.
struct Expected {
    std::string status;
    std::string error; // "" for ok
};

TEST_F(Archive, EveryInputSaysWhatBecameOfItAndWhy)
{
    // This file is never created, so typing its name must give a "missing" run.
    const std::string missing = (root / "bad" / "missing.nc").string();
    // One job keeps the runs in order, so the typed a.nc comes last; --ext nc keeps notes.txt out
    // of the walk but still takes c.NC, so the match ignores case.
    const Outcome outcome =
        scan({"--json", "-j", "1", "--each", "--ext", "nc", "read_kalvor_attribs",
              root.string(), missing, (root / "good").string() + "/a.nc"});
    // Exit 1 because some runs failed; the run still reports every file and does not stop.
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;

    // Keyed by the path exactly as the host prints it. Each entry is erased when matched, so a
    // file reported twice or never shows as a failure.
    std::map<std::string, Expected> expected = {
        {good_lf, {"ok", ""}},
        {good_crlf, {"ok", ""}},
        {quoted, {"ok", ""}},
        {empty, {"not-a-drawing", "an empty file, so no \"Kalvor Drawing\" marker in line 1"}},
        {foreign, {"not-a-drawing", "no \"Kalvor Drawing\" marker in line 1"}},
        {missing, {"missing", "no such file"}},
    };
#if !defined(_WIN32)
    expected[utf8_name] = {"ok", ""};
    expected[latin1_name] = {"ok", ""};
    expected[fifo] = {"not-a-file", "a FIFO, not a file"};
    expected[secret] = {"unreadable", "permission denied"};
    expected[dangling] = {"missing", "a symbolic link to a file that does not exist"};
#endif
    // On POSIX there are 11 expected files and 12 runs; the extra one is a.nc, reached once by the
    // walk and once by name.
    const auto runs = json_lines(outcome.out);
    // Every file of the folder once, then the two typed names, a.nc again among them.
    ASSERT_EQ(runs.size(), expected.size() + 1) << outcome.out;
    // The typed name is built with "/" and must come back as typed, not normalised.
    EXPECT_EQ(runs.back()["file"], (root / "good").string() + "/a.nc");
    std::map<std::string, std::size_t> by_status;
    for (const auto &run : runs) {
        const std::string file = run["file"];
        SCOPED_TRACE(file);
        // Counted before the skip below, so the repeated a.nc counts in the summary as well.
        ++by_status[run["status"]];
        // The last run is the repeated a.nc, whose entry the walk has already used up.
        if (&run == &runs.back()) continue;
        // The name as found: printed as UTF-8 when it is, else decoded from Windows-1252.
        auto found = expected.find(file);
#if !defined(_WIN32)
        // The Windows-1252 name is printed as the UTF-8 spelling of the same name, so its run is
        // matched back to its fixture entry.
        if (file == (root / "good" / "Gr\xC3\xB6\xC3\x9F" "e 2.nc").string()) {
            found = expected.find(latin1_name);
        }
#endif
        // An unknown or repeated file stops this run of the loop at once, since found cannot be
        // used.
        ASSERT_NE(found, expected.end());
        EXPECT_EQ(run["status"], found->second.status);
        EXPECT_EQ(run["command"], "read_kalvor_attribs");
        EXPECT_EQ(run["argument"], file);
        if (found->second.status == "ok") {
            EXPECT_EQ(run["error"], nullptr);
            // A good drawing gives result 0 and all eight header variables; the creation date is
            // checked as one sample value.
            EXPECT_EQ(run["result"], 0);
            EXPECT_EQ(run["variables"].size(), 8u);
            EXPECT_EQ(run["variables"]["tmpIMPORT_CREATED"], "19980307");
        } else {
            EXPECT_EQ(run["error"], found->second.error);
            // The expected codes: 1 for a file that is not a drawing, and 2 for each status where
            // no drawing could be read.
            EXPECT_EQ(run["result"], found->second.status == "not-a-drawing" ? 1 : 2);
            EXPECT_TRUE(run["variables"].empty());
            // The same reason on standard error, naming the file.
            EXPECT_NE(outcome.err.find("aimhost: " + file + ": " + found->second.error + "\n"),
                      std::string::npos)
                << outcome.err;
        }
        expected.erase(found);
    }
    // Every expected file was reported.
    EXPECT_TRUE(expected.empty());

    // The summary: every input counted once, by status.
    std::string summary = "aimhost: " + std::to_string(runs.size()) + " files in s: " +
                          std::to_string(by_status["ok"]) + " ok";
    // Statuses come in this fixed order, and any with a count of zero is left out; "ok" is always
    // printed. On POSIX this gives "aimhost: 12 files in s: 6 ok, 2 missing, 1 unreadable, 1
    // not-a-file, 2 not-a-drawing".
    for (const char *status : {"missing", "unreadable", "not-a-file", "not-a-drawing"}) {
        if (by_status[status] > 0) summary += ", " + std::to_string(by_status[status]) + " " + status;
    }
    // The summary is the last stderr line; without_time strips the timing, which changes from run
    // to run.
    EXPECT_EQ(lines_of(without_time(outcome.err)).back(), summary);
}

TEST_F(Archive, CsvHasAFixedHeaderAndOneQuotedRowPerFile)
{
    // Four typed files and no --ext, since typed names are never filtered; none.nc does not exist.
    const Outcome outcome = scan({"--csv", "--each", "read_kalvor_attribs", quoted, foreign,
                                  good_crlf, (root / "none.nc").string()});
    EXPECT_EQ(outcome.exit_code, 1);
    const auto rows = csv_rows(outcome.out);
    // One header row and one row per file, in the order given.
    ASSERT_EQ(rows.size(), 5u) << outcome.out;
    // The columns are fixed for this command: file, status, result, one column per header value
    // read, then warnings.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "status", "result", "VERSION", "FORMAT",
                                                 "DIM", "BEZ", "CREATED", "MODID", "ZEROX",
                                                 "ZEROY", "warnings"}));
    // The parsed row gives back the designation with its quote and comma, so the writer quoted and
    // escaped it correctly.
    EXPECT_EQ(rows[1], (std::vector<std::string>{quoted, "ok", "0", "3.2", "A3", "mm",
                                                 "Platte \"A\", gelocht", "19980307",
                                                 "20041115", "123.456001", "0.100000", ""}));
    // A failed file keeps every value column, each empty, so all rows have the same width.
    EXPECT_EQ(rows[2], (std::vector<std::string>{foreign, "not-a-drawing", "1", "", "", "", "",
                                                 "", "", "", "", ""}));
    // b.nc holds the typical drawing; its designation comes out in UTF-8 in the BEZ column.
    EXPECT_EQ(rows[3][6], "Welle \xC3\xB6lgeschmiert 40x120");
    // The missing file has result 2 and empty value cells, like the not-a-drawing row.
    EXPECT_EQ(rows[4], (std::vector<std::string>{(root / "none.nc").string(), "missing", "2", "",
                                                 "", "", "", "", "", "", "", ""}));
}

TEST_F(Archive, FileListsSeparatedByLineEndsOrNulBytes)
{
    aim::test::TempDir lists;
    // CR LF line ends and blank lines are forgiven in a list of lines.
    const std::string by_lines = lists.write("list", good_lf + "\r\n\n" + foreign + "\n");
    // The list holds good_lf, a CR LF, a blank line and then foreign; only the two names must come
    // out, in list order.
    const Outcome listed = scan({"--json", "--files-from", by_lines, "read_kalvor_attribs"});
    // Exit 1 comes from foreign, which is not a drawing.
    EXPECT_EQ(listed.exit_code, 1);
    auto runs = json_lines(listed.out);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["file"], good_lf);
    EXPECT_EQ(runs[1]["status"], "not-a-drawing");

    // find -print0: any byte but NUL may stand in a name, a line end included; standard input.
    std::string names = good_crlf + '\0' + (root / "good").string() + '\0';
#if !defined(_WIN32)
    // A name with a line end can stand only in a NUL-separated list; it is added to the tree just
    // for this test.
    const std::string odd = put("good/new\nline.nc", std::string(aim::test::typical_drawing()));
    names += odd + '\0';
#endif
    const std::string by_nul = lists.write("list0", names);
    // "-" makes --files-from read standard input, which is fed from the list file here.
    const Outcome nul = scan({"--json", "-0", "--files-from", "-", "read_kalvor_attribs"},
                             Launch{by_nul});
    runs = json_lines(nul.out);
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0]["file"], good_crlf);
    EXPECT_EQ(runs[0]["status"], "ok");
    // A name from a list is a file: a folder there is not walked.
    EXPECT_EQ(runs[1]["status"], "not-a-file");
    EXPECT_EQ(runs[1]["error"], "a directory, not a file");
#if !defined(_WIN32)
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2]["file"], odd);
    EXPECT_EQ(runs[2]["status"], "ok");
    // In text, the line end in the name is escaped: each line stays one line.
    const Outcome text = scan({"-0", "--files-from", by_nul, "read_kalvor_attribs"});
    // The text output heads each run with "run COMMAND ARGUMENT"; the name's newline shows as
    // backslash-n, so the header stays one line.
    EXPECT_NE(text.out.find("run read_kalvor_attribs " + (root / "good").string() +
                            "/new\\nline.nc\n"),
              std::string::npos);
#endif

    // A list that cannot be opened is a usage-level failure, exit 2, and no scan is made.
    const Outcome no_list = scan({"--files-from", (root / "no-list").string(),
                                  "read_kalvor_attribs"});
    EXPECT_EQ(no_list.exit_code, 2);
    EXPECT_NE(no_list.err.find("no such file"), std::string::npos);
}

#if !defined(_WIN32)
// Adds a link from good/deep/back to good, which makes a loop, and a folder only its owner may
// open; then it checks that the walk neither follows the loop nor stops at the locked folder.
TEST_F(Archive, LoopsAndUnreadableFoldersAreReportedNotFollowed)
{
    const fs::path back = root / "good" / "deep" / "back";
    // The link target ".." is relative to the link's own folder deep, so it leads to good.
    fs::create_directory_symlink("..", back); // leads back to good
    fs::create_directory(root / "locked");
    put("locked/x.nc", std::string(aim::test::typical_drawing()));
    // Owner-only permissions shut out the unprivileged user; the x.nc inside must never be run.
    fs::permissions(root / "locked", fs::perms::owner_all);

    // --ext NC in capitals still matches the lower-case .nc files.
    const Outcome outcome = scan({"--json", "--each", "--ext", "NC", "read_kalvor_attribs",
                                  (root / "good").string(), (root / "locked").string()});
    EXPECT_EQ(outcome.exit_code, 1);
    const auto runs = json_lines(outcome.out);
    // a, b, c, and both non-ASCII names: once each, the loop not followed.
    ASSERT_EQ(runs.size(), 6u) << outcome.out;
    // The locked folder is the last input, so its run comes last; it counts as one file in the
    // summary.
    EXPECT_EQ(runs.back()["file"], (root / "locked").string());
    EXPECT_EQ(runs.back()["status"], "unreadable");
    EXPECT_EQ(runs.back()["error"], "cannot read the folder: permission denied");
    // The folder was never read, so no command ran and the result is null, not a number.
    EXPECT_EQ(runs.back()["result"], nullptr);
    // The loop link is named in a warning and not walked, so the files under good are each run
    // once.
    EXPECT_NE(outcome.err.find("aimhost: " + back.string() +
                               ": warning: a link back to a folder that holds it"),
              std::string::npos)
        << outcome.err;
    // Warnings are counted after a semicolon, apart from the statuses: 6 inputs, 5 ok, 1
    // unreadable, and the one loop warning.
    EXPECT_NE(without_time(outcome.err).find("6 files in s: 5 ok, 1 unreadable; 1 warning\n"),
              std::string::npos)
        << outcome.err;

    // A warning alone changes the exit status with --strict only.
    const std::vector<std::string> good_only = {"--each", "--ext", "nc", "read_kalvor_attribs",
                                                (root / "good").string()};
    // The same loop warning comes up, but all runs are ok, so the exit is 0.
    EXPECT_EQ(scan(good_only).exit_code, 0);
    std::vector<std::string> strict = good_only;
    strict.insert(strict.begin(), "--strict");
    // --strict turns a run with warnings into exit 3, which is kept apart from run failures (1)
    // and usage errors (2).
    EXPECT_EQ(scan(strict).exit_code, 3);
}
#endif

#if !defined(_WIN32)
TEST_F(Archive, NamesArePrintedAsGiven)
{
    // A name that is already UTF-8 comes back byte for byte.
    const Outcome outcome = scan({"--json", "--each", "read_kalvor_attribs", utf8_name});
    const auto runs = json_lines(outcome.out);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["file"], utf8_name);
    EXPECT_EQ(runs[0]["status"], "ok");
    const Outcome latin1 = scan({"--json", "--each", "read_kalvor_attribs", latin1_name});
    const auto decoded = json_lines(latin1.out);
    ASSERT_EQ(decoded.size(), 1u);
    // The non-UTF-8 name is printed decoded, and the run still finds and reads the file under its
    // real bytes.
    EXPECT_EQ(decoded[0]["file"], (root / "good" / "Gr\xC3\xB6\xC3\x9F" "e 2.nc").string());
    EXPECT_EQ(decoded[0]["status"], "ok");
}
#endif

// The definition file has a typing error, a field set twice and a line that is no field.
class Import : public Archive {
protected:
    // Puts a definition file at install/Kalvor/kalvor.imp. Its first line names a variable no one
    // sets, FORMAT is set twice, one line has no "=", and a blank line comes before the DATEI
    // line.
    void SetUp() override
    {
        Archive::SetUp();
        fs::create_directories(root / "install" / "Kalvor");
        // Six lines in all; the host-error test counts one refused callback per line.
        put("install/Kalvor/kalvor.imp", "BENENNUNG=$(tmpIMPORT_BEZZ)\n"
                                         "FORMAT=$(tmpIMPORT_FORMAT)\n"
                                         "FORMAT=again\n"
                                         "no field here\n"
                                         "\n"
                                         "DATEI=$(ImportFile)\n");
        // The new folders must be open to the unprivileged user, as in Archive::SetUp.
        fs::permissions(root / "install", fs::perms::all);
        fs::permissions(root / "install" / "Kalvor", fs::perms::all);
    }

    Outcome import(std::vector<std::string> arguments)
    {
        // Puts the Lorvanto plug-in and a QVLPATH pointing at install in front; scan then adds the
        // Kalvor plug-in before these, so both plug-ins are loaded, Kalvor first.
        arguments.insert(arguments.begin(),
                         {"-p", kLorvanto, "-s", "QVLPATH=" + (root / "install").string()});
        return scan(arguments);
    }
};

TEST_F(Import, RecordRunsTheImportPerFileAndWarnsOfWhatLooksWrong)
{
    // --record Zeichnung runs the import once per file; foreign is no drawing, which makes the
    // exit 1.
    const Outcome outcome = import({"--json", "--record", "Zeichnung", good_lf, foreign});
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    const auto runs = json_lines(outcome.out);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["command"], "KLV_ReadFileAttributes");
    // The record name and the file name are joined by one space into the command's argument.
    EXPECT_EQ(runs[0]["argument"], "Zeichnung " + good_lf);
    EXPECT_EQ(runs[0]["status"], "ok");
    // Record fields keep their order of first setting: BENENNUNG is empty because its variable is
    // unset, FORMAT keeps its last value, and the blank line gives neither a field nor a warning.
    EXPECT_EQ(runs[0]["records"][0]["fields"],
              json::array({{{"name", "BENENNUNG"}, {"value", ""}},
                           {{"name", "FORMAT"}, {"value", "again"}},
                           {{"name", "DATEI"}, {"value", good_lf}}}));
    // One warning for each of the three suspect lines of the definition file, worded with the
    // record name.
    EXPECT_EQ(runs[0]["warnings"],
              json::parse(R"json([
        "$(tmpIMPORT_BEZZ) in the field BENENNUNG of record Zeichnung names no host or environment variable; it gives the empty text",
        "record Zeichnung: the field FORMAT is set twice in this run; the last value is kept",
        "record Zeichnung: a line that is not FIELD=VALUE, kept as ignored: no field here"])json"));
    // The drawing that is none: explained by the header read the import had run.
    EXPECT_EQ(runs[1]["status"], "not-a-drawing");
    // The import returned -10, yet the status is not-a-drawing, because the host explains the
    // failure from the header read the import made.
    EXPECT_EQ(runs[1]["result"], -10);
    EXPECT_EQ(runs[1]["error"], "no \"Kalvor Drawing\" marker in line 1");

    // In text the warnings go to standard error, named by file, and count in the summary.
    const Outcome text = import({"--record", "Zeichnung", good_lf, good_crlf});
    // Warnings alone leave the exit at 0 without --strict.
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_NE(text.err.find("aimhost: " + good_crlf + ": warning: $(tmpIMPORT_BEZZ) in the field "
                            "BENENNUNG"),
              std::string::npos)
        << text.err;
    // Two files with three warnings each make the 6 in the summary.
    EXPECT_NE(without_time(text.err).find("aimhost: 2 files in s: 2 ok; 6 warnings\n"),
              std::string::npos)
        << text.err;
    EXPECT_EQ(import({"--strict", "--record", "Zeichnung", good_lf}).exit_code, 3);
}

TEST_F(Import, ARunWhoseCallbacksTheHostRefusedFailsEvenWhenItReturnedZero)
{
    // A record name with a double quote: the host can parse none of the set commands.
    const Outcome outcome = import({"--json", "--record", "Zei\"chnung", good_lf});
    // The command returned 0, but the host refused its callbacks, so the run counts as failed and
    // the exit is 1.
    EXPECT_EQ(outcome.exit_code, 1);
    const auto runs = json_lines(outcome.out);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["result"], 0);
    EXPECT_EQ(runs[0]["status"], "host-error");
    // One refused callback for each of the six lines of the definition file, the blank one
    // included.
    EXPECT_EQ(runs[0]["errors"].size(), 6u); // every line of the definition file
    // rfind with position 0 checks that the error text starts with the first refusal.
    EXPECT_EQ(runs[0]["error"].get<std::string>().rfind(
                  "the host refused or cut a callback: ___RecordBuffer: not a command", 0),
              0u)
        << runs[0]["error"];

    // Without --record, the record name and file are typed as two words; the host joins them as it
    // does for any command.
    const Outcome single = import({"KLV_ReadFileAttributes", "Zei\"chnung", good_lf});
    EXPECT_EQ(single.exit_code, 1);
    // In text mode only the first refusal is spelled out; the other five are counted.
    EXPECT_NE(single.err.find("(and 5 more)"), std::string::npos) << single.err;
}

// Runs a Kalvor command that prints its argument split at the first space, and checks how the text
// output escapes each control character, a backslash and a non-ASCII byte, and that JSON keeps the
// raw value.
TEST(AimhostText, ControlCharactersInNamesAndValuesAreEscaped)
{
    struct Case {
        std::string argument;
        // Written as C++ source, so "\\n" here means a backslash followed by n in the output.
        std::string index; // what tmp_ZINDEX prints as
    };
    // Each argument starts with "a " so the value printed is what follows; the first case would
    // add a line INJECTED=1 to the output if line ends were not escaped.
    const Case cases[] = {
        {"a b\nINJECTED=1", "b\\nINJECTED=1"},
        {"a b\r\tc", "b\\r\\tc"},
        {std::string("a b\x01\x1f\x7f", 6), "b\\x01\\x1F\\x7F"},
        {"a b\\n", "b\\\\n"},
        {"a b\xF6", "b\xC3\xB6"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.argument);
        // One plain run, with no --each and no file involved.
        const Outcome outcome = aimhost(kalvor_and({"zezu_get_znr", test.argument}));
        EXPECT_EQ(outcome.exit_code, 0);
        // Control bytes show as \xNN in upper-case hex, DEL too; a literal backslash is doubled so
        // it cannot be read as the start of an escape.
        EXPECT_EQ(outcome.out, "tmp_ZNUMMER=a\ntmp_ZINDEX=" + test.index + "\n");
        // JSON needs no such escaping and keeps the value as it is.
        const auto runs = json_lines(aimhost(kalvor_and({"--json", "zezu_get_znr",
                                                         test.argument})).out);
        ASSERT_EQ(runs.size(), 1u);
        // Drops the "a " prefix to get the raw index value.
        std::string scratch = test.argument.substr(2);
        // The case that ends in a non-ASCII byte expects the same UTF-8 as in the text output,
        // because JSON strings are UTF-8.
        if (scratch.back() == '\xF6') scratch = "b\xC3\xB6";
        EXPECT_EQ(runs[0]["variables"]["tmp_ZINDEX"], scratch);
    }
}

TEST(AimhostHelp, ListsTheCommandsOfTheLoadedPlugins)
{
    const Outcome help = aimhost(kalvor_and({"--help"}));
    EXPECT_EQ(help.exit_code, 0);
    // The help lists each command of the loaded plug-in with its description, under its own
    // heading.
    EXPECT_NE(help.out.find("Commands of the loaded plug-ins:\n  read_kalvor_attribs  "
                            "read_kalvor_attribs (Einlesen"),
              std::string::npos)
        << help.out;
    // Each scanning option must appear somewhere in the help text.
    for (const char *option : {"--record", "--files-from", "--ext", "--jobs", "--csv", "--strict",
                               "-0"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

#if !defined(_WIN32)
// Tries to load as a plug-in a FIFO, a folder, a device and a name that does not exist; each must
// be refused with its own reason before anything is opened as a library.
TEST(AimhostPlugin, OnlyARegularFileIsLoaded)
{
    aim::test::TempDir folder;
    const std::string fifo = (folder.path() / "plugin.so").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string file;
        const char *reason;
    } cases[] = {
        {fifo, ": a FIFO, not a file"},
        {folder.path().string(), ": a directory, not a file"},
        {"/dev/zero", ": a device, not a file"},
        {(folder.path() / "none.so").string(), ": no such file"},
    };
    for (const auto &test : cases) {
        // --list only loads plug-ins and prints them, so the failure can only come from loading.
        const Outcome outcome = aimhost({"-p", test.file, "--list"});
        EXPECT_EQ(outcome.exit_code, 2);
        // The whole of stderr is this one line.
        EXPECT_EQ(outcome.err, "aimhost: cannot load plug-in " + test.file + test.reason + "\n");
    }
}

TEST_F(Archive, OutputThatCannotBeWrittenIsAnError)
{
    // The last input in the scans; no output about it may appear once a write has failed.
    const std::string missing = (root / "late-missing.nc").string();
    // Text, JSON with two jobs, CSV, both listings, help and version: every kind of output the
    // host writes to standard output.
    const std::vector<std::vector<std::string>> invocations = {
        kalvor_and({"read_kalvor_attribs", good_lf}),
        kalvor_and({"--json", "-j", "2", "--each", "read_kalvor_attribs", good_lf, foreign,
                    missing}),
        kalvor_and({"--csv", "--each", "read_kalvor_attribs", good_lf, foreign, missing}),
        kalvor_and({"--list"}),
        kalvor_and({"--list", "--json"}),
        {"--help"},
        {"--version"},
    };
    // Each way of breaking standard output, with the strerror text the host must show for it.
    const struct {
        Stdout where;
        const char *reason;
    } outputs[] = {
        {Stdout::full_device, "No space left on device"},
        {Stdout::closed, "Bad file descriptor"},
        {Stdout::reader_gone, "Broken pipe"},
    };
    for (const auto &output : outputs) {
        for (const auto &arguments : invocations) {
            SCOPED_TRACE(testing::PrintToString(arguments) + " " + output.reason);
            // A fresh Launch each time, with only where standard output goes changed.
            Launch launch;
            launch.stdout_to = output.where;
            const Outcome outcome = aimhost(arguments, launch);
            // A failed write is exit 2, whatever the runs gave.
            EXPECT_EQ(outcome.exit_code, 2);
            // Said once, and the runs after the failed write are not made: the late missing
            // file is never reported.
            EXPECT_EQ(outcome.err.substr(outcome.err.find("aimhost: cannot write")),
                      std::string("aimhost: cannot write the output: ") + output.reason + "\n");
            // Once the write failed no more runs are made, so the last file is never looked at.
            EXPECT_EQ(outcome.err.find("late-missing"), std::string::npos) << outcome.err;
        }
    }
}
#endif

} // namespace
