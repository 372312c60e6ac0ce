// Host records and the record buffer's one command: set RECORD "TEXT".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aim::host {

struct Field {
    std::string name;
    std::string value;
};

// A named record: fields in the order they were first set, and every text sent to it that was
// not a field assignment, so that nothing sent to a record is lost.
struct Record {
    std::string name;
    std::vector<Field> fields;
    std::vector<std::string> ignored;

    // Sets a field; a field set again keeps its place and takes the new value. Returns whether
    // the field had been set before.
    bool set_field(std::string_view field, std::string_view value);
    // The value of a field, or nothing when it was never set.
    const std::string *field(std::string_view field) const;
};

// A parsed `set RECORD "TEXT"` command. The text is whatever lies between the first double
// quote after the record name and the last double quote, which ends the command: the record
// language has no escapes, so quotes inside the text are part of it.
struct RecordCommand {
    std::string_view record;
    std::string_view text;
};

// The command in `command`: the word "set", blanks, a record name (no blanks), blanks, then the
// quoted text. Anything else, trailing bytes after the closing quote included, is refused.
std::optional<RecordCommand> parse_record_command(std::string_view command);

} // namespace aim::host
