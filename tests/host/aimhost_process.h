// aimhost started as a process, the way a user starts it: exactly these arguments, no command
// interpreter in between, standard output and error caught in files.
#pragma once

#include <string>
#include <vector>

namespace aimhost_process {

struct Outcome {
    int exit_code = -1; // 128 + the signal for a process that a signal ended
    std::string out;
    std::string err;
};

// Where standard output goes. All but `file` exist on POSIX systems only.
enum class Stdout {
    file,        // a file, read back into Outcome::out
    full_device, // /dev/full: every write fails with "no space left"
    closed,      // no descriptor at all
    reader_gone, // a pipe whose reading end is closed, SIGPIPE ignored
};

struct Launch {
    std::string stdin_file; // standard input from this file; empty: the null device
    bool stdin_closed = false; // POSIX: no standard input at all (stdin_file is ignored)
    Stdout stdout_to = Stdout::file;
    bool unprivileged = false; // POSIX, when the tests run as root: run as the user nobody
};

Outcome run(const std::string &program, const std::vector<std::string> &arguments,
            const Launch &launch = {});

} // namespace aimhost_process
