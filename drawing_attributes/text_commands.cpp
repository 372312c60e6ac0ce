#include "text_commands.h"

#include <algorithm>

namespace kalvor {

namespace {

bool needs_replacement(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x01 && byte <= 0x1F) return true;
    constexpr std::string_view kReplaced = "?.\\&$%/ :*\"<>|";
    return kReplaced.find(c) != std::string_view::npos;
}

} // namespace

std::optional<DrawingNumber> split_drawing_number(std::string_view text)
{
    const std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    DrawingNumber split{std::string(text.substr(0, space)), std::string(text.substr(space + 1))};
    std::replace(split.number.begin(), split.number.end(), '/', '-');
    return split;
}

std::vector<std::string> drawing_number_assignments(std::string_view text)
{
    const std::optional<DrawingNumber> split = split_drawing_number(text);
    if (!split) return {};
    return {"tmp_ZNUMMER=" + split->number, "tmp_ZINDEX=" + split->index};
}

std::string file_name_safe(std::string_view text)
{
    std::string safe(text);
    std::replace_if(safe.begin(), safe.end(), needs_replacement, '_');
    return safe;
}

std::string file_name_assignment(std::string_view text)
{
    return "tmp_result=" + file_name_safe(text);
}

} // namespace kalvor
