// Loads a built plug-in the way a host does: dlopen (LoadLibrary on Windows), then symbols
// looked up by their plain names.
#pragma once

#include <string>

#include "host_interface.h"

namespace aim::test {

// What AIM_Identify handed out.
struct Identification {
    int32_t result = 0; // 0 when the library has no AIM_Identify
    AimCommandTable table = nullptr;
    int32_t version = 0;
    const char *interface_name = nullptr;
    const char *copyright = nullptr;
};

class PluginLibrary {
public:
    // Loads the library at `path`; a failure to load fails the calling test with the reason.
    explicit PluginLibrary(const std::string &path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    bool loaded() const { return handle_ != nullptr; }

    // The address exported under `name`, or null.
    void *symbol(const char *name) const;

    AimIdentifyFn identify() const { return reinterpret_cast<AimIdentifyFn>(symbol(AIM_IDENTIFY_SYMBOL)); }
    // Calls AIM_Identify the way a host does.
    Identification identify_plugin() const
    {
        Identification id;
        if (const AimIdentifyFn entry = identify()) {
            id.result = entry(&id.table, &id.version, &id.interface_name, &id.copyright);
        }
        return id;
    }

    AimCommandFn command(const char *name) const
    {
        return reinterpret_cast<AimCommandFn>(symbol(name));
    }

private:
    void *handle_ = nullptr;
};

} // namespace aim::test
