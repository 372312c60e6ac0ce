#include "import_definition.h"

namespace lorvanto {

bool is_definition_comment(std::string_view line) noexcept
{
    return !line.empty() && (line.front() == '#' || line.front() == ';' || line.front() == ',');
}

ForwardOutcome forward_import_definition(aim::TextReader &reader, std::string_view record_name,
                                         const std::function<void(const std::string &)> &send)
{
    std::string command = "set ";
    command.append(record_name);
    command += " \"";
    const std::size_t prefix_length = command.size();

    for (;;) {
        command.resize(prefix_length);
        if (!reader.append_line(command)) break;
        // A failed read ends the text in the middle of a line: what was read of that line is
        // not what the file holds, so it is not sent.
        if (reader.failed()) return ForwardOutcome::read_error;
        if (is_definition_comment(std::string_view(command).substr(prefix_length))) continue;
        command += '"';
        send(command);
    }
    return reader.failed() ? ForwardOutcome::read_error : ForwardOutcome::complete;
}

} // namespace lorvanto
