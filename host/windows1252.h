// Texts inside the host are single-byte Windows-1252, as the plug-ins send them; whatever the
// host shows to a user is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace aim::host {

// Converts Windows-1252 bytes to UTF-8. Every byte maps to one character, so nothing is lost:
// the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the
// control characters U+0081 and so on, and the conversion can always be reversed.
std::string windows1252_to_utf8(std::string_view text);

// The same, appended to `out`.
void append_windows1252_as_utf8(std::string &out, std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Whether every byte of `text` is ASCII, which both encodings spell the same.
bool is_ascii(std::string_view text);

} // namespace aim::host
