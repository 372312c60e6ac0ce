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

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view upper)
{
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(),
                      [](char a, char b) { return ascii_upper(a) == b; });
}

// Windows opens a file of one of these names as the device, in every folder: what is written
// there is lost. COM and LPT take a digit, and also the superscript digits that the system's
// code page maps onto digits (Windows-1252 bytes 0xB9, 0xB2, 0xB3).
bool is_device_name(std::string_view name)
{
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (equals_ignoring_case(name, device)) return true;
    }
    if (name.size() != 4) return false;
    const std::string_view digits = "0123456789\xB9\xB2\xB3";
    return (equals_ignoring_case(name.substr(0, 3), "COM") ||
            equals_ignoring_case(name.substr(0, 3), "LPT")) &&
           digits.find(name[3]) != std::string_view::npos;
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
    if (is_device_name(safe)) safe.insert(0, 1, '_');
    return safe;
}

std::string file_name_assignment(std::string_view text)
{
    return "tmp_result=" + file_name_safe(text);
}

} // namespace kalvor
