// The plug-ins' one view of the host: every callback goes through here, so raw slot access
// lives in exactly one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "host_interface.h"

namespace aim {

class HostServices {
public:
    // The context belongs to the host and outlives this object (one command call). Plug-ins
    // only read it; the slots that are the host's own stay as the host wrote them.
    explicit HostServices(const AimHostContext *context) noexcept : context_(context) {}

    // Sends `text` to `target`; returns what the host answers.
    int32_t execute(const char *target, const char *text, const char *options = "") const
    {
        return context_->execute(context_->host, target, text, options);
    }
    int32_t execute(const char *target, const std::string &text, const char *options = "") const
    {
        return execute(target, text.c_str(), options);
    }

    // Sends a variable assignment NAME=VALUE.
    void set_variable(const char *assignment, const char *options = "") const
    {
        execute(AIM_TARGET_ENVIRONMENT, assignment, options);
    }
    void set_variable(const std::string &assignment, const char *options = "") const
    {
        set_variable(assignment.c_str(), options);
    }

    // Sends a message for the user.
    void shell(const char *message) const { execute(AIM_TARGET_SHELL, message); }
    void shell(const std::string &message) const { shell(message.c_str()); }

    // Sends a command to the record buffer.
    void record(const char *command) const { execute(AIM_TARGET_RECORD_BUFFER, command); }
    void record(const std::string &command) const { record(command.c_str()); }

    // Asks the host to run another plug-in's command; returns that command's result.
    int32_t run(const char *command, const std::string &argument) const
    {
        return execute(command, argument);
    }

    // Reads a variable's value back. The buffer is cleared first and its last byte forced to
    // NUL, so a host that writes nothing gives the empty text and one that writes too much
    // cannot run past the end. A value that fills the whole buffer (511 bytes before the NUL)
    // gives nothing: the host cuts a longer value to just that, so it cannot be told from a
    // cut one, and a cut path names another file.
    std::optional<std::string> read_variable(const char *name) const
    {
        char buffer[AIM_VARIABLE_BUFFER_SIZE] = {};
        context_->read_variable(context_->host, buffer, name);
        buffer[sizeof buffer - 1] = '\0';
        const std::size_t length = std::strlen(buffer);
        if (length == sizeof buffer - 1) return std::nullopt;
        return std::string(buffer, length);
    }

private:
    const AimHostContext *context_;
};

// Runs the body of an exported function. No exception crosses the C boundary: anything thrown
// (in practice only std::bad_alloc) becomes `on_failure`.
template <typename Body>
int32_t guard_boundary(int32_t on_failure, Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return on_failure;
    }
}

} // namespace aim
