/*
 * Writes the fixed command prefix once into the buffer that for_line reuses.
 */
#include "import_definition.h"

namespace lorvanto {

RecordCommand::RecordCommand(std::string_view record_name)
    : text_(record_name.size() + 256)
{
    const auto put = [this](std::string_view text) {
        std::memcpy(text_.data() + prefix_length_, text.data(), text.size());
        prefix_length_ += text.size();
    };
    put("set ");
    put(record_name);
    put(" \"");
}

} // namespace lorvanto
