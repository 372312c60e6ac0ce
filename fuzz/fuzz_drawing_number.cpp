// zezu_get_znr fed arbitrary texts. The exported command gets the input as the host hands it
// (a C text, so up to the first NUL); the core gets every byte. Checked for both:
//  - a text without a space sends nothing;
//  - otherwise exactly tmp_ZNUMMER then tmp_ZINDEX, with empty options: the index is the text
//    after the last space, the number the text before it with every '/' turned into '-', and
//    nothing else differs, so number, space and index give back the input's length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host_interface.h"
#include "plugin_exports.h"
#include "recording_host.h"
#include "text_commands.h"

namespace {

using aim::fuzz::check;

// The number part as it must come out: the bytes before the last space, '/' as '-'.
void check_split(std::string_view text, const kalvor::DrawingNumber &split)
{
    const std::size_t space = text.rfind(' ');
    check(split.index == text.substr(space + 1), "the index is not the text after the last space");
    check(split.number.size() == space, "the number is not the text before the last space");
    for (std::size_t i = 0; i < space; ++i) {
        const char expected = text[i] == '/' ? '-' : text[i];
        check(split.number[i] == expected, "the number differs from the text beyond '/'");
    }
    check(split.number.size() + 1 + split.index.size() == text.size(), "bytes lost or added");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    // The core over every byte, NULs included.
    const std::optional<kalvor::DrawingNumber> split = kalvor::split_drawing_number(bytes);
    check(split.has_value() == (bytes.find(' ') != std::string_view::npos),
          "split without a space, or no split with one");
    if (split) check_split(bytes, *split);

    // The command over what a host can hand: the text up to its first NUL.
    const std::string argument = aim::fuzz::as_c_text(bytes);
    aim::test::RecordingHost host;
    check(zezu_get_znr(host.context(), argument.c_str()) == 0, "result is not 0");
    check(host.host_slots_untouched(), "a host slot was written");
    const auto &calls = host.calls();
    const std::size_t space = argument.rfind(' ');
    if (space == std::string::npos) {
        check(calls.empty(), "sent something for a text without a space");
        return 0;
    }
    check(calls.size() == 2, "not exactly two assignments");
    for (const auto &call : calls) {
        check(call.target == AIM_TARGET_ENVIRONMENT && call.options.empty(),
              "assignment with another target or options");
    }
    const std::string number_prefix = "tmp_ZNUMMER=";
    const std::string index_prefix = "tmp_ZINDEX=";
    check(calls[0].text.compare(0, number_prefix.size(), number_prefix) == 0 &&
              calls[1].text.compare(0, index_prefix.size(), index_prefix) == 0,
          "assignments misnamed or out of order");
    check_split(argument, kalvor::DrawingNumber{calls[0].text.substr(number_prefix.size()),
                                                calls[1].text.substr(index_prefix.size())});
    return 0;
}
