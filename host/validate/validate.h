// `aimhost --validate PLUGIN...`: checks plug-ins against the host interface before they are
// deployed. It knows the interface only, no particular plug-in: an argument file may name
// commands and arguments to exercise beside the validator's own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "binary_image.h"
#include "probe.h"

namespace aim::validate {

// One line of the report.
struct CheckResult {
    std::string plugin;
    std::string check;
    Status status = Status::passed;
    std::string reason;
};

// The arguments an argument file names, one "COMMAND ARGUMENT" a line (the argument is the
// rest of the line after the first space or tab, possibly empty); empty lines and lines that
// start with # are skipped. Throws std::runtime_error for a file that cannot be read.
struct GivenArgument {
    std::string command;
    std::string argument;
};
std::vector<GivenArgument> read_argument_file(const std::string &path);

// The export check on its own: `image` against AIM_Identify plus `table_names` (none when the
// table could not be read).
CheckResult check_exports(const BinaryImage &image,
                          const std::optional<std::vector<std::string>> &table_names);
// Windows DLLs: the imports are system DLLs, else a warning naming them.
CheckResult check_imports(const BinaryImage &image);

// True when argv asks for a validation (argv[1] is --validate) or is the validator's own
// second process (--validate-probe).
bool is_validate_invocation(int argc, char **argv);
// Runs it; returns the exit status: 0 every check passed, 1 one failed, 2 a usage error.
int validate_main(int argc, char **argv);

} // namespace aim::validate
