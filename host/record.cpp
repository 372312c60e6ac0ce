/*
 * Stores the named fields of a record and parses the single record command, set RECORD "TEXT".
 * Fields live in a vector that is searched linearly, which keeps the order in which they were
 * first set. The parser returns views into the command text, so its result is valid only while
 * that text lives.
 */
#include "record.h"

#include <algorithm>

namespace aim::host {

namespace {

constexpr std::string_view kSetKeyword = "set";
constexpr std::string_view kBlanks = " \t";

// Skips blanks from `position`; nothing when there is not at least one.
std::optional<std::size_t> skip_blanks(std::string_view text, std::size_t position)
{
    const auto next = text.find_first_not_of(kBlanks, position);
    // An unchanged position means there was no blank there, so "setR" is refused. npos means only
    // blanks remain.
    if (next == position || next == std::string_view::npos) return std::nullopt;
    return next;
}

} // namespace

bool Record::set_field(std::string_view field, std::string_view value)
{
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const Field &existing) { return existing.name == field; });
    if (found != fields.end()) {
        found->value.assign(value);
        return true;
    }
    fields.push_back(Field{std::string(field), std::string(value)});
    return false;
}

const std::string *Record::field(std::string_view field) const
{
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const Field &existing) { return existing.name == field; });
    // The pointer refers into the fields vector. A later set_field that appends a field may
    // reallocate the vector and leave this pointer dangling.
    return found == fields.end() ? nullptr : &found->value;
}

std::optional<RecordCommand> parse_record_command(std::string_view command)
{
    if (command.substr(0, kSetKeyword.size()) != kSetKeyword) return std::nullopt;
    const auto name_start = skip_blanks(command, kSetKeyword.size());
    if (!name_start) return std::nullopt;
    const auto name_end = command.find_first_of(kBlanks, *name_start);
    if (name_end == std::string_view::npos) return std::nullopt;
    const auto name = command.substr(*name_start, name_end - *name_start);
    if (name.find('"') != std::string_view::npos) return std::nullopt;
    const auto open_quote = skip_blanks(command, name_end);
    if (!open_quote || command[*open_quote] != '"') return std::nullopt;
    const auto close_quote = command.rfind('"');
    // For set R "x" the quotes sit at 6 and 8, which gives text x. set R "" gives an empty text. A
    // single quote at the end is both the opening and the closing quote and is refused.
    if (close_quote == *open_quote || close_quote != command.size() - 1) return std::nullopt;
    return RecordCommand{name, command.substr(*open_quote + 1, close_quote - *open_quote - 1)};
}

} // namespace aim::host
