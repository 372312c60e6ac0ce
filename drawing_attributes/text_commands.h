// The two small text commands of the drawing plug-in, as pure functions over their argument.
// Texts are single-byte Windows-1252 and of any length; nothing is truncated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvor {

// A drawing number split from its index, e.g. "4711/08/15 B" -> {"4711-08-15", "B"}.
struct DrawingNumber {
    std::string number; // the text before the last space, every '/' turned into '-'
    std::string index;  // the text after the last space, unchanged (may be empty)
};

// Splits at the last space (0x20). nullopt when the text holds no space.
std::optional<DrawingNumber> split_drawing_number(std::string_view text);

// The assignments "tmp_ZNUMMER=..." and "tmp_ZINDEX=...", in that order; none when the text
// holds no space.
std::vector<std::string> drawing_number_assignments(std::string_view text);

// Makes `text` usable as a file name: every character that a file system takes as a separator
// or wildcard, or that a shell or the host's variable syntax treats specially, becomes '_':
//   ? . \ & $ % / space  : * " < > |  and the control bytes 0x01 to 0x1F.
// Every other byte, 0x80 to 0xFF included, passes through untouched. A result that is a
// Windows device name, in any case (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, and COM or
// LPT with a superscript 1, 2 or 3), gets a leading '_': "Com1" gives "_Com1", "COM10" stays.
std::string file_name_safe(std::string_view text);

// The assignment "tmp_result=..." of file_name_safe(text).
std::string file_name_assignment(std::string_view text);

} // namespace kalvor
