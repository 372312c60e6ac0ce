// How one run happens: a worker's own host (variables and records of its own, the plug-ins
// shared), the command run over one input, and the verdict explained in words a user acts on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file_check.h"
#include "host.h"
#include "inputs.h"
#include "run_result.h"

namespace aim::scan {

// The status of a file the host's own look found `problem` with.
Status status_of(host::FileProblem problem);

struct RunSetup {
    std::shared_ptr<host::PluginSet> plugins;
    std::vector<std::string> assignments; // --set, carried out before the runs
    // The names for which $(NAME) falls back on the process environment (QVLPATH, --env).
    std::vector<std::string> environment;
    std::string command;
    std::string record; // --record: the argument is "RECORD FILE"
    // Whether every input names a file (a scan), rather than being the argument of one run.
    bool inputs_are_files = true;
};

class Runner {
public:
    // Carries out the assignments; their problems and warnings are left in `problems` and
    // `warnings` (host bytes) when given.
    explicit Runner(const RunSetup &setup, std::vector<std::string> *problems = nullptr,
                    std::vector<std::string> *warnings = nullptr);

    RunResult run(Input input);
    // The same into `result`, which is overwritten whole: a worker hands in the result of its
    // last run, so that the room of its texts is used again.
    void run(Input input, RunResult &result);
    // The command run once with exactly `argument`, as the host logged it (a plug-in's one-time
    // set-up before a scan).
    host::RunLog run_with(std::string_view argument) { return host_.run(setup_.command, argument); }

private:
    void explain(RunResult &result, bool found) const;

    const RunSetup &setup_;
    host::Host host_;
};

} // namespace aim::scan
