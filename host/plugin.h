// A plug-in loaded into the host: its library, what AIM_Identify told about it, its commands.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_interface.h"
#include "shared_library.h"

namespace aim::host {

// A plug-in the host refuses to load, with the file and the reason.
class PluginError : public std::runtime_error {
public:
    PluginError(std::string file, std::string reason);
    const std::string &file() const { return file_; }
    const std::string &reason() const { return reason_; }

private:
    std::string file_;
    std::string reason_;
};

// One row of a plug-in's command table, with the function exported under its name.
struct PluginCommand {
    std::string name;
    std::string description;
    AimCommandFn function = nullptr;
};

// Limits on what the host reads from a plug-in's static data. They only bound the reading of
// a table that lacks its sentinel or a text that lacks its NUL; real tables stay far below.
inline constexpr std::size_t kMaxTableEntries = 1024;
inline constexpr std::size_t kMaxNameLength = 255;
inline constexpr std::size_t kMaxDescriptionLength = 4095;

class Plugin {
public:
    // Loads the library at `file`, calls its AIM_Identify and checks what it hands out: the
    // interface version, every descriptor of the command table up to the all-zero sentinel and
    // the null pointer after it, and that each command is exported under its name. Throws
    // PluginError when any of that fails.
    explicit Plugin(const std::string &file);

    const std::string &file() const { return file_; }
    const std::string &interface_name() const { return interface_name_; }
    int32_t version() const { return version_; }
    const std::string &copyright() const { return copyright_; }
    const std::vector<PluginCommand> &commands() const { return commands_; }

private:
    std::string file_;
    std::unique_ptr<SharedLibrary> library_;
    std::string interface_name_;
    int32_t version_ = 0;
    std::string copyright_;
    std::vector<PluginCommand> commands_;
};

} // namespace aim::host
