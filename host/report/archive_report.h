// A report on a scan that a person opens in a browser: what is in the archive, what failed and
// why, where the failures cluster and which drawings read but hold nonsense.
//
// ArchiveReport is fed the scan's JSON Lines rows one at a time, from a live scan or from a file
// written earlier, and keeps aggregates only: counts, the most frequent texts (TopCounts), years,
// a few examples and the first failures. Its memory does not grow with the number of rows, and
// neither does the HTML file it writes (every text shown is cut to a bounded length).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "row_reader.h"
#include "top_counts.h"

namespace aim::report {

// A line that is not a row of aimhost's JSON output; what() says why.
class RowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run statuses in the order the summary names them.
inline constexpr std::array<std::string_view, 8> kStatusWords = {
    "ok",           "missing",        "unreadable", "not-a-file", "unusable-name",
    "not-a-drawing", "command-failed", "host-error"};

// The kinds of warning a run can carry, by what the host writes.
enum class WarningKind {
    unresolved_reference, // $(NAME) that names no variable
    implausible_header,   // a header that reads but cannot be right
    set_twice,            // a variable or record field set twice in a run
    not_an_assignment,    // a record line that is not FIELD=VALUE
    other,
};
inline constexpr std::size_t kWarningKindCount = 5;
WarningKind warning_kind(std::string_view warning);
std::string_view warning_kind_title(WarningKind kind);

class ArchiveReport {
public:
    // How much is kept of what cannot be summed up.
    static constexpr std::size_t kFailuresListed = 1000;
    static constexpr std::size_t kExamplesPerWarningKind = 5;
    static constexpr std::size_t kTextLimit = 300;      // bytes of one text kept and shown
    static constexpr std::size_t kFoldersCounted = 4096; // TopCounts of the failing folders
    static constexpr std::size_t kReasonsCounted = 1024;
    static constexpr std::size_t kValuesCounted = 256;   // of FORMAT, DIM, VERSION each
    static constexpr std::size_t kFieldsCounted = 512;   // record fields told apart
    static constexpr std::size_t kCommandsNamed = 16;

    ArchiveReport();

    // Adds one line of aimhost's JSON Lines output (without its line end). Throws RowError
    // when it is not one; the report is then as before.
    void add_row(std::string_view line);

    // The whole report, one self-contained HTML document. `source` says what it was made from
    // (shown as it is, escaped); `made_at` is a time stamp to show, or empty.
    std::string html(std::string_view source, std::string_view made_at) const;

    std::size_t rows() const { return rows_; }
    std::size_t count_of(std::string_view status) const;
    std::size_t failures() const { return rows_ - by_status_[0]; }
    std::size_t warnings() const { return warnings_; }

    // What the report shows; public for the writer and for tests.
    struct Failure {
        std::string file;
        std::string status;
        std::string reason;
    };
    struct Example {
        std::string file;
        std::string text;
    };
    struct WarningTally {
        std::size_t count = 0;
        std::size_t runs = 0;
        std::vector<Example> examples;
    };
    struct FieldTally {
        std::size_t present = 0; // runs that filled the record and had the field
        std::size_t empty = 0;   // of those, with an empty value
    };
    // Counts by year 0..9999 of a date value yyyymmdd, and the values that were no date.
    struct YearTally {
        std::vector<std::size_t> by_year = std::vector<std::size_t>(10000, 0);
        std::size_t dated = 0;
        std::size_t empty = 0;
        std::size_t other = 0; // neither empty nor eight digits
    };

    std::array<std::size_t, kStatusWords.size()> by_status_{};
    std::size_t rows_ = 0;
    std::size_t warnings_ = 0;
    std::size_t runs_with_warnings_ = 0;
    std::vector<std::string> commands_;
    bool more_commands_ = false;
    TopCounts reasons_;
    TopCounts failing_folders_;
    std::vector<Failure> failures_;
    std::size_t failures_not_listed_ = 0;
    std::size_t headers_ = 0; // ok runs that read a header
    TopCounts formats_, dimensions_, versions_;
    YearTally created_, modified_;
    std::array<WarningTally, kWarningKindCount> warning_kinds_;
    std::size_t record_runs_ = 0; // ok runs that filled a record
    std::map<std::string, FieldTally> fields_;
    std::size_t fields_not_told_apart_ = 0; // fields seen after kFieldsCounted were

private:
    RowReader reader_;
};

// The first `limit` bytes of `text` at most, cut at a character boundary of UTF-8, with "…"
// appended when something was cut.
std::string cut_text(std::string_view text, std::size_t limit);

// `text` for HTML, in an element or an attribute: & < > " ' as references, control
// characters (and the C1 ones) visible as \xNN, as aimhost's text output shows them.
void append_html(std::string &out, std::string_view text);

} // namespace aim::report
