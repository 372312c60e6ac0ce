/*
 * Runs one input through a worker's host and turns what happened into a verdict. The constructor
 * prepares the host once: the environment fallback, the header reader's values as file text, then
 * the --set assignments, and only after those the point every run starts from. run resets a reused
 * RunResult and answers folder problems and unusable names without running. Otherwise it runs the
 * command, with the record in front when one is set, and moves the host's warnings into the result
 * as UTF-8. explain then picks the status and error text by a fixed precedence.
 */
#include "runner.h"

#include <utility>

#include "file_check.h"
#include "header_plausibility.h"
#include "known_plugins.h"
#include "file_names.h"
#include "text_format.h"
#include "windows1252.h"

namespace aim::scan {

// A file check that found nothing (none) maps to ok; file_verdict tests for none before asking, so
// it never passes ok on.
Status status_of(host::FileProblem problem)
{
    switch (problem) {
    case host::FileProblem::missing: return Status::missing;
    case host::FileProblem::unreadable: return Status::unreadable;
    case host::FileProblem::not_a_file: return Status::not_a_file;
    case host::FileProblem::none: break;
    }
    return Status::ok;
}

namespace {

// What the host's own look at `file` says against reading it, if anything.
std::optional<known::Verdict> file_verdict(const std::string &file)
{
    const host::FileCheck check = host::check_file(file);
    if (check.problem == host::FileProblem::none) return std::nullopt;
    return known::Verdict{status_of(check.problem), check.reason};
}

} // namespace

std::string_view status_word(Status status)
{
    switch (status) {
    case Status::ok: return "ok";
    case Status::missing: return "missing";
    case Status::unreadable: return "unreadable";
    case Status::not_a_file: return "not-a-file";
    case Status::unusable_name: return "unusable-name";
    case Status::not_a_drawing: return "not-a-drawing";
    case Status::command_failed: return "command-failed";
    case Status::host_error: return "host-error";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

Runner::Runner(const RunSetup &setup, std::vector<std::string> *problems,
               std::vector<std::string> *warnings)
    : setup_(setup), host_(setup.plugins)
{
    host_.consult_environment_for(setup_.environment);
    // The header reader sends the drawing's own text.
    host_.treat_values_as_file_text(known::kHeaderReader);
    // Each assignment's problems are collected only when the caller gave a list; the warnings
    // pointer goes to the host's assign as it is.
    for (const auto &assignment : setup_.assignments) {
        auto found = host_.assign(assignment, warnings);
        if (problems != nullptr) problems->insert(problems->end(), found.begin(), found.end());
    }
    // Comes last, after every assignment has been carried out.
    host_.start_every_run_from_here();
}

RunResult Runner::run(Input input)
{
    RunResult result;
    run(std::move(input), result);
    return result;
}

void Runner::run(Input input, RunResult &result)
{
    // Every field is set here because a worker hands in the result of its previous run, and a
    // field left alone would carry that run's values into this one. The log is reset on each path
    // below, either to an empty RunLog or through host_.run.
    result.file = std::move(input.name);
    result.was_run = false;
    result.status = Status::ok;
    result.error.clear();
    result.error_names_file = true;
    result.warnings.clear();
    result.only_a_warning = false;
    if (input.kind != Input::Kind::file) {
        result.log = host::RunLog{};
        result.log.command = setup_.command;
        // A folder that could not be listed is a failed input; any other non-file input (a folder
        // loop) only adds its problem as a warning. Neither is run, so was_run stays false.
        if (input.kind == Input::Kind::unreadable_folder) {
            result.status = Status::unreadable;
            result.error = std::move(input.problem);
        } else {
            result.only_a_warning = true;
            result.warnings.push_back(std::move(input.problem));
        }
        return;
    }
    if (setup_.inputs_are_files) {
        // With --record the file name becomes part of a "RECORD FILE" argument, so it is checked
        // for that use rather than as a file to open.
        const NameUse use = setup_.record.empty() ? NameUse::file : NameUse::record_argument;
        if (auto reason = unusable_name_reason(result.file, use)) {
            result.log = host::RunLog{};
            result.log.command = setup_.command;
            result.status = Status::unusable_name;
            result.error = std::move(*reason);
            return;
        }
    }
    if (setup_.record.empty()) {
        host_.run(setup_.command, result.file, result.log);
    } else {
        // Example: record "R1" and file "a.dwg" give the argument "R1 a.dwg".
        host_.run(setup_.command, setup_.record + ' ' + result.file, result.log);
    }
    result.was_run = true;
    // The run's one list of warnings, in UTF-8; the host's own copy is not kept.
    result.warnings.reserve(result.log.warnings.size());
    for (const auto &warning : result.log.warnings) {
        result.warnings.push_back(utf8(warning, Encoding::windows1252));
    }
    result.log.warnings.clear();
    explain(result, input.found);
    // A header that reads but cannot be right: warnings of the run, the values untouched.
    add_header_warnings(result);
}

void Runner::explain(RunResult &result, bool found) const
{
    const host::RunLog &log = result.log;
    // Set first, so every branch that does not set it reports the error under the file name
    // exactly when the inputs are files.
    result.error_names_file = setup_.inputs_are_files;
    // A refused or cut callback outranks the command's own result, so a run that returned 0 with
    // host errors is still host_error. Example: three errors give the first one's text followed by
    // " (and 2 more)".
    if (!log.errors.empty()) {
        result.status = Status::host_error;
        result.error = "the host refused or cut a callback: " +
                       utf8(log.errors.front(), Encoding::windows1252);
        if (log.errors.size() > 1) {
            result.error += " (and " + std::to_string(log.errors.size() - 1) + " more)";
        }
        return;
    }
    // Result 0 without host errors is a success; status and error keep the values run gave them.
    if (log.result == 0) return;

    // A command that had the host read the drawing for it failed because that read did: the
    // read says best why.
    for (const auto &nested : log.nested) {
        // Only a nested header read that failed counts; the first one with a verdict decides, and
        // one without a verdict moves the loop on to the next.
        if (nested.command != known::kHeaderReader || nested.result == 0) continue;
        if (auto verdict = known::header_reader_verdict(nested.argument, nested.result)) {
            result.status = verdict->status;
            result.error = std::move(verdict->reason);
            // The read was of another file than the input, so the error names that file itself and
            // the line is not prefixed with the input's name.
            if (nested.argument != result.file) {
                result.error = utf8(nested.argument, Encoding::name) + ": " + result.error;
                result.error_names_file = false;
            }
            return;
        }
    }
    // The command is the header reader itself: its verdict comes from the input and the result
    // code.
    if (log.command == known::kHeaderReader) {
        auto verdict = known::header_reader_verdict(result.file, log.result);
        result.status = verdict->status;
        result.error = std::move(verdict->reason);
        result.error_names_file = true;
        return;
    }
    if (setup_.inputs_are_files) {
        // A typed argument that names nothing may well be no file name at all: the command's
        // result then says more than "no such file".
        auto verdict = file_verdict(result.file);
        // A missing file is reported only for an input that was found; a typed argument that names
        // nothing falls through to command_failed with the command's own messages.
        if (verdict && (found || verdict->status != Status::missing)) {
            result.status = verdict->status;
            result.error = std::move(verdict->reason);
            return;
        }
    }
    // Example: a command CMD returning 2 with messages a and b gives "CMD returned 2: a; b".
    result.status = Status::command_failed;
    result.error = utf8(log.command, Encoding::windows1252) + " returned " +
                   std::to_string(log.result);
    for (std::size_t i = 0; i < log.messages.size(); ++i) {
        result.error += i == 0 ? ": " : "; ";
        result.error += utf8(log.messages[i], Encoding::windows1252);
    }
}

} // namespace aim::scan
