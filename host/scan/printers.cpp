#include "printers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "windows1252.h"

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

// Whether every byte of `word` is printable ASCII other than a quote or a backslash: the same
// in every encoding, and nothing to escape.
bool plain_word(std::uint64_t word)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const auto has_zero = [](std::uint64_t bytes) { return (bytes - kOnes) & ~bytes & kHighs; };
    // Below 0x20, or 0x7F and above (0x7F + 1 carries into the high bit), a quote, a backslash.
    return (((word - kOnes * 0x20) & ~word & kHighs) | ((word + kOnes) & kHighs) |
            (word & kHighs) | has_zero(word ^ (kOnes * '"')) |
            has_zero(word ^ (kOnes * '\\'))) == 0;
}

// Whether every byte of `bytes` is so (see plain_word). Eight bytes at a time.
bool plain_json(std::string_view bytes)
{
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (!plain_word(word)) return false;
    }
    // The last few bytes, the rest of the word filled with a plain letter.
    if (i == bytes.size()) return true;
    std::uint64_t word = 0x0101010101010101ull * 'a';
    std::memcpy(&word, bytes.data() + i, bytes.size() - i);
    return plain_word(word);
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

// The JSON row of a run is written in two passes over the same description of it (emit_row,
// so that they cannot disagree): the first adds up the most room the row can take, the second
// writes it into that room, and the row is then appended in one piece. A text is gone over
// eight bytes at a time; only a word that holds a byte to escape or convert is taken byte by
// byte.

// What a byte becomes inside a JSON string: the bytes of its escape, or of its character in
// UTF-8 when it comes from a Windows-1252 text. Made by the writers the other path uses.
struct JsonPiece {
    unsigned char size = 0;
    char bytes[8] = {};
};
constexpr std::size_t kLongestPiece = 6; // "\u00XX"

struct JsonPieces {
    std::array<JsonPiece, 256> windows1252; // every byte of a text from a plug-in or the host
    std::array<JsonPiece, 256> utf8;        // every byte of a text in UTF-8: high bytes as they are
};

const JsonPieces &json_pieces()
{
    static const JsonPieces pieces = [] {
        JsonPieces made;
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::string one(1, static_cast<char>(byte));
            std::string text;
            append_json_text(text, one, Encoding::windows1252);
            std::string utf8;
            append_json_string(utf8, one);
            // Without their quotes.
            const auto keep = [](JsonPiece &piece, const std::string &quoted) {
                // The room of a row is reckoned with the longest piece.
                if (quoted.size() - 2 > kLongestPiece) {
                    throw std::logic_error("a JSON escape longer than the room reckoned for it");
                }
                piece.size = static_cast<unsigned char>(quoted.size() - 2);
                std::memcpy(piece.bytes, quoted.data() + 1, piece.size);
            };
            keep(made.windows1252[byte], text);
            keep(made.utf8[byte], utf8);
        }
        return made;
    }();
    return pieces;
}

// The most room any row needs: each text byte six at most, and its quotes.
struct RowRoom {
    std::size_t size = 0;
    void literal(std::string_view text) { size += text.size(); }
    void text(std::string_view bytes) { size += bytes.size() * kLongestPiece + 2; }
    void utf8(std::string_view bytes) { text(bytes); }
};

// Writes the row into room made by RowRoom, plus eight bytes: a word is copied whole before it
// is looked at.
struct RowWriter {
    char *at;
    const JsonPieces &pieces;

    void literal(std::string_view text)
    {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    void text(std::string_view bytes) { quoted(bytes, pieces.windows1252); }
    void utf8(std::string_view bytes) { quoted(bytes, pieces.utf8); }

    void quoted(std::string_view bytes, const std::array<JsonPiece, 256> &table)
    {
        *at++ = '"';
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            std::memcpy(at, &word, 8);
            if (!plain_word(word)) {
                for (std::size_t k = i; k < i + 8; ++k) piece(bytes[k], table);
                continue;
            }
            at += 8;
        }
        for (; i < bytes.size(); ++i) piece(bytes[i], table);
        *at++ = '"';
    }
    void piece(char byte, const std::array<JsonPiece, 256> &table)
    {
        const JsonPiece &one = table[static_cast<unsigned char>(byte)];
        std::memcpy(at, one.bytes, 8);
        at += one.size;
    }
};

// Whether a name prints in JSON as it is (escaped where needed) rather than with a second
// field of its bytes in Base64: see append_json_name.
bool name_prints_as_it_is(std::string_view name)
{
    return plain_json(name) || host::is_valid_utf8(name);
}

template <typename Sink>
void emit_texts(Sink &sink, const std::vector<std::string> &texts)
{
    sink.literal("[");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) sink.literal(",");
        sink.text(texts[i]);
    }
    sink.literal("]");
}

// The row of a run that was run, as JsonFormat::render writes it.
template <typename Sink>
void emit_row(Sink &sink, const RunResult &run, std::string_view result)
{
    const host::RunLog &log = run.log;
    sink.literal("{\"file\":");
    sink.utf8(run.file);
    sink.literal(",\"command\":");
    sink.text(log.command);
    sink.literal(",\"argument\":");
    sink.utf8(log.argument);
    sink.literal(",\"status\":\"");
    sink.literal(status_word(run.status));
    sink.literal("\",\"error\":");
    if (run.error.empty()) {
        sink.literal("null");
    } else {
        sink.utf8(run.error);
    }
    sink.literal(",\"result\":");
    sink.literal(result);
    sink.literal(",\"variables\":{");
    for (std::size_t i = 0; i < log.variables.size(); ++i) {
        if (i != 0) sink.literal(",");
        sink.text(log.variables[i].name);
        sink.literal(":");
        sink.text(log.variables[i].value);
    }
    sink.literal("},\"messages\":");
    emit_texts(sink, log.messages);
    sink.literal(",\"records\":[");
    for (std::size_t r = 0; r < log.records.size(); ++r) {
        const host::Record &record = log.records[r];
        if (r != 0) sink.literal(",");
        sink.literal("{\"name\":");
        sink.text(record.name);
        sink.literal(",\"fields\":[");
        for (std::size_t f = 0; f < record.fields.size(); ++f) {
            if (f != 0) sink.literal(",");
            sink.literal("{\"name\":");
            sink.text(record.fields[f].name);
            sink.literal(",\"value\":");
            sink.text(record.fields[f].value);
            sink.literal("}");
        }
        sink.literal("],\"ignored\":");
        emit_texts(sink, record.ignored);
        sink.literal("}");
    }
    sink.literal("],\"errors\":");
    emit_texts(sink, log.errors);
    sink.literal(",\"warnings\":[");
    for (std::size_t i = 0; i < run.warnings.size(); ++i) {
        if (i != 0) sink.literal(",");
        sink.utf8(run.warnings[i]);
    }
    sink.literal("]");
    sink.literal("}\n");
}

// Appends the row of `run` when it was run and its file and argument print as they are, as
// for every run of a scan whose names are UTF-8; false, with `out` as it was, otherwise.
bool append_json_row(const RunResult &run, std::string &out)
{
    if (!run.was_run || !name_prints_as_it_is(run.file) ||
        !name_prints_as_it_is(run.log.argument)) {
        return false;
    }
    char digits[16];
    const auto converted = std::to_chars(std::begin(digits), std::end(digits), run.log.result);
    const std::string_view result(digits, static_cast<std::size_t>(converted.ptr - digits));
    RowRoom room;
    emit_row(room, run, result);
    const std::size_t needed = room.size + 8;
    // A row of the usual size is written into room of the thread's own, so that no row pays
    // for clearing room it may not use, then appended whole; a large one (a record of many
    // fields) straight into `out`, so that the thread keeps no room of that size.
    constexpr std::size_t kKeptRoom = 64 * 1024;
    if (needed > kKeptRoom) {
        const std::size_t start = out.size();
        out.resize(start + needed);
        RowWriter writer{out.data() + start, json_pieces()};
        emit_row(writer, run, result);
        out.resize(static_cast<std::size_t>(writer.at - out.data()));
        return true;
    }
    thread_local std::vector<char> written(kKeptRoom);
    RowWriter writer{written.data(), json_pieces()};
    emit_row(writer, run, result);
    out.append(written.data(), static_cast<std::size_t>(writer.at - written.data()));
    return true;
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
    if (append_json_row(run, out)) return; // every row of a scan of UTF-8 names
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
    if (run.was_run) {
        char digits[16];
        const auto converted = std::to_chars(std::begin(digits), std::end(digits), log.result);
        out.append(digits, converted.ptr);
    }
    // A run most often sets its variables in the order of the columns: each is looked for
    // where the last one found was followed first.
    std::size_t next_variable = 0;
    for (const auto &column : columns_) {
        out += separator;
        const std::string *value = nullptr;
        if (column.record.empty()) {
            if (next_variable < log.variables.size() &&
                log.variables[next_variable].name == column.name) {
                value = &log.variables[next_variable++].value;
            } else {
                value = log.variable(column.name);
            }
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
    // Most often the variables are set in the order of the columns: each is looked for where
    // the last one found was followed first.
    std::size_t next_column = 0;
    for (const auto &variable : run.log.variables) {
        if (next_column < columns_.size() && columns_[next_column].record.empty() &&
            columns_[next_column].name == variable.name) {
            ++next_column;
            continue;
        }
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
