// Where a report's rows come from and where the report goes: JSON Lines files written by an
// earlier scan (--report-from), or the rows of the scan under way (--report beside a scan); the
// HTML written to a file of its own or to standard output.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive_report.h"
#include "output.h"
#include "run_result.h"

namespace aim::report {

// A file of rows that cannot be read, or a line in it that is no row; what() names the file
// and the line.
class ReportInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The report file could not be written; what() names it and says why.
class ReportOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using WarningSink = std::function<void(const std::string &)>;

// Feeds every line of the JSON Lines file `file` ("-": standard input) to `report`, line by
// line. A line that is no row is a ReportInputError naming it; a last line without a line end
// that is no row was cut off while it was written, and is left out with a warning through
// `warn`. A CR before the line end is dropped.
void read_rows(const std::string &file, ArchiveReport &report, const WarningSink &warn);

// Writes `html` to the file `path`, replacing it. Throws ReportOutputError.
void write_report_file(const std::string &path, std::string_view html);

// "2026-12-13 05:30 UTC": when a report was made.
std::string utc_time_stamp();

// --report-from: the report of the rows in `files` (read_rows; warnings on standard error),
// written to the file `path`, or to `out` when `path` is empty.
void report_from_files(const std::vector<std::string> &files, const std::string &path,
                       scan::Output &out);

// What a live scan's report says it was made from: "a scan of COMMAND over ARGUMENTS and the
// files named in LIST".
std::string scan_source(std::string_view command, const std::vector<std::string> &arguments,
                        const std::string &files_from);

// The report of a scan under way: fed each run's JSON row (as --json prints it) in the order
// of the output, written at the end.
class LiveReport {
public:
    explicit LiveReport(std::string path) : path_(std::move(path)) {}
    // `row`: one JSON row with its line end; empty for a run that has none (a warning of the
    // walk), which is left out.
    void add_row(std::string_view row);
    // Writes the report; `source` says what the scan went over.
    void finish(std::string_view source);

private:
    std::string path_;
    ArchiveReport report_;
};

} // namespace aim::report
