/*
 * Runs the validator mode: parses the command line, then puts each named plug-in file through a
 * fixed sequence of checks and writes one report line per check to standard output, with a summary
 * on standard error. Validation::run orders the checks: file status, load, the AIM_Identify and
 * table probes, exports and imports judged from the binary image read in this process, the stack
 * probe, one call probe per command and argument, the threads probe, and the reload probe. Every
 * probe goes through run_isolated, with the run's time limit and its shared WorkFolder. When
 * loading fails, every later check is reported as skipped with a reason. Report counts results by
 * status, and the exit status follows from the count of failures.
 */
#include "validate.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <CLI/CLI.hpp>

#include "host_interface.h"
#include "isolation.h"
#include "text_format.h"
#include "windows1252.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace aim::validate {

namespace {

// Exit statuses: 0 when no check failed (warnings and skips allowed), 1 when any failed, 2 for
// usage errors and for any exception thrown during the run.
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr double kDefaultTimeout = 10.0;
// Length of the long-text argument; the label "a text of 100000 bytes" spells the number out, so
// the two must change together.
constexpr std::size_t kLongTextSize = 100000;

// Names the linker itself defines in a shared library that was linked without an export list:
// not the plug-in's own.
const std::set<std::string> kLinkerNames = {"_init", "_fini", "_edata", "_end", "__bss_start"};

// DLLs every Windows system has: importing from these needs nothing deployed beside a plug-in.
const std::set<std::string> kSystemDlls = {
    "advapi32.dll", "bcrypt.dll",   "comctl32.dll", "comdlg32.dll", "crypt32.dll",
    "dbghelp.dll",  "gdi32.dll",    "imm32.dll",    "iphlpapi.dll", "kernel32.dll",
    "mpr.dll",      "msvcrt.dll",   "netapi32.dll", "ntdll.dll",    "ole32.dll",
    "oleaut32.dll", "psapi.dll",    "rpcrt4.dll",   "secur32.dll",  "setupapi.dll",
    "shell32.dll",  "shlwapi.dll",  "ucrtbase.dll", "user32.dll",   "userenv.dll",
    "version.dll",  "winmm.dll",    "winspool.drv", "ws2_32.dll",   "wsock32.dll"};

// Lowers ASCII letters only; bytes from 0x80 up pass through unchanged, so the DLL names below
// compare case-insensitively only in their ASCII letters.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

// Comma-separated list of at most `limit` names, then a count of the rest: twelve names with limit
// 10 give ten names followed by " and 2 more". An empty vector gives an empty text.
std::string joined(const std::vector<std::string> &names, std::size_t limit = 10)
{
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    if (names.size() > limit) text += " and " + std::to_string(names.size() - limit) + " more";
    return text;
}

// A text of the report: control bytes escaped, then Windows-1252 (the plug-ins' texts) shown
// as UTF-8.
std::string shown(const std::string &text)
{
    std::string scratch;
    std::string out;
    aim::scan::append_escaped(out, aim::scan::utf8_of(text, aim::scan::Encoding::windows1252, scratch),
                              false);
    return out;
}

// The failed status is capitalised to stand out in the text report; the JSON line writes "failed"
// in lower case instead. The final return covers a value outside the four enumerators.
const char *status_name(Status status)
{
    switch (status) {
    case Status::passed: return "passed";
    case Status::failed: return "FAILED";
    case Status::skipped: return "skipped";
    case Status::warning: return "warning";
    }
    return "FAILED";
}

// Writes and flushes each result as soon as it is added, so lines already written survive if the
// run ends early; keeps a count per status for the summary and the exit status.
class Report {
public:
    explicit Report(bool json) : json_(json) {}

    void add(const CheckResult &result)
    {
        // counts_ has one slot per Status enumerator, indexed by declaration order; a fifth status
        // would need a larger array.
        ++counts_[static_cast<int>(result.status)];
        std::string line;
        if (json_) {
            using aim::scan::append_json_string;
            line += "{\"plugin\":";
            // The plug-in path is encoded as a name, while the check and reason texts go through
            // shown's Windows-1252 to UTF-8 conversion.
            aim::scan::append_json_text(line, result.plugin, aim::scan::Encoding::name);
            line += ",\"check\":";
            append_json_string(line, shown(result.check));
            line += ",\"status\":";
            append_json_string(line, result.status == Status::failed ? "failed"
                                                                      : status_name(result.status));
            line += ",\"reason\":";
            append_json_string(line, shown(result.reason));
            line += '}';
        } else {
            line = result.plugin + ": " + shown(result.check) + ": " + status_name(result.status);
            if (!result.reason.empty()) {
                // A passed result shows its reason in parentheses, any other status after a colon,
                // e.g. "p.dll: imports: warning: it imports ...".
                line += result.status == Status::passed ? " (" + shown(result.reason) + ")"
                                                        : ": " + shown(result.reason);
            }
        }
        line += '\n';
        // A failed write or flush throws; validate_main catches it and exits with status 2.
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
            std::fflush(stdout) != 0) {
            throw std::runtime_error(std::string("cannot write the report: ") +
                                     std::strerror(errno));
        }
    }

    int count(Status status) const { return counts_[static_cast<int>(status)]; }

private:
    bool json_;
    int counts_[4] = {};
};

// The folder of the run's scratch files: the probes' results, a folder, a FIFO, a path that
// does not exist. Removed with everything in it at the end.
class WorkFolder {
public:
    // Picks random names up to 100 times; create_directory returns false when the folder already
    // exists, so a clash with another run's folder tries a new name.
    WorkFolder()
    {
        std::random_device seed;
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = std::filesystem::temp_directory_path() /
                    ("aimhost-validate-" + std::to_string(seed()));
            if (std::filesystem::create_directory(path_)) return;
        }
        throw std::runtime_error("cannot create a scratch folder in " +
                                 std::filesystem::temp_directory_path().string());
    }
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    ~WorkFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Text is the default kind of ProbeArgument, so only the label and the text need setting.
ProbeArgument text_argument(std::string label, std::string text)
{
    ProbeArgument argument;
    argument.label = std::move(label);
    argument.text = std::move(text);
    return argument;
}

// The arguments every command is called with, and whether each one also serves in the
// threads and reload checks (a FIFO or pipe would only hang them again).
struct StandardArgument {
    ProbeArgument argument;
    bool repeatable;
};

// Builds, in order: null, empty text, long text, high bytes, a missing file, a folder, the null
// device, then the one blocking argument (a named pipe on Windows, a FIFO elsewhere), which alone
// is not repeatable. The missing file lies under a "missing" subfolder that is never created.
std::vector<StandardArgument> standard_arguments(const std::filesystem::path &work)
{
    std::vector<StandardArgument> arguments;
    ProbeArgument null_argument;
    null_argument.kind = ProbeArgument::Kind::null;
    null_argument.label = "a null pointer";
    arguments.push_back({null_argument, true});
    arguments.push_back({text_argument("an empty text", ""), true});
    std::string long_text;
    while (long_text.size() < kLongTextSize) long_text += "0123456789 abcdefghijklmnopqrstuvwxyz ";
    long_text.resize(kLongTextSize);
    arguments.push_back({text_argument("a text of 100000 bytes", long_text), true});
    std::string high;
    // The 128 bytes from 0x80 to 0xFF, where Windows-1252 differs from ASCII.
    for (int byte = 0x80; byte <= 0xFF; ++byte) high += static_cast<char>(byte);
    arguments.push_back({text_argument("the bytes 0x80 to 0xFF", high), true});
    arguments.push_back(
        {text_argument("a missing file", (work / "missing" / "drawing.txt").string()), true});
    arguments.push_back({text_argument("a folder", work.string()), true});
#if defined(_WIN32)
    arguments.push_back({text_argument("the NUL device", "NUL"), true});
    ProbeArgument pipe;
    pipe.kind = ProbeArgument::Kind::pipe;
    pipe.label = "a named pipe nobody writes to";
    arguments.push_back({pipe, false});
#else
    arguments.push_back({text_argument("the null device", "/dev/null"), true});
    const std::filesystem::path fifo = work / "fifo";
    // The FIFO is added only when mkfifo succeeds or finds it already there; EEXIST occurs for
    // every plug-in after the first, since all share one work folder. On any other error the FIFO
    // argument is simply left out.
    if (::mkfifo(fifo.c_str(), 0600) == 0 || errno == EEXIST) {
        arguments.push_back({text_argument("a FIFO nobody writes to", fifo.string()), false});
    }
#endif
    return arguments;
}

struct Settings {
    double timeout = kDefaultTimeout;
    std::vector<GivenArgument> given;
};

// One Validation serves every plug-in of a run; run sets plugin_, which add uses to label each
// result.
class Validation {
public:
    Validation(const Settings &settings, Report &report, const WorkFolder &work)
        : settings_(settings), report_(report), work_(work)
    {
    }

    void run(const std::string &plugin);

private:
    void add(const std::string &check, Status status, std::string reason)
    {
        report_.add({plugin_, check, status, std::move(reason)});
    }
    void add(const std::string &check, const ProbeOutcome &outcome)
    {
        add(check, outcome.status, outcome.reason);
    }
    const Settings &settings_;
    Report &report_;
    const WorkFolder &work_;
    std::string plugin_;
};

void Validation::run(const std::string &plugin)
{
    // A bare name becomes relative to the current folder: "x.so" turns into "./x.so", while
    // "/work/x.dll" stays as it is.
    plugin_ = plugin;
    // A library is loaded by its path: a bare name would send the loader searching elsewhere.
    const std::string path = std::filesystem::path(plugin).has_parent_path()
                                 ? plugin
                                 : (std::filesystem::path(".") / plugin).string();
    // The report names of the checks after "loads", in report order; skip_later(from) reports each
    // one from that index on as skipped with the same reason.
    static const char *const kLaterChecks[] = {"AIM_Identify",
                                               "AIM_Identify with null out-pointers",
                                               "AIM_Identify on every call",
                                               "command table",
                                               "exports",
                                               "imports",
                                               "stack after each call (cdecl)",
                                               "commands",
                                               "unload and load again"};
    const auto skip_later = [&](std::size_t from, const std::string &why) {
        for (std::size_t i = from; i < std::size(kLaterChecks); ++i) {
            add(kLaterChecks[i], Status::skipped, why);
        }
    };

    std::error_code error;
    // With the error_code overload a missing path yields not_found; other errors yield
    // file_type::none and so take the "not a regular file" branch.
    const auto type = std::filesystem::status(path, error).type();
    if (type == std::filesystem::file_type::not_found) {
        add("loads", Status::failed, "no such file");
        return skip_later(0, "it does not load");
    }
    if (type != std::filesystem::file_type::regular) {
        add("loads", Status::failed, "not a regular file");
        return skip_later(0, "it does not load");
    }
    ProbeRequest load{"load", path, {}, {}};
    const ProbeOutcome loaded = run_isolated(load, settings_.timeout, work_.path());
    add("loads", loaded);
    // Only a failed load stops the checks; a warning or skipped outcome lets them go on.
    if (loaded.status == Status::failed) return skip_later(0, "it does not load");

    // The image is read in this process, not in a probe; when reading throws, the message is kept
    // for the exports check and exported() treats every name as exported, so the probes still run.
    std::optional<BinaryImage> image;
    std::string image_problem;
    try {
        image = read_binary_image(path);
    } catch (const std::exception &failure) {
        image_problem = failure.what();
    }
    const auto exported = [&](const std::string &name) {
        return !image || std::any_of(image->exports.begin(), image->exports.end(),
                                     [&](const ExportedSymbol &s) { return s.name == name; });
    };

    const auto probe_at = [&](const std::string &check, std::vector<std::string> commands,
                              std::vector<ProbeArgument> arguments) {
        ProbeRequest request{check, path, std::move(commands), std::move(arguments)};
        return run_isolated(request, settings_.timeout, work_.path());
    };

    // This branch and the next test the same condition: without the symbol, the four
    // AIM_Identify-based checks are reported as skipped instead of probed.
    if (!exported(AIM_IDENTIFY_SYMBOL)) {
        // The exports check below fails for it.
        add("AIM_Identify", Status::skipped, "it exports no " AIM_IDENTIFY_SYMBOL);
        add("AIM_Identify with null out-pointers", Status::skipped, "no AIM_Identify");
        add("AIM_Identify on every call", Status::skipped, "no AIM_Identify");
        add("command table", Status::skipped, "no AIM_Identify");
    }
    std::optional<std::vector<std::string>> names;
    if (exported(AIM_IDENTIFY_SYMBOL)) {
        add("AIM_Identify", probe_at("identify", {}, {}));
        add("AIM_Identify with null out-pointers", probe_at("identify_null", {}, {}));
        add("AIM_Identify on every call", probe_at("identify_stable", {}, {}));
        const ProbeOutcome table = probe_at("table", {}, {});
        add("command table", table);
        // The names are kept when the table passed, or when it failed but still listed some;
        // otherwise names stays empty-optional, which limits the exports check to AIM_Identify and
        // skips the commands.
        if (table.status == Status::passed || !table.names.empty()) names = table.names;
    }

    if (image) {
        CheckResult exports = check_exports(*image, names);
        add("exports", exports.status, exports.reason);
        CheckResult imports = check_imports(*image);
        add("imports", imports.status, imports.reason);
    } else {
        // An unreadable file fails the exports check outright but only skips imports.
        add("exports", Status::failed, "its file cannot be read: " + image_problem);
        add("imports", Status::skipped, "its file cannot be read");
    }

    // The commands the table lists and the library exports: the others are failures of the
    // table or the exports above, not of the commands.
    std::vector<std::string> commands;
    // A listed name that is not exported is left out here; check_exports already reports it.
    if (names) {
        for (const std::string &name : *names) {
            if (exported(name)) commands.push_back(name);
        }
    }

    if (!stack_probe_available()) {
        add("stack after each call (cdecl)", Status::skipped,
            "only 32-bit x86 builds tell calling conventions apart");
    } else if (!exported(AIM_IDENTIFY_SYMBOL)) {
        add("stack after each call (cdecl)", Status::skipped, "no AIM_Identify");
    } else {
        // The stack probe gets the filtered commands, possibly none, and no arguments.
        add("stack after each call (cdecl)", probe_at("stack", commands, {}));
    }

    // These three messages explain an empty command list; in each of them the loop below does
    // nothing.
    if (!names) {
        add("commands", Status::skipped, "the command table names no command to call");
    } else if (names->empty()) {
        add("commands", Status::skipped, "the command table lists no command");
    } else if (commands.empty()) {
        add("commands", Status::skipped, "no command that the table lists is exported");
    }
    // Built once per plug-in, which also makes sure the FIFO exists in the work folder.
    const std::vector<StandardArgument> standard = standard_arguments(work_.path());
    for (const std::string &command : commands) {
        std::vector<ProbeArgument> arguments;
        std::vector<ProbeArgument> repeated;
        for (const StandardArgument &argument : standard) {
            arguments.push_back(argument.argument);
            if (argument.repeatable) repeated.push_back(argument.argument);
        }
        // Argument-file lines for this command are labelled in quotes and are all repeatable, so
        // they also join the threads check.
        for (const GivenArgument &given : settings_.given) {
            if (given.command != command) continue;
            const ProbeArgument argument =
                text_argument("\"" + given.argument + "\"", given.argument);
            arguments.push_back(argument);
            repeated.push_back(argument);
        }
        // One isolated probe per argument, so a crash or hang on one argument fails only that
        // check.
        for (const ProbeArgument &argument : arguments) {
            add(command + " with " + argument.label, probe_at("call", {command}, {argument}));
        }
        add(command + " from " + std::to_string(kProbeThreads) + " threads at once",
            probe_at("threads", {command}, repeated));
    }

    // The reload probe still runs when commands is empty, testing load and unload alone.
    if (!exported(AIM_IDENTIFY_SYMBOL)) {
        add("unload and load again", Status::skipped, "no AIM_Identify");
    } else {
        // Every command with the arguments that do not block, then unloaded.
        std::vector<ProbeArgument> reload_arguments;
        for (const StandardArgument &argument : standard) {
            if (argument.repeatable) reload_arguments.push_back(argument.argument);
        }
        for (const GivenArgument &given : settings_.given) {
            if (std::find(commands.begin(), commands.end(), given.command) != commands.end()) {
                // Here the label is the bare text, unlike the quoted label used for the single
                // calls.
                reload_arguments.push_back(text_argument(given.argument, given.argument));
            }
        }
        // The reload probe calls every command with every argument; an argument given for one
        // command only is harmless to the others, which must cope with any text.
        add("unload and load again", probe_at("reload", commands, reload_arguments));
    }
}

} // namespace

// Each line is a command, then the first space or tab, then the rest verbatim as the argument:
// "Draw  a b" gives command "Draw" and argument " a b". CR line ends are dropped; blank lines and
// lines starting with # are skipped; a line with no separator gives an empty argument. Throws when
// the file cannot be opened or a read fails.
std::vector<GivenArgument> read_argument_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the argument file " + path);
    std::vector<GivenArgument> given;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto separator = line.find_first_of(" \t");
        GivenArgument argument;
        argument.command = line.substr(0, separator);
        if (separator != std::string::npos) argument.argument = line.substr(separator + 1);
        given.push_back(std::move(argument));
    }
    if (in.bad()) throw std::runtime_error("cannot read the argument file " + path);
    return given;
}

// Expects AIM_Identify plus every table name. An expected name exported as data is a problem; an
// unexpected name that the linker does not define counts as extra. Each expected name that is
// missing is looked up in decorated form: "_Draw@8" stripped gives "Draw". At most five problems
// are listed in the reason.
CheckResult check_exports(const BinaryImage &image,
                          const std::optional<std::vector<std::string>> &table_names)
{
    CheckResult result;
    result.check = "exports";
    std::set<std::string> expected{AIM_IDENTIFY_SYMBOL};
    if (table_names) expected.insert(table_names->begin(), table_names->end());
    std::vector<std::string> problems;
    std::vector<std::string> extra;
    for (const ExportedSymbol &symbol : image.exports) {
        if (expected.count(symbol.name) != 0) {
            if (!symbol.function) problems.push_back(symbol.name + " is exported as data, not code");
        } else if (kLinkerNames.count(symbol.name) == 0) {
            extra.push_back(symbol.name);
        }
    }
    for (const std::string &name : expected) {
        const bool found = std::any_of(image.exports.begin(), image.exports.end(),
                                       [&](const ExportedSymbol &s) { return s.name == name; });
        if (found) continue;
        // A decorated name: a leading underscore or an @N of stdcall.
        std::string decorated;
        // When several exports strip to the same name, the last one is the one reported.
        for (const ExportedSymbol &symbol : image.exports) {
            std::string plain = symbol.name;
            if (!plain.empty() && plain[0] == '_') plain.erase(0, 1);
            if (const auto at = plain.find('@'); at != std::string::npos) plain.erase(at);
            if (plain == name) decorated = symbol.name;
        }
        problems.push_back(name + " is not exported" +
                           (decorated.empty() ? std::string()
                                              : " under its plain name, only as " + decorated));
        // The decorated form is removed from the extras so that one export is not reported twice.
        extra.erase(std::remove(extra.begin(), extra.end(), decorated), extra.end());
    }
    // Extras are judged only when the table was read, since without it every command would look
    // extra.
    if (table_names && !extra.empty()) {
        problems.push_back("it also exports " + std::to_string(extra.size()) +
                           (extra.size() == 1 ? " name" : " names") +
                           " its table does not list: " + joined(extra));
    }
    if (!problems.empty()) {
        result.status = Status::failed;
        result.reason = joined(problems, 5);
        return result;
    }
    result.reason = std::string(format_name(image.format)) + ", " +
                    std::to_string(image.exports.size()) + " exported functions";
    // Without a table the check cannot fail on extras, so it warns, replacing the success reason.
    if (!table_names) {
        result.status = Status::warning;
        result.reason = "only AIM_Identify checked: the command table cannot be read";
    }
    return result;
}

CheckResult check_imports(const BinaryImage &image)
{
    CheckResult result;
    result.check = "imports";
    // Imports of non-Windows formats are only listed, never judged.
    if (!is_windows_format(image.format)) {
        result.status = Status::skipped;
        result.reason = "judged for Windows DLLs only; it needs " +
                        (image.imports.empty() ? std::string("nothing") : joined(image.imports));
        return result;
    }
    std::vector<std::string> foreign;
    for (const std::string &dll : image.imports) {
        const std::string name = lower(dll);
        // rfind(prefix, 0) == 0 tests for a prefix; names starting with api-ms-win- or ext-ms-
        // count as system DLLs too.
        if (kSystemDlls.count(name) == 0 && name.rfind("api-ms-win-", 0) != 0 &&
            name.rfind("ext-ms-", 0) != 0) {
            foreign.push_back(dll);
        }
    }
    // A foreign DLL gives a warning, not a failure, so it does not change the exit status.
    if (!foreign.empty()) {
        result.status = Status::warning;
        result.reason = "it imports " + joined(foreign) +
                        ", which no Windows system has: deploy them beside it";
        return result;
    }
    result.reason = "only system DLLs: " + joined(image.imports);
    return result;
}

// The probe option as first argument marks a child process started for one probe; it shares this
// entry with --validate.
bool is_validate_invocation(int argc, char **argv)
{
    return argc > 1 &&
           (std::strcmp(argv[1], "--validate") == 0 || std::strcmp(argv[1], kProbeOption) == 0);
}

int validate_main(int argc, char **argv)
{
#if defined(_WIN32)
    // The same bytes as on Linux: LF line ends, no translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    // A closed standard stream is opened on /dev/null, so that no file of the validator's
    // takes its number and receives the report.
    for (int stream = 0; stream <= 2; ++stream) {
        // F_GETFD fails only on a closed descriptor; open takes the lowest free number, which is
        // this stream because lower ones are already open by then.
        if (::fcntl(stream, F_GETFD) < 0) ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    }
#endif
    // Probe children are dispatched before any parsing; argv[1] exists because
    // is_validate_invocation demanded argc > 1.
    if (std::strcmp(argv[1], kProbeOption) == 0) return probe_main(argc, argv);

    CLI::App app{"Checks plug-ins against the host interface before they are deployed: each\n"
                 "check that calls into a plug-in runs in a process of its own with a time\n"
                 "limit. One line per check on standard output, a summary on standard error.",
                 "aimhost --validate"};
    // A path such as /work/x.dll is a plug-in, not a Windows-style option.
    app.allow_windows_style_options(false);
    bool validate = false;
    bool json = false;
    Settings settings;
    std::string argument_file;
    std::vector<std::string> plugins;
    // The flag is registered so that the parser accepts the leading --validate; its value is not
    // used afterwards.
    app.add_flag("--validate", validate, "Validate the plug-ins named (this mode)");
    app.add_flag("--json", json, "One JSON object per check, one per line");
    app.add_option("--timeout", settings.timeout,
                   "Seconds each check may take before it fails (default 10)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 3600.0));
    app.add_option("--arguments", argument_file,
                   "Also call commands with these arguments: one COMMAND ARGUMENT a line")
        ->type_name("FILE");
    app.add_option("plugin", plugins, "The plug-in files to check")->type_name("PLUGIN")->required();
    app.footer("Exit status: 0 when every check passed (warnings allowed), 1 when one failed,\n"
               "2 for usage errors.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // app.exit prints the help or the error; --help returns 0 and exits 0, any other parse
        // error exits 2.
        const int status = app.exit(error);
        return status == 0 ? kExitPassed : kExitUsage;
    }
    try {
        // The argument file is read before any check, so a bad file ends the run with status 2
        // before any report line.
        if (!argument_file.empty()) settings.given = read_argument_file(argument_file);
        Report report(json);
        // One scratch folder serves every plug-in of the run and is removed when validate_main
        // returns.
        WorkFolder work;
        Validation validation(settings, report, work);
        for (const std::string &plugin : plugins) validation.run(plugin);
        const int failed = report.count(Status::failed);
        const int total = report.count(Status::passed) + failed + report.count(Status::skipped) +
                          report.count(Status::warning);
        std::fprintf(stderr,
                     "aimhost: %zu plug-in%s, %d checks: %d passed, %d failed, %d skipped, %d "
                     "warnings\n",
                     plugins.size(), plugins.size() == 1 ? "" : "s", total,
                     report.count(Status::passed), failed, report.count(Status::skipped),
                     report.count(Status::warning));
        // Warnings and skips do not fail the run; one failed check makes the exit status 1.
        return failed == 0 ? kExitPassed : kExitFailed;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "aimhost: %s\n", failure.what());
        return kExitUsage;
    }
}

} // namespace aim::validate
