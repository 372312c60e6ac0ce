/*
 * Starts aimhost as a child process with exactly the given arguments and catches its standard
 * output and error in files in a temporary folder, which are read back into an Outcome once the
 * process has ended. On POSIX the parent forks, and start_child redirects descriptors, sets limits
 * and can switch to the user nobody before exec. Meanwhile the parent polls waitpid every 2 ms,
 * sending each timed signal when it is due and killing the process once it passes its time limit.
 * On Windows a quoted command line is started with inherited file handles and waited for, with no
 * signals or limits. lines_of, json_lines, csv_rows and without_time then parse or normalise the
 * captured text for the tests.
 */
#include "aimhost_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace aimhost_process {

namespace {

// Binary mode keeps CR LF bytes as written. A file that cannot be opened gives an empty string,
// because its buffer yields no characters.
std::string file_contents(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

#if defined(_WIN32)
// One word of a Windows command line, quoted so that the C runtime's argument parser gives it
// back byte for byte: a double quote, and the backslashes before it or before the closing
// quote, are escaped.
std::string command_line_quoted(const std::string &word)
{
    // Backslashes are only counted until the next character shows whether they stand before a
    // quote.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1: the word a\"b is written as "a\\\"b".
        // Before any other character they stay as they are.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

HANDLE inheritable_file(const std::string &path, DWORD access, DWORD disposition)
{
    // bInheritHandle TRUE lets the handle pass to the child, because CreateProcessA is called with
    // inheritance on. A failure returns INVALID_HANDLE_VALUE, which run checks before closing.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#else
// The user and group "nobody" on Debian.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void start_child(const char *program, char *const *argv, const Launch &launch,
                              const char *stdin_file, const char *out, const char *err,
                              int pipe_writer, int stdin_reader)
{
    // Every setup failure exits with 125, which keeps it apart from 127, the exit code for a
    // program that exec could not start.
    const int input = stdin_reader >= 0 ? stdin_reader : ::open(stdin_file, O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0) ::_exit(125);
    if (launch.address_space != 0) {
        // Soft and hard limits are equal, so the program cannot raise its own limit.
        const struct rlimit limit = {static_cast<rlim_t>(launch.address_space),
                                     static_cast<rlim_t>(launch.address_space)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    }
    // Standard error always goes to its file, whatever stdout_to says.
    const int error = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (error < 0 || ::dup2(error, 2) < 0) ::_exit(125);
    switch (launch.stdout_to) {
    case Stdout::file: {
        const int output = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (output < 0 || ::dup2(output, 1) < 0) ::_exit(125);
        break;
    }
    case Stdout::full_device: {
        const int output = ::open("/dev/full", O_WRONLY);
        if (output < 0 || ::dup2(output, 1) < 0) ::_exit(125);
        break;
    }
    case Stdout::closed:
        ::close(1);
        break;
    case Stdout::reader_gone:
        ::signal(SIGPIPE, SIG_IGN); // stays ignored across exec
        if (::dup2(pipe_writer, 1) < 0) ::_exit(125);
        break;
    }
    // Descriptor 0 is closed only after it was set up, so stdin_file (the null device by default)
    // must still open.
    if (launch.stdin_closed) ::close(0);
    if (launch.unprivileged && ::geteuid() == 0) {
        // Groups are dropped first, then the group and then the user, because once setuid has run
        // the process can no longer change its groups or group.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(125);
        }
        // The program starts in a process of its own, under a process number that root never
        // used: a tool watching the tests (valgrind) keeps files named by it that the user
        // nobody could not take over.
        const pid_t inner = ::fork();
        // This process, already nobody, waits for the inner one and exits with its status. A death
        // by signal becomes 128 + the signal, the same code that run computes.
        if (inner < 0) ::_exit(125);
        if (inner > 0) {
            int status = 0;
            if (::waitpid(inner, &status, 0) != inner) ::_exit(125);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
    ::execv(program, argv);
    ::_exit(127);
}
#endif

} // namespace

#if defined(_WIN32)
// Only stdin_file is used from Launch here. exit_code stays -1 if the process cannot be started or
// its exit code cannot be read.
Outcome run(const std::string &program, const std::vector<std::string> &arguments,
            const Launch &launch)
{
    aim::test::TempDir streams;
    const std::string out = (streams.path() / "out").string();
    const std::string err = (streams.path() / "err").string();
    std::string command_line = command_line_quoted(program);
    for (const auto &argument : arguments) command_line += " " + command_line_quoted(argument);

    Outcome outcome;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_file(launch.stdin_file.empty() ? "NUL" : launch.stdin_file,
                                         GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable_file(out, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable_file(err, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process{};
    // With no application name, the first quoted word of the command line names the program; TRUE
    // passes the three standard handles on.
    if (::CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &process)) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exit_code = 0;
        if (::GetExitCodeProcess(process.hProcess, &exit_code)) {
            outcome.exit_code = static_cast<int>(exit_code);
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << command_line << ": " << ::GetLastError();
    }
    // The parent closes its copies of the handles after the child has ended, and only then reads
    // the files back.
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    outcome.out = file_contents(out);
    outcome.err = file_contents(err);
    return outcome;
}
#else
Outcome run(const std::string &program, const std::vector<std::string> &arguments,
            const Launch &launch)
{
    aim::test::TempDir streams;
    // The user nobody writes the streams too.
    std::filesystem::permissions(streams.path(), std::filesystem::perms::all);
    const std::string out = (streams.path() / "out").string();
    const std::string err = (streams.path() / "err").string();
    const std::string stdin_file = launch.stdin_file.empty() ? "/dev/null" : launch.stdin_file;

    // argv points into these strings, so they must live until exec. Building argv before fork
    // means the child allocates nothing.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // A pipe whose reader is gone before the child writes anything.
    int pipe_ends[2] = {-1, -1};
    // The reading end is closed before fork, so the child inherits a pipe with no reader at all.
    if (launch.stdout_to == Stdout::reader_gone) {
        if (::pipe(pipe_ends) != 0) {
            ADD_FAILURE() << "no pipe";
            return {};
        }
        ::close(pipe_ends[0]);
    }
    // A list that stays open: the test keeps the writing end until the process ends.
    int list_ends[2] = {-1, -1};
    if (launch.stdin_is_held_open) {
        if (::pipe(list_ends) != 0) {
            ADD_FAILURE() << "no pipe";
            return {};
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        // The child drops its copy of the writing end, so the test's copy is the only one and the
        // program sees no end of input while the test holds it.
        if (list_ends[1] >= 0) ::close(list_ends[1]);
        start_child(program.c_str(), argv.data(), launch, stdin_file.c_str(), out.c_str(),
                    err.c_str(), pipe_ends[1], list_ends[0]);
    }
    // After this the child holds the only writing end of the reader-less pipe.
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    if (list_ends[0] >= 0) {
        ::close(list_ends[0]);
        const std::string &text = launch.stdin_held_open;
        // Small enough for the pipe's buffer: never blocks.
        if (::write(list_ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "cannot write the list";
        }
    }
    Outcome outcome;
    int status = 0;
    // A failed fork leaves exit_code at -1.
    if (child < 0) {
        ADD_FAILURE() << "cannot start " << program;
        return outcome;
    }
    // One flag for each signal, so that each is sent at most once.
    std::vector<bool> sent(launch.signals.size(), false);
    for (;;) {
        // WNOHANG keeps the loop free to send signals and to enforce the time limit between the 2
        // ms sleeps.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0) {
            ADD_FAILURE() << "lost " << program;
            return outcome;
        }
        const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
        for (std::size_t i = 0; i < launch.signals.size(); ++i) {
            // A signal needs both its time and, when after_lines is not 0, enough lines in the out
            // file: {SIGINT, 100, 3} is sent on the first round after 100 ms in which out holds 3
            // lines.
            if (sent[i] || ran < launch.signals[i].after_ms) continue;
            if (launch.signals[i].after_lines != 0 &&
                lines_of(file_contents(out)).size() < launch.signals[i].after_lines) {
                continue;
            }
            ::kill(child, launch.signals[i].signal);
            sent[i] = true;
        }
        // SIGKILL is sent once; the loop goes on until waitpid reaps the process.
        if (ran > launch.time_limit_ms && !outcome.killed) {
            ::kill(child, SIGKILL);
            outcome.killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The writing end is closed only now, so the program's standard input stayed open for its
    // whole life.
    if (list_ends[1] >= 0) ::close(list_ends[1]);
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.exit_code = 128 + WTERMSIG(status);
    outcome.out = file_contents(out);
    outcome.err = file_contents(err);
    return outcome;
}
#endif

// getline splits at LF only: "a\nb" gives {"a", "b"}, "a\n\n" gives {"a", ""}, an empty text gives
// none, and a CR stays at the end of its line.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<nlohmann::ordered_json> json_lines(const std::string &text)
{
    std::vector<nlohmann::ordered_json> objects;
    // Each line is parsed on its own; an empty line or a line that is not JSON makes parse throw.
    for (const auto &line : lines_of(text)) objects.push_back(nlohmann::ordered_json::parse(line));
    return objects;
}

std::vector<std::vector<std::string>> csv_rows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    // A small state machine: "a""b",c followed by LF gives the row {a"b, c}. A doubled quote
    // inside quotes adds one quote, and a single one ends the quoting.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            // A quote opens a quoted field only at the start of the field.
            EXPECT_TRUE(field.empty()) << "a quote inside an unquoted field";
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    EXPECT_FALSE(quoted) << "an unterminated quoted field";
    EXPECT_TRUE(row.empty() && field.empty()) << "the last row has no line end";
    return rows;
}

// Removes the first duration after " files in": "8 files in 0.42 s: 6 ok" becomes "8 files in s: 6
// ok". A text without " files in " comes back unchanged.
std::string without_time(const std::string &err)
{
    std::string text = err;
    const auto in = text.find(" files in ");
    if (in == std::string::npos) return text;
    const auto kept = in + std::string(" files in").size();
    return text.erase(kept, text.find(" s: ", in) - kept);
}

} // namespace aimhost_process
