/*
 * Loads a plug-in library and accepts it only after checking everything its identify function
 * hands back. The constructor checks the file, opens the library, resolves and calls the identify
 * entry point, then validates its return value, interface version, two texts and command table,
 * and last resolves each listed command by its name. The helpers in the anonymous namespace read
 * the plug-in's raw C data under fixed limits and throw std::runtime_error. The constructor turns
 * each such error into a PluginError that names the file, so a caller handles one exception type.
 */
#include "plugin.h"

#include <unordered_set>

#include "file_check.h"

namespace aim::host {

namespace {

// The table's end marker is a descriptor whose every member is zero or null. A descriptor with any
// member set is read as a command.
bool is_sentinel(const AimCommandDescriptor &descriptor)
{
    return descriptor.size == 0 && descriptor.name == nullptr &&
           descriptor.description == nullptr && descriptor.extra == nullptr &&
           descriptor.reserved == 0;
}

// Reads a NUL-terminated text of the plug-in, refusing one that is null or runs past `limit`
// bytes (a text without its NUL would otherwise be read into whatever follows it).
std::string read_text(const char *text, std::size_t limit, const std::string &what)
{
    if (text == nullptr) throw std::runtime_error(what + " is a null pointer");
    // Byte by byte: nothing past the NUL may be touched.
    std::size_t length = 0;
    // The limit is checked before the next byte is read. With a limit of 255, a 255-byte text is
    // returned. A 256th byte that is not NUL throws at once, so nothing beyond it is touched.
    while (text[length] != '\0') {
        if (++length > limit) {
            throw std::runtime_error(what + " is longer than " + std::to_string(limit) +
                                     " bytes");
        }
    }
    return std::string(text, length);
}

std::string entry_label(std::size_t index)
{
    return "command table entry " + std::to_string(index);
}

std::vector<PluginCommand> read_command_table(AimCommandTable table)
{
    if (table == nullptr) throw std::runtime_error("AIM_Identify handed out a null command table");
    std::vector<PluginCommand> commands;
    // Walks at most kMaxTableEntries pointers. The sentinel must appear within that range;
    // otherwise the loop falls through to the throw at the end.
    for (std::size_t index = 0; index < kMaxTableEntries; ++index) {
        const AimCommandDescriptor *descriptor = table[index];
        if (descriptor == nullptr) {
            throw std::runtime_error(entry_label(index) +
                                     " is a null pointer before the all-zero sentinel");
        }
        if (is_sentinel(*descriptor)) {
            // The sentinel must be followed by a null pointer as well, so a valid table ends with
            // both markers.
            if (table[index + 1] != nullptr) {
                throw std::runtime_error("the all-zero sentinel (" + entry_label(index) +
                                         ") is not followed by a null pointer");
            }
            return commands;
        }
        // The descriptor must report exactly the host's sizeof, so that its members sit where the
        // host reads them. Any other size refuses the whole table.
        if (descriptor->size != static_cast<int32_t>(sizeof(AimCommandDescriptor))) {
            throw std::runtime_error(entry_label(index) + " has size " +
                                     std::to_string(descriptor->size) + ", expected " +
                                     std::to_string(sizeof(AimCommandDescriptor)));
        }
        PluginCommand command;
        command.name = read_text(descriptor->name, kMaxNameLength, entry_label(index) + ": name");
        // An empty name is refused because the name later serves as the symbol looked up in the
        // library.
        if (command.name.empty()) throw std::runtime_error(entry_label(index) + ": name is empty");
        command.description = read_text(descriptor->description, kMaxDescriptionLength,
                                        entry_label(index) + ": description");
        commands.push_back(std::move(command));
    }
    throw std::runtime_error("the command table has no all-zero sentinel within " +
                             std::to_string(kMaxTableEntries) + " entries");
}

} // namespace

PluginError::PluginError(std::string file, std::string reason)
    : std::runtime_error("cannot load plug-in " + file + ": " + reason),
      file_(std::move(file)),
      reason_(std::move(reason))
{
}

Plugin::Plugin(const std::string &file) : file_(file)
{
    // Loading a FIFO or a device would block or read garbage: only a regular file is tried.
    if (const FileCheck check = check_file(file, false); check.problem != FileProblem::none) {
        throw PluginError(file, check.reason);
    }
    try {
        // A load failure arrives as std::runtime_error and is rewrapped with the file name, like
        // every other refusal here.
        library_ = std::make_unique<SharedLibrary>(file);
    } catch (const std::runtime_error &failure) {
        throw PluginError(file, failure.what());
    }
    const auto identify = reinterpret_cast<AimIdentifyFn>(library_->symbol(AIM_IDENTIFY_SYMBOL));
    // A null symbol means the library does not export the identify function, so nothing more can
    // be asked of it.
    if (identify == nullptr) throw PluginError(file, "it exports no " AIM_IDENTIFY_SYMBOL);

    AimCommandTable table = nullptr;
    const char *interface_name = nullptr;
    const char *copyright = nullptr;
    // The identify function writes the table pointer, the version straight into version_, and the
    // two text pointers. Its return value must be 1.
    const int32_t answer = identify(&table, &version_, &interface_name, &copyright);
    // Each check below throws a plain std::runtime_error, and the catch turns it into a
    // PluginError for this file. The version is checked before any text or table is read.
    try {
        if (answer != 1) {
            throw std::runtime_error(AIM_IDENTIFY_SYMBOL " returned " + std::to_string(answer) +
                                     " instead of 1");
        }
        if (version_ != AIM_INTERFACE_VERSION) {
            throw std::runtime_error("it speaks interface version " + std::to_string(version_) +
                                     ", the host speaks " +
                                     std::to_string(AIM_INTERFACE_VERSION));
        }
        interface_name_ = read_text(interface_name, kMaxDescriptionLength, "the interface name");
        copyright_ = read_text(copyright, kMaxDescriptionLength, "the copyright notice");
        commands_ = read_command_table(table);
    } catch (const std::runtime_error &failure) {
        throw PluginError(file, failure.what());
    }

    std::unordered_set<std::string> seen;
    for (auto &command : commands_) {
        // insert().second is false when the name is already in the set, so the second listing of a
        // name is refused before its symbol is looked up.
        if (!seen.insert(command.name).second) {
            throw PluginError(file, "its command table lists " + command.name + " twice");
        }
        // Each command's function is the library symbol spelled exactly like the command's name.
        command.function = reinterpret_cast<AimCommandFn>(library_->symbol(command.name.c_str()));
        if (command.function == nullptr) {
            throw PluginError(file, "its command " + command.name +
                                        " is not exported under that name");
        }
    }
}

} // namespace aim::host
