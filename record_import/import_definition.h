// The import definition file: its lines become `set` commands for the record being filled.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "text_file.h"

namespace lorvanto {

// Lines are pulled from the definition file in chunks of this size; a line may be longer.
inline constexpr std::size_t kDefinitionChunkSize = 64 * 1024;

// True for a comment line of the definition file: one whose first byte is '#', ';' or ','.
// Only the very first byte counts, so " # note" and the empty line are not comments.
inline bool is_definition_comment(std::string_view line) noexcept
{
    return !line.empty() && (line.front() == '#' || line.front() == ';' || line.front() == ',');
}

// The record command  set RECORD "LINE"  composed in place in one buffer that is reused for
// every line: the prefix stays, each line is copied after it and closed with the quote and
// the NUL. Memory grows with the longest line, not with the file.
class RecordCommand {
public:
    explicit RecordCommand(std::string_view record_name);

    // The command for `line`, unchanged between the quotes (nothing is escaped), as a C text
    // valid until the next call.
    const char *for_line(std::string_view line)
    {
        const std::size_t length = prefix_length_ + line.size() + 2;
        if (length > text_.size()) text_.resize(length + length / 2);
        char *const tail = text_.data() + prefix_length_;
        std::memcpy(tail, line.data(), line.size());
        tail[line.size()] = '"';
        tail[line.size() + 1] = '\0';
        return text_.data();
    }

private:
    std::vector<char> text_;
    std::size_t prefix_length_ = 0;
};

// How the forwarding of a definition file ended.
enum class ForwardOutcome {
    complete,   // every line up to the end of the text was handled
    read_error, // the source failed part way; the lines before it were sent, the cut one not
};

// Reads every line from `reader` and hands each one that is not a comment to `send` as the
// record command  set RECORD "LINE"  (a const char *, valid only during the call). A line that
// holds a NUL byte ends there, as the host reads the command as a C text. This loop is most of
// what a record import costs: `send` is a template parameter so that it is called directly.
template <typename Send>
ForwardOutcome forward_import_definition(aim::TextReader &reader, std::string_view record_name,
                                         Send &&send)
{
    RecordCommand command(record_name);
    std::string_view line;
    while (reader.next_line(line)) {
        // A failed read ends the text in the middle of a line: what was read of that line is
        // not what the file holds, so it is not sent.
        if (reader.failed()) return ForwardOutcome::read_error;
        if (is_definition_comment(line)) continue;
        // The host takes the command as a C text and would see it end at a NUL inside the
        // line, without its closing quote: the line is cut there, so the command stays whole.
        if (reader.nul_seen()) line = line.substr(0, line.find('\0'));
        send(command.for_line(line));
    }
    return reader.failed() ? ForwardOutcome::read_error : ForwardOutcome::complete;
}

} // namespace lorvanto
