// aimhost's report of a scan, run as a process: --report beside a scan and --report-from a
// scan's JSON Lines give the same report, whose totals are the summary's; lines that are no
// rows; the warnings about implausible headers in every output; the CSV for spreadsheets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aimhost_process.h"
#include "temp_dir.h"
#include "typical_drawing.h"

namespace {

namespace fs = std::filesystem;
using aimhost_process::Launch;
using aimhost_process::Outcome;
using aimhost_process::Stdout;
using nlohmann::json;

// Every run loads AIMTEST_KALVOR_PATH first; the caller's arguments, including any further -p,
// follow it.
Outcome aimhost(std::vector<std::string> arguments, const Launch &launch = {})
{
    arguments.insert(arguments.begin(), {"-p", AIMTEST_KALVOR_PATH});
    return aimhost_process::run(AIMHOST_PATH, arguments, launch);
}

// A file that cannot be read gives an empty string, which makes the comparisons fail visibly.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A drawing with the typical header but for the two dates (as written in the file).
std::string drawing_dated(const std::string &created, const std::string &modified)
{
    auto lines = aim::test::typical_drawing_lines();
    lines[5] = created;
    lines[6] = modified;
    std::string bytes;
    for (const auto &line : lines) bytes += line + "\n";
    return bytes;
}

// The text of the element with the id `id`, which holds no markup.
std::string element_text(const std::string &html, const std::string &id)
{
    // A missing id gives a marker text instead of a position, so a comparison fails with a
    // readable value.
    const auto at = html.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "(no element " + id + ")";
    // The text runs from the first '>' after the attribute up to the next '<'.
    const auto start = html.find('>', at) + 1;
    return html.substr(start, html.find('<', start) - start);
}

// The report without what says where and when it was made.
std::string without_source(std::string html)
{
    // Each literal holds two strings split by an embedded NUL: from stops at the NUL and to starts
    // just past it. Erasing from the opening tag up to the closing tag turns "<title>x</title>"
    // into "</title>". Only the first occurrence is removed.
    for (const char *from_to : {"<title>\0</title>", "<p class=\"lead\">\0</p>"}) {
        const std::string from = from_to;
        const std::string to = from_to + from.size() + 1;
        const auto start = html.find(from);
        if (start == std::string::npos) continue;
        html.erase(start, html.find(to, start) - start);
    }
    return html;
}

// The eight files give the counts the tests expect: six ok (good, month13, noday, reversed,
// future, cr-only) and two not-a-drawing (foreign, empty). The warnings are one each for month13,
// noday, reversed and cr-only and two for future, so 6 warnings in 5 runs.
class Report : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "archive" / "old");
        put("archive/good.nc", std::string(aim::test::typical_drawing()));
        put("archive/old/month13.nc", drawing_dated("32.13.99", "15.11.04"));
        put("archive/old/noday.nc", drawing_dated("07.03.98", "29.02.01"));
        put("archive/old/reversed.nc", drawing_dated("05.05.05", "01.01.04"));
        put("archive/future.nc", drawing_dated("01.01.67", "01.01.68"));
        // The test below expects this header to read as all empty, with the warning about line
        // ends of CR alone.
        put("archive/cr-only.nc", aim::test::typical_drawing("\r"));
        put("archive/foreign.nc", "no drawing\n");
        put("archive/old/empty.nc", "");
    }

    std::string put(const std::string &name, const std::string &bytes)
    {
        // Returns the file's path for use as an argument.
        return dir.write(name, bytes);
    }
    std::string archive() const { return (dir.path() / "archive").string(); }

    aim::test::TempDir dir;
};

TEST_F(Report, BesideAScanAndFromItsJsonLinesTheReportIsOneAndTotalsAreTheSummarys)
{
    const std::string live = dir.file("live.html");
    const Outcome scan =
        aimhost({"--json", "-j", "2", "--report", live, "--each", "read_kalvor_attribs", archive()});
    // Exit 1 goes with the two not-a-drawing runs, since warnings alone give 0 (or 3 with
    // --strict).
    EXPECT_EQ(scan.exit_code, 1) << scan.err;
    EXPECT_NE(scan.err.find(" files in "), std::string::npos);
    EXPECT_NE(scan.err.find("8 files in"), std::string::npos) << scan.err;
    EXPECT_NE(scan.err.find(": 6 ok, 2 not-a-drawing; 6 warnings\n"), std::string::npos) << scan.err;
    const std::string html = read_file(live);
    EXPECT_EQ(element_text(html, "count-files"), "8");
    EXPECT_EQ(element_text(html, "count-ok"), "6");
    EXPECT_EQ(element_text(html, "count-not-a-drawing"), "2");
    EXPECT_EQ(element_text(html, "count-warnings"), "6");
    // Five runs warned but six warnings were counted, because future.nc carries two.
    EXPECT_EQ(element_text(html, "count-runs-warned"), "5");

    const std::string rows = put("scan.jsonl", scan.out);
    const std::string later = dir.file("later.html");
    // The report goes to its file, so standard output stays empty. without_source drops the title
    // and lead, which name the input and the time.
    const Outcome replay = aimhost({"--report-from", rows, "--report", later});
    EXPECT_EQ(replay.exit_code, 0) << replay.err;
    EXPECT_EQ(replay.out, "");
    EXPECT_EQ(without_source(read_file(later)), without_source(html));

    // To standard output, and from standard input.
    Launch from_stdin;
    from_stdin.stdin_file = rows;
    // "-" reads the rows from standard input, and with no --report the HTML goes to standard
    // output.
    const Outcome piped = aimhost({"--report-from", "-"}, from_stdin);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(without_source(piped.out), without_source(html));

    // A text or CSV scan beside it reports the same: its rows are rendered for the report
    // beside the output's, in the same order whatever -j.
    for (const char *jobs : {"1", "2"}) {
        const std::string text_report = dir.file(std::string("text-") + jobs + ".html");
        const Outcome text = aimhost(
            {"-j", jobs, "--report", text_report, "--each", "read_kalvor_attribs", archive()});
        EXPECT_EQ(text.exit_code, 1);
        EXPECT_EQ(without_source(read_file(text_report)), without_source(html)) << jobs;
        const std::string csv_report = dir.file(std::string("csv-") + jobs + ".html");
        const Outcome csv = aimhost({"-j", jobs, "--csv", "--report", csv_report, "--each",
                                     "read_kalvor_attribs", archive()});
        EXPECT_EQ(csv.exit_code, 1);
        EXPECT_EQ(without_source(read_file(csv_report)), without_source(html)) << jobs;
    }
}

TEST_F(Report, ALineThatIsNoRowIsAnErrorNamingItAndACutLastLineAWarning)
{
    const Outcome scan = aimhost({"--json", "--each", "read_kalvor_attribs", archive()});
    std::vector<std::string> rows;
    std::istringstream in(scan.out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    // One JSON row for each of the eight files.
    ASSERT_EQ(rows.size(), 8u);

    const auto joined = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += rows[i] + "\n";
        return text;
    };
    // Five whole rows and half of the sixth with no line end: a warning, and 5 files reported.
    const std::string cut = joined(5) + rows[5].substr(0, rows[5].size() / 2);
    // Rows that the 64 KiB reads cut at many places, and rows with CR LF line ends.
    std::string many;
    while (many.size() < 1024 * 1024) many += joined(8);
    std::string crlf;
    for (const auto &row : rows) crlf += row + "\r\n";
    const struct {
        std::string bytes;
        int exit_code;
        std::string said; // on standard error
        std::string files;  // counted in the report
    } cases[] = {
        {joined(8), 0, "", "8"},
        {cut, 0, "warning: line 6 has no line end and is no whole row", "5"},
        {joined(8).substr(0, joined(8).size() - 1), 0, "", "8"}, // whole, but for its line end
        {many, 0, "", std::to_string(many.size() / joined(8).size() * 8)},
        {crlf, 0, "", "8"},
        {joined(2) + "aimhost: 3 files\n" + joined(3), 2, "line 3 is not a row of aimhost's JSON output: not JSON", ""},
        {joined(1) + "\n" + joined(1), 2, "line 2 is not a row", ""},
        {joined(3) + "{\"file\":\"a\"}\n", 2, "line 4 is not a row of aimhost's JSON output: no \"command\" member", ""},
        {"", 0, "", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        const std::string input = put("input.jsonl", c.bytes);
        const Outcome outcome = aimhost({"--report-from", input});
        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
        if (c.said.empty()) {
            EXPECT_EQ(outcome.err, "");
        } else {
            // Each message starts with the program name and the input's path.
            EXPECT_NE(outcome.err.find("aimhost: " + input + ": " + c.said), std::string::npos)
                << outcome.err;
        }
        // A failed report writes nothing to standard output, while an empty input still gives a
        // report counting 0 files.
        if (c.exit_code == 0) {
            EXPECT_EQ(element_text(outcome.out, "count-files"), c.files);
        } else {
            EXPECT_EQ(outcome.out, "");
        }
    }
}

TEST_F(Report, UsageAndFilesThatCannotBeReadOrWritten)
{
    // An empty scan, so the cases below fail only for their arguments.
    const std::string rows = put("scan.jsonl", "");
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{"--report", dir.file("r.html"), "read_kalvor_attribs", "a.nc"}, "--report FILE reports on a scan"},
        {{"--report-from", rows, "--each", "read_kalvor_attribs", archive()}, "--report-from makes a report"},
        {{"--report-from", dir.file("none.jsonl")}, "cannot open " + dir.file("none.jsonl")},
        {{"--report-from", rows, "--report", dir.file("no/such/folder.html")},
         "cannot write the report " + dir.file("no/such/folder.html")},
#if !defined(_WIN32)
        {{"--report-from", dir.path().string()}, "cannot read " + dir.path().string()},
        {{"--report-from", rows, "--report", "/dev/full"},
         "cannot write the report /dev/full: No space left on device"},
        {{"--report", "/dev/full", "--each", "read_kalvor_attribs", archive()},
         "cannot write the report /dev/full: No space left on device"},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        // Every usage or file error ends with exit 2.
        const Outcome outcome = aimhost(c.arguments);
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
    }
#if !defined(_WIN32)
    Launch full;
    full.stdout_to = Stdout::full_device;
    // With the report going to standard output, a full device there is an error as well.
    const Outcome outcome = aimhost({"--report-from", rows}, full);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_NE(outcome.err.find("cannot write the output: No space left on device"), std::string::npos);
#endif
}

TEST_F(Report, ImplausibleHeadersWarnInEveryOutputAndKeepTheirValues)
{
    const Outcome outcome = aimhost({"--json", "-j", "1", "--each", "read_kalvor_attribs", archive()});
    EXPECT_EQ(outcome.exit_code, 1);
    std::map<std::string, json> runs;
    std::istringstream in(outcome.out);
    for (std::string line; std::getline(in, line);) {
        json run = json::parse(line);
        // Runs are keyed by file name alone; the names in the fixture differ, and the ASSERT below
        // checks that each one is present.
        runs[fs::path(run["file"].get<std::string>()).filename().string()] = run;
    }
    const std::map<std::string, json> expected = {
        {"good.nc", json::array()},
        {"month13.nc", {"implausible header: CREATED 19991332 has no month 13"}},
        {"noday.nc", {"implausible header: MODID 20010229 has no day 29 (2001 is no leap year)"}},
        {"reversed.nc", {"implausible header: CREATED 20050505 lies after MODID 20040101"}},
        {"future.nc",
         {"implausible header: CREATED 20670101 lies in the future",
          "implausible header: MODID 20680101 lies in the future"}},
        {"cr-only.nc",
         {"implausible header: all eight values are empty although line 1 holds the \"Kalvor "
          "Drawing\" marker (line ends of CR alone? a first line too long?)"}},
        {"foreign.nc", json::array()},
        {"empty.nc", json::array()},
    };
    for (const auto &[file, warnings] : expected) {
        ASSERT_EQ(runs.count(file), 1u) << file;
        EXPECT_EQ(runs[file]["warnings"], warnings) << file;
    }
    // Warnings, not failures, and the values as the drawing has them.
    EXPECT_EQ(runs["month13.nc"]["status"], "ok");
    // The value is kept as the drawing has it, not corrected.
    EXPECT_EQ(runs["month13.nc"]["variables"]["tmpIMPORT_CREATED"], "19991332");
    EXPECT_EQ(runs["cr-only.nc"]["status"], "ok");
    EXPECT_NE(outcome.err.find("; 6 warnings\n"), std::string::npos) << outcome.err;

    // --strict: exit 3 when a run warned and none failed.
    const std::string month13 = (dir.path() / "archive" / "old" / "month13.nc").string();
    const std::string good = (dir.path() / "archive" / "good.nc").string();
    // Exit 3 needs a warned run and no failed one; good.nc alone gives 0.
    EXPECT_EQ(aimhost({"--strict", "--each", "read_kalvor_attribs", month13, good}).exit_code, 3);
    EXPECT_EQ(aimhost({"--strict", "--each", "read_kalvor_attribs", good}).exit_code, 0);
    // In text, on standard error, named by file.
    const Outcome text = aimhost({"--each", "read_kalvor_attribs", month13});
    EXPECT_NE(text.err.find("aimhost: " + month13 +
                            ": warning: implausible header: CREATED 19991332 has no month 13"),
              std::string::npos)
        << text.err;
    // In CSV, the last column (after an empty error).
    const Outcome csv = aimhost({"--csv", "--each", "read_kalvor_attribs", month13, good});
    // The warnings column comes last, after an error column that is empty for ok runs.
    EXPECT_EQ(csv.out, "file,status,result,VERSION,FORMAT,DIM,BEZ,CREATED,MODID,ZEROX,ZEROY,error,"
                       "warnings\n" +
                           month13 + ",ok,0,3.2,A3,mm,Welle \xC3\xB6lgeschmiert 40x120,19991332,"
                                     "20041115,123.456001,0.100000,,implausible header: CREATED "
                                     "19991332 has no month 13\n" +
                           good + ",ok,0,3.2,A3,mm,Welle \xC3\xB6lgeschmiert 40x120,19980307,"
                                  "20041115,123.456001,0.100000,,\n");
    // Through a record import as well: the header read is the import's.
    fs::create_directories(dir.path() / "install" / "Kalvor");
    // A definition that maps one name to the header's CREATED value, found by the import through
    // QVLPATH.
    const std::string definition = put("install/Kalvor/kalvor.imp",
                                       "ERSTELLT=$(tmpIMPORT_CREATED)\n");
    // This second -p adds to the one that aimhost() puts first.
    const Outcome import = aimhost({"-p", AIMTEST_LORVANTO_PATH, "-s",
                                    "QVLPATH=" + (dir.path() / "install").string(), "--json",
                                    "--record", "Zeichnung", month13});
    EXPECT_EQ(import.exit_code, 0) << import.err;
    EXPECT_EQ(json::parse(import.out)["warnings"],
              json({"implausible header: CREATED 19991332 has no month 13"}));
}

TEST_F(Report, CsvForSpreadsheetsInEuropeanLocales)
{
    // The semicolon in the name is the delimiter, so the file field has to be quoted.
    const std::string semicolon = put("a;b.nc", drawing_dated("07.03.98", "15.11.04"));
    const std::string good = (dir.path() / "archive" / "good.nc").string();
    const std::string foreign = (dir.path() / "archive" / "foreign.nc").string();
    const std::string future = (dir.path() / "archive" / "future.nc").string();
    const Outcome outcome = aimhost(
        {"--csv-excel", "--each", "read_kalvor_attribs", semicolon, good, foreign, future});
    // Exit 1 because foreign.nc is no drawing.
    EXPECT_EQ(outcome.exit_code, 1);
    // The error quoted for its quotes, two warnings one a line in one quoted field: the line
    // end inside a field stays LF, the rows end in CR LF.
    EXPECT_EQ(outcome.out,
              "\xEF\xBB\xBF"
              "file;status;result;VERSION;FORMAT;DIM;BEZ;CREATED;MODID;ZEROX;ZEROY;error;warnings\r\n"
              "\"" + semicolon + "\";ok;0;3.2;A3;mm;Welle \xC3\xB6lgeschmiert 40x120;19980307;"
              "20041115;123.456001;0.100000;;\r\n" +
              good + ";ok;0;3.2;A3;mm;Welle \xC3\xB6lgeschmiert 40x120;19980307;20041115;"
              "123.456001;0.100000;;\r\n" +
              foreign + ";not-a-drawing;1;;;;;;;;;\"no \"\"Kalvor Drawing\"\" marker in line 1\";\r\n" +
              future + ";ok;0;3.2;A3;mm;Welle \xC3\xB6lgeschmiert 40x120;20670101;20680101;"
              "123.456001;0.100000;;\"implausible header: CREATED 20670101 lies in the future\n"
              "implausible header: MODID 20680101 lies in the future\"\r\n");
    // With no run at all, still a CSV file with its mark and header.
    const Outcome none = aimhost({"--csv-excel", "--files-from", put("none.list", "")  , "read_kalvor_attribs"});
    // Even with no run, the output holds the UTF-8 byte order mark and the header with a CR LF
    // line end.
    EXPECT_EQ(none.out, "\xEF\xBB\xBF" "file;status;result;VERSION;FORMAT;DIM;BEZ;CREATED;MODID;ZEROX;ZEROY;error;warnings\r\n");
    // --csv-excel together with --json is a usage error.
    EXPECT_EQ(aimhost({"--csv-excel", "--json", "--each", "read_kalvor_attribs", good}).exit_code, 2);
}

} // namespace
