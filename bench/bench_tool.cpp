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
#include <algorithm>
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

#include <sys/resource.h>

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

int usage()
{
    std::cerr << "usage: aim_bench_tool definition PATH BYTES\n"
                 "       aim_bench_tool drawings FOLDER COUNT\n"
                 "       aim_bench_tool run PLUGIN COMMAND ARGUMENT [VALUE]\n"
                 "       aim_bench_tool repeat TIMES PLUGIN COMMAND ARGUMENT [VALUE]\n";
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
    } catch (const std::exception &failure) {
        std::cerr << "aim_bench_tool: " << failure.what() << '\n';
        return 1;
    }
    return usage();
}
