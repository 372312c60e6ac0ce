// aim_bench_tool: the fixtures and the single runs that the benchmark scripts need.
//
//   aim_bench_tool definition PATH BYTES
//       writes an import definition file of ordinary lines, at least BYTES bytes of whole lines
//   aim_bench_tool drawings FOLDER COUNT
//       writes COUNT small drawings FOLDER/z000001.nc ... and prints their names, one a line
//   aim_bench_tool run PLUGIN COMMAND ARGUMENT [VALUE]
//       loads PLUGIN, runs COMMAND once with ARGUMENT through a host that does nothing (a
//       variable read gives VALUE) and prints the result, the number of callbacks, the time
//       the command took and the peak resident memory of the process
//   aim_bench_tool repeat TIMES PLUGIN COMMAND ARGUMENT [VALUE]
//       the same TIMES times over, printing the time a call takes: a steady loop to run under
//       perf record or valgrind --tool=callgrind
//   aim_bench_tool floor LIST [THREADS]
//       the I/O floor of a scan: for every file named in LIST (one a line) open, fstat, read
//       4 KiB and close, in this one process; prints the seconds it took
//   aim_bench_tool measure OUTPUT PROGRAM [ARG...]
//       runs PROGRAM with its standard output to the file OUTPUT (its standard error thrown
//       away) and prints "WALL CPU RSS STATUS": seconds, seconds of user and system time, peak
//       resident memory in KiB, exit status
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "bench_support.h"
#include "typical_drawing.h"

namespace {

std::uint64_t parse_count(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || stop != text.data() + text.size()) {
        throw std::invalid_argument("not a count: " + std::string(text));
    }
    return value;
}

int make_definition(const std::string &path, std::uint64_t bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block;
    std::uint64_t written = 0;
    std::uint64_t lines = 0;
    while (written + block.size() < bytes) {
        block += aim::bench::definition_line(lines++);
        if (block.size() >= (1u << 20)) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            written += block.size();
            block.clear();
        }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += block.size();
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    std::cout << path << ": " << written << " bytes, " << lines << " lines\n";
    return 0;
}

int make_drawings(const std::string &folder, std::uint64_t count)
{
    const std::string header = aim::test::typical_header();
    for (std::uint64_t number = 1; number <= count; ++number) {
        std::string name = std::to_string(number);
        name = folder + "/z" + std::string(6 - std::min<std::size_t>(6, name.size()), '0') +
               name + ".nc";
        // A short drawing: the header with its designation made unique, then a little geometry.
        std::string bytes(header);
        bytes.insert(bytes.find("40x120\n") + 6, " Nr. " + std::to_string(number));
        bytes += "LAYER 1 KONTUR\nLINE 0.0 0.0 120.0 0.0\nLINE 120.0 0.0 120.0 40.0\n"
                 "CIRCLE 60.0 20.0 8.5\nEND\n";
        aim::bench::write_file(name, bytes);
        std::cout << name << '\n';
    }
    return 0;
}

int run_command(std::uint64_t times, const std::string &plugin_path, const char *command,
                const char *argument, const std::string &value)
{
    aim::bench::Plugin plugin(plugin_path);
    const AimCommandFn function = plugin.command(command);
    aim::bench::NoopHost host(value);
    int32_t result = 0;
    std::uint64_t calls = 0;
    const auto start = std::chrono::steady_clock::now();
    // A failing call ends the loop: what follows would time the failure, not the command.
    while (calls < times && result == 0) {
        result = function(host.context(), argument);
        ++calls;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (times > 1) {
        std::cout << calls << " calls, " << std::fixed << std::setprecision(3)
                  << took.count() / static_cast<double>(calls) * 1e6 << " us a call";
        if (result != 0) std::cout << "; the last returned " << result;
        std::cout << '\n';
        return result == 0 ? 0 : 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in KiB on Linux.
    std::cout << command << " returned " << result << "; " << host.execute_calls()
              << " execute calls, " << host.read_calls() << " variable reads; " << std::fixed
              << std::setprecision(6) << took.count() << " s; peak RSS " << usage.ru_maxrss
              << " KiB\n";
    return result == 0 ? 0 : 1;
}

// The least a scan does per file: the four system calls, nothing made of what is read. With
// several threads, each takes the next name as aimhost's workers do, so the floor shows what
// the machine gives threads of one process (which share one descriptor table).
int io_floor(const std::string &list_file, unsigned threads)
{
    std::ifstream list(list_file);
    std::vector<std::string> names;
    for (std::string name; std::getline(list, name);) names.push_back(name);
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> failed{false};
    const auto read_files = [&] {
        char buffer[4096];
        std::uint64_t read = 0;
        for (std::size_t i = next++; i < names.size(); i = next++) {
            const int file = ::open(names[i].c_str(), O_RDONLY);
            if (file < 0) {
                failed = true;
                return;
            }
            struct stat status {};
            ::fstat(file, &status);
            const ssize_t got = ::read(file, buffer, sizeof buffer);
            if (got > 0) read += static_cast<std::uint64_t>(got);
            ::close(file);
        }
        bytes += read;
    };
    const auto start = std::chrono::steady_clock::now();
    if (threads <= 1) {
        read_files();
    } else {
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back(read_files);
        for (auto &worker : workers) worker.join();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (failed) throw std::runtime_error("cannot open a file of " + list_file);
    std::cout << std::fixed << std::setprecision(4) << took.count() << '\n';
    return bytes > 0 ? 0 : 1;
}

// Runs `command` with its standard output to `output` and its standard error thrown away;
// prints the wall time, the CPU time (user and system) and the peak resident memory it took,
// and its exit status.
int measure(const std::string &output, char **command)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0 || ::dup2(out, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
        ::execvp(command[0], command);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
        throw std::runtime_error(std::string("cannot run ") + command[0]);
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const auto seconds = [](const timeval &time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    // ru_maxrss is in KiB on Linux.
    std::cout << std::fixed << std::setprecision(4) << wall.count() << ' '
              << seconds(usage.ru_utime) + seconds(usage.ru_stime) << ' ' << usage.ru_maxrss
              << ' ' << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
              << '\n';
    return 0;
}

int usage()
{
    std::cerr << "usage: aim_bench_tool definition PATH BYTES\n"
                 "       aim_bench_tool drawings FOLDER COUNT\n"
                 "       aim_bench_tool run PLUGIN COMMAND ARGUMENT [VALUE]\n"
                 "       aim_bench_tool repeat TIMES PLUGIN COMMAND ARGUMENT [VALUE]\n"
                 "       aim_bench_tool floor LIST [THREADS]\n"
                 "       aim_bench_tool measure OUTPUT PROGRAM [ARG...]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage();
    const std::string_view mode = argv[1];
    try {
        if (mode == "definition" && argc == 4) {
            return make_definition(argv[2], parse_count(argv[3]));
        }
        if (mode == "drawings" && argc == 4) return make_drawings(argv[2], parse_count(argv[3]));
        if (mode == "run" && (argc == 5 || argc == 6)) {
            return run_command(1, argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
        }
        if (mode == "repeat" && (argc == 6 || argc == 7)) {
            const std::uint64_t times = parse_count(argv[2]);
            if (times == 0) throw std::invalid_argument("TIMES must be at least 1");
            return run_command(times, argv[3], argv[4], argv[5], argc == 7 ? argv[6] : "");
        }
        if (mode == "floor" && (argc == 3 || argc == 4)) {
            return io_floor(argv[2], argc == 4 ? static_cast<unsigned>(parse_count(argv[3])) : 1);
        }
        if (mode == "measure" && argc >= 4) return measure(argv[2], argv + 3);
    } catch (const std::exception &failure) {
        std::cerr << "aim_bench_tool: " << failure.what() << '\n';
        return 1;
    }
    return usage();
}
