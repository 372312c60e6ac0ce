// Loads a built plug-in the way a host does, with the host's own loader (host/shared_library.h):
// dlopen (LoadLibrary on Windows), then symbols looked up by their plain names.
#pragma once

#include <memory>
#include <string>

#include "host_interface.h"
#include "shared_library.h"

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

    bool loaded() const { return library_ != nullptr; }

    // The address exported under `name`, or null.
    void *symbol(const char *name) const
    {
        return library_ != nullptr ? library_->symbol(name) : nullptr;
    }

    // The export `name` as a pointer to `Function`, or null. Use AIM_TEST_EXPORT to take the
    // type from the declaration in plugin_exports.h.
    template <typename Function>
    Function *function(const char *name) const
    {
        return reinterpret_cast<Function *>(symbol(name));
    }

    AimIdentifyFn identify() const
    {
        return reinterpret_cast<AimIdentifyFn>(symbol(AIM_IDENTIFY_SYMBOL));
    }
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
    std::unique_ptr<aim::host::SharedLibrary> library_;
};

} // namespace aim::test

// The plug-in export NAME of `library`, typed as plugin_exports.h declares it, so that a test
// calling it stops compiling when its signature changes.
#define AIM_TEST_EXPORT(library, name) (library).function<decltype(::name)>(#name)
