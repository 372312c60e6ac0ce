// A host context that records every callback a plug-in makes, byte for byte, and answers from
// a script: what a variable read writes, what an execute call to a given target returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_interface.h"

namespace aim::test {

// One callback as the plug-in made it.
struct HostCall {
    std::string target;  // for a variable read: "<read>"
    std::string text;    // for a variable read: the variable name
    std::string options; // for a variable read: empty

    bool operator==(const HostCall &other) const
    {
        return target == other.target && text == other.text && options == other.options;
    }
};
std::ostream &operator<<(std::ostream &out, const HostCall &call);

inline constexpr const char *kReadTarget = "<read>";

// Shorthands for the expected calls.
inline HostCall env(std::string assignment, std::string options = "")
{
    return {AIM_TARGET_ENVIRONMENT, std::move(assignment), std::move(options)};
}
inline HostCall shell(std::string message) { return {AIM_TARGET_SHELL, std::move(message), ""}; }
inline HostCall record(std::string command)
{
    return {AIM_TARGET_RECORD_BUFFER, std::move(command), ""};
}
inline HostCall read_var(std::string name) { return {kReadTarget, std::move(name), ""}; }

class RecordingHost {
public:
    RecordingHost();
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    // The context to hand to a command. Slots that belong to the host hold a marker that a
    // plug-in must leave alone; `host_slots_untouched` checks them.
    AimHostContext *context() { return &context_; }
    bool host_slots_untouched() const;

    // Every callback so far, in order.
    const std::vector<HostCall> &calls() const { return calls_; }
    void clear() { calls_.clear(); }

    // What a variable read writes: the raw bytes (copied without limit: a test may make the
    // host misbehave), or nothing at all when unset.
    std::map<std::string, std::optional<std::string>> variable_values;
    // What an execute call to a target returns (0 when not listed).
    std::map<std::string, int32_t> results;
    // Called on every execute call after it was recorded, e.g. to run a real command.
    std::function<int32_t(const HostCall &)> on_execute;

private:
    static int32_t AIM_CALL execute(AimHostHandle host, const char *target, const char *text,
                                    const char *options);
    static int32_t AIM_CALL read_variable(AimHostHandle host, char *buffer, const char *name);

    AimHostContext context_{};
    std::vector<HostCall> calls_;
};

} // namespace aim::test
