// aimhost started as a process, the way a user starts it: exactly these arguments, no command
// interpreter in between, standard output and error caught in files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace aimhost_process {

struct Outcome {
    int exit_code = -1; // 128 + the signal for a process that a signal ended
    std::string out;
    std::string err;
    double seconds = 0; // from start to end
    bool killed = false; // it outlived Launch::time_limit and was killed
};

// Where standard output goes. All but `file` exist on POSIX systems only.
enum class Stdout {
    file,        // a file, read back into Outcome::out
    full_device, // /dev/full: every write fails with "no space left"
    closed,      // no descriptor at all
    reader_gone, // a pipe whose reading end is closed, SIGPIPE ignored
};

// A signal sent to the process this long after it started, once its standard output holds at
// least this many lines: a slow start (valgrind, a loaded machine) then cannot make the signal
// come before what it is meant to interrupt (POSIX).
struct TimedSignal {
    int signal;
    int after_ms;
    std::size_t after_lines;
};

struct Launch {
    std::string stdin_file; // standard input from this file; empty: the null device
    bool stdin_closed = false; // POSIX: no standard input at all (stdin_file is ignored)
    Stdout stdout_to = Stdout::file;
    bool unprivileged = false; // POSIX, when the tests run as root: run as the user nobody
    // POSIX: standard input is a pipe that gets these bytes and stays open, as a list that is
    // still being written does (`tail -f`), until the process ends. Overrides stdin_file.
    std::string stdin_held_open;
    bool stdin_is_held_open = false;
    std::vector<TimedSignal> signals; // POSIX
    // POSIX: a limit on the process's address space in bytes (0: none), so that threads cannot
    // all be started.
    unsigned long long address_space = 0;
    // The process is killed once it ran this long (a hang fails the test instead of stopping it).
    int time_limit_ms = 60000;
};

Outcome run(const std::string &program, const std::vector<std::string> &arguments,
            const Launch &launch = {});

// What the tests read aimhost's outputs with.
std::vector<std::string> lines_of(const std::string &text);
// One JSON object a line, parsed independently of aimhost's own writer.
std::vector<nlohmann::ordered_json> json_lines(const std::string &text);
// The rows of an RFC 4180 text: fields split at commas, quoted fields with doubled quotes and
// line ends inside them. A malformed text fails the test.
std::vector<std::vector<std::string>> csv_rows(const std::string &text);
// Standard error with the time taken out of the summary line, the one thing that changes from
// run to run.
std::string without_time(const std::string &err);

} // namespace aimhost_process
