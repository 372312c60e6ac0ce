#include "scan.h"

#include <memory>
#include <utility>

namespace aim::scan {

namespace {

constexpr std::size_t kTypicalRow = 1024;
// Names a worker takes at once from inputs that cannot block (arguments, folders, a list in a
// regular file): one hand-off of the input for many runs. With fewer, two workers spent a fifth
// of their time waiting for each other at the input (bench/README.md).
constexpr std::size_t kTakenAtOnce = 32;

std::string person_text(std::string_view utf8)
{
    std::string out;
    append_escaped(out, utf8, false);
    return out;
}

void add_line(std::string &notes, std::string_view text)
{
    notes += text;
    notes += '\n';
}

} // namespace

std::string person_lines(const RunResult &run, bool messages)
{
    std::string notes;
    // A failed command's messages are part of its error line already.
    if (messages && run.status != Status::command_failed) {
        for (const auto &message : run.log.messages) {
            add_line(notes, person_text(utf8(message, Encoding::windows1252)));
        }
    }
    if (run.status == Status::ok && run.warnings.empty()) return notes; // most runs
    const std::string label =
        run.error_names_file ? person_text(utf8(run.file, Encoding::name)) + ": " : std::string();
    if (run.status != Status::ok) add_line(notes, "aimhost: " + label + person_text(run.error));
    for (const auto &warning : run.warnings) {
        add_line(notes, "aimhost: " + label + "warning: " + person_text(warning));
    }
    return notes;
}

void scan_in_order(InputSource &inputs, const RunSetup &setup,
                   const std::vector<const RowFormat *> &formats, const ScanSettings &settings,
                   const RowSink &sink, OrderedMapOutcome &outcome)
{
    OrderedMapSettings map;
    map.jobs = settings.jobs;
    map.alone_on_calling_thread = !settings.input_may_block;
    map.take_at_once = settings.input_may_block ? 1 : kTakenAtOnce;
    map.stop = settings.stop;
    map.on_idle = settings.on_idle;
    ordered_map<ScanRow>(
        [&inputs] { return inputs.next(); },
        [&setup, &formats, &settings] {
            // Each worker's own host; the plug-ins are shared.
            auto runner = std::make_shared<Runner>(setup);
            // The result of the worker's last run, handed back to the next so that the room of
            // its texts is used again.
            auto last = std::make_shared<RunResult>();
            return [runner, last, &formats, &settings](Input input) {
                RunResult &run = *last;
                runner->run(std::move(input), run);
                if (settings.csv != nullptr) settings.csv->warn_of_values_without_column(run);
                ScanRow row;
                row.bytes.resize(formats.size());
                for (std::size_t i = 0; i < formats.size(); ++i) {
                    // Room for a typical row at once, rather than growing into it.
                    row.bytes[i].reserve(kTypicalRow);
                    formats[i]->render(run, row.bytes[i]);
                }
                row.notes = person_lines(run, settings.messages);
                row.status = run.status;
                row.warnings = run.warnings.size();
                row.counted = !run.only_a_warning;
                return row;
            };
        },
        [&sink](ScanRow row) { sink(std::move(row)); }, map, outcome);
}

} // namespace aim::scan
