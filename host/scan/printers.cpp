#include "printers.h"

#include <algorithm>
#include <string_view>

#include "text_format.h"

namespace aim::scan {

namespace {

constexpr std::string_view kHeaderReader = "read_kalvor_attribs";
constexpr std::string_view kHeaderPrefix = "tmpIMPORT_";
constexpr const char *kHeaderReaderColumns[] = {"VERSION", "FORMAT", "DIM",   "BEZ",
                                                "CREATED", "MODID",  "ZEROX", "ZEROY"};

// The last value a run gave the variable `name`, or null.
const std::string *last_value(const host::RunLog &log, std::string_view name)
{
    for (auto it = log.variables.rbegin(); it != log.variables.rend(); ++it) {
        if (it->name == name) return &it->value;
    }
    return nullptr;
}

// Whether the variable at `index` was set before by the same run.
bool set_before(const host::RunLog &log, std::size_t index)
{
    const auto &name = log.variables[index].name;
    return std::any_of(log.variables.begin(), log.variables.begin() + index,
                       [&](const host::VariableAssignment &earlier) { return earlier.name == name; });
}

} // namespace

void TextPrinter::line(std::string_view prefix, std::string_view name, char separator,
                       std::string_view value)
{
    std::string &out = out_.buffer();
    out += prefix;
    text(name, Encoding::windows1252);
    out += separator;
    text(value, Encoding::windows1252);
    out += '\n';
}

// Appends `bytes` as UTF-8 with control characters and backslashes escaped.
void TextPrinter::text(std::string_view bytes, Encoding encoding)
{
    append_escaped(out_.buffer(), utf8_of(bytes, encoding, scratch_));
}

void TextPrinter::print(const RunResult &run)
{
    if (!run.was_run) return;
    std::string &out = out_.buffer();
    const host::RunLog &log = run.log;
    if (headed_) {
        out += "run ";
        text(log.command, Encoding::windows1252);
        out += ' ';
        text(log.argument, Encoding::name);
        out += '\n';
    }
    for (const auto &variable : log.variables) line("", variable.name, '=', variable.value);
    for (const auto &record : log.records) {
        out += "record ";
        text(record.name, Encoding::windows1252);
        out += '\n';
        for (const auto &field : record.fields) line("  ", field.name, '=', field.value);
        for (const auto &ignored : record.ignored) {
            out += "  (ignored) ";
            text(ignored, Encoding::windows1252);
            out += '\n';
        }
    }
    out_.write_if_full();
}

namespace {

void json_strings(std::string &out, const std::vector<std::string> &texts)
{
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) out += ',';
        append_json_text(out, texts[i], Encoding::windows1252);
    }
    out += ']';
}

} // namespace

void JsonPrinter::print(const RunResult &run)
{
    if (run.only_a_warning) return;
    append_json_row(out_.buffer(), run);
    out_.write_if_full();
}

void append_json_row(std::string &out, const RunResult &run)
{
    const host::RunLog &log = run.log;
    out += "{\"file\":";
    append_json_text(out, run.file, Encoding::name);
    out += ",\"command\":";
    append_json_text(out, log.command, Encoding::windows1252);
    out += ",\"argument\":";
    if (run.was_run) {
        append_json_text(out, log.argument, Encoding::name);
    } else {
        out += "null";
    }
    out += ",\"status\":\"";
    out += status_word(run.status);
    out += "\",\"error\":";
    if (run.error.empty()) {
        out += "null";
    } else {
        append_json_string(out, run.error);
    }
    out += ",\"result\":";
    if (run.was_run) {
        out += std::to_string(log.result);
    } else {
        out += "null";
    }
    out += ",\"variables\":{";
    bool first = true;
    for (std::size_t i = 0; i < log.variables.size(); ++i) {
        const host::VariableAssignment &variable = log.variables[i];
        if (log.variable_set_twice && set_before(log, i)) continue;
        if (!first) out += ',';
        first = false;
        append_json_text(out, variable.name, Encoding::windows1252);
        out += ':';
        append_json_text(out,
                         log.variable_set_twice ? *last_value(log, variable.name) : variable.value,
                         Encoding::windows1252);
    }
    out += "},\"messages\":";
    json_strings(out, log.messages);
    out += ",\"records\":[";
    for (std::size_t r = 0; r < log.records.size(); ++r) {
        const host::Record &record = log.records[r];
        if (r != 0) out += ',';
        out += "{\"name\":";
        append_json_text(out, record.name, Encoding::windows1252);
        out += ",\"fields\":[";
        for (std::size_t f = 0; f < record.fields.size(); ++f) {
            if (f != 0) out += ',';
            out += "{\"name\":";
            append_json_text(out, record.fields[f].name, Encoding::windows1252);
            out += ",\"value\":";
            append_json_text(out, record.fields[f].value, Encoding::windows1252);
            out += '}';
        }
        out += "],\"ignored\":";
        json_strings(out, record.ignored);
        out += '}';
    }
    out += "],\"errors\":";
    json_strings(out, log.errors);
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < run.warnings.size(); ++i) {
        if (i != 0) out += ',';
        append_json_string(out, run.warnings[i]);
    }
    out += "]}\n";
}

CsvPrinter::CsvPrinter(Output &out, const std::string &command, CsvDialect dialect)
    : out_(out), dialect_(dialect)
{
    if (dialect_.byte_order_mark) out_.buffer() += "\xEF\xBB\xBF";
    if (command != kHeaderReader) return;
    for (const char *column : kHeaderReaderColumns) {
        columns_.push_back(Column{column, "", std::string(kHeaderPrefix) + column});
    }
    header_written_ = true;
    std::string &text = out_.buffer();
    header_start(text);
    for (const auto &column : columns_) (text += dialect_.separator) += column.title;
    header_end(text);
}

void CsvPrinter::header_start(std::string &text) const
{
    text += "file";
    text += dialect_.separator;
    text += "status";
    text += dialect_.separator;
    text += "result";
}

void CsvPrinter::header_end(std::string &text) const
{
    text += dialect_.separator;
    text += "warnings";
    text += dialect_.line_end;
}

void CsvPrinter::header_from(const RunResult &run)
{
    const host::RunLog &log = run.log;
    for (std::size_t i = 0; i < log.variables.size(); ++i) {
        if (set_before(log, i)) continue;
        columns_.push_back(Column{log.variables[i].name, "", log.variables[i].name});
    }
    for (const auto &record : log.records) {
        for (const auto &field : record.fields) {
            columns_.push_back(Column{record.name + "." + field.name, record.name, field.name});
        }
    }
    std::string &text = out_.buffer();
    header_start(text);
    for (const auto &column : columns_) {
        text += dialect_.separator;
        field(column.title, Encoding::windows1252);
    }
    header_end(text);
    header_written_ = true;
}

void CsvPrinter::field(std::string_view bytes, Encoding encoding)
{
    text_field(utf8_of(bytes, encoding, scratch_));
}

void CsvPrinter::text_field(std::string_view utf8)
{
    if (dialect_.separator == ',') {
        append_csv_field(out_.buffer(), utf8);
        return;
    }
    // Another separator: a field that holds it is quoted as well.
    field_.clear();
    append_csv_field(field_, utf8);
    std::string &text = out_.buffer();
    if (field_.front() != '"' && field_.find(dialect_.separator) != std::string::npos) {
        (text += '"') += field_;
        text += '"';
    } else {
        text += field_;
    }
}

void CsvPrinter::row(const RunResult &run)
{
    std::string &text = out_.buffer();
    field(run.file, Encoding::name);
    text += dialect_.separator;
    text += status_word(run.status);
    text += dialect_.separator;
    if (run.was_run) text += std::to_string(run.log.result);
    const bool ok = run.status == Status::ok;
    for (const auto &column : columns_) {
        text += dialect_.separator;
        if (!ok) continue;
        const std::string *value = nullptr;
        if (column.record.empty()) {
            value = last_value(run.log, column.name);
        } else {
            for (const auto &record : run.log.records) {
                if (record.name == column.record) value = record.field(column.name);
            }
        }
        if (value != nullptr) field(*value, Encoding::windows1252);
    }
    // The run's warnings, one after the other.
    text += dialect_.separator;
    std::string warnings;
    for (const auto &warning : run.warnings) {
        if (!warnings.empty()) warnings += "; ";
        warnings += warning;
    }
    if (!warnings.empty()) text_field(warnings);
    text += dialect_.line_end;
    out_.write_if_full();
}

void CsvPrinter::print(const RunResult &run)
{
    if (run.only_a_warning) return;
    if (!header_written_) {
        if (run.status != Status::ok && held_.size() < kMaxHeldRows) {
            held_.push_back(run);
            return;
        }
        header_from(run.status == Status::ok || held_.empty() ? run : held_.front());
        for (const auto &held : held_) row(held);
        held_.clear();
    }
    row(run);
}

void CsvPrinter::finish()
{
    if (header_written_) return;
    if (held_.empty()) {
        // No run at all: the header alone, so that the output is still a CSV file.
        std::string &text = out_.buffer();
        header_start(text);
        header_end(text);
        header_written_ = true;
        return;
    }
    header_from(held_.front());
    for (const auto &held : held_) row(held);
    held_.clear();
}

} // namespace aim::scan
