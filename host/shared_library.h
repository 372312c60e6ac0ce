// The platform's part of loading a plug-in: opening a shared library, finding an exported
// symbol by its plain name, and where the running program lives.
#pragma once

#include <filesystem>
#include <string>

namespace aim::host {

// The file-name ending of a plug-in on this platform: ".so", or ".dll" on Windows.
extern const char *const kPluginSuffix;

// A loaded shared library, unloaded when the object goes.
class SharedLibrary {
public:
    // Loads the library at `path` with every symbol resolved now. A path without a directory
    // part names a file in the current folder, never one on the system's library search path.
    // Throws std::runtime_error with the system's reason when it cannot be loaded.
    explicit SharedLibrary(const std::string &path);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // The address exported under `name`, or null.
    void *symbol(const char *name) const;

private:
    void *handle_ = nullptr;
};

// The folder that holds the running program; `fallback` (argv[0]) serves where the system
// cannot tell.
std::filesystem::path executable_folder(const char *fallback);

} // namespace aim::host
