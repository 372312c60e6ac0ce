/*
 * Spells host texts and file names for each output. Texts pass through utf8_of, which returns the
 * input itself when nothing needs converting and otherwise a Windows-1252 decoding held in a
 * caller's scratch buffer. The text, JSON and CSV writers then escape or quote that UTF-8, copying
 * runs of untouched bytes with one append between the bytes they rewrite. append_json_text folds
 * the conversion into the JSON pass, and nearest_name uses a case-blind edit distance to suggest a
 * known name.
 */
#include "text_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "windows1252.h"

namespace aim::scan {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// U+0080 to U+009F in UTF-8: 0xC2 followed by 0x80 to 0x9F.
constexpr unsigned char kC1Lead = 0xC2;
bool is_c1_trail(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 && byte <= 0x9F;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits (insert, delete, replace) that turn `a` into `b`, case ignored.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // Only one row of the table is kept: before row[j] is overwritten it holds the cost of
    // a[0..i-1) against b[0..j), and diagonal holds the old row[j-1]. Example: "lsit" against
    // "list" costs 2, since a swap counts as two replacements.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t replace = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, replace});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::string_view utf8_of(std::string_view bytes, Encoding encoding, std::string &scratch)
{
    // The result may view `bytes` itself or `scratch`, so it must not outlive either of them.
    if (host::is_ascii(bytes)) return bytes;
    // Only names may be UTF-8; a host text with high bytes is always read as Windows-1252, even
    // when it happens to be valid UTF-8.
    if (encoding == Encoding::name && host::is_valid_utf8(bytes)) return bytes;
    scratch.clear();
    host::append_windows1252_as_utf8(scratch, bytes);
    return scratch;
}

void append_escaped(std::string &out, std::string_view utf8, bool backslashes)
{
    // start marks the first byte not yet copied; untouched bytes are appended in runs, each time
    // an escape is needed and once at the end.
    std::size_t start = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte == kC1Lead && i + 1 < utf8.size() && is_c1_trail(utf8[i + 1])) {
            // U+0080 to U+009F, two bytes in UTF-8.
            const auto code = static_cast<unsigned char>(utf8[i + 1]);
            out.append(utf8.data() + start, i - start);
            start = i + 2;
            out += "\\u00";
            out += kHexDigits[code >> 4];
            out += kHexDigits[code & 0x0F];
            ++i;
            continue;
        }
        // Printable ASCII and bytes from 0x80 on stay as they are; a backslash is escaped only
        // with `backslashes`. Example: 0x7F becomes \x7F and 0x1B becomes \x1B.
        if (!is_control(byte) && (byte != '\\' || !backslashes)) continue;
        out.append(utf8.data() + start, i - start);
        start = i + 1;
        switch (byte) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\x";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
        }
    }
    out.append(utf8.data() + start, utf8.size() - start);
}

std::string utf8(std::string_view bytes, Encoding encoding)
{
    std::string scratch;
    // Copied into a string of its own before `scratch` goes out of scope, since the view may point
    // into it.
    return std::string(utf8_of(bytes, encoding, scratch));
}

std::string escaped(std::string_view bytes, Encoding encoding)
{
    std::string scratch;
    std::string out;
    // Uses the default, so backslashes are escaped too.
    append_escaped(out, utf8_of(bytes, encoding, scratch));
    return out;
}

namespace {

// What a byte needs in a JSON string.
enum class JsonByte : unsigned char { plain, escaped, high };

// Built at compile time: bytes below 0x20, the quote and the backslash need an escape, 0x80 and
// above are high, and everything else, 0x7F included, is copied.
constexpr std::array<JsonByte, 256> json_bytes()
{
    std::array<JsonByte, 256> kinds{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        kinds[byte] = byte < 0x20 || byte == '"' || byte == '\\' ? JsonByte::escaped
                      : byte >= 0x80                              ? JsonByte::high
                                                                  : JsonByte::plain;
    }
    return kinds;
}
constexpr std::array<JsonByte, 256> kJsonBytes = json_bytes();

void append_json_escape(std::string &out, unsigned char byte)
{
    switch (byte) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
        out += "\\u00";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
}

} // namespace

namespace {

// Appends `bytes` as a JSON string, quotes included: bytes from 0x80 on are converted from
// Windows-1252 when `convert_high`, and passed as they are (UTF-8) otherwise.
void append_json_bytes(std::string &out, std::string_view bytes, bool convert_high)
{
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const JsonByte kind = kJsonBytes[byte];
        // High bytes are copied unless they are to be converted; each converted byte is decoded on
        // its own, as a one-byte Windows-1252 text.
        if (kind == JsonByte::plain || (kind == JsonByte::high && !convert_high)) continue;
        out.append(bytes.data() + start, i - start);
        start = i + 1;
        if (kind == JsonByte::escaped) {
            append_json_escape(out, byte);
        } else {
            host::append_windows1252_as_utf8(out, bytes.substr(i, 1));
        }
    }
    out.append(bytes.data() + start, bytes.size() - start);
    out += '"';
}

} // namespace

void append_json_string(std::string &out, std::string_view utf8)
{
    append_json_bytes(out, utf8, false);
}

void append_json_text(std::string &out, std::string_view bytes, Encoding encoding)
{
    // A name that is valid UTF-8 passes as it is; anything else is Windows-1252.
    const bool utf8_name =
        encoding == Encoding::name && !host::is_ascii(bytes) && host::is_valid_utf8(bytes);
    append_json_bytes(out, bytes, !utf8_name);
}

void append_json_name(std::string &out, std::string_view key, std::string_view name)
{
    append_json_string(out, key);
    out += ':';
    // A name that is ASCII or valid UTF-8 gets one member and no _bytes member.
    if (host::is_ascii(name) || host::is_valid_utf8(name)) {
        append_json_string(out, name);
        return;
    }
    append_json_text(out, name, Encoding::windows1252);
    out += ',';
    append_json_string(out, std::string(key) + "_bytes");
    // The base64 alphabet and padding need no JSON escape, so the bytes go between plain quotes.
    // Example: key "file" gives "file":"…","file_bytes":"…".
    out += ":\"";
    append_base64(out, name);
    out += '"';
}

void append_base64(std::string &out, std::string_view bytes)
{
    constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    // Three bytes make 24 bits, written as four six-bit letters, most significant first.
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += kAlphabet[(group >> 6) & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    // A tail of one byte gives two letters and "==", a tail of two bytes three letters and "=".
    // Example: "M" gives "TQ==" and "Ma" gives "TWE=".
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is a decimal number: a sign, digits with at most one decimal point among or
// around them, and an exponent.
bool is_number(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    // Digits before and after the point are counted together, so "5." and ".5" are numbers while
    // "." and "-" alone are not.
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    // An exponent needs at least one digit: "1e" and "1e+" are not numbers.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    // Anything left over fails: "-2+3" stops at the second sign.
    return i == text.size();
}

} // namespace

bool reads_as_formula(std::string_view utf8)
{
    if (utf8.empty()) return false;
    // An empty text is never a formula. A leading + or - counts only when the whole text is not a
    // number, so "-5.5" stays as it is while "-A1" is guarded.
    switch (utf8.front()) {
    case '=':
    case '@':
    case '\t':
    case '\r':
        return true;
    case '+':
    case '-':
        return !is_number(utf8);
    default:
        return false;
    }
}

void append_csv_field(std::string &out, std::string_view utf8, CsvCell cell)
{
    // The guard depends only on `cell` and the text, so texts that get quoted below are guarded
    // too.
    const bool guard = cell == CsvCell::guarded && reads_as_formula(utf8);
    // A byte at a time: find_first_of would look each byte up in the set with a call of its own.
    const bool quoted = std::any_of(utf8.begin(), utf8.end(), [](char c) {
        return c == ',' || c == '"' || c == '\r' || c == '\n';
    });
    if (!quoted) {
        if (guard) out += '\'';
        out.append(utf8);
        return;
    }
    out += '"';
    // The apostrophe goes inside the quotes, so it stays part of the field.
    if (guard) out += '\'';
    std::size_t start = 0;
    // Each quote is copied with the run before it and then written once more. Example: a"b becomes
    // "a""b".
    for (std::size_t quote = utf8.find('"'); quote != std::string_view::npos;
         quote = utf8.find('"', start)) {
        out.append(utf8.data() + start, quote + 1 - start);
        out += '"';
        start = quote + 1;
    }
    out.append(utf8.data() + start, utf8.size() - start);
    out += '"';
}

std::string nearest_name(std::string_view name, const std::vector<std::string> &known)
{
    std::string best;
    std::size_t best_distance = SIZE_MAX;
    for (const auto &candidate : known) {
        const std::size_t distance = edit_distance(name, candidate);
        // Strict less-than: among candidates at the same distance the first in `known` wins. With
        // no candidates best stays empty and the distance stays SIZE_MAX, so the empty string is
        // returned.
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    // A third of the name may be mistyped, at least two characters; anything further off is
    // more likely a different command altogether.
    const std::size_t tolerated = std::max<std::size_t>(2, name.size() / 3);
    // Example: a name of 9 characters tolerates 3 edits, one of 4 characters 2.
    return best_distance <= tolerated ? best : std::string();
}

} // namespace aim::scan
