// The lorvanto plug-in: fills a host record from a Kalvor drawing. It has the host run kalvor's
// header reader on the drawing, then sends the lines of the import definition file kalvor.imp
// to the record buffer as `set` commands for the record.
//
// Only AIM_Identify and KLV_ReadFileAttributes leave this file; both are thin wrappers that
// translate between the C boundary and the C++ code below.
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "host_interface.h"
#include "host_services.h"
#include "identification.h"
#include "import_argument.h"
#include "import_definition.h"
#include "import_path_cache.h"
#include "plugin_exports.h"
#include "text_file.h"

namespace {

constexpr int32_t kSuccess = 0;
constexpr int32_t kFailure = -10;

constexpr const char *kInterfaceName = "QUARVEL DLL-Interface (Velmora)";
constexpr const char *kCopyright = "Copyright (c) 2026 the lorvanto authors";

constexpr AimCommandDescriptor kReadFileAttributes = aim::describe_command(
    "KLV_ReadFileAttributes",
    "KLV_ReadFileAttributes (recordname Filename) Reads KLV File Attribs to record");

constexpr const AimCommandDescriptor *kCommandTable[] = {
    &kReadFileAttributes,
    &aim::kSentinelDescriptor, /* sentinel */
    nullptr,
};

// The command of kalvor that the host runs for us, and the variable that names kalvor.imp.
constexpr const char *kDrawingReader = "read_kalvor_attribs";
constexpr const char *kImportFileVariable = "IMPORTFILE";
// The host resolves $(QVLPATH:|+) when the variable is read back. One backslash in the bytes.
constexpr const char *kImportFileAssignment = "IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp";

// Messages for the user, single-byte Windows-1252: octal 366 is the byte 0xF6, o with diaeresis
// (a hex escape would swallow the "ff" that follows it).
constexpr const char *kParameterMessage =
    "read()KLV_ReadFileAttributes: Falsche Parameteranzahl (recordname Dateiname)!";
constexpr const char *kOpenMessage = "read()Kann kalvor.imp nicht \366ffnen!";
constexpr const char *kReadErrorMessage = "read()Fehler beim Lesen von kalvor.imp!";
// Memory ran out before the definition file was reached (the argument, the path, a message).
constexpr const char *kMemoryMessage = "read()KLV_ReadFileAttributes: Nicht genug Speicher!";

std::string drawing_read_message(const std::string &file_name)
{
    return "read()Kann Zeichnung \"" + file_name + "\" nicht lesen!";
}

// The resolved path of kalvor.imp: created empty when the library is loaded, released when it
// is unloaded.
lorvanto::ImportPathCache import_path_cache;

// The cached path of kalvor.imp; while there is none, asks the host for it. The host resolves
// the assignment's $(...) reference when the variable is read back. A host that answers with
// nothing, or with a value that fills its whole buffer and so may be cut short, leaves the
// cache empty: the call goes on as without a path, and a later call asks again.
const std::string *import_definition_path(const aim::HostServices &host)
{
    if (const std::string *cached = import_path_cache.path()) return cached;
    host.set_variable(kImportFileAssignment);
    std::optional<std::string> resolved = host.read_variable(kImportFileVariable);
    if (!resolved) return nullptr;
    return import_path_cache.fill(std::move(*resolved));
}

// Sends the lines of the definition file at `path` (null: none is known) for `record_name`.
// A line that does not fit in the memory there is (a line of gigabytes) is a read that could
// not be carried out: neither it nor the lines after it are sent, and the user gets the read
// error message. Memory running out shows as std::bad_alloc, or as std::length_error for a
// text larger than the address space can hold.
int32_t forward_definition(const aim::HostServices &host, const std::string *path,
                           const std::string &record_name)
{
    try {
        std::optional<aim::InputFile> definition_file;
        if (path != nullptr) definition_file = aim::InputFile::open(path->c_str());
        if (!definition_file) {
            host.shell(kOpenMessage);
            return kFailure;
        }
        aim::TextReader reader(*definition_file, lorvanto::kDefinitionChunkSize);
        const lorvanto::ForwardOutcome outcome = lorvanto::forward_import_definition(
            reader, record_name, [&host](const char *command) { host.record(command); });
        if (outcome == lorvanto::ForwardOutcome::complete) return kSuccess;
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    host.shell(kReadErrorMessage);
    return kFailure;
}

int32_t read_file_attributes(const aim::HostServices &host, const char *argument)
{
    const std::optional<lorvanto::ImportRequest> request =
        lorvanto::split_import_argument(argument);
    if (!request) {
        host.shell(kParameterMessage);
        return kFailure;
    }

    host.set_variable("ImportFile=" + request->file_name);
    host.set_variable("ImportName=" + request->file_name);

    const std::string *definition_path = import_definition_path(host);

    // Filling the record from a drawing that could not be read would store stale or empty
    // header values as if they were the drawing's.
    if (host.run(kDrawingReader, request->file_name) != 0) {
        host.shell(drawing_read_message(request->file_name));
        return kFailure;
    }

    return forward_definition(host, definition_path, request->record_name);
}

// The export's body: a command that fails says why, also when memory runs out.
int32_t read_file_attributes_reporting(const aim::HostServices &host, const char *argument)
{
    try {
        return read_file_attributes(host, argument);
    } catch (const std::bad_alloc &) {
        host.shell(kMemoryMessage);
    } catch (const std::length_error &) {
        host.shell(kMemoryMessage);
    }
    return kFailure;
}

} // namespace

extern "C" {

AIM_EXPORT int32_t AIM_CALL AIM_Identify(AimCommandTable *table, int32_t *version,
                                         const char **interface_name, const char **copyright)
{
    static constexpr aim::PluginIdentity identity{kCommandTable, kInterfaceName, kCopyright};
    return aim::identify(identity, table, version, interface_name, copyright);
}

AIM_EXPORT int32_t AIM_CALL KLV_ReadFileAttributes(AimHostContext *context, const char *argument)
{
    return aim::guard_boundary(
        kFailure,
        [&] { return read_file_attributes_reporting(aim::HostServices(context), argument); });
}

} // extern "C"

// The exports must have exactly the shapes the host calls them with.
static_assert(std::is_same_v<decltype(&AIM_Identify), AimIdentifyFn>, "AIM_Identify shape");
static_assert(std::is_same_v<decltype(&KLV_ReadFileAttributes), AimCommandFn>, "command shape");
