// aimhost: loads plug-ins and runs one of their commands from the command line, printing what
// the command did to host variables and records.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

#include "host.h"
#include "shared_library.h"
#include "windows1252.h"

namespace {

using aim::host::Host;
using aim::host::RunLog;
using aim::host::windows1252_to_utf8;
using nlohmann::ordered_json;

constexpr int kExitSuccess = 0;
constexpr int kExitCommandFailed = 1;
constexpr int kExitUsage = 2;

// The plug-ins that are loaded when none are named: those built next to aimhost.
constexpr const char *kDefaultPlugins[] = {"kalvor", "lorvanto"};

struct Options {
    std::vector<std::string> plugin_files;
    std::vector<std::string> assignments;
    bool each = false;
    bool json = false;
    bool list = false;
    std::vector<std::string> command_line; // COMMAND [ARG...]
};

// Everything shown comes from the host's Windows-1252 world, command-line bytes included, so
// one conversion applies to every text printed.
std::string shown(const std::string &text) { return windows1252_to_utf8(text); }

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
    for (const char *name : kDefaultPlugins) {
        const auto file = folder / (std::string(name) + aim::host::kPluginSuffix);
        std::error_code ignored;
        if (std::filesystem::is_regular_file(file, ignored)) files.push_back(file.string());
    }
    return files;
}

void print_plugins(std::ostream &out, const Host &host)
{
    bool first = true;
    for (const auto &plugin : host.plugins()) {
        if (!first) out << '\n';
        first = false;
        out << "plugin " << plugin->file() << '\n'
            << "  interface: " << shown(plugin->interface_name()) << '\n'
            << "  version: " << plugin->version() << '\n'
            << "  copyright: " << shown(plugin->copyright()) << '\n'
            << "  commands:\n";
        std::size_t width = 0;
        for (const auto &command : plugin->commands()) width = std::max(width, command.name.size());
        for (const auto &command : plugin->commands()) {
            out << "    " << shown(command.name)
                << std::string(width - command.name.size() + 2, ' ')
                << shown(command.description) << '\n';
        }
    }
}

ordered_json plugins_json(const Host &host)
{
    ordered_json plugins = ordered_json::array();
    for (const auto &plugin : host.plugins()) {
        ordered_json commands = ordered_json::array();
        for (const auto &command : plugin->commands()) {
            commands.push_back({{"name", shown(command.name)},
                                {"description", shown(command.description)}});
        }
        plugins.push_back({{"file", shown(plugin->file())},
                           {"interface", shown(plugin->interface_name())},
                           {"version", plugin->version()},
                           {"copyright", shown(plugin->copyright())},
                           {"commands", std::move(commands)}});
    }
    return plugins;
}

void print_run(std::ostream &out, const RunLog &run)
{
    for (const auto &variable : run.variables) {
        out << shown(variable.name) << '=' << shown(variable.value) << '\n';
    }
    for (const auto &record : run.records) {
        out << "record " << shown(record.name) << '\n';
        for (const auto &field : record.fields) {
            out << "  " << shown(field.name) << '=' << shown(field.value) << '\n';
        }
        for (const auto &line : record.ignored) out << "  (ignored) " << shown(line) << '\n';
    }
}

ordered_json run_json(const RunLog &run)
{
    ordered_json variables = ordered_json::array();
    for (const auto &variable : run.variables) {
        variables.push_back({{"name", shown(variable.name)}, {"value", shown(variable.value)}});
    }
    ordered_json messages = ordered_json::array();
    for (const auto &message : run.messages) messages.push_back(shown(message));
    ordered_json records = ordered_json::array();
    for (const auto &record : run.records) {
        ordered_json fields = ordered_json::array();
        for (const auto &field : record.fields) {
            fields.push_back({{"name", shown(field.name)}, {"value", shown(field.value)}});
        }
        ordered_json ignored = ordered_json::array();
        for (const auto &line : record.ignored) ignored.push_back(shown(line));
        records.push_back({{"name", shown(record.name)},
                           {"fields", std::move(fields)},
                           {"ignored", std::move(ignored)}});
    }
    ordered_json errors = ordered_json::array();
    for (const auto &error : run.errors) errors.push_back(shown(error));
    return {{"command", shown(run.command)},   {"argument", shown(run.argument)},
            {"result", run.result},            {"variables", std::move(variables)},
            {"messages", std::move(messages)}, {"records", std::move(records)},
            {"errors", std::move(errors)}};
}

// The command and its arguments are not CLI11 positionals (everything after COMMAND is passed
// on untouched, options included), so the usage line names them itself.
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App *, std::string name) const override
    {
        return "Usage: " + name + " [OPTIONS] COMMAND [ARG...]\n";
    }
};

int usage_error(const std::string &message)
{
    std::cerr << "aimhost: " << message << "\naimhost: see aimhost --help\n";
    return kExitUsage;
}

// Runs what the options ask for once the command line is parsed.
int run_aimhost(const Options &options, const char *argv0)
{
    if (!options.list && options.command_line.empty()) return usage_error("no COMMAND given");
    if (options.each && options.command_line.size() < 2) {
        return usage_error("--each needs a COMMAND and at least one argument");
    }

    Host host;
    auto plugin_files = options.plugin_files;
    if (plugin_files.empty()) {
        plugin_files = default_plugin_files(argv0);
        if (plugin_files.empty()) {
            std::cerr << "aimhost: no plug-ins found in "
                      << aim::host::executable_folder(argv0).string()
                      << "; name them with --plugin\n";
            return kExitUsage;
        }
    }
    for (const auto &file : plugin_files) {
        try {
            host.load_plugin(file);
        } catch (const aim::host::PluginError &refused) {
            std::cerr << "aimhost: " << refused.what() << '\n';
            return kExitUsage;
        }
    }
    for (const auto &assignment : options.assignments) {
        const auto problems = host.assign(assignment);
        if (!problems.empty()) return usage_error("--set " + problems.front());
    }

    if (options.list) {
        if (options.json) {
            for (const auto &plugin : plugins_json(host)) std::cout << plugin.dump() << '\n';
        } else {
            print_plugins(std::cout, host);
        }
    }
    if (options.command_line.empty()) return kExitSuccess;

    const std::string &command = options.command_line.front();
    if (host.find_command(command) == nullptr) {
        return usage_error("no loaded plug-in offers the command " + command);
    }
    std::vector<std::string> arguments;
    const auto first_argument = options.command_line.begin() + 1;
    if (options.each) {
        arguments.assign(first_argument, options.command_line.end());
    } else {
        arguments.push_back(join(first_argument, options.command_line.end()));
    }

    int exit_code = kExitSuccess;
    for (const auto &argument : arguments) {
        const RunLog run = host.run(command, argument);
        if (options.json) {
            std::cout << run_json(run).dump() << '\n';
        } else {
            if (options.each) {
                std::cout << "run " << shown(command) << ' ' << shown(argument) << '\n';
            }
            print_run(std::cout, run);
            for (const auto &message : run.messages) std::cerr << shown(message) << '\n';
        }
        for (const auto &error : run.errors) std::cerr << "aimhost: " << shown(error) << '\n';
        std::cout.flush();
        if (run.result != 0) {
            std::cerr << "aimhost: " << command << " returned " << run.result << '\n';
            exit_code = kExitCommandFailed;
        }
    }
    return exit_code;
}

} // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    // The same bytes on every platform: UTF-8 with LF line ends, without the C runtime's
    // translation of LF into CR LF on Windows.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    CLI::App app{"Loads plug-ins and runs one of their commands: COMMAND runs once with the ARGs\n"
                 "joined by single spaces as its argument; aimhost prints the variables it set\n"
                 "(NAME=VALUE, in order) and the records it filled.",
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
    app.add_flag("--each", options.each,
                 "Run COMMAND once per ARG instead of once with all of them");
    app.add_flag("--json", options.json,
                 "Print one JSON object per run (with --list: per plug-in), one per line");
    app.add_flag("--list", options.list, "List the loaded plug-ins and their commands");
    app.set_version_flag("--version", std::string("aimhost ") + AIM_PROJECT_VERSION);
    app.prefix_command();
    app.footer("Options go before COMMAND; everything after it is passed on. Texts are shown\n"
               "in UTF-8, shell messages and errors go to standard error. Exit status: 0 when\n"
               "every run returned 0, 1 when one did not, 2 for usage or load errors.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        const int code = app.exit(error);
        return code == 0 ? kExitSuccess : kExitUsage;
    }
    options.command_line = app.remaining();
    if (!options.command_line.empty() && options.command_line.front() == "--") {
        options.command_line.erase(options.command_line.begin());
    }
    if (!options.command_line.empty() && options.command_line.front().size() > 1 &&
        options.command_line.front()[0] == '-') {
        return usage_error("unknown option " + options.command_line.front());
    }
    try {
        return run_aimhost(options, argc > 0 ? argv[0] : nullptr);
    } catch (const std::exception &failure) {
        std::cerr << "aimhost: " << failure.what() << '\n';
        return kExitUsage;
    }
}
