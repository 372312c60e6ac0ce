/*
 * Implements the recording host. The constructor fills an AimHostContext whose host handle is the
 * object itself and whose two callbacks are static functions, while every other slot gets its own
 * marker address so a later check can spot a plug-in overwriting it. Each callback casts the
 * handle back to the host, appends a HostCall and then answers from the scripted maps or the
 * on_execute hook. Calls print with unusual bytes escaped, so failure messages stay readable.
 */
#include "recording_host.h"

#include <cstring>

namespace aim::test {

namespace {
// Each slot gets a distinct address, which is never dereferenced. Writing one slot's marker into
// another slot therefore still shows up as a change.
void *slot_marker(int slot) { return reinterpret_cast<void *>(static_cast<uintptr_t>(0x5107 + slot)); }

void print_bytes(std::ostream &out, const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    out << '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL, bytes of 0x80 and above, quotes and backslashes print as \xNN. For
        // example, byte 0xF6 prints as \xf6, which keeps the output ASCII and unambiguous.
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            out << "\\x" << digits[byte >> 4] << digits[byte & 15];
        } else {
            out << c;
        }
    }
    out << '"';
}
} // namespace

std::ostream &operator<<(std::ostream &out, const HostCall &call)
{
    out << "{" << call.target << ", ";
    print_bytes(out, call.text);
    out << ", ";
    print_bytes(out, call.options);
    return out << "}";
}

RecordingHost::RecordingHost()
{
    context_.host_slot0 = slot_marker(0);
    context_.host_slot1 = slot_marker(1);
    context_.host = this;
    context_.execute = &RecordingHost::execute;
    context_.host_slot4 = slot_marker(4);
    context_.host_slot5 = slot_marker(5);
    context_.host_slot6 = slot_marker(6);
    context_.host_slot7 = slot_marker(7);
    context_.host_slot8 = slot_marker(8);
    context_.read_variable = &RecordingHost::read_variable;
}

bool RecordingHost::host_slots_untouched() const
{
    return context_.host_slot0 == slot_marker(0) && context_.host_slot1 == slot_marker(1) &&
           context_.host == this && context_.execute == &RecordingHost::execute &&
           context_.host_slot4 == slot_marker(4) && context_.host_slot5 == slot_marker(5) &&
           context_.host_slot6 == slot_marker(6) && context_.host_slot7 == slot_marker(7) &&
           context_.host_slot8 == slot_marker(8) &&
           context_.read_variable == &RecordingHost::read_variable;
}

int32_t AIM_CALL RecordingHost::execute(AimHostHandle host, const char *target, const char *text,
                                        const char *options)
{
    // The handle is the pointer stored in context_.host by the constructor.
    auto &self = *static_cast<RecordingHost *>(host);
    // A null text would be a fault of the plug-in; record it visibly rather than crash.
    self.calls_.push_back(HostCall{target ? target : "<null>", text ? text : "<null>",
                                   options ? options : "<null>"});
    int32_t result = 0;
    // The scripted result for the target is the default. If on_execute is set, its return value
    // replaces that result entirely.
    if (auto found = self.results.find(self.calls_.back().target); found != self.results.end()) {
        result = found->second;
    }
    if (self.on_execute) result = self.on_execute(self.calls_.back());
    return result;
}

int32_t AIM_CALL RecordingHost::read_variable(AimHostHandle host, char *buffer, const char *name)
{
    auto &self = *static_cast<RecordingHost *>(host);
    // A read is recorded as target "<read>", with the variable name as text and empty options.
    self.calls_.push_back(HostCall{kReadTarget, name ? name : "<null>", ""});
    const auto found = self.variable_values.find(self.calls_.back().text);
    // An unlisted name or an entry holding nullopt leaves the buffer untouched. In every case the
    // read returns 0.
    if (found != self.variable_values.end() && found->second) {
        const std::string &value = *found->second;
        // The copy takes size + 1 bytes, including the NUL, with no bound from the caller's
        // buffer.
        std::memcpy(buffer, value.c_str(), value.size() + 1);
    }
    return 0;
}

} // namespace aim::test
