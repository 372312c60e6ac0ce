// How a run is printed on standard output. Each format is a printer of its own, fed the same
// run results in the order of the inputs; none of them holds more than what it is printing
// (the CSV printer, before its header is known, a bounded number of rows).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "run_result.h"
#include "text_format.h"

namespace aim::scan {

class RunPrinter {
public:
    virtual ~RunPrinter() = default;
    virtual void print(const RunResult &run) = 0;
    // After the last run: whatever is still held back.
    virtual void finish() {}
};

// NAME=VALUE lines, then each record: what aimhost has always printed for a run. Names and
// values are escaped (see append_escaped), so each line is exactly one variable or field.
// `headed`: each run starts with a line "run COMMAND ARGUMENT".
class TextPrinter : public RunPrinter {
public:
    TextPrinter(Output &out, bool headed) : out_(out), headed_(headed) {}
    void print(const RunResult &run) override;

private:
    void line(std::string_view prefix, std::string_view name, char separator,
              std::string_view value);
    void text(std::string_view bytes, Encoding encoding);

    Output &out_;
    bool headed_;
    std::string scratch_;
};

// One JSON object per run, one per line.
class JsonPrinter : public RunPrinter {
public:
    explicit JsonPrinter(Output &out) : out_(out) {}
    void print(const RunResult &run) override;

private:
    Output &out_;
};

// Appends the JSON row of `run` with its line end, as JsonPrinter prints it (the report of a
// live scan is fed the same bytes).
void append_json_row(std::string &out, const RunResult &run);

// One CSV row per run under a fixed header: file, status, result, then the values, then the
// run's warnings (joined by "; "). For the header reader the values are its eight variables
// (named without their tmpIMPORT_ prefix);
// for another command the variables, then the record fields (RECORD.FIELD), of the first run
// that succeeds. Rows before that run are held back, at most kMaxHeldRows of them; past that
// the header is taken from the first run.
// How the CSV is spelled. The default is RFC 4180 with LF line ends; excel() is what Excel
// opens as it is in a locale whose decimal mark is a comma (German and most of Europe): a UTF-8
// byte-order mark first, ';' between fields (a field holding one is quoted too), CR LF.
struct CsvDialect {
    char separator = ',';
    const char *line_end = "\n";
    bool byte_order_mark = false;

    static CsvDialect excel() { return CsvDialect{';', "\r\n", true}; }
};

class CsvPrinter : public RunPrinter {
public:
    static constexpr std::size_t kMaxHeldRows = 1000;

    CsvPrinter(Output &out, const std::string &command, CsvDialect dialect = {});
    void print(const RunResult &run) override;
    void finish() override;

private:
    void header_from(const RunResult &run);
    void row(const RunResult &run);
    void field(std::string_view bytes, Encoding encoding);
    void text_field(std::string_view utf8);
    void header_start(std::string &text) const;
    void header_end(std::string &text) const;

    struct Column {
        std::string title;
        std::string record; // empty for a variable
        std::string name;   // the variable's or the field's
    };

    Output &out_;
    CsvDialect dialect_;
    std::string field_;
    bool header_written_ = false;
    std::vector<Column> columns_;
    std::vector<RunResult> held_;
    std::vector<const std::string *> values_;
    std::string scratch_;
};

} // namespace aim::scan
