#include "import_definition.h"

#include <cstring>
#include <vector>

namespace lorvanto {

bool is_definition_comment(std::string_view line) noexcept
{
    return !line.empty() && (line.front() == '#' || line.front() == ';' || line.front() == ',');
}

ForwardOutcome forward_import_definition(aim::TextReader &reader, std::string_view record_name,
                                         const std::function<void(const char *)> &send)
{
    // The command is composed in place in one buffer: the prefix  set RECORD "  stays, each
    // line is copied after it and closed with the quote and the NUL. This loop is most of what
    // a record import costs; a std::string rebuilt per line cost a third more in all.
    std::vector<char> command(record_name.size() + 256);
    std::size_t prefix_length = 0;
    const auto put = [&command, &prefix_length](std::string_view text) {
        std::memcpy(command.data() + prefix_length, text.data(), text.size());
        prefix_length += text.size();
    };
    put("set ");
    put(record_name);
    put(" \"");

    std::string_view line;
    while (reader.next_line(line)) {
        // A failed read ends the text in the middle of a line: what was read of that line is
        // not what the file holds, so it is not sent.
        if (reader.failed()) return ForwardOutcome::read_error;
        if (is_definition_comment(line)) continue;
        // The host takes the command as a C text and would see it end at a NUL inside the
        // line, without its closing quote: the line is cut there, so the command stays whole.
        if (reader.nul_seen()) line = line.substr(0, line.find('\0'));
        const std::size_t length = prefix_length + line.size() + 2;
        if (length > command.size()) command.resize(length + length / 2);
        char *const text = command.data() + prefix_length;
        std::memcpy(text, line.data(), line.size());
        text[line.size()] = '"';
        text[line.size() + 1] = '\0';
        send(command.data());
    }
    return reader.failed() ? ForwardOutcome::read_error : ForwardOutcome::complete;
}

} // namespace lorvanto
