/*
 * Counts the rows of a scan and writes what the person sees on standard error: each row's notes,
 * warnings, a progress line redrawn in place, and the closing summary. Before any such text,
 * Reporter erases the progress line and flushes the data output, so that the line stands after the
 * data it concerns. report feeds every row into ScanStats, and summary_text turns those counts
 * into the final line.
 */
#include "report.h"

#include <charconv>

#include "text_format.h"

namespace aim::scan {

namespace {

using Clock = std::chrono::steady_clock;

// A progress line appears once a scan takes longer than this, and is redrawn at most this often.
constexpr std::chrono::milliseconds kProgressDelay{1000};
constexpr std::chrono::milliseconds kProgressInterval{200};

// Fixed-point text with `decimals` digits after the point; fixed(2.314, 2) gives "2.31".
std::string fixed(double value, int decimals)
{
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, written.ptr);
}

// Escapes control characters so that a name holding a line break still prints as one line.
std::string person_text(std::string_view utf8)
{
    std::string out;
    append_escaped(out, utf8, false);
    return out;
}

} // namespace

void ScanStats::add(const ScanRow &row)
{
    warnings += row.warnings;
    // Warnings are added for every row, but only a counted row adds to the inputs and to its
    // status.
    if (!row.counted) return;
    ++inputs;
    ++by_status[static_cast<std::size_t>(row.status)];
}

std::string summary_text(const ScanStats &stats, double seconds, bool interrupted)
{
    std::string text = (interrupted ? "interrupted after " : "") + std::to_string(stats.inputs) + (stats.inputs == 1 ? " file" : " files") +
                       " in " + fixed(seconds, 2) + " s: ";
    bool first = true;
    for (std::size_t status = 0; status < kStatusCount; ++status) {
        const std::size_t count = stats.by_status[status];
        // ok is always listed, even at zero; other statuses only when seen: "3 files in 0.50 s: 0
        // ok, 3 missing".
        if (count == 0 && status != static_cast<std::size_t>(Status::ok)) continue;
        if (!first) text += ", ";
        first = false;
        text += std::to_string(count) + " " + std::string(status_word(static_cast<Status>(status)));
    }
    if (stats.warnings > 0) {
        text += "; " + std::to_string(stats.warnings) +
                (stats.warnings == 1 ? " warning" : " warnings");
    }
    return text;
}

Reporter::Reporter(Output &data, Settings settings)
    : data_(data), settings_(settings), start_(Clock::now()), last_progress_(start_)
{
}

double Reporter::elapsed() const
{
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Reporter::clear_progress()
{
    if (progress_width_ == 0) return;
    // Returns to the start of the line, covers the widest line drawn so far with spaces, then
    // returns again.
    std::string blank = "\r" + std::string(progress_width_, ' ') + "\r";
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    progress_width_ = 0;
}

void Reporter::line(std::string_view text)
{
    clear_progress();
    data_.flush();
    write_error_line(text);
}

void Reporter::show_progress()
{
    const auto now = Clock::now();
    // Nothing shows in the first second; after that the line is redrawn at most every 200 ms.
    if (now - start_ < kProgressDelay || now - last_progress_ < kProgressInterval) return;
    last_progress_ = now;
    const double seconds = elapsed();
    std::string text = "aimhost: " + std::to_string(stats_.inputs) + " files, " +
                       fixed(static_cast<double>(stats_.inputs) / seconds, 0) + " files/s, " +
                       std::to_string(stats_.failures()) + " failed, " + fixed(seconds, 1) + " s";
    // The old line may have been longer; spaces cover its end.
    const std::size_t width = text.size();
    // A 47-byte line after a 50-byte one gets three spaces, so no old characters remain.
    if (width < progress_width_) text.append(progress_width_ - width, ' ');
    text.insert(text.begin(), '\r');
    std::fwrite(text.data(), 1, text.size(), stderr);
    // The widest width is kept, so clear_progress blanks everything ever drawn.
    progress_width_ = std::max(width, progress_width_);
}

void Reporter::report(const ScanRow &row)
{
    stats_.add(row);
    if (!row.notes.empty()) {
        clear_progress();
        data_.flush();
        std::fwrite(row.notes.data(), 1, row.notes.size(), stderr);
    }
    if (settings_.progress) show_progress();
}

void Reporter::warn(std::string_view warning)
{
    ++stats_.warnings;
    line("aimhost: warning: " + person_text(warning));
}

void Reporter::note(std::string_view text) { line("aimhost: " + person_text(text)); }

void Reporter::finish(bool interrupted)
{
    clear_progress();
    // Zero inputs also get a summary when one is asked for; only exactly one input goes without.
    if (interrupted || (settings_.summary && stats_.inputs != 1)) {
        line("aimhost: " + summary_text(stats_, elapsed(), interrupted));
    }
}

} // namespace aim::scan
