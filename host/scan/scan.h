// Goes over the inputs: one run per input, each result handed on in the order of the inputs.
// With several jobs the runs happen on worker threads, each with a runner (a host) of its own,
// while the calling thread alone hands the results on: whatever it writes comes out in the same
// order and with the same bytes as with one job.
#pragma once

#include <functional>

#include "inputs.h"
#include "run_result.h"
#include "runner.h"

namespace aim::scan {

using ResultSink = std::function<void(const RunResult &)>;

// Runs the command of `setup` over every input of `inputs` with `jobs` runs at a time (at least
// one) and passes each result to `sink` on the calling thread, in input order. An exception
// from `sink` or from `inputs` stops the remaining runs and is passed on once every worker has
// ended.
void scan_in_order(InputSource &inputs, const RunSetup &setup, unsigned jobs,
                   const ResultSink &sink);

} // namespace aim::scan
