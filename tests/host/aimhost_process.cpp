#include "aimhost_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace aimhost_process {

namespace {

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
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

HANDLE inheritable_file(const std::string &path, DWORD access, DWORD disposition)
{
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
                              int pipe_writer)
{
    const int input = ::open(stdin_file, O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0) ::_exit(125);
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
    if (launch.stdin_closed) ::close(0);
    if (launch.unprivileged && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(125);
        }
        // The program starts in a process of its own, under a process number that root never
        // used: a tool watching the tests (valgrind) keeps files named by it that the user
        // nobody could not take over.
        const pid_t inner = ::fork();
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

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // A pipe whose reader is gone before the child writes anything.
    int pipe_ends[2] = {-1, -1};
    if (launch.stdout_to == Stdout::reader_gone) {
        if (::pipe(pipe_ends) != 0) {
            ADD_FAILURE() << "no pipe";
            return {};
        }
        ::close(pipe_ends[0]);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        start_child(program.c_str(), argv.data(), launch, stdin_file.c_str(), out.c_str(),
                    err.c_str(), pipe_ends[1]);
    }
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    Outcome outcome;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot start " << program;
        return outcome;
    }
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.exit_code = 128 + WTERMSIG(status);
    outcome.out = file_contents(out);
    outcome.err = file_contents(err);
    return outcome;
}
#endif

} // namespace aimhost_process
