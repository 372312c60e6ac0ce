// rev_get_filename fed arbitrary texts. The exported command gets the input as the host hands
// it (a C text, so up to the first NUL); the core gets every byte. Checked for both:
//  - exactly one assignment tmp_result=..., empty options;
//  - the result is never a Windows device name, in any case;
//  - leaving aside the '_' put before a device name, the result has the input's length and
//    holds none of the replaced characters, and each byte is the input's own, or '_' where
//    the input's byte is a replaced one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "file_name_bytes.h"
#include "fuzz_support.h"
#include "host_interface.h"
#include "plugin_exports.h"
#include "recording_host.h"
#include "text_commands.h"

namespace {

using aim::fuzz::check;

// Written out here rather than taken from the plug-in: the names Windows opens as devices.
bool is_device_name(std::string_view name)
{
    static const char *const kDevices[] = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5",
        "COM6", "COM7", "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
        "LPT6", "LPT7", "LPT8", "LPT9", "COM\xB9", "COM\xB2", "COM\xB3", "LPT\xB9", "LPT\xB2",
        "LPT\xB3"};
    for (const std::string_view device : kDevices) {
        if (name.size() != device.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            const char c = name[i];
            same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == device[i];
        }
        if (same) return true;
    }
    return false;
}

void check_safe(std::string_view text, std::string_view safe)
{
    check(!is_device_name(safe), "the result is a device name");
    if (safe.size() == text.size() + 1 && safe.front() == '_' &&
        is_device_name(safe.substr(1))) {
        safe.remove_prefix(1);
    }
    check(safe.size() == text.size(), "the result's length differs from the input's");
    for (std::size_t i = 0; i < text.size(); ++i) {
        check(aim::test::file_name_byte(safe[i]) == safe[i],
              "the result holds a replaced character");
        check(safe[i] == aim::test::file_name_byte(text[i]), "a byte was changed wrongly");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    check_safe(bytes, kalvor::file_name_safe(bytes));

    const std::string argument = aim::fuzz::as_c_text(bytes);
    aim::test::RecordingHost host;
    check(rev_get_filename(host.context(), argument.c_str()) == 0, "result is not 0");
    check(host.host_slots_untouched(), "a host slot was written");
    const auto &calls = host.calls();
    check(calls.size() == 1, "not exactly one assignment");
    check(calls[0].target == AIM_TARGET_ENVIRONMENT && calls[0].options.empty(),
          "assignment with another target or options");
    const std::string prefix = "tmp_result=";
    check(calls[0].text.compare(0, prefix.size(), prefix) == 0, "assignment misnamed");
    check_safe(argument, std::string_view(calls[0].text).substr(prefix.size()));
    return 0;
}
