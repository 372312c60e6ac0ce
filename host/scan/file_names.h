// Whether a file name found or given can be handed to a plug-in command as it is. The plug-ins
// follow the host application's conventions for the names they are given: a backslash is a
// path separator, and the record import turns every double quote into a blank and trims white
// space at both ends. Names on Linux may hold any of these, and such a name handed on as it is
// would open another file than its own (`w/sub\y.nc` the file `w/sub/y.nc`), so that its row
// would carry another file's values. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace aim::scan {

// How the command is handed the name.
enum class NameUse {
    file,           // the argument is the file name (read_kalvor_attribs, --each)
    record_argument // the argument is "RECORD FILE" (--record)
};

// Why `name` cannot be handed to the command as it is, naming the character at fault; nothing
// when it can.
std::optional<std::string> unusable_name_reason(std::string_view name, NameUse use);

} // namespace aim::scan
