// What one run of a command over one input came to: the host's log of the run and the verdict
// on it. Every printer is fed these, in the order of the inputs.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace aim::scan {

// The verdict on a run, a short fixed word in the outputs.
enum class Status {
    ok,             // the command returned 0 and the host carried out every callback
    missing,        // no such file
    unreadable,     // there, but it cannot be read (or a folder that cannot be listed)
    not_a_file,     // a directory, a FIFO, a device
    unusable_name,  // a name the command would not open as given (see file_names.h): not run
    not_a_drawing,  // the file is no drawing (no marker in line 1)
    command_failed, // the command returned something else than 0, for another reason
    host_error,     // the host had to refuse or cut one of the command's callbacks
};
inline constexpr std::size_t kStatusCount = 8;

// The word for a status: "ok", "missing", "not-a-file", ...
std::string_view status_word(Status status);

struct RunResult {
    std::string file;   // the input as given or found (bytes)
    bool was_run = false; // false for a folder that could not be walked
    host::RunLog log;   // command, argument, result, what the run set and said
    Status status = Status::ok;
    // Why the run failed, in UTF-8, ready to print after "aimhost: FILE: ". Empty when ok.
    std::string error;
    // Whether `error` is about `file` (so it is printed as "FILE: ERROR"); a command that does
    // not take a file names none.
    bool error_names_file = true;
    // The warnings of the run, in UTF-8: the host's and the walk's. The one list of them: a
    // check made after the run (a value with no CSV column) appends its warnings here, before
    // the run is rendered, and every output shows the same list.
    std::vector<std::string> warnings;
    // A warning of the walk that is no run at all (a folder loop): printed, counted, nothing
    // more.
    bool only_a_warning = false;
};

} // namespace aim::scan
