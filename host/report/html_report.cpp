// The HTML of an ArchiveReport: one file with its styles and pictures inline (SVG), readable
// without JavaScript and with nothing to load, so that it opens from a file share or an e-mail
// attachment. Every chart has the table of its numbers next to it, for reading aloud and for
// printing; every text from the scan is escaped.
#include <algorithm>
#include <charconv>

#include "archive_report.h"

namespace aim::report {

namespace {

// Each table shows up to kTopShown entries, and the chart beside it shows only the first
// kBarsShown of them. Labels longer than kLabelChars are shortened in charts, never in tables.
constexpr std::size_t kTopShown = 20;   // rows of a table of the most frequent
constexpr std::size_t kBarsShown = 12;  // bars of a bar chart
constexpr std::size_t kLabelChars = 32; // of a bar's label, the rest in the table

// Inline stylesheet written into the page's style element. The page's Content-Security-Policy
// allows inline style, so nothing external is needed. The print rules keep figures and tables from
// splitting across pages.
constexpr const char *kStyle = R"(
:root { color-scheme: light; }
body { font: 15px/1.45 system-ui, "Segoe UI", Helvetica, Arial, sans-serif; color: #1d2329;
       margin: 0 auto; padding: 1.5em 2em 3em; max-width: 72em; background: #fff; }
h1 { font-size: 1.7em; margin: .2em 0 .1em; }
h2 { font-size: 1.3em; margin: 1.8em 0 .4em; padding-bottom: .2em; border-bottom: 2px solid #d5dbe1; }
h3 { font-size: 1.05em; margin: 1.2em 0 .3em; }
p.lead { color: #47535e; margin-top: 0; }
p.note { color: #47535e; font-size: .92em; }
.pair { display: flex; flex-wrap: wrap; gap: 1.5em 2.5em; align-items: flex-start; }
figure { margin: 0; }
figcaption, caption { font-size: .92em; color: #47535e; text-align: left; padding: .2em 0 .4em; }
caption { caption-side: top; font-weight: 600; color: #1d2329; }
table { border-collapse: collapse; font-size: .92em; }
th, td { border-bottom: 1px solid #e3e7eb; padding: .25em .7em .25em 0; text-align: left;
         vertical-align: top; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.t { overflow-wrap: anywhere; max-width: 40em; }
thead th { border-bottom: 2px solid #c3ccd4; }
.status-ok { color: #1b6e32; }
.status-bad { color: #a4262c; }
.totals { display: flex; flex-wrap: wrap; gap: .8em; margin: 1em 0; padding: 0; list-style: none; }
.totals li { border: 1px solid #d5dbe1; border-radius: 6px; padding: .5em 1em; min-width: 7em; }
.totals .big { display: block; font-size: 1.6em; font-weight: 650; }
svg text { font: 12px system-ui, "Segoe UI", Helvetica, Arial, sans-serif; fill: #1d2329; }
nav ul { padding-left: 1.2em; columns: 2; max-width: 40em; }
@media print { body { padding: 0; max-width: none; } h2 { break-after: avoid; }
               figure, table { break-inside: avoid; } }
)";

std::string number(std::size_t value) { return std::to_string(value); }

// Gives the share of part in whole with one decimal, followed by a percent sign; 1 of 3 gives
// 33.3. A whole of zero yields a placeholder instead of dividing by zero.
std::string share(std::size_t part, std::size_t whole)
{
    if (whole == 0) return "\xE2\x80\x93";
    char text[32];
    const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    const auto end = std::to_chars(text, text + sizeof text, percent, std::chars_format::fixed, 1);
    return std::string(text, end.ptr) + "\xC2\xA0%";
}

// A label shown in a chart: short, the whole text is in the table. A folder keeps its end,
// which tells folders apart; any other text its start.
std::string label_text(std::string_view text, bool keep_end)
{
    if (text.empty()) return "(empty)";
    // Characters, not bytes: count UTF-8 lead bytes.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
    }
    // Short labels are returned whole. Only labels over kLabelChars characters are shortened, by
    // one of the two walks below.
    if (characters <= kLabelChars) return std::string(text);
    std::size_t kept = 0;
    // The walk back stops once 31 characters are kept. With the mark prepended, the label is then
    // exactly kLabelChars characters long.
    if (keep_end) {
        std::size_t i = text.size();
        while (i > 0 && kept < kLabelChars - 1) {
            --i;
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++kept;
        }
        return "\xE2\x80\xA6" + std::string(text.substr(i));
    }
    // At the lead byte of the 32nd character the text is cut before that byte, keeping 31
    // characters plus the mark. A 40-character ASCII text keeps its first 31 bytes.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++kept == kLabelChars) {
            return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
        }
    }
    return std::string(text);
}

// One bar or column of a chart: its label and the count that sets its length.
struct Bar {
    std::string label;
    std::size_t count;
};

// Appends to a string owned by the caller. raw copies markup as given, while text escapes through
// append_html, so every text from the scan must go through text. The reference member means a
// Writer must not outlive that string.
class Writer {
public:
    explicit Writer(std::string &out) : out_(out) {}

    // Both appenders return the Writer, so that calls chain.
    Writer &raw(std::string_view text)
    {
        out_ += text;
        return *this;
    }
    Writer &text(std::string_view text)
    {
        append_html(out_, text);
        return *this;
    }

    // A horizontal bar chart of `bars`, titled for screen readers by `caption`.
    void bar_chart(const std::string &id, const std::string &caption, const std::vector<Bar> &bars,
                   const char *colour = "#3b75af", bool keep_end = false)
    {
        // Fixed pixel layout: a 250-pixel label column with right-aligned labels, bars up to 300
        // pixels, 70 pixels for the count, and 22 pixels per row.
        constexpr int kLabelWidth = 250, kBarWidth = 300, kRowHeight = 22, kValueWidth = 70;
        // Four pixels of margin above and below the rows, so three bars give 3 * 22 + 8 = 74
        // pixels.
        const int height = static_cast<int>(bars.size()) * kRowHeight + 8;
        // most starts at 1, so an empty list or all-zero counts never divide by zero.
        std::size_t most = 1;
        for (const auto &bar : bars) most = std::max(most, bar.count);
        // The title element, tied to the svg by aria-labelledby through id plus "-t", names the
        // chart for screen readers. Each chart in a page therefore needs its own id.
        raw("<figure><svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-labelledby=\"")
            .raw(id).raw("-t\" width=\"").raw(std::to_string(kLabelWidth + kBarWidth + kValueWidth))
            .raw("\" height=\"").raw(std::to_string(height)).raw("\"><title id=\"").raw(id)
            .raw("-t\">").text(caption).raw("</title>");
        int y = 4;
        for (const auto &bar : bars) {
            // Bars scale to the largest count. With most 40, a count of 3 gives 300 * 3 / 40 = 22
            // pixels. A nonzero count that rounds to 0, such as 1 of 1000, still gets 1 pixel.
            const int width = bar.count == 0 ? 0
                                             : std::max(1, static_cast<int>(kBarWidth * bar.count / most));
            // The label ends 6 pixels left of the bar, and the count is drawn 5 pixels past the
            // bar's end.
            raw("<text x=\"").raw(std::to_string(kLabelWidth - 6)).raw("\" y=\"")
                .raw(std::to_string(y + 15)).raw("\" text-anchor=\"end\">").text(label_text(bar.label, keep_end))
                .raw("</text><rect x=\"").raw(std::to_string(kLabelWidth)).raw("\" y=\"")
                .raw(std::to_string(y + 3)).raw("\" width=\"").raw(std::to_string(width))
                .raw("\" height=\"").raw(std::to_string(kRowHeight - 6)).raw("\" fill=\"").raw(colour)
                .raw("\"/><text x=\"").raw(std::to_string(kLabelWidth + width + 5)).raw("\" y=\"")
                .raw(std::to_string(y + 15)).raw("\">").raw(number(bar.count)).raw("</text>");
            y += kRowHeight;
        }
        raw("</svg><figcaption>").text(caption).raw("</figcaption></figure>");
    }

    // A column chart of `bars` in their order (years).
    void column_chart(const std::string &id, const std::string &caption,
                      const std::vector<Bar> &bars)
    {
        // Columns narrow as bars grow in number: 8 pixels for more than 40 bars, 14 for more than
        // 20, and 24 otherwise.
        const int column = bars.size() > 40 ? 8 : bars.size() > 20 ? 14 : 24;
        constexpr int kHeight = 150, kTop = 16, kBottom = 40, kLeft = 8;
        // The chart is at least 240 pixels wide, with an 8-pixel margin on each side of the
        // columns.
        const int width = std::max(240, kLeft * 2 + static_cast<int>(bars.size()) * column);
        std::size_t most = 1;
        for (const auto &bar : bars) most = std::max(most, bar.count);
        // A label is the first year of its column (the table gives the whole range), and
        // there is room for one about every 36 pixels.
        const std::size_t label_every = static_cast<std::size_t>((36 + column - 1) / column);
        raw("<figure><svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-labelledby=\"")
            .raw(id).raw("-t\" width=\"").raw(std::to_string(width)).raw("\" height=\"")
            .raw(std::to_string(kTop + kHeight + kBottom)).raw("\"><title id=\"").raw(id)
            .raw("-t\">").text(caption).raw("</title>");
        // A baseline at the bottom of the 150-pixel plotting area. Columns stand on it, and labels
        // sit 14 pixels below it.
        raw("<line x1=\"").raw(std::to_string(kLeft)).raw("\" x2=\"").raw(std::to_string(width - kLeft))
            .raw("\" y1=\"").raw(std::to_string(kTop + kHeight)).raw("\" y2=\"")
            .raw(std::to_string(kTop + kHeight)).raw("\" stroke=\"#8a96a1\"/>");
        for (std::size_t i = 0; i < bars.size(); ++i) {
            // Uses the same scaling as bar_chart, over 150 pixels. The rect grows upward, so its y
            // is the baseline minus its height.
            const int height = bars[i].count == 0
                                   ? 0
                                   : std::max(1, static_cast<int>(kHeight * bars[i].count / most));
            const int x = kLeft + static_cast<int>(i) * column;
            // Each column is 2 pixels narrower than its slot, which leaves a gap. Its nested title
            // carries the label and count of the column.
            raw("<rect x=\"").raw(std::to_string(x + 1)).raw("\" y=\"")
                .raw(std::to_string(kTop + kHeight - height)).raw("\" width=\"")
                .raw(std::to_string(column - 2)).raw("\" height=\"").raw(std::to_string(height))
                .raw("\" fill=\"#5a8f5c\"><title>").text(bars[i].label).raw(": ")
                .raw(number(bars[i].count)).raw("</title></rect>");
            // The label is cut at the separator that range bins place between first and last year,
            // so a range bin shows only its start.
            if (i % label_every == 0) {
                raw("<text x=\"").raw(std::to_string(x + 1)).raw("\" y=\"")
                    .raw(std::to_string(kTop + kHeight + 14)).raw("\">")
                    .text(bars[i].label.substr(0, bars[i].label.find("\xE2\x80\x93")))
                    .raw("</text>");
            }
        }
        raw("</svg><figcaption>").text(caption).raw("</figcaption></figure>");
    }

    void table_head(const std::string &caption, std::initializer_list<const char *> columns)
    {
        raw("<table><caption>").text(caption).raw("</caption><thead><tr>");
        for (const char *column : columns) {
            // A name beginning with '#' marks a numeric column. Its header gets class n
            // (right-aligned, tabular digits) and loses the '#', so "#Share" shows as "Share".
            const bool numeric = column[0] == '#';
            raw(numeric ? "<th scope=\"col\" class=\"n\">" : "<th scope=\"col\">")
                .text(numeric ? column + 1 : column).raw("</th>");
        }
        raw("</tr></thead><tbody>");
    }
    void table_end() { raw("</tbody></table>"); }
    // cls defaults to t, the wrapping text style; numeric cells pass "n" instead.
    void cell(std::string_view text, const char *cls = "t")
    {
        raw("<td class=\"").raw(cls).raw("\">").text(text).raw("</td>");
    }
    void row_head(std::string_view text) { raw("<th scope=\"row\">").text(text).raw("</th>"); }

private:
    std::string &out_;
};

// The most frequent values of one header field: a chart and its table.
void value_section(Writer &w, const std::string &id, const char *name, const TopCounts &counts,
                   std::size_t headers)
{
    // The chart takes the first kBarsShown of the most frequent values. The table lists all
    // kTopShown of them with their share of the headers read.
    w.raw("<h3>").text(name).raw("</h3><div class=\"pair\">");
    std::vector<Bar> bars;
    const auto top = counts.top(kTopShown);
    for (std::size_t i = 0; i < top.size() && i < kBarsShown; ++i) {
        bars.push_back(Bar{top[i].text, top[i].count});
    }
    const std::string caption = std::string(name) + " of the headers read, most frequent first";
    w.bar_chart(id, caption, bars);
    w.table_head(std::string(name) + ": drawings by value", {"Value", "#Drawings", "#Share"});
    std::size_t shown = 0;
    for (const auto &entry : top) {
        w.raw("<tr>");
        // A header without the variable was tallied as an empty value, so it shows here as
        // "(empty)".
        w.cell(entry.text.empty() ? "(empty)" : entry.text);
        w.cell(number(entry.count), "n");
        w.cell(share(entry.count, headers), "n");
        w.raw("</tr>");
        shown += entry.count;
    }
    // The counts beyond the listed values are summed into a single "(other values)" row, with its
    // share of the headers.
    if (counts.total() > shown) {
        w.raw("<tr><td class=\"t\">(other values)</td>");
        w.cell(number(counts.total() - shown), "n");
        w.cell(share(counts.total() - shown, headers), "n");
        w.raw("</tr>");
    }
    w.table_end();
    w.raw("</div>");
    // When the counts report that they are not exact, a note warns that the rarer counts are
    // estimates.
    if (!counts.exact()) {
        w.raw("<p class=\"note\">More than ").text(number(ArchiveReport::kValuesCounted))
            .raw(" different values: the counts of the rarer ones are estimates.</p>");
    }
}

void year_section(Writer &w, const std::string &id, const char *name,
                  const ArchiveReport::YearTally &tally, std::size_t headers)
{
    w.raw("<h3>").text(name).raw(" by year</h3>");
    // first starts past the last slot and last starts at 0, so first <= last holds only when some
    // year has a count.
    std::size_t first = tally.by_year.size(), last = 0;
    for (std::size_t year = 0; year < tally.by_year.size(); ++year) {
        if (tally.by_year[year] == 0) continue;
        first = std::min(first, year);
        last = year;
    }
    std::vector<Bar> bins;
    if (first <= last) {
        const std::size_t span = last - first + 1;
        // Bin width follows the span. For first 1903 and last 1997 the span is 95 years, so the
        // width is 10 and bins start at 1903 / 10 * 10 = 1900. Each bin is labelled with its first
        // and last year.
        const std::size_t width = span <= 60 ? 1 : span <= 600 ? 10 : 100;
        for (std::size_t start = first / width * width; start <= last; start += width) {
            std::size_t count = 0;
            for (std::size_t year = start; year < start + width && year < tally.by_year.size(); ++year) {
                count += tally.by_year[year];
            }
            std::string label = std::to_string(start);
            if (width > 1) label += "\xE2\x80\x93" + std::to_string(start + width - 1);
            bins.push_back(Bar{label, count});
        }
    }
    w.raw("<div class=\"pair\">");
    if (!bins.empty()) {
        // The chart keeps empty bins, so that gaps in the years stay visible. The table below
        // skips them.
        w.column_chart(id, std::string(name) + ": drawings by year of the date", bins);
    }
    w.table_head(std::string(name) + ": drawings by year", {"Year", "#Drawings", "#Share"});
    for (const auto &bin : bins) {
        if (bin.count == 0) continue;
        w.raw("<tr>");
        w.cell(bin.label);
        w.cell(number(bin.count), "n");
        w.cell(share(bin.count, headers), "n");
        w.raw("</tr>");
    }
    // Values that did not scan and values that are not eight digits get their own rows, shown only
    // when nonzero.
    const std::pair<const char *, std::size_t> rest[] = {{"(empty: the line did not scan)", tally.empty},
                                                         {"(not a date yyyymmdd)", tally.other}};
    for (const auto &[label, count] : rest) {
        if (count == 0) continue;
        w.raw("<tr>");
        w.cell(label);
        w.cell(number(count), "n");
        w.cell(share(count, headers), "n");
        w.raw("</tr>");
    }
    w.table_end();
    w.raw("</div>");
}

} // namespace

void append_html(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&#39;"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            continue;
        }
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            out += "\\u00";
            out += kHex[next >> 4];
            out += kHex[next & 0xF];
            // The second byte of the C1 pair was written as hex digits, so it is skipped.
            ++i;
            continue;
        }
        out += static_cast<char>(c);
    }
}

// Writes the sections in the order the nav lists them. Each section shows a short sentence in
// place of charts and tables when it has nothing to count.
std::string ArchiveReport::html(std::string_view whole_source, std::string_view made_at) const
{
    // A scan over a long list of arguments: the start of it says enough.
    const std::string source = cut_text(whole_source, kTextLimit);
    std::string out;
    // 64 KiB is reserved up front; the string still grows beyond that as needed.
    out.reserve(64 * 1024);
    Writer w(out);
    // The policy blocks every source except inline styles and data: images. The page therefore
    // loads nothing and runs no script, which matches the inline SVG and stylesheet.
    w.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; img-src data:\">\n<title>Archive report: ")
        .text(source).raw("</title>\n<style>").raw(kStyle).raw("</style>\n</head>\n<body>\n");

    w.raw("<header><h1>Archive report</h1><p class=\"lead\">Made by aimhost from ").text(source);
    if (!made_at.empty()) w.raw(", ").text(made_at);
    w.raw(". Command");
    // The singular is used only for exactly one command. With none the line reads "Commands:
    // none".
    w.raw(commands_.size() == 1 ? ": " : "s: ");
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        if (i != 0) w.raw(", ");
        w.raw("<code>").text(commands_[i]).raw("</code>");
    }
    if (more_commands_) w.raw(" and more");
    if (commands_.empty()) w.raw("none");
    w.raw(".</p></header>\n");

    w.raw("<nav aria-label=\"Contents\"><ul><li><a href=\"#totals\">Totals</a></li>"
          "<li><a href=\"#reasons\">Why runs failed</a></li>"
          "<li><a href=\"#folders\">Where failures cluster</a></li>"
          "<li><a href=\"#header\">What the headers say</a></li>"
          "<li><a href=\"#warnings\">Warnings</a></li>"
          "<li><a href=\"#records\">Empty record fields</a></li>"
          "<li><a href=\"#failed\">Failed files</a></li></ul></nav>\n");

    // Totals, as the scan's summary gives them.
    w.raw("<section id=\"totals\"><h2>Totals</h2>\n<ul class=\"totals\">");
    // Each total sits in a span with a fixed id, so a number can be found in the page by id.
    w.raw("<li><span class=\"big\" id=\"count-files\">").raw(number(rows_))
        .raw("</span>files</li>");
    w.raw("<li><span class=\"big status-ok\" id=\"count-ok-total\">").raw(number(by_status_[0]))
        .raw("</span>ok</li>");
    w.raw("<li><span class=\"big status-bad\" id=\"count-failed\">").raw(number(failures()))
        .raw("</span>failed</li>");
    w.raw("<li><span class=\"big\" id=\"count-warnings\">").raw(number(warnings_))
        .raw("</span>warnings, in <span id=\"count-runs-warned\">").raw(number(runs_with_warnings_))
        .raw(runs_with_warnings_ == 1 ? "</span> run</li></ul>\n<div class=\"pair\">"
                                      : "</span> runs</li></ul>\n<div class=\"pair\">");
    std::vector<Bar> status_bars;
    for (std::size_t i = 0; i < kStatusWords.size(); ++i) {
        // The ok bar is always drawn, even at 0, so the chart is never empty. Other statuses
        // appear only when they occurred.
        if (by_status_[i] != 0 || i == 0) status_bars.push_back(Bar{std::string(kStatusWords[i]), by_status_[i]});
    }
    w.bar_chart("chart-status", "Runs by status", status_bars);
    w.table_head("Runs by status", {"Status", "#Runs", "#Share"});
    for (std::size_t i = 0; i < kStatusWords.size(); ++i) {
        w.raw("<tr>");
        w.row_head(kStatusWords[i]);
        // Each of the eight status counts gets the id count- followed by the status word.
        w.raw("<td class=\"n\" id=\"count-").raw(kStatusWords[i]).raw("\">").raw(number(by_status_[i]))
            .raw("</td>");
        w.cell(share(by_status_[i], rows_), "n");
        w.raw("</tr>");
    }
    w.raw("<tr><th scope=\"row\">all</th>");
    w.cell(number(rows_), "n");
    // The all row shows 100% of the rows, or the placeholder when there are no rows at all.
    w.cell(share(rows_, rows_), "n");
    w.raw("</tr>");
    w.table_end();
    w.raw("</div></section>\n");

    // Failure reasons.
    w.raw("<section id=\"reasons\"><h2>Why runs failed</h2>\n");
    if (failures() == 0) {
        w.raw("<p>No run failed.</p>");
    } else {
        const auto top = reasons_.top(kTopShown);
        std::vector<Bar> bars;
        for (std::size_t i = 0; i < top.size() && i < kBarsShown; ++i) {
            // Reason keys are status, tab, error as add_row builds them. The chart shows only the
            // part after the tab.
            const auto tab = top[i].text.find('\t');
            bars.push_back(Bar{top[i].text.substr(tab + 1), top[i].count});
        }
        w.raw("<div class=\"pair\">");
        w.bar_chart("chart-reasons", "Failed runs by reason, most frequent first", bars, "#b5474d");
        w.table_head("Failed runs by reason", {"Status", "Reason", "#Runs", "#Share of failures"});
        std::size_t shown = 0;
        for (const auto &entry : top) {
            const auto tab = entry.text.find('\t');
            w.raw("<tr>");
            w.cell(entry.text.substr(0, tab));
            w.cell(entry.text.substr(tab + 1));
            w.cell(number(entry.count), "n");
            w.cell(share(entry.count, failures()), "n");
            w.raw("</tr>");
            shown += entry.count;
        }
        // Failures not covered by the listed reasons are summed into one "(other reasons)" row.
        if (failures() > shown) {
            w.raw("<tr><td></td><td class=\"t\">(other reasons)</td>");
            w.cell(number(failures() - shown), "n");
            w.cell(share(failures() - shown, failures()), "n");
            w.raw("</tr>");
        }
        w.table_end();
        w.raw("</div>");
        if (!reasons_.exact()) {
            w.raw("<p class=\"note\">More than ").text(number(kReasonsCounted))
                .raw(" different reasons: the counts of the rarer ones are estimates.</p>");
        }
    }
    w.raw("</section>\n");

    // Folders.
    w.raw("<section id=\"folders\"><h2>Where failures cluster</h2>\n");
    if (failures() == 0) {
        w.raw("<p>No run failed.</p>");
    } else {
        const auto top = failing_folders_.top(kTopShown);
        std::vector<Bar> bars;
        for (std::size_t i = 0; i < top.size() && i < kBarsShown; ++i) {
            bars.push_back(Bar{top[i].text, top[i].count});
        }
        w.raw("<div class=\"pair\">");
        // keep_end is true, so long folder labels keep their last characters, which tell sibling
        // folders apart.
        w.bar_chart("chart-folders", "The folders with the most failed runs", bars, "#b5474d", true);
        w.table_head("The " + number(top.size()) + " folders with the most failed runs",
                     {"Folder", "#Failed runs", "#Share of failures"});
        for (const auto &entry : top) {
            w.raw("<tr>");
            w.cell(entry.text);
            // A nonzero error is shown as the amount by which this folder's count may be too high.
            w.cell(number(entry.count) + (entry.error != 0 ? " (at most " + number(entry.error) + " fewer)" : ""), "n");
            w.cell(share(entry.count, failures()), "n");
            w.raw("</tr>");
        }
        w.table_end();
        w.raw("</div>");
        if (!failing_folders_.exact()) {
            w.raw("<p class=\"note\">Failures came from more than ").text(number(kFoldersCounted))
                .raw(" folders, more than are counted one by one: a folder's count may be too high "
                     "by the amount given, and any folder with more than one in ")
                .text(number(kFoldersCounted))
                .raw(" of all failures is certainly listed.</p>");
        }
    }
    w.raw("</section>\n");

    // Header values.
    w.raw("<section id=\"header\"><h2>What the headers say</h2>\n");
    if (headers_ == 0) {
        w.raw("<p>No run read a drawing header.</p>");
    } else {
        w.raw("<p><span id=\"count-headers\">").raw(number(headers_))
            .raw("</span> runs read a drawing header.</p>");
        value_section(w, "chart-format", "FORMAT", formats_, headers_);
        value_section(w, "chart-dim", "DIM", dimensions_, headers_);
        value_section(w, "chart-version", "VERSION", versions_, headers_);
        year_section(w, "chart-created", "CREATED", created_, headers_);
        year_section(w, "chart-modid", "MODID", modified_, headers_);
    }
    w.raw("</section>\n");

    // Warnings.
    w.raw("<section id=\"warnings\"><h2>Warnings</h2>\n");
    if (warnings_ == 0) {
        w.raw("<p>No run warned.</p>");
    } else {
        // A summary table of the kinds that occurred comes first. A section per kind then follows,
        // with its first kExamplesPerWarningKind examples.
        w.table_head("Warnings by kind", {"Kind", "#Warnings", "#Runs"});
        for (std::size_t i = 0; i < kWarningKindCount; ++i) {
            const auto &tally = warning_kinds_[i];
            if (tally.count == 0) continue;
            w.raw("<tr>");
            w.cell(warning_kind_title(static_cast<WarningKind>(i)));
            w.cell(number(tally.count), "n");
            w.cell(number(tally.runs), "n");
            w.raw("</tr>");
        }
        w.table_end();
        for (std::size_t i = 0; i < kWarningKindCount; ++i) {
            const auto &tally = warning_kinds_[i];
            if (tally.count == 0) continue;
            w.raw("<h3>").text(warning_kind_title(static_cast<WarningKind>(i))).raw("</h3>");
            w.table_head("The first " + number(tally.examples.size()) + " of " + number(tally.count),
                         {"File", "Warning"});
            for (const auto &example : tally.examples) {
                w.raw("<tr>");
                w.cell(example.file);
                w.cell(example.text);
                w.raw("</tr>");
            }
            w.table_end();
        }
    }
    w.raw("</section>\n");

    // Record fields.
    w.raw("<section id=\"records\"><h2>Empty record fields</h2>\n");
    if (record_runs_ == 0) {
        w.raw("<p>No run filled a record.</p>");
    } else {
        std::vector<std::pair<std::string, FieldTally>> sorted(fields_.begin(), fields_.end());
        // Orders by share of empty values, most first, comparing empty/present by
        // cross-multiplying so that no division happens. For 3 of 4 against 1 of 2, 3 * 2 = 6 > 1
        // * 4 = 4, so the first comes first. stable_sort keeps the map's name order for equal
        // shares.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
            return a.second.empty * b.second.present > b.second.empty * a.second.present;
        });
        std::vector<Bar> bars;
        for (std::size_t i = 0; i < sorted.size() && i < kBarsShown; ++i) {
            bars.push_back(Bar{sorted[i].first, sorted[i].second.empty});
        }
        w.raw("<p>").raw(number(record_runs_)).raw(" runs filled a record.</p><div class=\"pair\">");
        w.bar_chart("chart-fields", "Record fields by how often they came out empty", bars, "#a0762a");
        w.table_head("How often each field came out empty",
                     {"Record.field", "#Runs with the field", "#Empty", "#Share empty"});
        for (const auto &[name, tally] : sorted) {
            w.raw("<tr>");
            w.cell(name);
            w.cell(number(tally.present), "n");
            w.cell(number(tally.empty), "n");
            w.cell(share(tally.empty, tally.present), "n");
            w.raw("</tr>");
        }
        w.table_end();
        w.raw("</div>");
        if (fields_not_told_apart_ != 0) {
            w.raw("<p class=\"note\">").text(number(fields_not_told_apart_))
                .raw(" values of fields beyond the first ").text(number(kFieldsCounted))
                .raw(" different ones are not counted.</p>");
        }
    }
    w.raw("</section>\n");

    // Failed files.
    w.raw("<section id=\"failed\"><h2>Failed files</h2>\n");
    if (failures_.empty()) {
        w.raw("<p>No run failed.</p>");
    } else {
        // The caption says "All" when every failure is listed. Otherwise it gives the listed count
        // against the total.
        std::string caption = failures_not_listed_ == 0
                                  ? "All " + number(failures_.size()) + " failed files"
                                  : "The first " + number(failures_.size()) + " failed files, of " +
                                        number(failures());
        w.table_head(caption, {"File", "Status", "Reason"});
        for (const auto &failure : failures_) {
            w.raw("<tr>");
            w.cell(failure.file);
            w.cell(failure.status);
            w.cell(failure.reason);
            w.raw("</tr>");
        }
        w.table_end();
        if (failures_not_listed_ != 0) {
            w.raw("<p id=\"failures-not-listed\">And ").raw(number(failures_not_listed_))
                .raw(" more, not listed here: the scan's JSON Lines hold every one.</p>");
        }
    }
    w.raw("</section>\n</body>\n</html>\n");
    return out;
}

} // namespace aim::report
