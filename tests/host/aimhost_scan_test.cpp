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
using json = nlohmann::ordered_json;
using aimhost_process::csv_rows;
using aimhost_process::json_lines;
using aimhost_process::lines_of;
using aimhost_process::without_time;

const std::string kKalvor = AIMTEST_KALVOR_PATH;
const std::string kLorvanto = AIMTEST_LORVANTO_PATH;

Outcome aimhost(const std::vector<std::string> &arguments, const Launch &launch = {})
{
    return aimhost_process::run(AIMHOST_PATH, arguments, launch);
}

std::vector<std::string> kalvor_and(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"-p", kKalvor});
    return arguments;
}

// A drawing whose designation is `designation` (Windows-1252 bytes).
std::string drawing_named(const std::string &designation)
{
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
    void SetUp() override
    {
        root = folder.path() / "archive";
        fs::create_directories(root / "good" / "deep" / "er");
        fs::create_directories(root / "bad");
        good_lf = put("good/a.nc", std::string(aim::test::typical_drawing()));
        good_crlf = put("good/b.nc", aim::test::typical_drawing("\r\n"));
        quoted = put("good/deep/er/c.NC", drawing_named("Platte \"A\", gelocht"));
        empty = put("bad/empty.nc", "");
        foreign = put("bad/foreign.nc", "not a drawing\n");
        put("notes.txt", "no drawing, and no .nc: left out by --ext nc\n");
#if !defined(_WIN32)
        // Windows programs get their arguments in the ANSI code page: no UTF-8 names there.
        utf8_name = put("good/" + kUtf8Name, std::string(aim::test::typical_drawing()));
        latin1_name = put("good/" + kLatin1Name, std::string(aim::test::typical_drawing()));
        fifo = (root / "bad" / "pipe.nc").string();
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        secret = put("bad/secret.nc", std::string(aim::test::typical_drawing()));
        fs::permissions(secret, fs::perms::none);
        dangling = (root / "bad" / "dangling.nc").string();
        fs::create_symlink(root / "bad" / "gone.nc", dangling);
#endif
        // Everything readable by others, but the secret.
        for (const auto &entry : fs::recursive_directory_iterator(folder.path())) {
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
        }
        fs::permissions(folder.path(), fs::perms::all);
    }

    std::string put(const std::string &name, const std::string &bytes)
    {
        const fs::path file = root / name;
        const std::string written = folder.write(fs::relative(file, folder.path()).string(), bytes);
        fs::permissions(written, fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
        return written;
    }

    // Runs aimhost as the user nobody when the tests run as root, from the fixture folder.
    Outcome scan(std::vector<std::string> arguments, Launch launch = {})
    {
        launch.unprivileged = true;
        return aimhost(kalvor_and(std::move(arguments)), launch);
    }

    aim::test::TempDir folder;
    fs::path root;
    std::string good_lf, good_crlf, quoted, utf8_name, latin1_name, empty, foreign, fifo,
        secret, dangling;
};

struct Expected {
    std::string status;
    std::string error; // "" for ok
};

TEST_F(Archive, EveryInputSaysWhatBecameOfItAndWhy)
{
    const std::string missing = (root / "bad" / "missing.nc").string();
    const Outcome outcome =
        scan({"--json", "-j", "1", "--each", "--ext", "nc", "-L", "read_kalvor_attribs",
              root.string(), missing, (root / "good").string() + "/a.nc"});
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;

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
    const auto runs = json_lines(outcome.out);
    // Every file of the folder once, then the two typed names, a.nc again among them.
    ASSERT_EQ(runs.size(), expected.size() + 1) << outcome.out;
    EXPECT_EQ(runs.back()["file"], (root / "good").string() + "/a.nc");
    std::map<std::string, std::size_t> by_status;
    for (const auto &run : runs) {
        const std::string file = run["file"];
        SCOPED_TRACE(file);
        ++by_status[run["status"]];
        if (&run == &runs.back()) continue;
        // The name as found: printed as UTF-8 when it is, else decoded from Windows-1252.
        auto found = expected.find(file);
#if !defined(_WIN32)
        if (file == (root / "good" / "Gr\xC3\xB6\xC3\x9F" "e 2.nc").string()) {
            found = expected.find(latin1_name);
        }
#endif
        ASSERT_NE(found, expected.end());
        EXPECT_EQ(run["status"], found->second.status);
        EXPECT_EQ(run["command"], "read_kalvor_attribs");
        EXPECT_EQ(run["argument"], file);
        if (found->second.status == "ok") {
            EXPECT_EQ(run["error"], nullptr);
            EXPECT_EQ(run["result"], 0);
            EXPECT_EQ(run["variables"].size(), 8u);
            EXPECT_EQ(run["variables"]["tmpIMPORT_CREATED"], "19980307");
        } else {
            EXPECT_EQ(run["error"], found->second.error);
            EXPECT_EQ(run["result"], found->second.status == "not-a-drawing" ? 1 : 2);
            EXPECT_TRUE(run["variables"].empty());
            // The same reason on standard error, naming the file.
            EXPECT_NE(outcome.err.find("aimhost: " + file + ": " + found->second.error + "\n"),
                      std::string::npos)
                << outcome.err;
        }
        expected.erase(found);
    }
    EXPECT_TRUE(expected.empty());

    // The summary: every input counted once, by status.
    std::string summary = "aimhost: " + std::to_string(runs.size()) + " files in s: " +
                          std::to_string(by_status["ok"]) + " ok";
    for (const char *status : {"missing", "unreadable", "not-a-file", "not-a-drawing"}) {
        if (by_status[status] > 0) summary += ", " + std::to_string(by_status[status]) + " " + status;
    }
    EXPECT_EQ(lines_of(without_time(outcome.err)).back(), summary);
}

TEST_F(Archive, CsvHasAFixedHeaderAndOneQuotedRowPerFile)
{
    const Outcome outcome = scan({"--csv", "--each", "read_kalvor_attribs", quoted, foreign,
                                  good_crlf, (root / "none.nc").string()});
    EXPECT_EQ(outcome.exit_code, 1);
    const auto rows = csv_rows(outcome.out);
    ASSERT_EQ(rows.size(), 5u) << outcome.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "status", "result", "VERSION", "FORMAT",
                                                 "DIM", "BEZ", "CREATED", "MODID", "ZEROX",
                                                 "ZEROY", "error", "warnings"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{quoted, "ok", "0", "3.2", "A3", "mm",
                                                 "Platte \"A\", gelocht", "19980307",
                                                 "20041115", "123.456001", "0.100000", "", ""}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{foreign, "not-a-drawing", "1", "", "", "", "",
                                                 "", "", "", "",
                                                 "no \"Kalvor Drawing\" marker in line 1", ""}));
    EXPECT_EQ(rows[3][6], "Welle \xC3\xB6lgeschmiert 40x120");
    EXPECT_EQ(rows[4], (std::vector<std::string>{(root / "none.nc").string(), "missing", "2", "",
                                                 "", "", "", "", "", "", "", "no such file",
                                                 ""}));
}

TEST_F(Archive, FileListsSeparatedByLineEndsOrNulBytes)
{
    aim::test::TempDir lists;
    // CR LF line ends and blank lines are forgiven in a list of lines.
    const std::string by_lines = lists.write("list", good_lf + "\r\n\n" + foreign + "\n");
    const Outcome listed = scan({"--json", "--files-from", by_lines, "read_kalvor_attribs"});
    EXPECT_EQ(listed.exit_code, 1);
    auto runs = json_lines(listed.out);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["file"], good_lf);
    EXPECT_EQ(runs[1]["status"], "not-a-drawing");

    // find -print0: any byte but NUL may stand in a name, a line end included; standard input.
    std::string names = good_crlf + '\0' + (root / "good").string() + '\0';
#if !defined(_WIN32)
    const std::string odd = put("good/new\nline.nc", std::string(aim::test::typical_drawing()));
    names += odd + '\0';
#endif
    const std::string by_nul = lists.write("list0", names);
    Launch from_list;
    from_list.stdin_file = by_nul;
    const Outcome nul =
        scan({"--json", "-0", "--files-from", "-", "read_kalvor_attribs"}, from_list);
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
    EXPECT_NE(text.out.find("run read_kalvor_attribs " + (root / "good").string() +
                            "/new\\nline.nc\n"),
              std::string::npos);
#endif

    const Outcome no_list = scan({"--files-from", (root / "no-list").string(),
                                  "read_kalvor_attribs"});
    EXPECT_EQ(no_list.exit_code, 2);
    EXPECT_NE(no_list.err.find("no such file"), std::string::npos);
}

#if !defined(_WIN32)
TEST_F(Archive, LoopsAndUnreadableFoldersAreReportedNotFollowed)
{
    const fs::path back = root / "good" / "deep" / "back";
    fs::create_directory_symlink("..", back); // leads back to good
    fs::create_directory(root / "locked");
    put("locked/x.nc", std::string(aim::test::typical_drawing()));
    fs::permissions(root / "locked", fs::perms::owner_all);

    const Outcome outcome = scan({"--json", "--each", "--ext", "NC", "--follow",
                                  "read_kalvor_attribs", (root / "good").string(),
                                  (root / "locked").string()});
    EXPECT_EQ(outcome.exit_code, 1);
    const auto runs = json_lines(outcome.out);
    // a, b, c, and both non-ASCII names: once each, the loop not followed.
    ASSERT_EQ(runs.size(), 6u) << outcome.out;
    EXPECT_EQ(runs.back()["file"], (root / "locked").string());
    EXPECT_EQ(runs.back()["status"], "unreadable");
    EXPECT_EQ(runs.back()["error"], "cannot read the folder: permission denied");
    EXPECT_EQ(runs.back()["result"], nullptr);
    EXPECT_NE(outcome.err.find("aimhost: " + back.string() + ": warning: leads back to " +
                               (root / "good").string() +
                               ", a folder that holds it (a loop through a link or a mount); "
                               "not walked again\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(without_time(outcome.err).find("6 files in s: 5 ok, 1 unreadable; 1 warning\n"),
              std::string::npos)
        << outcome.err;

    // Without -L the link is left out: the same files, no warning.
    const Outcome unfollowed = scan({"--json", "--each", "--ext", "NC", "read_kalvor_attribs",
                                     (root / "good").string()});
    EXPECT_EQ(unfollowed.exit_code, 0) << unfollowed.err;
    EXPECT_EQ(json_lines(unfollowed.out).size(), 5u) << unfollowed.out;
    EXPECT_EQ(unfollowed.err.find("warning"), std::string::npos) << unfollowed.err;

    // A warning alone changes the exit status with --strict only.
    const std::vector<std::string> good_only = {"--each", "--ext", "nc", "-L",
                                                "read_kalvor_attribs", (root / "good").string()};
    EXPECT_EQ(scan(good_only).exit_code, 0);
    std::vector<std::string> strict = good_only;
    strict.insert(strict.begin(), "--strict");
    EXPECT_EQ(scan(strict).exit_code, 3);
}
#endif

TEST_F(Archive, SortExcludeAndMaxDepthShapeTheWalk)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> files; // below the archive, in the order printed
    };
    const Case cases[] = {
        {{"--sort"}, {"bad/empty.nc", "bad/foreign.nc", "good/a.nc", "good/b.nc",
                      "good/deep/er/c.NC"}},
        {{"--sort", "--exclude", "bad"}, {"good/a.nc", "good/b.nc", "good/deep/er/c.NC"}},
        {{"--sort", "--exclude", "good/deep", "--exclude", "[ab].nc"},
         {"bad/empty.nc", "bad/foreign.nc"}},
        {{"--sort", "--max-depth", "2"}, {"bad/empty.nc", "bad/foreign.nc", "good/a.nc",
                                          "good/b.nc"}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.options));
        std::vector<std::string> arguments = {"--csv", "-j", "2", "--each", "--ext", "nc"};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        arguments.push_back("read_kalvor_attribs");
        arguments.push_back(root.string());
        const Outcome outcome = scan(arguments);
        const auto rows = csv_rows(outcome.out);
        std::vector<std::string> files;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            std::string file = rows[i].at(0).substr(std::min(rows[i].at(0).size(),
                                                             root.string().size() + 1));
            std::replace(file.begin(), file.end(), '\\', '/');
            // The files every platform's fixture has; the others are left aside.
            for (const char *common : {"bad/empty.nc", "bad/foreign.nc", "good/a.nc",
                                       "good/b.nc", "good/deep/er/c.NC"}) {
                if (file == common) files.push_back(file);
            }
        }
        EXPECT_EQ(files, test.files) << outcome.out;
    }

    const Outcome bad_glob = scan({"--each", "--exclude", "[ab", "read_kalvor_attribs",
                                   root.string()});
    EXPECT_EQ(bad_glob.exit_code, 2);
    EXPECT_NE(bad_glob.err.find("--exclude '[ab': a [ without its ]"), std::string::npos)
        << bad_glob.err;
    const Outcome no_scan = scan({"--sort", "read_kalvor_attribs", root.string()});
    EXPECT_EQ(no_scan.exit_code, 2);
}

#if !defined(_WIN32)
TEST_F(Archive, NamesArePrintedAsGiven)
{
    const Outcome outcome = scan({"--json", "--each", "read_kalvor_attribs", utf8_name});
    const auto runs = json_lines(outcome.out);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["file"], utf8_name);
    EXPECT_EQ(runs[0]["status"], "ok");
    const Outcome latin1 = scan({"--json", "--each", "read_kalvor_attribs", latin1_name});
    const auto decoded = json_lines(latin1.out);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0]["file"], (root / "good" / "Gr\xC3\xB6\xC3\x9F" "e 2.nc").string());
    EXPECT_EQ(decoded[0]["status"], "ok");
}
#endif

// The definition file has a typing error, a field set twice and a line that is no field.
class Import : public Archive {
protected:
    void SetUp() override
    {
        Archive::SetUp();
        fs::create_directories(root / "install" / "Kalvor");
        put("install/Kalvor/kalvor.imp", "BENENNUNG=$(tmpIMPORT_BEZZ)\n"
                                         "FORMAT=$(tmpIMPORT_FORMAT)\n"
                                         "FORMAT=again\n"
                                         "no field here\n"
                                         "\n"
                                         "DATEI=$(ImportFile)\n");
        fs::permissions(root / "install", fs::perms::all);
        fs::permissions(root / "install" / "Kalvor", fs::perms::all);
    }

    Outcome import(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(),
                         {"-p", kLorvanto, "-s", "QVLPATH=" + (root / "install").string()});
        return scan(arguments);
    }
};

TEST_F(Import, RecordRunsTheImportPerFileAndWarnsOfWhatLooksWrong)
{
    const Outcome outcome = import({"--json", "--record", "Zeichnung", good_lf, foreign});
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    const auto runs = json_lines(outcome.out);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["command"], "KLV_ReadFileAttributes");
    EXPECT_EQ(runs[0]["argument"], "Zeichnung " + good_lf);
    EXPECT_EQ(runs[0]["status"], "ok");
    EXPECT_EQ(runs[0]["records"][0]["fields"],
              json::array({{{"name", "BENENNUNG"}, {"value", ""}},
                           {{"name", "FORMAT"}, {"value", "again"}},
                           {{"name", "DATEI"}, {"value", good_lf}}}));
    EXPECT_EQ(runs[0]["warnings"],
              json::parse(R"json([
        "$(tmpIMPORT_BEZZ) in the field BENENNUNG of record Zeichnung names no host or environment variable; it gives the empty text",
        "record Zeichnung: the field FORMAT is set twice in this run; the last value is kept",
        "record Zeichnung: a line that is not FIELD=VALUE, kept as ignored: no field here"])json"));
    // The drawing that is none: explained by the header read the import had run.
    EXPECT_EQ(runs[1]["status"], "not-a-drawing");
    EXPECT_EQ(runs[1]["result"], -10);
    EXPECT_EQ(runs[1]["error"], "no \"Kalvor Drawing\" marker in line 1");

    // In text the warnings go to standard error, named by file, and count in the summary.
    const Outcome text = import({"--record", "Zeichnung", good_lf, good_crlf});
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_NE(text.err.find("aimhost: " + good_crlf + ": warning: $(tmpIMPORT_BEZZ) in the field "
                            "BENENNUNG"),
              std::string::npos)
        << text.err;
    EXPECT_NE(without_time(text.err).find("aimhost: 2 files in s: 2 ok; 6 warnings\n"),
              std::string::npos)
        << text.err;
    EXPECT_EQ(import({"--strict", "--record", "Zeichnung", good_lf}).exit_code, 3);
}

// The CSV of a record import has its columns before the first run: the variables the import
// sets, then the fields the definition file names, then error and warnings. So no row loses a
// value whatever failed before it, and the definition file is named once, in no row.
TEST_F(Import, RecordCsvColumnsComeFromTheDefinitionFileNotFromAGoodRun)
{
    const std::vector<std::string> header = {
        "file", "status", "result", "ImportFile", "ImportName", "tmpIMPORT_VERSION",
        "tmpIMPORT_FORMAT", "tmpIMPORT_DIM", "tmpIMPORT_BEZ", "tmpIMPORT_CREATED",
        "tmpIMPORT_MODID", "tmpIMPORT_ZEROX", "tmpIMPORT_ZEROY", "Zeichnung.BENENNUNG",
        "Zeichnung.FORMAT", "Zeichnung.DATEI", "error", "warnings"};
    const std::string missing = (root / "none.nc").string();
    std::string failures_first;
    for (int i = 0; i < 1001; ++i) failures_first += missing + "\n";
    struct Case {
        const char *name;
        std::string list;
        std::size_t rows;       // after the header
        bool last_row_good;
    };
    const Case cases[] = {
        {"no good run at all", missing + "\n" + foreign + "\n", 2, false},
        {"1001 failures first", failures_first + good_lf + "\n", 1002, true},
        {"no inputs", "", 0, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const std::string list = put("list.txt", test.list);
        const Outcome outcome = import({"--csv", "--record", "Zeichnung", "--files-from", list});
        EXPECT_EQ(outcome.exit_code, test.rows == 0 ? 0 : 1) << outcome.err;
        const auto rows = csv_rows(outcome.out);
        ASSERT_EQ(rows.size(), test.rows + 1);
        EXPECT_EQ(rows[0], header);
        for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(rows[i].size(), header.size());
        if (test.rows > 0) {
            EXPECT_EQ(rows[1][1], rows[1][0] == foreign ? "not-a-drawing" : "missing");
            EXPECT_NE(rows[1][16], "") << "a failure says why";
        }
        if (test.last_row_good) {
            const auto &good = rows.back();
            EXPECT_EQ(good[0], good_lf);
            EXPECT_EQ(good[1], "ok");
            EXPECT_EQ(good[3], good_lf);
            EXPECT_EQ(good[5], "3.2");
            EXPECT_EQ(good[14], "again");
            EXPECT_EQ(good[15], good_lf);
            EXPECT_EQ(good[16], "");
            EXPECT_NE(good[17].find("the field FORMAT is set twice"), std::string::npos);
            EXPECT_NE(good[17].find("\n"), std::string::npos) << "one warning a line";
        }
        EXPECT_EQ(outcome.out.find("IMPORTFILE"), std::string::npos);
        const std::string named = "aimhost: the definition file of KLV_ReadFileAttributes: " +
                                  (root / "install").string() + "\\Kalvor\\kalvor.imp\n";
        EXPECT_EQ(outcome.err.find(named), 0u) << outcome.err;
        EXPECT_EQ(outcome.err.find(named, 1), std::string::npos) << outcome.err;
    }
}

TEST_F(Import, ARunWhoseCallbacksTheHostRefusedFailsEvenWhenItReturnedZero)
{
    // A record name with a double quote: the host can parse none of the set commands.
    const Outcome outcome = import({"--json", "--record", "Zei\"chnung", good_lf});
    EXPECT_EQ(outcome.exit_code, 1);
    const auto runs = json_lines(outcome.out);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["result"], 0);
    EXPECT_EQ(runs[0]["status"], "host-error");
    EXPECT_EQ(runs[0]["errors"].size(), 6u); // every line of the definition file
    EXPECT_EQ(runs[0]["error"].get<std::string>().rfind(
                  "the host refused or cut a callback: ___RecordBuffer: not a command", 0),
              0u)
        << runs[0]["error"];

    const Outcome single = import({"KLV_ReadFileAttributes", "Zei\"chnung", good_lf});
    EXPECT_EQ(single.exit_code, 1);
    EXPECT_NE(single.err.find("(and 5 more)"), std::string::npos) << single.err;
}

TEST(AimhostText, ControlCharactersInNamesAndValuesAreEscaped)
{
    struct Case {
        std::string argument;
        std::string index; // what tmp_ZINDEX prints as
    };
    const Case cases[] = {
        {"a b\nINJECTED=1", "b\\nINJECTED=1"},
        {"a b\r\tc", "b\\r\\tc"},
        {std::string("a b\x01\x1f\x7f", 6), "b\\x01\\x1F\\x7F"},
        {"a b\\n", "b\\\\n"},
        {"a b\xF6", "b\xC3\xB6"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.argument);
        const Outcome outcome = aimhost(kalvor_and({"zezu_get_znr", test.argument}));
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.out, "tmp_ZNUMMER=a\ntmp_ZINDEX=" + test.index + "\n");
        // JSON needs no such escaping and keeps the value as it is.
        const auto runs = json_lines(aimhost(kalvor_and({"--json", "zezu_get_znr",
                                                         test.argument})).out);
        ASSERT_EQ(runs.size(), 1u);
        std::string scratch = test.argument.substr(2);
        if (scratch.back() == '\xF6') scratch = "b\xC3\xB6";
        EXPECT_EQ(runs[0]["variables"]["tmp_ZINDEX"], scratch);
    }
}

TEST(AimhostHelp, ListsTheCommandsOfTheLoadedPlugins)
{
    const Outcome help = aimhost(kalvor_and({"--help"}));
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Commands of the loaded plug-ins:\n  read_kalvor_attribs  "
                            "read_kalvor_attribs (Einlesen"),
              std::string::npos)
        << help.out;
    for (const char *option : {"--record", "--files-from", "--ext", "--jobs", "--csv", "--strict",
                               "-0"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

#if !defined(_WIN32)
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
        const Outcome outcome = aimhost({"-p", test.file, "--list"});
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_EQ(outcome.err, "aimhost: cannot load plug-in " + test.file + test.reason + "\n");
    }
}

TEST_F(Archive, OutputThatCannotBeWrittenIsAnError)
{
    const std::string missing = (root / "late-missing.nc").string();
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
            Launch launch;
            launch.stdout_to = output.where;
            const Outcome outcome = aimhost(arguments, launch);
            EXPECT_EQ(outcome.exit_code, 2);
            // Said once, and the runs after the failed write are not made: the late missing
            // file is never reported.
            EXPECT_EQ(outcome.err.substr(outcome.err.find("aimhost: cannot write")),
                      std::string("aimhost: cannot write the output: ") + output.reason + "\n");
            EXPECT_EQ(outcome.err.find("late-missing"), std::string::npos) << outcome.err;
        }
    }
}
#endif

#if !defined(_WIN32)
// A name the plug-ins would open as another file: a backslash (their path separator) and, in a
// record import, a double quote or white space at either end. Such a file is not run: no row
// may carry another file's values.
TEST_F(Import, NamesThePluginsWouldOpenAsAnotherFileAreNotRun)
{
    const fs::path w = root / "w";
    fs::create_directories(w / "sub");
    fs::permissions(w, fs::perms::all);
    fs::permissions(w / "sub", fs::perms::all);
    // Look-alikes with a designation of their own: what a wrong open would read.
    put("w/sub/y.nc", drawing_named("look-alike y"));
    put("w/x.nc", drawing_named("look-alike x"));
    put("w/q z.nc", drawing_named("look-alike q z"));
    put("w/sub\\y.nc", drawing_named("own"));
    put("w/x.nc ", drawing_named("own"));
    put("w/q\"z.nc", drawing_named("own"));
    put("w/ lead.nc", drawing_named("own"));
    put("w/solo\\.nc", drawing_named("own")); // no look-alike: would be reported missing
    struct Case {
        std::string name;
        const char *read;        // status under read_kalvor_attribs
        const char *record;      // status under --record
        const char *designation; // of an ok run
        const char *reason;      // of unusable-name, the start
    };
    const Case cases[] = {
        {"sub/y.nc", "ok", "ok", "look-alike y", ""},
        {"x.nc", "ok", "ok", "look-alike x", ""},
        {"q z.nc", "ok", "ok", "look-alike q z", ""},
        {"sub\\y.nc", "unusable-name", "unusable-name", "", "the name holds a backslash"},
        {"solo\\.nc", "unusable-name", "unusable-name", "", "the name holds a backslash"},
        {"x.nc ", "ok", "unusable-name", "own", "the name ends in a space"},
        // Only the ends of the whole name count: a blank after a folder is kept.
        {" lead.nc", "ok", "ok", "own", ""},
        {"q\"z.nc", "ok", "unusable-name", "own", "the name holds a double quote"},
    };
    for (const bool record : {false, true}) {
        SCOPED_TRACE(record ? "--record" : "read_kalvor_attribs");
        // Walked, and named in a list; with two jobs, as the order must not matter.
        const std::string list = folder.write("list", [&] {
            std::string names;
            for (const auto &test : cases) names += (w / test.name).string() + '\0';
            return names;
        }());
        const std::vector<std::string> how =
            record ? std::vector<std::string>{"--record", "Zeichnung"}
                   : std::vector<std::string>{"--each", "read_kalvor_attribs"};
        for (const bool walked : {true, false}) {
            std::vector<std::string> arguments = {"--json", "-j", "2"};
            if (!walked) arguments.insert(arguments.end(), {"-0", "--files-from", list});
            if (!walked && !record) arguments.push_back("read_kalvor_attribs");
            if (walked || record) arguments.insert(arguments.end(), how.begin(), how.end());
            if (walked) arguments.push_back(w.string());
            const Outcome outcome = import(arguments);
            EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
            std::map<std::string, json> runs;
            for (auto &run : json_lines(outcome.out)) runs[run["file"]] = run;
            ASSERT_EQ(runs.size(), std::size(cases)) << outcome.out;
            for (const auto &test : cases) {
                const std::string file = (w / test.name).string();
                SCOPED_TRACE(file);
                const json &run = runs[file];
                const std::string status = record ? test.record : test.read;
                EXPECT_EQ(run["status"], status);
                if (status == "ok") {
                    // Its own values, never a look-alike's.
                    EXPECT_EQ(run["variables"]["tmpIMPORT_BEZ"], test.designation);
                    continue;
                }
                EXPECT_EQ(run["error"].get<std::string>().rfind(test.reason, 0), 0u) << run["error"];
                EXPECT_EQ(run["argument"], nullptr);
                EXPECT_EQ(run["result"], nullptr);
                EXPECT_TRUE(run["variables"].empty());
                EXPECT_NE(outcome.err.find("aimhost: " + file + ": " + run["error"].get<std::string>() +
                                           "\n"),
                          std::string::npos);
            }
            const std::size_t unusable = record ? 4 : 2;
            EXPECT_NE(without_time(outcome.err)
                          .find(std::to_string(std::size(cases)) + " files in s: " +
                                std::to_string(std::size(cases) - unusable) + " ok, " +
                                std::to_string(unusable) + " unusable-name"),
                      std::string::npos)
                << outcome.err;
        }
    }
}

// A list of NUL-terminated names read as lines, and a list that cannot be read to its end,
// are errors (exit 2); what ran before stays in the output, nothing after it runs.
TEST_F(Archive, AFileListThatCannotBeReadWholeIsAnError)
{
    aim::test::TempDir lists;
    const std::string nul_list =
        lists.write("nul", good_lf + "\n" + good_crlf + '\0' + foreign + "\n" + quoted + "\n");
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const Outcome named =
            scan({"--json", "-j", jobs, "--files-from", nul_list, "read_kalvor_attribs"});
        EXPECT_EQ(named.exit_code, 2);
        const auto runs = json_lines(named.out);
        ASSERT_EQ(runs.size(), 1u) << named.out;
        EXPECT_EQ(runs[0]["file"], good_lf);
        EXPECT_EQ(named.err, "aimhost: --files-from " + nul_list +
                                 ": line 2 holds a NUL byte: is it a list of names that end in "
                                 "NUL bytes (find -print0)? Those are read with -0\n");
    }
    // find -print0 without -0: nothing is run at all.
    const std::string print0 = lists.write("print0", good_lf + '\0' + good_crlf + '\0');
    Launch from_print0;
    from_print0.stdin_file = print0;
    const Outcome piped = scan({"--csv", "--files-from", "-", "read_kalvor_attribs"}, from_print0);
    EXPECT_EQ(piped.exit_code, 2);
    EXPECT_EQ(csv_rows(piped.out).size(), 1u) << piped.out; // the header alone
    EXPECT_NE(piped.err.find("--files-from standard input: line 1 holds a NUL byte"),
              std::string::npos)
        << piped.err;

    // Standard input that cannot be read is an error, as a named list is.
    struct Case {
        Launch launch;
        const char *reason;
    };
    Launch closed;
    closed.stdin_closed = true;
    Launch directory;
    directory.stdin_file = (root / "good").string();
    const Case cases[] = {
        {directory, "Is a directory"},
        {closed, "Bad file descriptor"},
    };
    for (const auto &test : cases) {
        for (const char *jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(test.reason) + " -j " + jobs);
            const Outcome outcome = scan(
                {"--json", "-j", jobs, "--files-from", "-", "read_kalvor_attribs", good_lf},
                test.launch);
            EXPECT_EQ(outcome.exit_code, 2);
            // The file named before the list was run.
            EXPECT_EQ(json_lines(outcome.out).size(), 1u);
            EXPECT_EQ(outcome.err, std::string("aimhost: --files-from standard input: reading "
                                               "the list failed at its start: ") +
                                       test.reason + "\n");
        }
    }
    const Outcome folder_named = scan({"--files-from", root.string(), "read_kalvor_attribs"});
    EXPECT_EQ(folder_named.exit_code, 2);
    // The summary of what ran (nothing), then why the scan ended.
    EXPECT_EQ(without_time(folder_named.err),
              "aimhost: 0 files in s: 0 ok\naimhost: --files-from " + root.string() +
                  ": a directory, not a file\n");
}
#endif

TEST_F(Archive, ExtensionsMayBeWrittenAsUsersWriteThem)
{
    put("good/a.nc.bak", std::string(aim::test::typical_drawing()));
    put("good/c.tar.gz", "not a drawing\n");
    struct Case {
        std::vector<std::string> extensions;
        std::size_t files; // in good/ (and below)
    };
    const std::size_t nc_files = fs::path(utf8_name).empty() ? 3 : 5;
    const Case cases[] = {
        {{"nc"}, nc_files},  {{".nc"}, nc_files},     {{"*.nc"}, nc_files},
        {{"NC"}, nc_files},  {{"nc.bak"}, 1},         {{"*.nc.bak"}, 1},
        {{"tar.gz"}, 1},     {{"nc", "tar.gz"}, nc_files + 1},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.extensions));
        std::vector<std::string> arguments = {"--json", "--each"};
        for (const auto &extension : test.extensions) {
            arguments.insert(arguments.end(), {"--ext", extension});
        }
        arguments.insert(arguments.end(), {"read_kalvor_attribs", (root / "good").string()});
        const Outcome outcome = scan(arguments);
        EXPECT_EQ(json_lines(outcome.out).size(), test.files) << outcome.err;
        EXPECT_EQ(outcome.err.find("warning"), std::string::npos) << outcome.err;
    }

    // A walk that lets no file through says so, naming the extensions; with --strict that is
    // exit status 3.
    const Outcome none = scan({"--strict", "--each", "--ext", "zip", "--ext", "7z",
                               "read_kalvor_attribs", (root / "good").string()});
    EXPECT_EQ(none.exit_code, 3);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("aimhost: " + (root / "good").string() +
                            ": warning: no file in this folder or below has the extension .zip "
                            "or .7z (--ext); "),
              std::string::npos)
        << none.err;
    EXPECT_NE(without_time(none.err).find("0 files in s: 0 ok; 1 warning"), std::string::npos);

    const Outcome refused = scan({"--each", "--ext", "*", "read_kalvor_attribs", root.string()});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err,
              "aimhost: --ext '*': only a leading *. is understood, no other wildcard\n");
}

// A text that a spreadsheet would run as a formula gets a leading ' in the CSV; numbers stay
// numbers; --csv-raw gives the values as they are.
TEST_F(Archive, CsvCellsThatASpreadsheetWouldRunAreGuarded)
{
    std::string drawing = drawing_named("=HYPERLINK(\"http://example.org\",\"x\")");
    drawing.replace(drawing.find("123.456 0.1"), 11, "-5.5 -1e-50");
    const std::string formula = put("good/=SUMME(A1).nc", drawing);
    struct Case {
        const char *format;
        std::string file, designation, zerox, zeroy;
    };
    // The file name begins with the fixture folder, so it is no formula; the guard on a name
    // is the guard on any text (see the unit tests of the CSV cells).
    const Case cases[] = {
        {"--csv", formula, "'=HYPERLINK(\"http://example.org\",\"x\")", "-5.500000", "-0.000000"},
        {"--csv-raw", formula, "=HYPERLINK(\"http://example.org\",\"x\")", "-5.500000",
         "-0.000000"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.format);
        const Outcome outcome = scan({test.format, "--each", "read_kalvor_attribs", formula});
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        const auto rows = csv_rows(outcome.out);
        ASSERT_EQ(rows.size(), 2u) << outcome.out;
        EXPECT_EQ(rows[1], (std::vector<std::string>{test.file, "ok", "0", "3.2", "A3", "mm",
                                                     test.designation, "19980307", "20041115",
                                                     test.zerox, test.zeroy, "", ""}));
    }
    const Outcome both = scan({"--json", "--csv-raw", "read_kalvor_attribs", formula});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_EQ(both.err.rfind("aimhost: --json and --csv exclude each other\n", 0), 0u) << both.err;
}

#if !defined(_WIN32)
// A variable of this test's process environment, which the aimhost it starts inherits, for the
// length of a scope: unset again on every way out.
class ProcessVariable {
public:
    ProcessVariable(const char *name, const std::string &value) : name_(name)
    {
        ::setenv(name, value.c_str(), 1);
    }
    ~ProcessVariable() { ::unsetenv(name_); }
    ProcessVariable(const ProcessVariable &) = delete;
    ProcessVariable &operator=(const ProcessVariable &) = delete;

private:
    const char *name_;
};

// What a drawing holds is its text: a $(NAME) in it is resolved like any value, but never from
// the process environment unless the user allows that name, and it is warned of.
TEST_F(Import, AReferenceInADrawingIsWarnedOfAndReadsNoEnvironment)
{
    const std::string drawing =
        put("good/ref.nc", drawing_named("Deckel $(AIMTEST_SECRET)$(QVLPATH)$(AIMTEST_ALLOWED)"));
    const ProcessVariable secret_variable("AIMTEST_SECRET", "s3cret");
    const ProcessVariable allowed("AIMTEST_ALLOWED", "+allowed");
    struct Case {
        std::vector<std::string> options;
        std::string designation;
    };
    const std::string qvlpath = (root / "install").string();
    const Case cases[] = {
        {{}, "Deckel " + qvlpath},
        {{"--env", "AIMTEST_ALLOWED"}, "Deckel " + qvlpath + "+allowed"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.options));
        std::vector<std::string> arguments = test.options;
        arguments.insert(arguments.end(), {"--json", "--each", "read_kalvor_attribs", drawing});
        const Outcome outcome = import(arguments);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        const auto runs = json_lines(outcome.out);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0]["variables"]["tmpIMPORT_BEZ"], test.designation);
        EXPECT_EQ(outcome.out.find("s3cret"), std::string::npos);
        std::vector<std::string> warnings;
        for (const char *reference : {"$(AIMTEST_SECRET)", "$(QVLPATH)", "$(AIMTEST_ALLOWED)"}) {
            warnings.push_back(std::string("the value of tmpIMPORT_BEZ that read_kalvor_attribs "
                                           "read from its file holds ") +
                               reference + ", which the host resolved as in any value");
        }
        EXPECT_EQ(runs[0]["warnings"], json(warnings));
    }

    // QVLPATH from the process environment still finds the definition file.
    const ProcessVariable from_environment("QVLPATH", qvlpath);
    const Outcome imported =
        scan({"-p", kLorvanto, "--json", "--record", "Zeichnung", good_lf});
    const auto runs = json_lines(imported.out);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["status"], "ok") << imported.err;
    EXPECT_FALSE(runs[0]["records"].empty()) << imported.out;
}
#endif

#if !defined(_WIN32)
// The bytes a base64 text (RFC 4648, with padding) stands for.
std::string from_base64(const std::string &text)
{
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const auto value = alphabet.find(c);
        EXPECT_NE(value, std::string::npos) << text;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// A name that is not UTF-8 reads as Windows-1252 in JSON, and its exact bytes come with it.
TEST_F(Archive, JsonGivesTheExactBytesOfANameThatIsNoUtf8)
{
    const Outcome outcome = scan({"--json", "--each", "read_kalvor_attribs", latin1_name,
                                  utf8_name});
    const auto runs = json_lines(outcome.out);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["file"], (root / "good" / "Gr\xC3\xB6\xC3\x9F" "e 2.nc").string());
    EXPECT_EQ(from_base64(runs[0]["file_bytes"]), latin1_name);
    EXPECT_EQ(from_base64(runs[0]["argument_bytes"]), latin1_name);
    EXPECT_EQ(runs[0]["status"], "ok");
    EXPECT_FALSE(runs[1].contains("file_bytes"));
    EXPECT_FALSE(runs[1].contains("argument_bytes"));
}

// C1 control characters (U+0080 to U+009F) act on a terminal as ESC does: escaped in the text
// output and on standard error.
TEST_F(Archive, C1ControlCharactersAreEscapedInTextAndOnStandardError)
{
    // A designation with the byte 0x9D (U+009D in Windows-1252 terms), a name with NEL and CSI.
    const std::string drawing = put("good/csi\xC2\x9B" "2J\xC2\x85.nc", drawing_named("x\x9Dy"));
    const Outcome outcome = scan({"--each", "read_kalvor_attribs", drawing,
                                  (root / "gone\xC2\x85.nc").string()});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.out.find("run read_kalvor_attribs " + (root / "good").string() +
                               "/csi\\u009B2J\\u0085.nc\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("tmpIMPORT_BEZ=x\\u009Dy\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("aimhost: " + root.string() + "/gone\\u0085.nc: no such file\n"),
              std::string::npos)
        << outcome.err;
    for (const std::string &text : {outcome.out, outcome.err}) {
        EXPECT_EQ(text.find("\xC2\x85"), std::string::npos);
        EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
        EXPECT_EQ(text.find("\xC2\x9D"), std::string::npos);
    }
}
#endif

} // namespace
