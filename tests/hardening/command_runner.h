// Runs one plug-in command in a forked child, so that a crash or a hang of the command is a
// finding about that one input and not the end of the test program, and watches what the
// command does to the process and the file system while it runs:
//  - the descriptors open after the command are those open before it;
//  - every descriptor the command holds open while it calls back is open for reading only
//    (the flags in /proc/self/fdinfo, access mode bits = O_RDONLY);
//  - nothing in the watched folders is created, written, renamed, removed or re-moded
//    (inotify), and the files the command opened are reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_interface.h"
#include "recording_host.h"

namespace aim::test {

struct CommandRun {
    AimCommandFn command = nullptr;
    std::optional<std::string> argument;        // nullopt: a null pointer
    std::optional<std::string> import_file;     // what the host answers for IMPORTFILE
    // The host runs a "read_kalvor_attribs" callback with this command, on the same context,
    // as a real host does; null: the callback only answers 0.
    AimCommandFn drawing_reader = nullptr;
    // Called in the child before the command, with the same plug-ins loaded: a command run
    // earlier whose values must not show up in this one.
    AimCommandFn warm_up = nullptr;
    std::string warm_up_argument;
    bool unprivileged = false;                  // run as the user nobody
    // When not 0, the command runs with the child's address space limited to what it uses
    // already plus this many bytes, so that a large allocation fails as when memory runs out.
    // Skipped under AddressSanitizer and valgrind (see address_space_limit_unavailable()).
    std::size_t address_space_headroom = 0;
    std::vector<std::string> watched_folders;   // for inotify
};

struct CommandOutcome {
    std::string failure;                     // empty, or how the child did not come back
    std::string skipped;                     // empty, or why the command was not run
    int32_t result = 0;
    std::vector<HostCall> calls;
    std::vector<std::string> problems;       // descriptors and files, as found
    std::vector<std::string> files_read;     // watched files opened and closed without writing
    int descriptors_seen_in_callbacks = 0;   // open files the command held during callbacks
};

// Runs `run` in a child and gives what it saw; gives up on a child that takes longer than
// `timeout_seconds` (it is killed and `failure` says so).
CommandOutcome run_command_in_child(const CommandRun &run, int timeout_seconds);

} // namespace aim::test
