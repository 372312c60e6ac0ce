// aimhost: loads plug-ins and runs one of their commands from the command line: once, or once
// per file over whole folders and file lists, printing what each run did to host variables and
// records as text, JSON Lines or CSV.
//
// The work is split the way tools that go over many files split it: scan/inputs.h says where
// the names come from, scan/runner.h how one run happens, scan/printers.h how a run is printed
// and scan/report.h what the person is told on standard error; scan/scan.h drives them, on as
// many threads as asked, through the ordered parallel map of scan/ordered_map.h. What aimhost
// knows of kalvor and lorvanto themselves is in scan/known_plugins.h, how many jobs it runs
// unless told in scan/jobs.h.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host.h"
#include "report/report_files.h"
#include "scan/inputs.h"
#include "scan/jobs.h"
#include "scan/known_plugins.h"
#include "scan/output.h"
#include "scan/printers.h"
#include "scan/report.h"
#include "scan/runner.h"
#include "scan/scan.h"
#include "scan/text_format.h"
#include "shared_library.h"
#include "validate/validate.h"

namespace {

using aim::host::PluginSet;
using aim::scan::Encoding;
using aim::scan::Output;
namespace known = aim::scan::known;

constexpr int kExitSuccess = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2; // also: plug-ins that cannot be loaded, output that cannot be
                              // written, a file list that cannot be read, threads that cannot
                              // be started
constexpr int kExitWarnings = 3; // --strict, and a run warned
// An interrupted scan exits with 128 + the signal, as a shell reports a process a signal ended:
// 130 for SIGINT (Ctrl-C), 143 for SIGTERM (Ctrl-Break on Windows).
constexpr int kSignalInterrupt = 2;
constexpr int kSignalTerminate = 15;

// The signal that asked the scan to stop, 0 while none did. A second one ends aimhost at once.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

#if defined(_WIN32)
BOOL WINAPI console_stop(DWORD event)
{
    int signal = 0;
    if (event == CTRL_C_EVENT) signal = kSignalInterrupt;
    if (event == CTRL_BREAK_EVENT) signal = kSignalTerminate;
    if (signal == 0) return FALSE;
    if (stop_signal.exchange(signal) != 0) ::ExitProcess(128 + signal);
    return TRUE;
}
#else
extern "C" void on_stop_signal(int signal)
{
    if (stop_signal.exchange(signal) != 0) ::_exit(128 + signal);
}
#endif

// From here on SIGINT and SIGTERM (Ctrl-C and Ctrl-Break) stop the scan instead of ending
// aimhost: no run starts after them, the rows of the runs under way are written whole.
void stop_scan_on_signals()
{
#if defined(_WIN32)
    ::SetConsoleCtrlHandler(console_stop, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Writes and reads under way go on: the output is written whole, and a list that blocks
    // is left behind by the scan rather than cut.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction before {};
        // A signal ignored when aimhost started (a background job of a shell) stays ignored.
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

// The variables of the process environment that $(...) consults without --env: where the
// record import looks for its definition file.
constexpr const char *kEnvironmentVariables[] = {"QVLPATH"};

struct Options {
    std::vector<std::string> plugin_files;
    std::vector<std::string> assignments;
    std::vector<std::string> environment; // --env
    bool each = false;
    std::string record;
    std::string files_from;
    bool null_separated = false;
    std::vector<std::string> extensions;
    bool follow_links = false;
    bool sort = false;
    std::vector<std::string> excludes;
    std::size_t max_depth = 0; // 0: no limit
    unsigned jobs = 0; // 0: one per core
    bool json = false;
    bool csv = false;
    bool csv_raw = false;
    bool csv_excel = false;
    std::string report;                   // --report FILE: the HTML report of the scan
    std::vector<std::string> report_from; // --report-from: a report of JSON Lines written before
    bool list = false;
    bool strict = false;
    std::vector<std::string> command_line; // COMMAND [ARG...]

    // Once per file (a scan), rather than once with all the arguments.
    bool scanning() const { return each || !record.empty() || !files_from.empty(); }
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Host texts, escaped for the text output (see append_escaped).
std::string shown(const std::string &text)
{
    return aim::scan::escaped(text, Encoding::windows1252);
}


std::string join(std::vector<std::string>::const_iterator first,
                 std::vector<std::string>::const_iterator last)
{
    std::string joined;
    for (auto it = first; it != last; ++it) {
        if (it != first) joined += ' ';
        joined += *it;
    }
    return joined;
}

std::vector<std::string> default_plugin_files(const char *argv0)
{
    const auto folder = aim::host::executable_folder(argv0);
    std::vector<std::string> files;
    for (const char *name : known::kDefaultPlugins) {
        const auto file = folder / (std::string(name) + aim::host::kPluginSuffix);
        std::error_code ignored;
        if (std::filesystem::is_regular_file(file, ignored)) files.push_back(file.string());
    }
    return files;
}

// Loads the plug-ins named, or those next to aimhost. Throws PluginError, or UsageError when
// there are none.
std::shared_ptr<PluginSet> load_plugins(const Options &options, const char *argv0)
{
    auto plugins = std::make_shared<PluginSet>();
    auto files = options.plugin_files;
    if (files.empty()) {
        files = default_plugin_files(argv0);
        if (files.empty()) {
            throw UsageError("no plug-ins found in " +
                             aim::host::executable_folder(argv0).string() +
                             "; name them with --plugin");
        }
    }
    for (const auto &file : files) plugins->load(file);
    return plugins;
}

std::vector<std::string> command_names(const PluginSet &plugins)
{
    std::vector<std::string> names;
    for (const auto &plugin : plugins.plugins()) {
        for (const auto &command : plugin->commands()) names.push_back(command.name);
    }
    return names;
}

void print_plugins(Output &out, const PluginSet &plugins)
{
    bool first = true;
    for (const auto &plugin : plugins.plugins()) {
        std::string text;
        if (!first) text += '\n';
        first = false;
        text += "plugin " + aim::scan::escaped(plugin->file(), Encoding::name) + '\n' +
                "  interface: " + shown(plugin->interface_name()) + '\n' +
                "  version: " + std::to_string(plugin->version()) + '\n' +
                "  copyright: " + shown(plugin->copyright()) + '\n' + "  commands:\n";
        std::size_t width = 0;
        for (const auto &command : plugin->commands()) width = std::max(width, command.name.size());
        for (const auto &command : plugin->commands()) {
            text += "    " + shown(command.name) +
                    std::string(width - command.name.size() + 2, ' ') +
                    shown(command.description) + '\n';
        }
        out.write(text);
    }
}

void print_plugins_json(Output &out, const PluginSet &plugins)
{
    for (const auto &plugin : plugins.plugins()) {
        std::string &line = out.buffer();
        line += "{\"file\":";
        aim::scan::append_json_text(line, plugin->file(), Encoding::name);
        line += ",\"interface\":";
        aim::scan::append_json_text(line, plugin->interface_name(), Encoding::windows1252);
        line += ",\"version\":" + std::to_string(plugin->version()) + ",\"copyright\":";
        aim::scan::append_json_text(line, plugin->copyright(), Encoding::windows1252);
        line += ",\"commands\":[";
        bool first = true;
        for (const auto &command : plugin->commands()) {
            if (!first) line += ',';
            first = false;
            line += "{\"name\":";
            aim::scan::append_json_text(line, command.name, Encoding::windows1252);
            line += ",\"description\":";
            aim::scan::append_json_text(line, command.description, Encoding::windows1252);
            line += '}';
        }
        line += "]}\n";
        out.write_if_full();
    }
}

// The help's closing part: the commands of the plug-ins, as far as they load.
std::string commands_help(const Options &options, const char *argv0)
{
    std::string text = "\nCommands of the loaded plug-ins:\n";
    try {
        const auto plugins = load_plugins(options, argv0);
        std::size_t width = 0;
        for (const auto &name : command_names(*plugins)) width = std::max(width, name.size());
        for (const auto &plugin : plugins->plugins()) {
            for (const auto &command : plugin->commands()) {
                text += "  " + shown(command.name) +
                        std::string(width - command.name.size() + 2, ' ') +
                        shown(command.description) + '\n';
            }
        }
    } catch (const std::exception &failure) {
        text += "  (none: " + aim::scan::escaped(failure.what(), Encoding::name) + ")\n";
    }
    return text;
}

// The command the scan runs and the names it runs on, from what follows the options.
struct Invocation {
    std::string command;
    std::vector<std::string> arguments;
};

Invocation invocation(const Options &options, const PluginSet &plugins)
{
    const auto &words = options.command_line;
    // With --record the command may be left out: a first word that is no command is a file.
    if (!options.record.empty() &&
        (words.empty() || plugins.find_command(words.front()) == nullptr)) {
        if (plugins.find_command(known::kRecordCommand) == nullptr) {
            throw UsageError("--record runs " + std::string(known::kRecordCommand) +
                             " unless a command is named, and no loaded plug-in offers it");
        }
        return Invocation{std::string(known::kRecordCommand), words};
    }
    if (words.empty()) throw UsageError("no COMMAND given");
    const std::string &command = words.front();
    if (plugins.find_command(command) == nullptr) {
        std::string message = "no loaded plug-in offers the command " + command;
        const std::string nearest = aim::scan::nearest_name(command, command_names(plugins));
        if (!nearest.empty()) message += "; did you mean " + nearest + "?";
        throw UsageError(message);
    }
    if (!options.scanning()) return Invocation{command, {join(words.begin() + 1, words.end())}};
    return Invocation{command, std::vector<std::string>(words.begin() + 1, words.end())};
}

unsigned job_count(const Options &options, const std::vector<std::string> &arguments)
{
    if (!options.scanning()) return 1;
    if (options.jobs != 0) return options.jobs;
    std::vector<std::string> places = arguments;
    // The names of a list are most often relative to the current folder.
    if (!options.files_from.empty()) places.push_back(".");
    return aim::scan::default_jobs(places);
}

// Whether reading the file list may block for good: a terminal, a FIFO, a pipe (`tail -f`).
bool list_may_block(const std::string &list)
{
    if (list.empty()) return false;
#if defined(_WIN32)
    if (list != "-") return false;
    return ::GetFileType(::GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_DISK;
#else
    struct stat about {};
    const int found = list == "-" ? ::fstat(0, &about) : ::stat(list.c_str(), &about);
    return found != 0 || !S_ISREG(about.st_mode);
#endif
}

// What a scan knows before its first run: the plug-in's one-time set-up done, and the CSV
// columns.
struct Preparation {
    std::optional<std::vector<known::Column>> columns;
    std::string shown_once; // a line for the person about the set-up, or empty
};

// Runs the command's one-time set-up, if it has one, so that it is part of no row: what it
// shows is said once, and the fields it names are the CSV's columns.
Preparation prepare(const aim::scan::RunSetup &setup, aim::scan::Runner &runner)
{
    Preparation prepared;
    prepared.columns = known::documented_columns(setup.command);
    const auto one_time = known::one_time_setup(setup.command, setup.record);
    if (!one_time || !setup.inputs_are_files) return prepared;
    const aim::host::RunLog log = runner.run_with(one_time->argument);
    if (const std::string *value = log.variable(one_time->shown_variable)) {
        prepared.shown_once =
            one_time->shown_as + ": " + aim::scan::utf8(*value, Encoding::windows1252);
        if (prepared.columns) {
            const auto fields = known::definition_columns(*value, setup.record);
            prepared.columns->insert(prepared.columns->end(), fields.begin(), fields.end());
        }
    }
    return prepared;
}

std::unique_ptr<aim::scan::RowFormat> format_for(const Options &options, Preparation &prepared)
{
    if (options.json) return std::make_unique<aim::scan::JsonFormat>();
    if (options.csv || options.csv_raw || options.csv_excel) {
        const auto cell = options.csv_raw ? aim::scan::CsvCell::raw : aim::scan::CsvCell::guarded;
        const auto dialect =
            options.csv_excel ? aim::scan::CsvDialect::excel() : aim::scan::CsvDialect{};
        return std::make_unique<aim::scan::CsvFormat>(std::move(prepared.columns), cell, dialect);
    }
    return std::make_unique<aim::scan::TextFormat>(options.scanning());
}

// Ends aimhost at once with `status`, everything written: a worker is still blocked in the
// file list, and destroying what it reads from would pull the ground from under it.
[[noreturn]] void end_now(Output &out, int status)
{
    try {
        out.flush();
    } catch (const aim::scan::OutputError &) {
        // Said already, or nowhere to say it.
    }
    std::fflush(stderr);
    std::_Exit(status);
}

// --report-from: the report of scans written before, to --report FILE or standard output.
int report_from(const Options &options, Output &out)
{
    if (!options.command_line.empty() || !options.record.empty() || options.each ||
        !options.files_from.empty() || options.list) {
        throw UsageError("--report-from makes a report of JSON Lines written before and runs "
                         "nothing; give it without a command, files or --list");
    }
    aim::report::report_from_files(options.report_from, options.report, out);
    return kExitSuccess;
}

// Runs what the options ask for once the command line is parsed.
int run_aimhost(const Options &options, const char *argv0, Output &out)
{
    if (!options.report_from.empty()) return report_from(options, out);
    if (options.json && (options.csv || options.csv_raw || options.csv_excel)) {
        throw UsageError("--json and --csv exclude each other");
    }
    if (options.record.find(' ') != std::string::npos) {
        // The command takes the text before the first space of its argument for the record.
        throw UsageError("--record " + options.record + ": a record name holds no space");
    }
    if (!options.list && options.command_line.empty() && options.record.empty()) {
        throw UsageError("no COMMAND given");
    }
    if (options.null_separated && options.files_from.empty()) {
        throw UsageError("-0 reads the names of --files-from; there is none");
    }
    if ((options.follow_links || options.sort || !options.excludes.empty() ||
         options.max_depth != 0) &&
        !options.scanning()) {
        throw UsageError("-L, --sort, --exclude and --max-depth shape the walk of folders; give "
                         "them with --each, --record or --files-from");
    }
    if (!options.report.empty() && !options.scanning()) {
        throw UsageError("--report FILE reports on a scan: give it with --each, --record or "
                         "--files-from, or with --report-from");
    }
    if (!options.extensions.empty() && !options.scanning()) {
        throw UsageError("--ext filters the files of folders; give it with --each, --record or "
                         "--files-from");
    }

    const auto plugins = load_plugins(options, argv0);
    if (options.list) {
        if (options.json) {
            print_plugins_json(out, *plugins);
        } else {
            print_plugins(out, *plugins);
        }
        out.flush();
        if (options.command_line.empty() && options.record.empty()) return kExitSuccess;
    }

    const Invocation invoked = invocation(options, *plugins);
    if (options.scanning() && invoked.arguments.empty() && options.files_from.empty()) {
        throw UsageError("no files given: name files or folders after the command, or use "
                         "--files-from");
    }

    aim::scan::RunSetup setup;
    setup.plugins = plugins;
    setup.assignments = options.assignments;
    setup.environment.assign(std::begin(kEnvironmentVariables), std::end(kEnvironmentVariables));
    setup.environment.insert(setup.environment.end(), options.environment.begin(),
                             options.environment.end());
    setup.command = invoked.command;
    setup.record = options.record;
    setup.inputs_are_files = options.scanning();

    aim::scan::Reporter::Settings settings;
    settings.messages = !options.json;
    // Where the data scroll by on the same terminal, they show the progress themselves.
    settings.progress =
        options.scanning() && aim::scan::standard_error_is_terminal() && !out.is_terminal();
    settings.summary = options.scanning();
    aim::scan::Reporter reporter(out, settings);
    Preparation prepared;
    {
        // The assignments are checked once here; every worker carries them out again.
        std::vector<std::string> problems;
        std::vector<std::string> warnings;
        aim::scan::Runner check(setup, &problems, &warnings);
        if (!problems.empty()) {
            throw UsageError("--set " + aim::scan::utf8(problems.front(), Encoding::windows1252));
        }
        for (const auto &warning : warnings) {
            reporter.warn("--set: " + aim::scan::utf8(warning, Encoding::windows1252));
        }
        prepared = prepare(setup, check);
    }
    if (!prepared.shown_once.empty() && settings.summary) reporter.note(prepared.shown_once);

    aim::scan::InputOptions input_options;
    input_options.walk_folders = options.scanning();
    input_options.extensions = options.extensions;
    input_options.follow_links = options.follow_links;
    input_options.sort = options.sort;
    input_options.excludes = options.excludes;
    input_options.max_depth = options.max_depth;
    input_options.list_file = options.files_from;
    input_options.list_separator = options.null_separated ? '\0' : '\n';
    aim::scan::InputSource inputs(invoked.arguments, input_options);

    const auto format = format_for(options, prepared);
    const auto *csv = dynamic_cast<const aim::scan::CsvFormat *>(format.get());
    out.write(format->header());
    // --report: the report is fed every run's JSON row, the output's own when it is JSON, else
    // rendered beside it on the workers.
    std::vector<const aim::scan::RowFormat *> formats{format.get()};
    std::unique_ptr<aim::report::LiveReport> html_report;
    aim::scan::JsonFormat report_rows;
    std::size_t report_format = 0;
    if (!options.report.empty()) {
        html_report = std::make_unique<aim::report::LiveReport>(options.report);
        if (!options.json) {
            report_format = formats.size();
            formats.push_back(&report_rows);
        }
    }
    aim::scan::ScanSettings scan;
    scan.jobs = job_count(options, invoked.arguments);
    scan.input_may_block = list_may_block(options.files_from);
    scan.messages = settings.messages;
    scan.csv = csv;
    // Rows wait in the output buffer only while more are coming: a scan of a list that is
    // still being written shows what it has.
    scan.on_idle = [&out] { out.flush(); };
    if (options.scanning()) {
        scan.stop = &stop_signal;
        stop_scan_on_signals();
    }
    aim::scan::OrderedMapOutcome outcome;
    const auto interrupted_status = [&] {
        const int signal = stop_signal.load();
        return signal != 0 && outcome.stopped ? 128 + signal : 0;
    };
    try {
        aim::scan::scan_in_order(inputs, setup, formats, scan,
                                 [&](aim::scan::ScanRow &&row) {
                                     out.buffer() += row.bytes.front();
                                     out.write_if_full();
                                     reporter.report(row);
                                     if (html_report) html_report->add_row(row.bytes[report_format]);
                                 },
                                 outcome);
    } catch (const aim::scan::InputError &failure) {
        // What was run before the file list failed is still printed.
        out.flush();
        reporter.finish();
        aim::scan::write_error_line(std::string("aimhost: ") + failure.what());
        if (outcome.input_abandoned) end_now(out, kExitUsage);
        return kExitUsage;
    } catch (const aim::scan::OutputError &failure) {
        // No run starts after this; those under way end unprinted, as the output is gone.
        aim::scan::write_error_line(std::string("aimhost: cannot write the output: ") +
                                    failure.what());
        if (outcome.input_abandoned) end_now(out, kExitUsage);
        return kExitUsage;
    } catch (const aim::scan::ThreadStartError &failure) {
        aim::scan::write_error_line("aimhost: -j " + std::to_string(scan.jobs) + ": " +
                                    failure.what() + "; give a smaller -j");
        return kExitUsage;
    }
    out.flush();
    const int interrupted = interrupted_status();
    reporter.finish(interrupted != 0);
    if (html_report) {
        try {
            html_report->finish(
                aim::report::scan_source(invoked.command, invoked.arguments, options.files_from));
        } catch (const aim::report::ReportOutputError &failure) {
            aim::scan::write_error_line(std::string("aimhost: ") + failure.what());
            if (outcome.input_abandoned) end_now(out, kExitUsage);
            return kExitUsage;
        }
    }
    int status = kExitSuccess;
    const auto &stats = reporter.stats();
    if (interrupted != 0) {
        status = interrupted;
    } else if (stats.failures() > 0) {
        status = kExitRunFailed;
    } else if (options.strict && stats.warnings > 0) {
        status = kExitWarnings;
    }
    if (outcome.input_abandoned) end_now(out, status);
    return status;
}

// The command and its arguments are not CLI11 positionals (everything after COMMAND is passed
// on untouched, options included), so the usage line names them itself.
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App *, std::string name) const override
    {
        return "Usage: " + name + " [OPTIONS] COMMAND [ARG...]\n"
               "       " + name + " [OPTIONS] --each COMMAND FILE|FOLDER...\n"
               "       " + name + " [OPTIONS] --record NAME [COMMAND] FILE|FOLDER...\n";
    }
};

int usage_error(const std::string &message)
{
    aim::scan::write_error_line("aimhost: " + message + "\naimhost: see aimhost --help");
    return kExitUsage;
}

int cannot_write(const aim::scan::OutputError &failure)
{
    aim::scan::write_error_line(std::string("aimhost: cannot write the output: ") +
                                failure.what());
    return kExitUsage;
}

} // namespace

int main(int argc, char **argv)
{
    // --validate: the plug-in validator, a mode of its own (host/validate/).
    if (aim::validate::is_validate_invocation(argc, argv)) {
        return aim::validate::validate_main(argc, argv);
    }

    aim::scan::hold_closed_standard_streams();
#if defined(_WIN32)
    // The same bytes on every platform: UTF-8 with LF line ends, without the C runtime's
    // translation of LF into CR LF on Windows, and file lists read as they are.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    Output out(stdout);
    const char *argv0 = argc > 0 ? argv[0] : nullptr;

    CLI::App app{"Loads plug-ins and runs one of their commands. COMMAND runs once with the ARGs\n"
                 "joined by single spaces as its argument, or, with --each, --record or\n"
                 "--files-from, once per file: folders are walked recursively. aimhost prints\n"
                 "the variables each run set (NAME=VALUE, in order) and the records it filled.",
                 "aimhost"};
    app.formatter(std::make_shared<UsageFormatter>());
    Options options;
    app.add_option("-p,--plugin", options.plugin_files,
                   "Load this plug-in (repeatable); by default kalvor and lorvanto from the "
                   "folder of aimhost")
        ->type_name("PATH")
        ->allow_extra_args(false);
    app.add_option("-s,--set", options.assignments,
                   "Set a host variable before the runs, $(...) resolved (repeatable)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    app.add_option("--env", options.environment,
                   "Let $(NAME) fall back on the process environment's NAME when no host "
                   "variable has that name (repeatable; QVLPATH always does)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    app.add_flag("--each", options.each,
                 "Run COMMAND once per ARG, a file; folders are walked recursively");
    app.add_option("--record", options.record,
                   "Run COMMAND (by default " + std::string(known::kRecordCommand) +
                       ") once per file with the argument NAME FILE")
        ->type_name("NAME");
    app.add_option("--files-from", options.files_from,
                   "Also run on the files named in FILE, one a line (- for standard input)")
        ->type_name("FILE");
    app.add_flag("-0,--null", options.null_separated,
                 "The names of --files-from end in NUL bytes (find -print0), not line ends");
    app.add_option("--ext", options.extensions,
                   "Only files with this extension from walked folders (repeatable, case "
                   "ignored): nc, .nc, *.nc, nc.bak, tar.gz")
        ->type_name("EXT")
        ->allow_extra_args(false);
    app.add_flag("-L,--follow", options.follow_links,
                 "Follow symbolic links (and junctions) in walked folders; by default they are "
                 "left out. Each folder is walked once a scan, a loop is a warning");
    app.add_flag("--sort", options.sort,
                 "Walk each folder in byte order of the names, so that two scans of the same "
                 "tree give their rows in the same order on any machine");
    app.add_option("--exclude", options.excludes,
                   "Leave out the files and folders whose name matches GLOB (* ? [a-z] **), or "
                   "whose path below the walked folder does when GLOB holds a / (repeatable)")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    app.add_option("--max-depth", options.max_depth,
                   "Walk folders no deeper than N: 1 takes only the files of the folder itself")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("-j,--jobs", options.jobs,
                   "Run N commands at once, at most " + std::to_string(aim::scan::kMaxJobs) +
                       " (default: one per core, " +
                       std::to_string(aim::scan::kFileServerJobs) +
                       " where the files lie on a file server); the output is the same")
        ->type_name("N")
        ->check(CLI::Range(1u, aim::scan::kMaxJobs));
    app.add_flag("--json", options.json,
                 "Print one JSON object per run (with --list: per plug-in), one per line");
    app.add_flag("--csv", options.csv, "Print one CSV row per run, under a header");
    app.add_flag("--csv-raw", options.csv_raw,
                 "The same CSV with every value as it is: no leading ' before a text that a "
                 "spreadsheet would run as a formula");
    app.add_flag("--csv-excel", options.csv_excel,
                 "--csv as Excel opens it in a European locale: UTF-8 with a byte-order mark, "
                 "';' between fields, CR LF line ends");
    app.add_option("--report", options.report,
                   "Write an HTML report of the scan (or of --report-from) to FILE when it ends")
        ->type_name("FILE");
    app.add_option("--report-from", options.report_from,
                   "Make the HTML report of JSON Lines a scan wrote before (- for standard "
                   "input; repeatable), to --report FILE or standard output; runs nothing")
        ->type_name("JSONL")
        ->allow_extra_args(false);
    app.add_flag("--list", options.list, "List the loaded plug-ins and their commands");
    app.add_flag("--strict", options.strict, "Exit with 3 when a run warned (and none failed)");
    app.set_version_flag("--version", std::string("aimhost ") + AIM_PROJECT_VERSION);
    app.prefix_command();
    app.footer("Options go before COMMAND; everything after it is passed on. Texts are shown\n"
               "in UTF-8; shell messages, errors, warnings and the summary go to standard\n"
               "error. Exit status: 0 when every run succeeded, 1 when one failed, 2 for usage\n"
               "or load errors, a file list that cannot be read to its end, output that cannot be written\n"
               "and threads that cannot be started, 3 with --strict when a run warned, 130\n"
               "when Ctrl-C (SIGINT) and 143 when SIGTERM (Ctrl-Break) stopped a scan: the\n"
               "runs under way end and are printed, then the summary; a second one ends\n"
               "aimhost at once.\n\n"
               "aimhost --validate PLUGIN... (given first) checks plug-ins against the host\n"
               "interface (aimhost --validate --help); aimhost --report-from SCAN.jsonl\n"
               "--report FILE.html makes the report of a scan's JSON Lines again.");

    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::Success &asked) {
            // --help (the plug-ins' commands with it) or --version: the answer is the output.
            if (dynamic_cast<const CLI::CallForVersion *>(&asked) != nullptr) {
                out.write(std::string(asked.what()) + '\n');
            } else {
                out.write(app.help() + commands_help(options, argv0));
            }
            out.flush();
            return kExitSuccess;
        } catch (const CLI::ParseError &error) {
            return usage_error(error.what());
        }
        options.command_line = app.remaining();
        if (!options.command_line.empty() && options.command_line.front() == "--") {
            options.command_line.erase(options.command_line.begin());
        }
        if (!options.command_line.empty() && options.command_line.front().size() > 1 &&
            options.command_line.front()[0] == '-') {
            return usage_error("unknown option " + options.command_line.front());
        }
        return run_aimhost(options, argv0, out);
    } catch (const aim::scan::OutputError &failure) {
        return cannot_write(failure);
    } catch (const UsageError &failure) {
        return usage_error(failure.what());
    } catch (const aim::report::ReportInputError &failure) {
        aim::scan::write_error_line(std::string("aimhost: ") + failure.what());
        return kExitUsage;
    } catch (const aim::report::ReportOutputError &failure) {
        aim::scan::write_error_line(std::string("aimhost: ") + failure.what());
        return kExitUsage;
    } catch (const aim::scan::InputError &failure) {
        aim::scan::write_error_line(std::string("aimhost: ") + failure.what());
        return kExitUsage;
    } catch (const aim::host::PluginError &refused) {
        aim::scan::write_error_line(std::string("aimhost: ") + refused.what());
        return kExitUsage;
    } catch (const std::exception &failure) {
        aim::scan::write_error_line(std::string("aimhost: ") + failure.what());
        return kExitUsage;
    }
}
