// The report of a scan from its JSON Lines rows: which lines are rows, what is counted, the
// bounds that keep memory and file flat, and text from drawings and file names escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive_report.h"
#include "run_result.h"
#include "top_counts.h"

namespace {

using aim::report::ArchiveReport;
using aim::report::RowError;
using aim::report::TopCounts;
using nlohmann::json;

// Builds a row as a successful header read would give it: status "ok", result 0, the header
// variables filled from the arguments and every list empty. Tests change one member of it to make
// a row that must be refused.
json header_row(const std::string &file, const std::string &format, const std::string &created,
                const std::string &designation = "Welle")
{
    return json{{"file", file},
                {"command", "read_kalvor_attribs"},
                {"argument", file},
                {"status", "ok"},
                {"error", nullptr},
                {"result", 0},
                {"variables",
                 {{"tmpIMPORT_VERSION", "3.2"},
                  {"tmpIMPORT_FORMAT", format},
                  {"tmpIMPORT_DIM", "mm"},
                  {"tmpIMPORT_BEZ", designation},
                  {"tmpIMPORT_CREATED", created},
                  {"tmpIMPORT_MODID", "20041115"},
                  {"tmpIMPORT_ZEROX", "1.000000"},
                  {"tmpIMPORT_ZEROY", "2.000000"}}},
                {"messages", json::array()},
                {"records", json::array()},
                {"errors", json::array()},
                {"warnings", json::array()}};
}

// Builds a failed row from a header row. The variables become an empty object, so a failed row
// brings no format, date or designation to the report, and result 1 stands beside the given status
// and error text.
json failed_row(const std::string &file, const std::string &status, const std::string &error)
{
    // The empty format and date never reach the report, because the variables are replaced below.
    json row = header_row(file, "", "");
    row["status"] = status;
    row["error"] = error;
    row["result"] = 1;
    row["variables"] = json::object();
    return row;
}

// The text of the element with the id `id` in `html`, which holds no markup.
std::string element_text(const std::string &html, const std::string &id)
{
    // The closing quote is part of the needle, so an id that only begins with `id` does not match;
    // the first matching attribute wins.
    const auto at = html.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "(no element " + id + ")";
    // The text starts after the next '>' and runs up to the next '<'. For <span
    // id="count-files">8</span> that gives "8".
    const auto start = html.find('>', at) + 1;
    return html.substr(start, html.find('<', start) - start);
}

// Every status a scan gives a row is one the report counts, under the same word and in the
// order the summary names them; else a live report would refuse aimhost's own rows.
TEST(ArchiveReport, KnowsEveryStatusOfAimhostInItsOrder)
{
    // Same length first, so the loop below cannot index past either list.
    ASSERT_EQ(aim::report::kStatusWords.size(), aim::scan::kStatusCount);
    for (std::size_t i = 0; i < aim::scan::kStatusCount; ++i) {
        // The loop takes the statuses as numbered 0 to kStatusCount-1. Each one's word must equal
        // the report's word at the same index.
        EXPECT_EQ(aim::report::kStatusWords[i],
                  aim::scan::status_word(static_cast<aim::scan::Status>(i)))
            << i;
    }
}

// Each case breaks one rule of a row, and the refusal must name that rule. After all refusals the
// report still counts no rows, so a refused line leaves no partial count behind.
TEST(ArchiveReport, ALineThatIsNoRowIsRefusedAndCountsNothing)
{
    json no_file = header_row("a.nc", "A3", "19980307");
    no_file.erase("file");
    json bad_status = header_row("a.nc", "A3", "19980307");
    bad_status["status"] = "fine";
    json number_value = header_row("a.nc", "A3", "19980307");
    number_value["variables"]["tmpIMPORT_DIM"] = 3;
    json warning_object = header_row("a.nc", "A3", "19980307");
    warning_object["warnings"] = json::array({json::object()});
    json field_without_value = header_row("a.nc", "A3", "19980307");
    // A record whose only field has a name but no value.
    field_without_value["records"] = json::array({{{"name", "Z"}, {"fields", {{{"name", "F"}}}}}});
    json error_number = header_row("a.nc", "A3", "19980307");
    error_number["error"] = 5;
    json float_result = header_row("a.nc", "A3", "19980307");
    float_result["result"] = 0.5;
    json records_object = header_row("a.nc", "A3", "19980307");
    records_object["records"] = json::object();
    json record_without_fields = header_row("a.nc", "A3", "19980307");
    record_without_fields["records"] = json::array({{{"name", "Z"}}});
    json message_number = header_row("a.nc", "A3", "19980307");
    message_number["messages"] = json::array({1});
    json nested_variable = header_row("a.nc", "A3", "19980307");
    // An array that holds a text is still refused. The value must be a text itself, not wrap one.
    nested_variable["variables"]["tmpIMPORT_DIM"] = json::array({"mm"});

    // Each line is paired with a piece of the message expected for it, matched as a substring. The
    // two lines with a trailing " x" or "{}" show that a sound object followed by anything more is
    // not JSON.
    const std::pair<std::string, std::string> lines[] = {
        {"", "not JSON"},
        {"{\"file\":\"a.nc\"", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {"\"ok\"", "not a JSON object"},
        {no_file.dump(), "no \"file\" member"},
        {bad_status.dump(), "\"status\" is no status"},
        {number_value.dump(), "a variable's value is not a text"},
        {warning_object.dump(), "a warning is not a text"},
        {field_without_value.dump(), "a record field is not an object"},
        {error_number.dump(), "\"error\" is not a text or null"},
        {header_row("a.nc", "A3", "19980307").dump() + " x", "not JSON"},
        {header_row("a.nc", "A3", "19980307").dump() + "{}", "not JSON"},
        {float_result.dump(), "\"result\" is not a whole number or null"},
        {records_object.dump(), "\"records\" is not an array"},
        {record_without_fields.dump(), "a record is not an object with \"name\" and \"fields\""},
        {message_number.dump(), "\"messages\" holds something else than texts"},
        {nested_variable.dump(), "a variable's value is not a text"},
    };
    ArchiveReport report;
    for (const auto &[line, why] : lines) {
        // add_row must throw RowError. If it returns, the line was taken and the test names it.
        try {
            report.add_row(line);
            ADD_FAILURE() << "taken for a row: " << line;
        } catch (const RowError &refused) {
            EXPECT_NE(std::string(refused.what()).find(why), std::string::npos)
                << line << " -> " << refused.what();
        }
    }
    // Still zero after seventeen refusals.
    EXPECT_EQ(report.rows(), 0u);
    // A sound row after the refusals is taken, so the report stays usable.
    report.add_row(header_row("a.nc", "A3", "19980307").dump());
    EXPECT_EQ(report.rows(), 1u);
    EXPECT_EQ(report.count_of("ok"), 1u);
}

TEST(ArchiveReport, TotalsReasonsFoldersValuesYearsAndWarningsAreCounted)
{
    ArchiveReport report;
    json warned = header_row("a/w.nc", "A3", "19991332");
    // Warnings are sorted into kinds by their text. As checked below, the first counts as an
    // implausible header and the second as an unresolved reference.
    warned["warnings"] = {"implausible header: CREATED 19991332 has no month 13",
                          "$(X) in the value of Y names no host or environment variable; it gives "
                          "the empty text"};
    // Four headers read and four failures. Two of the failures share both status and error, and
    // the failures spread over folder c (two), folder a (one) and the top level (one).
    const json rows[] = {
        header_row("a/1.nc", "A3", "19980307"),
        header_row("a/2.nc", "A4", "19980101"),
        header_row("b/3.nc", "A3", "20050101"),
        warned,
        failed_row("a/x.nc", "not-a-drawing", "no \"Kalvor Drawing\" marker in line 1"),
        failed_row("c/y.nc", "not-a-drawing", "no \"Kalvor Drawing\" marker in line 1"),
        failed_row("c/z.nc", "missing", "no such file"),
        failed_row("top.nc", "unreadable", "permission denied"),
    };
    for (const auto &row : rows) report.add_row(row.dump());
    EXPECT_EQ(report.rows(), 8u);
    // Every row whose status is not ok counts: not-a-drawing twice, missing once and unreadable
    // once.
    EXPECT_EQ(report.failures(), 4u);
    // Warning texts are counted, not rows: the single warned row carries both.
    EXPECT_EQ(report.warnings(), 2u);

    // A reason is the status and the error joined by a tab, so two rows share a reason only if
    // both parts match.
    EXPECT_EQ(report.reasons_.top(1).at(0).text,
              "not-a-drawing\tno \"Kalvor Drawing\" marker in line 1");
    EXPECT_EQ(report.reasons_.top(1).at(0).count, 2u);
    // The folder is the part of the file name before the last slash. c/y.nc and c/z.nc give "c"
    // twice, while a/x.nc and top.nc give "a" and "." once each.
    const auto folders = report.failing_folders_.top(3);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].text, "c");
    EXPECT_EQ(folders[0].count, 2u);
    EXPECT_EQ(folders[1].text, "."); // a file named without a folder (ties go by name)
    // Failed rows have no variables, so only headers count here. A3 comes from 1.nc, 3.nc and
    // w.nc.
    EXPECT_EQ(report.formats_.top(1).at(0).text, "A3");
    EXPECT_EQ(report.formats_.top(1).at(0).count, 3u);
    // Dates are counted by year: 19980307 and 19980101 both land in 1998.
    EXPECT_EQ(report.created_.by_year[1998], 2u);
    EXPECT_EQ(report.created_.by_year[1999], 1u); // an impossible date still has its year
    EXPECT_EQ(report.created_.by_year[2005], 1u);
    // warning_kinds_ is indexed by WarningKind. Each entry counts its warnings and keeps examples
    // with the file they came from.
    EXPECT_EQ(report.warning_kinds_[static_cast<std::size_t>(
                                        aim::report::WarningKind::implausible_header)]
                  .count,
              1u);
    EXPECT_EQ(report.warning_kinds_[static_cast<std::size_t>(
                                        aim::report::WarningKind::unresolved_reference)]
                  .examples.at(0)
                  .file,
              "a/w.nc");

    // The page shows the same totals under fixed element ids, which element_text reads.
    const std::string html = report.html("scan.jsonl", "");
    EXPECT_EQ(element_text(html, "count-files"), "8");
    EXPECT_EQ(element_text(html, "count-ok"), "4");
    EXPECT_EQ(element_text(html, "count-not-a-drawing"), "2");
    EXPECT_EQ(element_text(html, "count-missing"), "1");
    EXPECT_EQ(element_text(html, "count-warnings"), "2");
    // Four: the rows with status ok in this input.
    EXPECT_EQ(element_text(html, "count-headers"), "4");
}

TEST(ArchiveReport, TextFromDrawingsAndNamesIsEscaped)
{
    ArchiveReport report;
    const std::string hostile = "<script>alert(1)</script></svg>&amp;\"'";
    // The same hostile text goes into the file name, the format and the designation, and below
    // into an error and the source name.
    report.add_row(header_row("x/" + hostile + ".nc", hostile, "19980307", hostile).dump());
    report.add_row(failed_row("y/" + hostile + ".nc", "missing", "no such file: " + hostile).dump());
    // The file name holds two control bytes and a two-byte control character. The page must show
    // them as the escapes searched for below, not raw.
    json controls = failed_row("z/a\x01\x1b" "b\xC2\x85" "c.nc", "missing", "no such file");
    report.add_row(controls.dump());

    const std::string html = report.html(hostile, "");
    // Each search is for a piece of the hostile text that can only appear unescaped.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("alert(1)</"), std::string::npos);
    EXPECT_EQ(html.find("</svg>&"), std::string::npos);
    // A raw "&amp;" followed by a quote would mean the existing entity was not escaped again.
    EXPECT_EQ(html.find("&amp;\""), std::string::npos);
    // Each of < > & " ' becomes an entity, including the & of the existing "&amp;", which turns
    // into "&amp;amp;".
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;&lt;/svg&gt;&amp;amp;&quot;&#39;"),
              std::string::npos);
    EXPECT_NE(html.find("z/a\\x01\\x1Bb\\u0085c.nc"), std::string::npos);
    // As many SVG pictures close as open.
    std::size_t open = 0, close = 0;
    // The hostile text holds "</svg>", so an unescaped copy would add a closing tag and the counts
    // would differ.
    for (auto at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++open;
    for (auto at = html.find("</svg>"); at != std::string::npos; at = html.find("</svg>", at + 1)) ++close;
    EXPECT_EQ(open, close);
    // At least one picture is drawn, so the equality is not met by there being none.
    EXPECT_GT(open, 0u);
}

TEST(ArchiveReport, FailuresListedAndTextsKeptAreBounded)
{
    ArchiveReport report;
    // 234 more failures than the list keeps.
    const std::size_t failed = ArchiveReport::kFailuresListed + 234;
    // Every file name and error is over 1000 bytes.
    const std::string long_part(1000, 'x');
    for (std::size_t i = 0; i < failed; ++i) {
        report.add_row(failed_row("folder" + std::to_string(i) + long_part + "/f.nc", "missing",
                                  "no such file " + std::to_string(i) + long_part)
                           .dump());
    }
    // Only the first kFailuresListed failures are kept; the rest are only counted.
    EXPECT_EQ(report.failures_.size(), ArchiveReport::kFailuresListed);
    EXPECT_EQ(report.failures_not_listed_, 234u);
    // The extra three bytes leave room for the mark that a cut adds, as cut_text shows below.
    EXPECT_LE(report.failures_[0].file.size(), ArchiveReport::kTextLimit + 3);
    // Each failure has its own folder, so without this bound the folder counts would grow with the
    // input.
    EXPECT_LE(report.failing_folders_.kept(), ArchiveReport::kFoldersCounted);
    const std::string html = report.html("s", "");
    EXPECT_NE(html.find("And 234 more"), std::string::npos);
    // Although the input holds far more text, the page stays under 2 MiB.
    EXPECT_LT(html.size(), 2u * 1024 * 1024);
}

TEST(ArchiveReport, TextsAreCutAtACharacterBoundary)
{
    // A text at the limit comes back unchanged. One byte over, it is cut to the limit and a
    // three-byte mark is appended.
    EXPECT_EQ(aim::report::cut_text("abc", 3), "abc");
    EXPECT_EQ(aim::report::cut_text("abcd", 3), "abc\xE2\x80\xA6");
    // ö is two bytes: a cut through it goes back before it.
    EXPECT_EQ(aim::report::cut_text("a\xC3\xB6" "b", 2), "a\xE2\x80\xA6");
    // At limit 3 the two-byte character fits whole after "a", so only "b" is dropped.
    EXPECT_EQ(aim::report::cut_text("a\xC3\xB6" "b", 3), "a\xC3\xB6\xE2\x80\xA6");
}

TEST(TopCounts, ExactWhileThereIsRoomAndTheFrequentStayWhenThereIsNot)
{
    // Room for three texts. Three distinct texts fit, so the counts stay exact.
    TopCounts small(3);
    for (const char *text : {"a", "b", "a", "c", "a", "b"}) small.add(text);
    EXPECT_TRUE(small.exact());
    // Asking for five returns only the three kept, by count: a 3, b 2, c 1.
    const auto top = small.top(5);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].text, "a");
    EXPECT_EQ(top[0].count, 3u);
    EXPECT_EQ(top[1].text, "b");
    EXPECT_EQ(top[2].text, "c");

    // One text in every fourth place among 4000 that come once each: it must stay, counted
    // within the error it states.
    TopCounts bounded(64);
    // A thousand of the 4000 adds are "frequent". The 3000 distinct rare texts overflow the 64
    // slots, so the counts become estimates.
    std::size_t frequent = 0;
    for (std::size_t i = 0; i < 4000; ++i) {
        if (i % 4 == 0) {
            bounded.add("frequent");
            ++frequent;
        } else {
            bounded.add("rare " + std::to_string(i));
        }
    }
    EXPECT_FALSE(bounded.exact());
    // The kept texts stay at the capacity, while the total counts every add.
    EXPECT_EQ(bounded.kept(), 64u);
    EXPECT_EQ(bounded.total(), 4000u);
    const auto first = bounded.top(1).at(0);
    EXPECT_EQ(first.text, "frequent");
    // A count may overstate but not understate. The true 1000 lies between count minus error and
    // count.
    EXPECT_GE(first.count, frequent);
    EXPECT_LE(first.count - first.error, frequent);
}

} // namespace
