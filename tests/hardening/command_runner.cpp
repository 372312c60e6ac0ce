/*
 * Forks a child that runs one plug-in command and sends back a report through a pipe; the parent
 * reads it under a deadline and decodes it into a CommandOutcome. In the child, run_here may drop
 * root and checks whether an address-space limit can work. It then runs the warm-up, takes a
 * descriptor snapshot and starts inotify watches. It runs the command on a recording host whose
 * callback checks descriptors opened since the snapshot, and afterwards lists leftover descriptors
 * and folder events. The report is length-prefixed fields written by put/put_list and read back in
 * the same order by take/take_list in parse_report, so both sides must change together.
 */
#include "command_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace aim::test {

namespace {

// The user and group "nobody" on Debian.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Lists this process's descriptors from /proc/self/fd, leaving out the one opendir holds for the
// listing itself, so a snapshot taken before a command compares equal to one taken after; empty
// when /proc cannot be opened.
std::set<int> open_descriptors()
{
    std::set<int> descriptors;
    DIR *listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return descriptors;
    const int own = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        // Skips the . and .. entries; every other name is a decimal descriptor number.
        if (entry->d_name[0] == '.') continue;
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor != own) descriptors.insert(descriptor);
    }
    ::closedir(listing);
    return descriptors;
}

// Gives what the descriptor points at, for messages, or ? when the link cannot be read; readlink
// does not terminate its result, so the returned length builds the string.
std::string descriptor_target(int descriptor)
{
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
}

// The open flags of a descriptor (octal in fdinfo), or nullopt when they cannot be read.
std::optional<long> descriptor_flags(int descriptor)
{
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(descriptor));
    for (std::string line; std::getline(info, line);) {
        // The value is octal text, so it is parsed with base 8 before its access-mode bits are
        // masked with O_ACCMODE.
        if (line.rfind("flags:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 8);
    }
    return std::nullopt;
}

// Small length-prefixed records for the report the child sends back.
void put(std::string &out, const std::string &text)
{
    // A field is its decimal length, a colon and the bytes, so text may hold colons: put of "a:b"
    // appends 3:a:b.
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

// Takes one field off the front of in; false when no colon is left or fewer bytes remain than the
// length says, so 5:ab gives false, and a non-numeric length makes stoul throw.
bool take(std::string_view &in, std::string &text)
{
    const std::size_t colon = in.find(':');
    if (colon == std::string_view::npos) return false;
    const std::size_t length = std::stoul(std::string(in.substr(0, colon)));
    // Compared against the remaining size rather than adding colon + 1 + length, so a huge length
    // cannot wrap around.
    if (in.size() - colon - 1 < length) return false;
    text.assign(in.substr(colon + 1, length));
    in.remove_prefix(colon + 1 + length);
    return true;
}

void put_list(std::string &out, const std::vector<std::string> &texts)
{
    // The count goes first as a field of its own, then each element: the list x, yz becomes
    // 1:21:x2:yz.
    put(out, std::to_string(texts.size()));
    for (const std::string &text : texts) put(out, text);
}

bool take_list(std::string_view &in, std::vector<std::string> &texts)
{
    std::string count;
    if (!take(in, count)) return false;
    // Sized from the count before filling; a report that ends early returns false with the later
    // entries left empty.
    texts.resize(std::stoul(count));
    for (std::string &text : texts) {
        if (!take(in, text)) return false;
    }
    return true;
}

// Why an address-space limit cannot stand for memory running out here, or empty. Under
// AddressSanitizer the process has reserved terabytes of shadow memory, beyond any limit, and
// the sanitizer ends the process rather than let an allocation fail; under valgrind a failed
// operator new aborts the program instead of throwing std::bad_alloc.
std::string address_space_limit_unavailable()
{
#if defined(__SANITIZE_ADDRESS__)
    return "the address-space limit cannot work under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "the address-space limit cannot work under AddressSanitizer";
#endif
#endif
    // Valgrind preloads its vgpreload libraries, so their names in the memory map show that it is
    // running.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("vgpreload") != std::string::npos) {
            return "the address-space limit cannot work under valgrind";
        }
    }
    return std::string();
}

// The child's address space in bytes (the first field of /proc/self/statm, in pages).
std::size_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    // With 50000 pages of 4096 bytes this gives 204800000; if statm cannot be read, pages stays 0
    // and so does the result.
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Everything below runs in the child.

struct Watch {
    // -1 when inotify could not be started; collect_events then reports nothing.
    int descriptor = -1;
    std::vector<std::pair<int, std::string>> folders; // watch id, folder
};

// One inotify instance serves all folders; a folder that cannot be watched is left out without any
// problem being recorded.
Watch start_watching(const std::vector<std::string> &folders)
{
    Watch watch;
    // Non-blocking so that collect_events reads until the queue is empty instead of waiting for
    // more events.
    watch.descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.descriptor < 0) return watch;
    for (const std::string &folder : folders) {
        const int id = ::inotify_add_watch(watch.descriptor, folder.c_str(), IN_ALL_EVENTS);
        if (id >= 0) watch.folders.emplace_back(id, folder);
    }
    return watch;
}

// Reads the events so far: files read, and anything that changed a watched folder.
void collect_events(const Watch &watch, std::vector<std::string> &files_read,
                    std::vector<std::string> &problems)
{
    if (watch.descriptor < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(watch.descriptor, buffer, sizeof buffer);
        // On a non-blocking descriptor an empty queue makes read fail, which ends the loop just as
        // no data does.
        if (length <= 0) return;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Each record is a fixed header followed by len bytes of name, so the next record
            // starts after both.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            std::string where = "?";
            for (const auto &[id, folder] : watch.folders) {
                if (id == event->wd) where = folder;
            }
            const std::string name = where + "/" + (event->len > 0 ? event->name : "");
            constexpr uint32_t kChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                          IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                          IN_DELETE_SELF | IN_MOVE_SELF;
            if ((event->mask & kChanges) != 0) {
                std::ostringstream text;
                text << "changed: " << name << " (inotify mask 0x" << std::hex << event->mask
                     << ")";
                problems.push_back(text.str());
            }
            // A file closed without writing counts as read; directories are left out because
            // listing a folder also opens it.
            if ((event->mask & IN_CLOSE_NOWRITE) != 0 && (event->mask & IN_ISDIR) == 0) {
                files_read.push_back(name);
            }
        }
    }
}

// Returns the encoded report. When a precondition fails, skipped says why and the report carries
// the default result, no calls and empty lists.
std::string run_here(const CommandRun &run)
{
    CommandOutcome outcome;
    if (run.unprivileged && ::geteuid() == 0) {
        // Supplementary groups first, then the group, then the user: once setuid has given up
        // root, the other two calls are no longer permitted.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
            outcome.skipped = std::string("cannot drop root privileges: ") + std::strerror(errno);
        }
    }
    if (outcome.skipped.empty() && run.address_space_headroom != 0) {
        outcome.skipped = address_space_limit_unavailable();
    }
    std::string report;
    if (outcome.skipped.empty()) {
        // The warm-up gets a host of its own, so none of its calls are recorded here. It runs
        // before the snapshot, so what it leaves open is not blamed on the command.
        if (run.warm_up != nullptr) {
            RecordingHost earlier;
            run.warm_up(earlier.context(), run.warm_up_argument.c_str());
        }
        const Watch watch = start_watching(run.watched_folders);
        // Taken after the inotify descriptor and the warm-up, so neither is ever reported.
        const std::set<int> before = open_descriptors();

        RecordingHost host;
        if (run.import_file) host.variable_values["IMPORTFILE"] = *run.import_file;
        // Runs for each host call the command makes; every descriptor opened since the snapshot is
        // counted, and any not opened read-only, or whose flags cannot be read, is recorded.
        host.on_execute = [&](const HostCall &call) -> int32_t {
            for (const int descriptor : open_descriptors()) {
                if (before.count(descriptor) != 0) continue;
                ++outcome.descriptors_seen_in_callbacks;
                const std::optional<long> flags = descriptor_flags(descriptor);
                if (!flags || (*flags & O_ACCMODE) != O_RDONLY) {
                    outcome.problems.push_back("open other than read-only during a callback: " +
                                               descriptor_target(descriptor));
                }
            }
            if (call.target == "read_kalvor_attribs" && run.drawing_reader != nullptr) {
                // The recorded call may move while the nested command records its own.
                const std::string file_name = call.text;
                return run.drawing_reader(host.context(), file_name.c_str());
            }
            return 0;
        };
        // The current limit is kept so that it can be put back right after the command.
        rlimit unlimited{};
        ::getrlimit(RLIMIT_AS, &unlimited);
        if (run.address_space_headroom != 0) {
            // Room for the command's small allocations, not for a large one.
            rlimit limited = unlimited;
            // The headroom is added to what the child already uses: with 300000000 bytes in use
            // and 65536 of headroom, the soft limit becomes 300065536. Only the soft limit
            // changes, so it can be raised back.
            limited.rlim_cur = static_cast<rlim_t>(address_space_in_use() +
                                                   run.address_space_headroom);
            if (::setrlimit(RLIMIT_AS, &limited) != 0) {
                outcome.problems.push_back(std::string("setrlimit: ") + std::strerror(errno));
            }
        }
        outcome.result =
            run.command(host.context(), run.argument ? run.argument->c_str() : nullptr);
        // Restored before the calls are copied and the report is built, since both allocate.
        if (run.address_space_headroom != 0) ::setrlimit(RLIMIT_AS, &unlimited);
        outcome.calls = host.calls();
        if (!host.host_slots_untouched()) outcome.problems.push_back("a host slot was written");

        // A descriptor missing from the snapshot was opened by the command and not closed.
        for (const int descriptor : open_descriptors()) {
            if (before.count(descriptor) == 0) {
                outcome.problems.push_back("descriptor left open: " +
                                           descriptor_target(descriptor));
            }
        }
        collect_events(watch, outcome.files_read, outcome.problems);
        if (watch.descriptor >= 0) ::close(watch.descriptor);
    }

    // This field order is the order in which parse_report takes them.
    put(report, outcome.skipped);
    put(report, std::to_string(outcome.result));
    put(report, std::to_string(outcome.descriptors_seen_in_callbacks));
    put(report, std::to_string(outcome.calls.size()));
    for (const HostCall &call : outcome.calls) {
        put(report, call.target);
        put(report, call.text);
        put(report, call.options);
    }
    put_list(report, outcome.problems);
    put_list(report, outcome.files_read);
    return report;
}

// Decodes a report in the order run_here wrote it; false if a field is missing or bytes are left
// over, so a cut-off report is not taken as whole.
bool parse_report(std::string_view in, CommandOutcome &outcome)
{
    std::string result, seen, count;
    if (!take(in, outcome.skipped) || !take(in, result) || !take(in, seen) || !take(in, count)) {
        return false;
    }
    outcome.result = static_cast<int32_t>(std::stol(result));
    outcome.descriptors_seen_in_callbacks = std::stoi(seen);
    outcome.calls.resize(std::stoul(count));
    for (HostCall &call : outcome.calls) {
        if (!take(in, call.target) || !take(in, call.text) || !take(in, call.options)) {
            return false;
        }
    }
    return take_list(in, outcome.problems) && take_list(in, outcome.files_read) && in.empty();
}

} // namespace

// Sets failure when the pipe or fork fails, or the child times out, dies by a signal, exits
// non-zero or sends an unreadable report; otherwise the fields come from the report.
CommandOutcome run_command_in_child(const CommandRun &run, int timeout_seconds)
{
    CommandOutcome outcome;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        outcome.failure = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    // Empties stdio buffers so that output buffered before the fork is not written a second time
    // by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        outcome.failure = std::string("fork: ") + std::strerror(errno);
        ::close(channel[0]);
        ::close(channel[1]);
        return outcome;
    }
    if (child == 0) {
        ::close(channel[0]);
        // The child leaves with _exit, skipping the test program's atexit handlers and static
        // destructors; status 3 marks a report that could not be written.
        const std::string report = run_here(run);
        // A pipe write may take only part of a large report, so it loops until every byte is out.
        for (std::size_t written = 0; written < report.size();) {
            const ssize_t count =
                ::write(channel[1], report.data() + written, report.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) ::_exit(3);
            written += static_cast<std::size_t>(count);
        }
        ::_exit(0);
    }

    ::close(channel[1]);
    std::string report;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool timed_out = false;
    for (;;) {
        // Recomputed on each pass, so interruptions and partial reads never stretch the total wait
        // past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd waiting{channel[0], POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that returned 0 ran out the time, and the next pass sets timed_out.
        if (ready <= 0) continue;
        char buffer[65536];
        const ssize_t count = ::read(channel[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // Zero is end of file: the child's write end has closed, normally because it exited.
        if (count <= 0) break;
        report.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(channel[0]);
    // Killed only after a timeout; waitpid then reaps it in every case.
    if (timed_out) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    if (timed_out) {
        outcome.failure = "did not return within " + std::to_string(timeout_seconds) + " s";
    } else if (WIFSIGNALED(status)) {
        outcome.failure = "crashed with signal " + std::to_string(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        outcome.failure = "child ended with status " + std::to_string(WEXITSTATUS(status));
    } else if (!parse_report(report, outcome)) {
        outcome.failure = "unreadable report from the child";
    }
    return outcome;
}

} // namespace aim::test
