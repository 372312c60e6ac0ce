// Shared identification code of the plug-ins: how a command table is built and handed out.
#pragma once

#include <cstdint>

#include "host_interface.h"

namespace aim {

// A command descriptor row. The host reads `size` to know what it was handed.
constexpr AimCommandDescriptor describe_command(const char *name, const char *description) noexcept
{
    return AimCommandDescriptor{static_cast<int32_t>(sizeof(AimCommandDescriptor)), name,
                                description, "test", 0};
}

// The descriptor a host walks to: every field zero.
inline constexpr AimCommandDescriptor kSentinelDescriptor{};

// What a plug-in tells the host about itself. Everything it points to is static data.
struct PluginIdentity {
    AimCommandTable table;
    const char *interface_name;
    const char *copyright;
};

// The body of every plug-in's AIM_Identify. The outputs are the host's; a null one is skipped
// rather than written through.
inline int32_t identify(const PluginIdentity &identity, AimCommandTable *table, int32_t *version,
                        const char **interface_name, const char **copyright) noexcept
{
    if (table != nullptr) *table = identity.table;
    if (version != nullptr) *version = AIM_INTERFACE_VERSION;
    if (interface_name != nullptr) *interface_name = identity.interface_name;
    if (copyright != nullptr) *copyright = identity.copyright;
    return 1;
}

} // namespace aim
