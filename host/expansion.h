// The host's variable language: assignments NAME=VALUE and $(...) references in values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aim::host {

// The host writes paths the Windows way, so the separator that $(NAME:|+) appends is the
// backslash.
inline constexpr char kPathSeparator = '\\';

// Gives the value of a variable, or nothing when no variable has that name (the reference then
// reads as the empty text).
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Replaces every reference in `text` with a value, in one pass from left to right:
//   $(NAME)      the value of NAME;
//   $(NAME:|+)   the same with a path separator appended, unless the value is empty or already
//                ends in a backslash or a slash.
// What a reference brings in is not scanned again, so a value holding "$(" stays as it is. A
// "$(" without a closing parenthesis, an empty name and an unknown modifier stay literal; the
// last two are also described in `problems` when it is given. A reference to a variable that
// does not exist gives the empty text; its name goes to `unresolved` when that is given, as it
// is most often a typing error in a definition file.
std::string expand_references(std::string_view text, const VariableLookup &lookup,
                              std::vector<std::string> *problems = nullptr,
                              std::vector<std::string> *unresolved = nullptr);

// The references in `text` that expand_references would act on, as written ("$(NAME)",
// "$(NAME:|+)", and the malformed ones it leaves literal), in order.
std::vector<std::string_view> references_in(std::string_view text);

// A text of the form NAME=VALUE, split at its first '='. Spaces and tabs around the name are not
// part of it; the value is kept byte for byte.
struct Assignment {
    std::string_view name;
    std::string_view value;
};

// The assignment in `text`, or nothing when it holds no '=' or the name is empty.
std::optional<Assignment> split_assignment(std::string_view text);

} // namespace aim::host
