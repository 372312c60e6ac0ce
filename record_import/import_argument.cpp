/*
 * Splits an import argument at its first space into a record name and a file name with its quotes
 * blanked and its white space trimmed.
 */
#include "import_argument.h"

#include <algorithm>
#include <utility>

namespace lorvanto {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

} // namespace

std::optional<ImportRequest> split_import_argument(std::string_view argument)
{
    const std::size_t separator = argument.find(' ');
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;

    ImportRequest request;
    request.record_name.assign(argument.substr(0, separator));

    std::string file_name(argument.substr(separator));
    std::replace(file_name.begin(), file_name.end(), '"', ' ');
    // Example: for R "a b" the tail is  "a b", blanked to   a b , then trimmed to a b; a tail of
    // only blanks leaves file_name empty.
    const std::size_t first = file_name.find_first_not_of(kWhiteSpace);
    if (first != std::string::npos) {
        // Trailing white space is erased first, so `first` still indexes the same byte when the
        // leading part goes.
        file_name.erase(file_name.find_last_not_of(kWhiteSpace) + 1);
        file_name.erase(0, first);
        request.file_name = std::move(file_name);
    }
    return request;
}

std::optional<ImportRequest> split_import_argument(const char *argument)
{
    return split_import_argument(std::string_view(argument != nullptr ? argument : ""));
}

} // namespace lorvanto
