#include "file_names.h"

namespace aim::scan {

namespace {

// What the record import trims from both ends of a file name.
constexpr std::string_view kTrimmed = " \t\n\v\f\r";

std::string character_name(char c)
{
    switch (c) {
    case ' ': return "a space";
    case '\t': return "a tab";
    case '\n': return "a line feed";
    case '\v': return "a vertical tab";
    case '\f': return "a form feed";
    case '\r': return "a carriage return";
    default: return std::string("'") + c + "'";
    }
}

} // namespace

std::optional<std::string> unusable_name_reason(std::string_view name, NameUse use)
{
#if defined(_WIN32)
    // The backslash is the separator here, as the plug-ins take it. A name that the ANSI code
    // page cannot hold (the plug-ins take names in it) is the other name unusable here; it is
    // to be found out at this place once names are walked as wide strings.
#else
    if (name.find('\\') != std::string_view::npos) {
        return std::string("the name holds a backslash, which the plug-ins take for a path "
                           "separator: it would open another file");
    }
#endif
    if (use == NameUse::record_argument) {
        if (name.find('"') != std::string_view::npos) {
            return std::string("the name holds a double quote, which the record import turns "
                               "into a blank: it would open another file");
        }
        if (!name.empty() && kTrimmed.find(name.front()) != std::string_view::npos) {
            return "the name begins with " + character_name(name.front()) +
                   ", which the record import trims: it would open another file";
        }
        if (!name.empty() && kTrimmed.find(name.back()) != std::string_view::npos) {
            return "the name ends in " + character_name(name.back()) +
                   ", which the record import trims: it would open another file";
        }
    }
    return std::nullopt;
}

} // namespace aim::scan
