// Goes over the inputs: one run per input, each turned into the bytes of every output format
// and the lines for the person on the worker that ran it, and handed on in the order of the
// inputs. With several jobs the runs happen on worker threads, each with a runner (a host) of
// its own, while the calling thread alone hands the rows on: whatever it writes comes out in
// the same order and with the same bytes as with one job.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "inputs.h"
#include "ordered_map.h"
#include "printers.h"
#include "run_result.h"
#include "runner.h"

namespace aim::scan {

// One run as it crosses from its worker to the output: bytes and counts only.
struct ScanRow {
    std::vector<std::string> bytes; // one per format, in the order of the formats
    std::string notes;              // lines for the person (standard error), each ending in LF
    Status status = Status::ok;
    std::size_t warnings = 0;
    bool counted = true; // false for a warning of the walk that is no input (a folder loop)
};

struct ScanSettings {
    unsigned jobs = 1;
    // The inputs may block for good (a list read from a terminal or a FIFO): then even one job
    // runs on a worker, so that a stop never waits for the list.
    bool input_may_block = false;
    const std::atomic<int> *stop = nullptr; // set to stop taking inputs (a signal)
    bool messages = true;                   // shell messages are among the notes
    const CsvFormat *csv = nullptr;         // values without a CSV column are warned of
    std::function<void()> on_idle; // the next row is slow in coming (see OrderedMapSettings)
};

// The lines a run gives the person: its shell messages (unless `messages` is false), why it
// failed and its warnings, escaped, each ending in LF.
std::string person_lines(const RunResult &run, bool messages);

using RowSink = std::function<void(ScanRow &&)>;

// Runs the command of `setup` over every input of `inputs` and passes each row to `sink` on the
// calling thread, in input order. How it ends, and what `outcome` then says, is as for
// ordered_map (ordered_map.h): in particular, with `outcome.input_abandoned` the process must
// end without destroying `inputs` or `setup`.
void scan_in_order(InputSource &inputs, const RunSetup &setup,
                   const std::vector<const RowFormat *> &formats, const ScanSettings &settings,
                   const RowSink &sink, OrderedMapOutcome &outcome);

} // namespace aim::scan
