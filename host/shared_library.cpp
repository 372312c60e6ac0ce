/*
 * Loads a plug-in's shared library with the platform loader, looks up its symbols and finds the
 * folder of the running program. SharedLibrary throws std::runtime_error with the loader's reason
 * when loading fails and unloads the library when destroyed; symbol returns null for a name the
 * library does not export.
 */
#include "shared_library.h"

#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace aim::host {

namespace {

// An explicit folder keeps the loader from searching its path for a bare file name.
std::string loadable_path(const std::string &path)
{
    const std::filesystem::path file(path);
    if (file.has_parent_path()) return path;
    // Example: "plugin.so" becomes "./plugin.so", while "lib/plugin.so" is used as given.
    return (std::filesystem::path(".") / file).string();
}

} // namespace

#if defined(_WIN32)

const char *const kPluginSuffix = ".dll";

SharedLibrary::SharedLibrary(const std::string &path)
{
    handle_ = reinterpret_cast<void *>(::LoadLibraryA(loadable_path(path).c_str()));
    if (handle_ == nullptr) {
        throw std::runtime_error("the system cannot load it: error " +
                                 std::to_string(::GetLastError()));
    }
}

SharedLibrary::~SharedLibrary() { ::FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void *SharedLibrary::symbol(const char *name) const
{
    return reinterpret_cast<void *>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

std::filesystem::path executable_folder(const char *fallback)
{
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) break;
        // A length equal to the buffer size means the name was cut, so the buffer is doubled and
        // the call repeated; zero is a failure and falls back to `fallback`.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
    // The parent of `fallback` made absolute against the current folder, or of "." when none is
    // given.
    return std::filesystem::absolute(fallback != nullptr ? fallback : ".").parent_path();
}

#else

const char *const kPluginSuffix = ".so";

SharedLibrary::SharedLibrary(const std::string &path)
{
    // RTLD_NOW resolves every undefined symbol now, so a library that cannot be bound fails here
    // rather than on a later call; RTLD_LOCAL keeps its symbols out of the lookup for libraries
    // loaded later.
    handle_ = ::dlopen(loadable_path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *reason = ::dlerror();
        throw std::runtime_error(std::string("the system cannot load it: ") +
                                 (reason != nullptr ? reason : "no reason given"));
    }
}

SharedLibrary::~SharedLibrary() { ::dlclose(handle_); }

void *SharedLibrary::symbol(const char *name) const { return ::dlsym(handle_, name); }

std::filesystem::path executable_folder(const char *fallback)
{
    std::error_code failed;
    // The link /proc/self/exe names the running executable; where it cannot be read, the fallback
    // is used as on Windows.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed) return self.parent_path();
    return std::filesystem::absolute(fallback != nullptr ? fallback : ".").parent_path();
}

#endif

} // namespace aim::host
