// The argument of KLV_ReadFileAttributes: a record name and a drawing file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvanto {

// What a record import works on.
struct ImportRequest {
    std::string record_name; // the text before the first space, taken as it is
    std::string file_name;   // the drawing path, quotes blanked and white space trimmed
};

// Splits "RECORD FILE" at its first space. The file name may be enclosed in double quotes: every
// double quote in it becomes a space, then white space (space, tab, LF, VT, FF, CR) is trimmed
// from both ends, so `R "a b"`, `R a b` and `R  a b ` all name the file "a b". Gives nothing when
// the argument holds no space or begins with one, as then there is no record name.
std::optional<ImportRequest> split_import_argument(std::string_view argument);

// The same for the host's argument text, where a null pointer counts as the empty text.
std::optional<ImportRequest> split_import_argument(const char *argument);

} // namespace lorvanto
