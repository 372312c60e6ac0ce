// The host's own look at a file that a command is to read or a plug-in it is to load: it tells
// what stands in the way in words a user acts on. It only asks the file system and opens
// nothing but a regular file, for reading, so it never blocks on a FIFO or a device.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace aim::host {

enum class FileProblem {
    none,       // a regular file that opens for reading
    missing,    // no such file, or a symbolic link to none
    unreadable, // there, but it cannot be read (permission denied, ...)
    not_a_file, // a directory, a FIFO, a device, a socket
};

struct FileCheck {
    FileProblem problem = FileProblem::none;
    std::string reason;      // empty when there is no problem
    std::uintmax_t size = 0; // of a regular file
};

// A failure of the file system in words a user acts on: "permission denied" for both ways of
// refusing access, otherwise the system's message.
std::string reason_of(const std::error_code &error);

// Looks at `path`. With `try_open` a regular file is also opened for reading and closed again,
// so that a file without read permission is found out.
FileCheck check_file(const std::string &path, bool try_open = true);

} // namespace aim::host
