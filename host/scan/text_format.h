// How aimhost spells texts in its outputs: the UTF-8 form of host texts and of file names, the
// escaped form of the text output, JSON strings and CSV fields. Pure functions over bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace aim::scan {

// Where a text comes from, which says how its bytes are read.
enum class Encoding {
    windows1252, // a host text: variables, messages, records (drawings are Windows-1252 files)
    name,        // a file name or an argument: UTF-8 when it is valid UTF-8, else Windows-1252
};

// The UTF-8 spelling of `bytes`: a view of `bytes` itself when nothing needs converting (the
// common case of plain ASCII), otherwise of `scratch`, which it overwrites.
std::string_view utf8_of(std::string_view bytes, Encoding encoding, std::string &scratch);

// The UTF-8 spelling of `bytes` as a text of its own.
std::string utf8(std::string_view bytes, Encoding encoding);

// Appends `utf8` so that it stays on one line and reads back unambiguously: a backslash becomes
// \\, LF \n, CR \r, TAB \t, any other control character below 0x80 (below 0x20, and 0x7F)
// \xNN, and the control characters U+0080 to U+009F (which a terminal may act on as it does on
// ESC) \u0080 to \u009F. Without `backslashes` only the control characters are escaped (for
// messages to a person, where Windows paths stay readable).
void append_escaped(std::string &out, std::string_view utf8, bool backslashes = true);

// The escaped spelling of `bytes` (see append_escaped), converted to UTF-8 first.
std::string escaped(std::string_view bytes, Encoding encoding);

// Appends `utf8` as a JSON string, quotes included.
void append_json_string(std::string &out, std::string_view utf8);

// Appends `bytes` as a JSON string, quotes included, converted to UTF-8 as `encoding` says: the
// same as append_json_string(out, utf8_of(bytes, encoding, ...)) in one pass, as the JSON
// output does this for every text.
void append_json_text(std::string &out, std::string_view bytes, Encoding encoding);

// Appends `name` (bytes) as the JSON member "KEY":"NAME" (see append_json_text). A name that
// is not valid UTF-8 (a Windows-1252 name on Linux) reads as decoded from Windows-1252, which
// is not the name the file system knows: the member "KEY_bytes" follows, with its exact bytes
// in base64.
void append_json_name(std::string &out, std::string_view key, std::string_view name);

// Appends `bytes` in base64 (RFC 4648, with padding).
void append_base64(std::string &out, std::string_view bytes);

// Whether a spreadsheet would take `utf8`, as a CSV cell, for a formula: it begins with =, +,
// -, @, TAB or CR, and is no plain number (-5.500000 and +3 are numbers; -2+3 is not).
bool reads_as_formula(std::string_view utf8);

// How a CSV cell is written.
enum class CsvCell {
    guarded, // a text a spreadsheet would run as a formula gets a leading ' (see
             // reads_as_formula), so that it shows as the text it is
    raw,     // as it is, for programs that read the CSV
};

// Appends `utf8` as one CSV field (RFC 4180): quoted when it holds a comma, a double quote, CR
// or LF, with each double quote doubled.
void append_csv_field(std::string &out, std::string_view utf8, CsvCell cell = CsvCell::guarded);

// The known name closest to `name` in edits (case ignored), when it is close enough to be a
// likely typing error; empty otherwise.
std::string nearest_name(std::string_view name, const std::vector<std::string> &known);

} // namespace aim::scan
