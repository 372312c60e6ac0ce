// The kalvor plug-in: its command table and the exported functions. Each export only crosses
// the C boundary: it turns the host's arguments into a call of a core function and sends the
// result through the host context. No exception leaves this file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "drawing_header.h"
#include "host_interface.h"
#include "host_services.h"
#include "identification.h"
#include "plugin_exports.h"
#include "text_commands.h"

namespace {

// kalvor keeps its command names in 24-byte text fields and its descriptions in 80-byte ones,
// so a name holds at most 23 characters and a description at most 79: a longer text does not
// compile. The fields are kalvor's own storage; a host reads the texts whole, however long.
using CommandName = char[24];
using CommandDescription = char[80];

constexpr CommandName kReadName = "read_kalvor_attribs";
constexpr CommandDescription kReadDescription =
    "read_kalvor_attribs (Einlesen von Infos aus Kalvor-Zeichnungen)";
constexpr CommandName kNumberName = "zezu_get_znr";
constexpr CommandDescription kNumberDescription =
    "zezu_get_znr (Spezialfunktion, nur fuer interne Zwecke)";
constexpr CommandName kFileNameName = "rev_get_filename";
constexpr CommandDescription kFileNameDescription =
    "rev_get_filename (liefert Dateinamenkonformen String in result)";

constexpr AimCommandDescriptor kReadCommand = aim::describe_command(kReadName, kReadDescription);
constexpr AimCommandDescriptor kNumberCommand =
    aim::describe_command(kNumberName, kNumberDescription);
constexpr AimCommandDescriptor kFileNameCommand =
    aim::describe_command(kFileNameName, kFileNameDescription);

// Table order is the order the host lists the commands in.
const AimCommandDescriptor *const kCommandTable[] = {
    &kReadCommand,
    &kNumberCommand,
    &kFileNameCommand,
    &aim::kSentinelDescriptor, /* sentinel */
    nullptr,
};

const aim::PluginIdentity kIdentity{kCommandTable, "QUARVEL DLL-Interface (Kalvor)",
                                    "Copyright (c) 2026 the kalvor authors"};

// Header assignments carry these options; the text commands send none.
constexpr const char kHeaderOptions[] = "NORECINFO";

// A null argument is the empty text.
std::string_view argument_text(const char *argument)
{
    return argument != nullptr ? std::string_view(argument) : std::string_view();
}

} // namespace

extern "C" {

AIM_EXPORT int32_t AIM_CALL AIM_Identify(AimCommandTable *table, int32_t *version,
                                         const char **interface_name, const char **copyright)
{
    return aim::identify(kIdentity, table, version, interface_name, copyright);
}

// Publishes the header of the drawing named by `file_name` as the eight tmpIMPORT_ variables.
// 0: read and sent; 1: not a Kalvor drawing; 2: no name, cannot be opened, not a regular file,
// or a read error.
// The assignments are all built before the first is sent, so a read that cannot be carried
// out sends nothing.
AIM_EXPORT int32_t AIM_CALL read_kalvor_attribs(AimHostContext *context, const char *file_name)
{
    return aim::guard_boundary(static_cast<int32_t>(kalvor::ImportResult::kUnreadable), [&] {
        const kalvor::HeaderImport outcome = kalvor::import_drawing_header(file_name);
        if (outcome.result == kalvor::ImportResult::kRead) {
            const aim::HostServices host(context);
            for (const kalvor::Assignment &assignment : outcome.assignments) {
                host.set_variable(assignment.c_str(), kHeaderOptions);
            }
        }
        return static_cast<int32_t>(outcome.result);
    });
}

// Splits a drawing number from its index into tmp_ZNUMMER and tmp_ZINDEX. Always 0.
AIM_EXPORT int32_t AIM_CALL zezu_get_znr(AimHostContext *context, const char *argument)
{
    return aim::guard_boundary(0, [&] {
        const aim::HostServices host(context);
        for (const std::string &assignment :
             kalvor::drawing_number_assignments(argument_text(argument))) {
            host.set_variable(assignment);
        }
        return 0;
    });
}

// Sets tmp_result to the argument made usable as a file name. Always 0.
AIM_EXPORT int32_t AIM_CALL rev_get_filename(AimHostContext *context, const char *argument)
{
    return aim::guard_boundary(0, [&] {
        const aim::HostServices host(context);
        host.set_variable(kalvor::file_name_assignment(argument_text(argument)));
        return 0;
    });
}

} // extern "C"

// The exports must have exactly the shapes the host calls them with.
static_assert(std::is_same_v<decltype(&AIM_Identify), AimIdentifyFn>, "AIM_Identify shape");
static_assert(std::is_same_v<decltype(&read_kalvor_attribs), AimCommandFn>, "command shape");
static_assert(std::is_same_v<decltype(&zezu_get_znr), AimCommandFn>, "command shape");
static_assert(std::is_same_v<decltype(&rev_get_filename), AimCommandFn>, "command shape");
