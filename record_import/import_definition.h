// The import definition file: its lines become `set` commands for the record being filled.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "text_file.h"

namespace lorvanto {

// Lines are pulled from the definition file in chunks of this size; a line may be longer.
inline constexpr std::size_t kDefinitionChunkSize = 64 * 1024;

// True for a comment line of the definition file: one whose first byte is '#', ';' or ','.
// Only the very first byte counts, so " # note" and the empty line are not comments.
bool is_definition_comment(std::string_view line) noexcept;

// How the forwarding of a definition file ended.
enum class ForwardOutcome {
    complete,   // every line up to the end of the text was handled
    read_error, // the source failed part way; the lines before it were sent, the cut one not
};

// Reads every line from `reader` and hands each one that is not a comment to `send` as the
// record command  set RECORD "LINE"  with the line unchanged between the quotes (nothing is
// escaped). A line that holds a NUL byte ends there, as the host reads the command as a C text.
// `send` gets the command as that C text, valid only during the call: one buffer is reused for
// all commands, so memory grows with the longest line, not with the file.
ForwardOutcome forward_import_definition(aim::TextReader &reader, std::string_view record_name,
                                         const std::function<void(const char *)> &send);

} // namespace lorvanto
