// How a run is printed on standard output. Each format turns one run into its bytes, on the
// worker that ran it, so that only bytes go from thread to thread; a format keeps no state
// from one run to the next, so several workers render with it at once. A new format is a new
// class here; more than one format can render the same run (the rows for standard output and
// a second sink that wants, say, the JSON row of every run).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "known_plugins.h"
#include "run_result.h"
#include "text_format.h"

namespace aim::scan {

class RowFormat {
public:
    virtual ~RowFormat() = default;
    // What comes before the first row (the CSV header line); empty for nothing.
    virtual std::string header() const { return {}; }
    // Appends the bytes of `run` to `out`; nothing for a run the format does not show.
    virtual void render(const RunResult &run, std::string &out) const = 0;
};

// NAME=VALUE lines, then each record: what aimhost has always printed for a run. Names and
// values are escaped (see append_escaped), so each line is exactly one variable or field.
// `headed`: each run starts with a line "run COMMAND ARGUMENT".
class TextFormat : public RowFormat {
public:
    explicit TextFormat(bool headed) : headed_(headed) {}
    void render(const RunResult &run, std::string &out) const override;

private:
    bool headed_;
};

// One JSON object per run, one per line.
class JsonFormat : public RowFormat {
public:
    void render(const RunResult &run, std::string &out) const override;
};

// One CSV row per run under a header known before the first run: file, status, result, the
// columns, then error and warnings. The columns are what the command is documented to set, and
// for a --record scan the fields its definition file names; so no row depends on another. A
// command the host knows nothing of has no such columns: its values then go, as NAME=VALUE
// lines (RECORD.FIELD=VALUE for a field), into one column `values`.
// How the CSV is spelled. The default is RFC 4180 with LF line ends; excel() is what Excel
// opens as it is in a locale whose decimal mark is a comma (German and most of Europe): a UTF-8
// byte-order mark first, ';' between fields (a field holding one is quoted too), CR LF.
struct CsvDialect {
    char separator = ',';
    const char *line_end = "\n";
    bool byte_order_mark = false;

    static CsvDialect excel() { return CsvDialect{';', "\r\n", true}; }
};

class CsvFormat : public RowFormat {
public:
    // `columns`: nothing for a command the host knows nothing of.
    // `cell`: whether a text a spreadsheet would run as a formula is guarded (see CsvCell).
    explicit CsvFormat(std::optional<std::vector<known::Column>> columns,
                       CsvCell cell = CsvCell::guarded, CsvDialect dialect = {});
    std::string header() const override;
    void render(const RunResult &run, std::string &out) const override;
    // A warning for each value `run` set that has no column, appended to its warnings.
    void warn_of_values_without_column(RunResult &run) const;

private:
    void field(std::string &out, std::string_view utf8) const;
    void text(std::string &out, std::string_view bytes, Encoding encoding) const;

    std::vector<known::Column> columns_;
    bool values_column_;
    CsvCell cell_;
    CsvDialect dialect_;
};

} // namespace aim::scan
