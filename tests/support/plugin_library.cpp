#include "plugin_library.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace aim::test {

PluginLibrary::PluginLibrary(const std::string &path)
{
#if defined(_WIN32)
    handle_ = reinterpret_cast<void *>(::LoadLibraryA(path.c_str()));
    if (handle_ == nullptr) ADD_FAILURE() << "LoadLibrary(" << path << ") failed: " << ::GetLastError();
#else
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) ADD_FAILURE() << "dlopen(" << path << ") failed: " << ::dlerror();
#endif
}

PluginLibrary::~PluginLibrary()
{
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    ::dlclose(handle_);
#endif
}

void *PluginLibrary::symbol(const char *name) const
{
    if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void *>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return ::dlsym(handle_, name);
#endif
}

} // namespace aim::test
