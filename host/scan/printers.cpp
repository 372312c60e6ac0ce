#include "printers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace aim::scan {

namespace {

// Scratch room for texts that need converting to UTF-8, one for each thread that renders.
std::string &scratch()
{
    thread_local std::string room;
    return room;
}

// Appends `bytes` as UTF-8 with control characters and backslashes escaped.
void append_text(std::string &out, std::string_view bytes, Encoding encoding)
{
    append_escaped(out, utf8_of(bytes, encoding, scratch()));
}

void append_line(std::string &out, std::string_view prefix, std::string_view name, char separator,
                 std::string_view value)
{
    out += prefix;
    append_text(out, name, Encoding::windows1252);
    out += separator;
    append_text(out, value, Encoding::windows1252);
    out += '\n';
}

// Whether every byte of `bytes` is printable ASCII other than a quote or a backslash: the same
// in every encoding, and nothing to escape. Eight bytes at a time.
bool plain_json(std::string_view bytes)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const auto has_zero = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
    // Below 0x20, or 0x7F and above (0x7F + 1 carries into the high bit), a quote, a backslash.
    const auto bad = [&](std::uint64_t word) {
        return ((word - kOnes * 0x20) & ~word & kHighs) | ((word + kOnes) & kHighs) |
               (word & kHighs) | has_zero(word ^ (kOnes * '"')) |
               has_zero(word ^ (kOnes * '\\'));
    };
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (bad(word) != 0) return false;
    }
    // The last few bytes, the rest of the word filled with a plain letter.
    if (i == bytes.size()) return true;
    std::uint64_t word = kOnes * 'a';
    std::memcpy(&word, bytes.data() + i, bytes.size() - i);
    return bad(word) == 0;
}

// Appends `bytes` as a JSON string: a plain text (see plain_json), as most are, whole; any
// other through append_json_text, which converts and escapes.
void append_json(std::string &out, std::string_view bytes, Encoding encoding)
{
    if (!plain_json(bytes)) {
        append_json_text(out, bytes, encoding);
        return;
    }
    out += '"';
    out.append(bytes.data(), bytes.size());
    out += '"';
}

// A JSON array of texts from the plug-ins or the host, which are Windows-1252.
void append_json_texts(std::string &out, const std::vector<std::string> &texts)
{
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) out += ',';
        append_json(out, texts[i], Encoding::windows1252);
    }
    out += ']';
}

// Texts one a line, as one field.
std::string joined_lines(const std::vector<std::string> &texts)
{
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) joined += '\n';
        joined += texts[i];
    }
    return joined;
}

} // namespace

void TextFormat::render(const RunResult &run, std::string &out) const
{
    if (!run.was_run) return;
    const host::RunLog &log = run.log;
    if (headed_) {
        out += "run ";
        append_text(out, log.command, Encoding::windows1252);
        out += ' ';
        append_text(out, log.argument, Encoding::name);
        out += '\n';
    }
    for (const auto &variable : log.variables) append_line(out, "", variable.name, '=', variable.value);
    for (const auto &record : log.records) {
        out += "record ";
        append_text(out, record.name, Encoding::windows1252);
        out += '\n';
        for (const auto &field : record.fields) append_line(out, "  ", field.name, '=', field.value);
        for (const auto &ignored : record.ignored) {
            out += "  (ignored) ";
            append_text(out, ignored, Encoding::windows1252);
            out += '\n';
        }
    }
}

void JsonFormat::render(const RunResult &run, std::string &out) const
{
    if (run.only_a_warning) return;
    const host::RunLog &log = run.log;
    out += '{';
    append_json_name(out, "file", run.file);
    out += ",\"command\":";
    append_json(out, log.command, Encoding::windows1252);
    out += ',';
    if (run.was_run) {
        append_json_name(out, "argument", log.argument);
    } else {
        out += "\"argument\":null";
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
    for (std::size_t i = 0; i < log.variables.size(); ++i) {
        if (i != 0) out += ',';
        append_json(out, log.variables[i].name, Encoding::windows1252);
        out += ':';
        append_json(out, log.variables[i].value, Encoding::windows1252);
    }
    out += "},\"messages\":";
    append_json_texts(out, log.messages);
    out += ",\"records\":[";
    for (std::size_t r = 0; r < log.records.size(); ++r) {
        const host::Record &record = log.records[r];
        if (r != 0) out += ',';
        out += "{\"name\":";
        append_json(out, record.name, Encoding::windows1252);
        out += ",\"fields\":[";
        for (std::size_t f = 0; f < record.fields.size(); ++f) {
            if (f != 0) out += ',';
            out += "{\"name\":";
            append_json(out, record.fields[f].name, Encoding::windows1252);
            out += ",\"value\":";
            append_json(out, record.fields[f].value, Encoding::windows1252);
            out += '}';
        }
        out += "],\"ignored\":";
        append_json_texts(out, record.ignored);
        out += '}';
    }
    out += "],\"errors\":";
    append_json_texts(out, log.errors);
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < run.warnings.size(); ++i) {
        if (i != 0) out += ',';
        append_json_string(out, run.warnings[i]);
    }
    out += "]}\n";
}

CsvFormat::CsvFormat(std::optional<std::vector<known::Column>> columns, CsvCell cell,
                     CsvDialect dialect)
    : columns_(columns.value_or(std::vector<known::Column>{})), values_column_(!columns),
      cell_(cell), dialect_(dialect)
{
}

// One field in UTF-8, quoted where the dialect needs it.
void CsvFormat::field(std::string &out, std::string_view utf8) const
{
    // With another separator than ',' a field that holds it is quoted as well.
    if (dialect_.separator != ',' && utf8.find(dialect_.separator) != std::string_view::npos &&
        utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
        // Guarded as any field, then quoted for the separator.
        out += '"';
        append_csv_field(out, utf8, cell_);
        out += '"';
        return;
    }
    append_csv_field(out, utf8, cell_);
}

void CsvFormat::text(std::string &out, std::string_view bytes, Encoding encoding) const
{
    field(out, utf8_of(bytes, encoding, scratch()));
}

std::string CsvFormat::header() const
{
    const char separator = dialect_.separator;
    std::string text;
    if (dialect_.byte_order_mark) text += "\xEF\xBB\xBF";
    text += "file";
    (text += separator) += "status";
    (text += separator) += "result";
    for (const auto &column : columns_) {
        text += separator;
        this->text(text, column.title, Encoding::windows1252);
    }
    if (values_column_) (text += separator) += "values";
    (text += separator) += "error";
    (text += separator) += "warnings";
    text += dialect_.line_end;
    return text;
}

void CsvFormat::render(const RunResult &run, std::string &out) const
{
    if (run.only_a_warning) return;
    const char separator = dialect_.separator;
    const host::RunLog &log = run.log;
    text(out, run.file, Encoding::name);
    out += separator;
    out += status_word(run.status);
    out += separator;
    if (run.was_run) out += std::to_string(log.result);
    for (const auto &column : columns_) {
        out += separator;
        const std::string *value = nullptr;
        if (column.record.empty()) {
            value = log.variable(column.name);
        } else {
            for (const auto &record : log.records) {
                if (record.name == column.record) value = record.field(column.name);
            }
        }
        if (value != nullptr) text(out, *value, Encoding::windows1252);
    }
    if (values_column_) {
        std::string values;
        for (const auto &variable : log.variables) {
            values += variable.name + '=' + variable.value + '\n';
        }
        for (const auto &record : log.records) {
            for (const auto &field : record.fields) {
                values += record.name + '.' + field.name + '=' + field.value + '\n';
            }
        }
        if (!values.empty()) values.pop_back();
        out += separator;
        text(out, values, Encoding::windows1252);
    }
    out += separator;
    field(out, run.error);
    out += separator;
    field(out, joined_lines(run.warnings));
    out += dialect_.line_end;
}

void CsvFormat::warn_of_values_without_column(RunResult &run) const
{
    if (values_column_) return;
    const auto has_column = [&](std::string_view record, std::string_view name) {
        return std::any_of(columns_.begin(), columns_.end(), [&](const known::Column &column) {
            return column.record == record && column.name == name;
        });
    };
    for (const auto &variable : run.log.variables) {
        if (has_column("", variable.name)) continue;
        run.warnings.push_back("the variable " + utf8(variable.name, Encoding::windows1252) +
                               " has no column in the CSV output; its value is left out");
    }
    for (const auto &record : run.log.records) {
        for (const auto &field : record.fields) {
            if (has_column(record.name, field.name)) continue;
            run.warnings.push_back("the field " + utf8(field.name, Encoding::windows1252) +
                                   " of record " + utf8(record.name, Encoding::windows1252) +
                                   " has no column in the CSV output; its value is left out");
        }
    }
}

} // namespace aim::scan
