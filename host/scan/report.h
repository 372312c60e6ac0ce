// Everything aimhost tells the person on standard error while it goes over the inputs: why a
// run failed, the warnings, shell messages (unless they are part of the data), a progress line
// on a terminal, and the closing summary with the counts of one ScanStats.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "output.h"
#include "run_result.h"
#include "scan.h"

namespace aim::scan {

// The counts a summary prints.
struct ScanStats {
    std::size_t inputs = 0; // runs, and folders that could not be walked
    std::array<std::size_t, kStatusCount> by_status{};
    std::size_t warnings = 0;

    void add(const ScanRow &row);
    std::size_t failures() const { return inputs - by_status[static_cast<std::size_t>(Status::ok)]; }
};

// "5000 files in 2.31 s: 4850 ok, 100 not-a-drawing, 50 missing; 12 warnings"; when the scan
// was interrupted it begins "interrupted after ".
std::string summary_text(const ScanStats &stats, double seconds, bool interrupted = false);

class Reporter {
public:
    struct Settings {
        bool messages = true;  // shell messages go here (they are not part of the data)
        bool progress = false; // a progress line (only ever asked for on a terminal)
        bool summary = false;  // a summary at the end, when there was more than one input
    };

    // `data` is flushed before each line, so that on a shared terminal or file the lines stand
    // after the output of the run they are about.
    Reporter(Output &data, Settings settings);

    // Counts the row and writes its lines for the person.
    void report(const ScanRow &row);
    // A warning of no run (a --set that refers to no variable).
    void warn(std::string_view warning);
    // A line for the person that is no warning (the definition file a scan uses).
    void note(std::string_view text);
    // Clears the progress line and prints the summary if one is due; an interrupted scan
    // always gets one.
    void finish(bool interrupted = false);
    const ScanStats &stats() const { return stats_; }

private:
    void line(std::string_view text);
    void show_progress();
    void clear_progress();
    double elapsed() const;

    Output &data_;
    Settings settings_;
    ScanStats stats_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_progress_;
    std::size_t progress_width_ = 0; // of the line shown, 0 when none is
};

} // namespace aim::scan
