// The report of a scan fed arbitrary lines, as --report-from reads them from a file anyone may
// have written. Each line is a row or refused with RowError; nothing else may come out of it.
// Checked for every input:
//  - a refused line changes no count, a taken one adds exactly one row to the totals;
//  - the totals by status add up to the rows;
//  - the HTML holds no element the input could have brought in: no "<script", no "<iframe",
//    no "javascript:", as many SVG pictures close as open, and no text with a raw '<' between
//    the tags the writer itself makes (every '<' is followed by a letter, '/' or '!').
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive_report.h"
#include "fuzz_support.h"

namespace {

using aim::fuzz::check;

std::size_t count_of(const std::string &text, std::string_view what)
{
    std::size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    aim::report::ArchiveReport report;
    std::size_t start = 0;
    while (start <= input.size()) {
        const auto end = input.find('\n', start);
        const auto line = input.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t rows = report.rows();
        try {
            report.add_row(line);
            check(report.rows() == rows + 1, "a row taken adds one row");
        } catch (const aim::report::RowError &) {
            check(report.rows() == rows, "a line refused counts nothing");
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::size_t by_status = 0;
    for (const auto word : aim::report::kStatusWords) by_status += report.count_of(word);
    check(by_status == report.rows(), "the statuses add up to the rows");

    const std::string html = report.html(input.substr(0, 64), "");
    check(html.find("<script") == std::string::npos, "no script element");
    check(html.find("<iframe") == std::string::npos, "no iframe element");
    check(html.find("javascript:") == std::string::npos, "no javascript: address");
    check(count_of(html, "<svg") == count_of(html, "</svg>"), "SVG pictures closed");
    for (auto at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        const char next = at + 1 < html.size() ? html[at + 1] : '\0';
        check((next >= 'a' && next <= 'z') || next == '/' || next == '!', "a raw '<' in text");
    }
    return 0;
}
