/*
 * Loads a plug-in through the host's SharedLibrary, turning a load exception into a test failure
 * and an unloaded object.
 */
#include "plugin_library.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace aim::test {

PluginLibrary::PluginLibrary(const std::string &path)
{
    try {
        library_ = std::make_unique<aim::host::SharedLibrary>(path);
    } catch (const std::runtime_error &failure) {
        ADD_FAILURE() << "cannot load " << path << ": " << failure.what();
    }
}

} // namespace aim::test
