// aim_bench: the plug-ins' commands timed side by side with the least work that gets the same
// bytes off the disk, and with the obvious C stdio version of the header read.
//
// Every command goes through the built plug-in, loaded with dlopen and called through a host
// context that does nothing, so what is timed is the plug-in and the file system alone. The
// fixtures are written to a temporary folder (warm in the page cache, as they are after a
// host's first pass over an archive) and removed at the end. After the usual table the program
// prints the ratios the plug-ins are held to, from the median of the repetitions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_support.h"
#include "drawing_header.h"
#include "host_interface.h"
#include "import_definition.h"
#include "temp_dir.h"
#include "text_file.h"

namespace {

using aim::bench::NoopHost;
using aim::bench::Plugin;

constexpr std::size_t kTypicalDrawingSize = 16 * 1024;
constexpr std::uint64_t kHugeDrawingSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kDefinitionLines = 100000;
constexpr std::size_t kHeaderReadSize = 4096;
// The floor of the definition read pulls the same chunk size as the plug-in.
constexpr std::size_t kDefinitionReadSize = lorvanto::kDefinitionChunkSize;
constexpr const char *kImportArgument = "Zeichnung C:\\Plaene\\welle.nc";

// The plug-ins built next to this program, unless the environment names others (to compare
// two builds of a plug-in on the same machine).
std::string plugin_path(const char *variable, const char *built)
{
    const char *chosen = std::getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

// The fixtures of this run: one folder for the whole process, because lorvanto keeps the path
// of its definition file from the first call for as long as it is loaded.
struct Fixtures {
    aim::test::TempDir folder;
    std::string drawing = folder.file("welle.nc");
    std::string huge_drawing = folder.file("riesig.nc");
    std::string definition = folder.file("kalvor.imp");
    std::uint64_t definition_commands = 0;
    std::unique_ptr<Plugin> kalvor;
    std::unique_ptr<Plugin> lorvanto;

    Fixtures()
    {
        aim::bench::write_drawing(drawing, kTypicalDrawingSize);
        aim::bench::write_sparse_drawing(huge_drawing, kHugeDrawingSize);
        definition_commands = aim::bench::write_definition(definition, kDefinitionLines);
        kalvor = std::make_unique<Plugin>(plugin_path("AIM_BENCH_KALVOR", AIM_BENCH_KALVOR));
        lorvanto =
            std::make_unique<Plugin>(plugin_path("AIM_BENCH_LORVANTO", AIM_BENCH_LORVANTO));
    }
};

Fixtures *fixtures = nullptr;

std::string read_whole_file(const std::string &path)
{
    std::string bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char chunk[65536];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, count);
    std::fclose(file);
    return bytes;
}

// ---- The drawing header ----------------------------------------------------------------------

// The least a header reader can do: open, one read of 4 KiB, close.
void header_io_floor(benchmark::State &state, const std::string &path)
{
    char buffer[kHeaderReadSize];
    for (auto _ : state) {
        const int descriptor = ::open(path.c_str(), O_RDONLY);
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        ::close(descriptor);
        benchmark::DoNotOptimize(count);
        if (count <= 0) state.SkipWithError("the drawing did not read");
    }
}

// The same with the check every file open of the plug-ins makes: opened without blocking, then
// refused unless fstat() calls it a regular file (a FIFO, device or directory is no drawing).
void header_io_floor_regular_check(benchmark::State &state, const std::string &path)
{
    char buffer[kHeaderReadSize];
    for (auto _ : state) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat status {};
        ssize_t count = -1;
        if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
            count = ::read(descriptor, buffer, sizeof buffer);
        }
        ::close(descriptor);
        benchmark::DoNotOptimize(count);
        if (count <= 0) state.SkipWithError("the drawing did not read");
    }
}

// How a C programmer writes the header import with stdio: fgets for the text lines, fscanf for
// the dates and the zero point, snprintf for the assignments, all sent to the same host. A
// yardstick, not a model: scanf and printf follow the process locale, which the plug-ins must
// not.
int naive_stdio_header(AimHostContext *context, const char *path)
{
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) return 2;
    char line[100];
    char text[200];
    if (std::fgets(line, sizeof line, file) == nullptr ||
        std::strstr(line, "Kalvor Drawing") == nullptr) {
        std::fclose(file);
        return 1;
    }
    const char *const text_names[] = {"VERSION", "FORMAT", "DIM", "BEZ"};
    for (const char *name : text_names) {
        if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
        const std::size_t length = std::strlen(line);
        if (length > 0) line[length - 1] = '\0';
        std::snprintf(text, sizeof text, "tmpIMPORT_%s=%s", name, line);
        context->execute(context->host, "___Environment", text, "NORECINFO");
    }
    const char *const date_names[] = {"CREATED", "MODID"};
    for (const char *name : date_names) {
        int day = 0, month = 0, year = 0;
        if (std::fscanf(file, "%2d.%2d.%2d", &day, &month, &year) != 3) day = month = year = 0;
        if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
        std::snprintf(text, sizeof text, "tmpIMPORT_%s=%04d%02d%02d", name, year + 1900, month,
                      day);
        context->execute(context->host, "___Environment", text, "NORECINFO");
    }
    float x = 0.0f, y = 0.0f;
    if (std::fscanf(file, "%f %f", &x, &y) != 2) x = y = 0.0f;
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    std::snprintf(text, sizeof text, "tmpIMPORT_ZEROX=%f", static_cast<double>(x));
    context->execute(context->host, "___Environment", text, "NORECINFO");
    std::snprintf(text, sizeof text, "tmpIMPORT_ZEROY=%f", static_cast<double>(y));
    context->execute(context->host, "___Environment", text, "NORECINFO");
    std::fclose(file);
    return 0;
}

constexpr std::uint64_t kHeaderAssignments = 8;

void header_stdio(benchmark::State &state, const std::string &path)
{
    NoopHost host;
    for (auto _ : state) {
        const int result = naive_stdio_header(host.context(), path.c_str());
        benchmark::DoNotOptimize(result);
    }
    if (host.execute_calls() != kHeaderAssignments * state.iterations()) {
        state.SkipWithError("the stdio version did not send eight assignments per run");
    }
}

void header_plugin(benchmark::State &state, const std::string &path)
{
    const AimCommandFn read_kalvor_attribs = fixtures->kalvor->command("read_kalvor_attribs");
    NoopHost host;
    for (auto _ : state) {
        const int32_t result = read_kalvor_attribs(host.context(), path.c_str());
        benchmark::DoNotOptimize(result);
        if (result != 0) state.SkipWithError("read_kalvor_attribs did not return 0");
    }
    if (host.execute_calls() != kHeaderAssignments * state.iterations()) {
        state.SkipWithError("read_kalvor_attribs did not send eight assignments per run");
    }
}

// The plug-in's header work without the file system: the same first 4 KiB from memory.
void header_core_in_memory(benchmark::State &state, const std::string &path)
{
    const std::string bytes = read_whole_file(path).substr(0, kHeaderReadSize);
    for (auto _ : state) {
        aim::MemorySource source(bytes);
        aim::ReadBuffer<kalvor::kHeaderChunkSize> buffer;
        aim::TextReader reader(source, buffer, kalvor::kHeaderByteBudget);
        const auto header = kalvor::read_drawing_header(reader);
        if (!header) {
            state.SkipWithError("the header did not read");
            break;
        }
        const kalvor::HeaderAssignments assignments = kalvor::header_assignments(*header);
        benchmark::DoNotOptimize(assignments.data());
    }
}

void BM_header_io_floor(benchmark::State &state) { header_io_floor(state, fixtures->drawing); }
void BM_header_io_floor_regular_check(benchmark::State &state)
{
    header_io_floor_regular_check(state, fixtures->drawing);
}
void BM_header_stdio_naive(benchmark::State &state) { header_stdio(state, fixtures->drawing); }
void BM_header_read_kalvor_attribs(benchmark::State &state)
{
    header_plugin(state, fixtures->drawing);
}
void BM_header_read_kalvor_attribs_1GiB(benchmark::State &state)
{
    header_plugin(state, fixtures->huge_drawing);
}
void BM_header_core_in_memory(benchmark::State &state)
{
    header_core_in_memory(state, fixtures->drawing);
}

BENCHMARK(BM_header_io_floor);
BENCHMARK(BM_header_io_floor_regular_check);
BENCHMARK(BM_header_stdio_naive);
BENCHMARK(BM_header_read_kalvor_attribs);
BENCHMARK(BM_header_read_kalvor_attribs_1GiB);
BENCHMARK(BM_header_core_in_memory);

// ---- The import definition file --------------------------------------------------------------

void set_definition_rates(benchmark::State &state, std::uint64_t file_size)
{
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kDefinitionLines));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_size));
}

// The least a line reader can do: read the file in the plug-in's chunk size and find every LF.
void BM_definition_io_floor(benchmark::State &state)
{
    std::vector<char> buffer(kDefinitionReadSize);
    std::uint64_t size = 0;
    for (auto _ : state) {
        const int descriptor = ::open(fixtures->definition.c_str(), O_RDONLY);
        std::uint64_t lines = 0;
        size = 0;
        ssize_t count;
        while ((count = ::read(descriptor, buffer.data(), buffer.size())) > 0) {
            size += static_cast<std::uint64_t>(count);
            const char *next = buffer.data();
            const char *const end = buffer.data() + count;
            while (const void *found = std::memchr(next, '\n', end - next)) {
                ++lines;
                next = static_cast<const char *>(found) + 1;
            }
        }
        ::close(descriptor);
        benchmark::DoNotOptimize(lines);
        if (lines != kDefinitionLines) state.SkipWithError("the floor counted other lines");
    }
    set_definition_rates(state, size);
}

// The least a forwarder can do on top of the floor, written as a C programmer would: the same
// reads, each line copied behind the prefix  set RECORD "  with the closing quote, and handed to
// the host. It skips comments but does not cut at NUL bytes or keep a line that spans reads
// whole (the fixture has neither), so it is a bound, not a rival.
void BM_definition_hand_written_c(benchmark::State &state)
{
    NoopHost host;
    AimHostContext *const context = host.context();
    std::vector<char> buffer(kDefinitionReadSize);
    char command[4096] = "set Zeichnung \"";
    const std::size_t prefix_length = std::strlen(command);
    for (auto _ : state) {
        const int descriptor = ::open(fixtures->definition.c_str(), O_RDONLY);
        std::size_t held = 0;
        ssize_t count;
        while ((count = ::read(descriptor, buffer.data() + held, buffer.size() - held)) > 0) {
            const char *next = buffer.data();
            const char *const end = buffer.data() + held + count;
            while (const void *found = std::memchr(next, '\n', end - next)) {
                const char *const stop = static_cast<const char *>(found);
                std::size_t length = static_cast<std::size_t>(stop - next);
                if (length > 0 && stop[-1] == '\r') --length;
                const bool comment = length > 0 && (*next == '#' || *next == ';' || *next == ',');
                if (!comment && prefix_length + length + 2 <= sizeof command) {
                    std::memcpy(command + prefix_length, next, length);
                    command[prefix_length + length] = '"';
                    command[prefix_length + length + 1] = '\0';
                    context->execute(context->host, AIM_TARGET_RECORD_BUFFER, command, "");
                }
                next = stop + 1;
            }
            held = static_cast<std::size_t>(end - next);
            std::memmove(buffer.data(), next, held);
        }
        ::close(descriptor);
    }
    if (host.execute_calls() != fixtures->definition_commands * state.iterations()) {
        state.SkipWithError("the C loop did not forward every line");
    }
    set_definition_rates(state, std::filesystem::file_size(fixtures->definition));
}

void BM_definition_KLV_ReadFileAttributes(benchmark::State &state)
{
    const AimCommandFn import = fixtures->lorvanto->command("KLV_ReadFileAttributes");
    NoopHost host(fixtures->definition);
    // The first call resolves and caches the definition file's path; time the calls after it,
    // as a host running over an archive sees them.
    if (import(host.context(), kImportArgument) != 0) {
        state.SkipWithError("KLV_ReadFileAttributes did not return 0");
        return;
    }
    host.reset_counts();
    for (auto _ : state) {
        const int32_t result = import(host.context(), kImportArgument);
        benchmark::DoNotOptimize(result);
        if (result != 0) state.SkipWithError("KLV_ReadFileAttributes did not return 0");
    }
    // ImportFile, ImportName and the drawing read, then one record command per line.
    const std::uint64_t per_call = 3 + fixtures->definition_commands;
    if (host.execute_calls() != per_call * state.iterations() || host.read_calls() != 0) {
        state.SkipWithError("KLV_ReadFileAttributes did not forward every line");
    }
    set_definition_rates(state, std::filesystem::file_size(fixtures->definition));
}

// The plug-in's line work without the file system: the same file from memory.
void BM_definition_core_in_memory(benchmark::State &state)
{
    const std::string bytes = read_whole_file(fixtures->definition);
    std::uint64_t sent = 0;
    const std::function<void(const char *)> send = [&sent](const char *command) {
        benchmark::DoNotOptimize(command);
        ++sent;
    };
    for (auto _ : state) {
        aim::MemorySource source(bytes);
        aim::TextReader reader(source, lorvanto::kDefinitionChunkSize);
        lorvanto::forward_import_definition(reader, "Zeichnung", send);
    }
    if (sent != fixtures->definition_commands * state.iterations()) {
        state.SkipWithError("the core did not forward every line");
    }
    set_definition_rates(state, bytes.size());
}

BENCHMARK(BM_definition_io_floor);
BENCHMARK(BM_definition_hand_written_c);
BENCHMARK(BM_definition_KLV_ReadFileAttributes);
BENCHMARK(BM_definition_core_in_memory);

// ---- Ratios ----------------------------------------------------------------------------------

// A goal: the time of `measured` over that of `reference` stays at or below `limit`; a ratio
// shown for what it explains has no limit.
constexpr double kNoGoal = 0.0;
struct Goal {
    const char *label;
    const char *measured;
    const char *reference;
    double limit;
};

const Goal kGoals[] = {
    // The header read against the floor that makes the same system calls (open, fstat, one
    // read of 4 KiB, close), with the plain floor beside it: what the fstat check costs.
    {"header: read_kalvor_attribs / floor with fstat", "BM_header_read_kalvor_attribs",
     "BM_header_io_floor_regular_check", 1.10},
    {"header: read_kalvor_attribs / plain I/O floor", "BM_header_read_kalvor_attribs",
     "BM_header_io_floor", kNoGoal},
    {"header: read_kalvor_attribs / naive stdio", "BM_header_read_kalvor_attribs",
     "BM_header_stdio_naive", 0.85},
    {"header: 1 GiB drawing / 16 KiB drawing", "BM_header_read_kalvor_attribs_1GiB",
     "BM_header_read_kalvor_attribs", 1.1},
    {"definition: KLV_ReadFileAttributes / I/O floor", "BM_definition_KLV_ReadFileAttributes",
     "BM_definition_io_floor", 1.3},
    {"definition: hand-written C loop / I/O floor", "BM_definition_hand_written_c",
     "BM_definition_io_floor", kNoGoal},
};

// The console table as usual; besides, every repetition's time per iteration is kept, in
// seconds, so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using benchmark::ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                failed_.push_back(run.run_name.function_name);
                continue;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            const bool single = run.run_type == Run::RT_Iteration;
            Times &times = single ? repetitions_[run.run_name.function_name]
                                  : medians_[run.run_name.function_name];
            times.real.push_back(run.GetAdjustedRealTime() / unit);
            times.cpu.push_back(run.GetAdjustedCPUTime() / unit);
            times.runs += single ? 1 : run.repetitions;
        }
    }

    void print_ratios(std::ostream &out) const
    {
        // CPU time, not wall time, decides: on a shared machine a benchmark that waits for a
        // core is charged for the wait in wall time only. Nothing here blocks (the fixtures
        // are in the page cache), so on an idle machine the two agree.
        out << "\nRatios of the medians (CPU time; wall time in brackets):\n";
        for (const Goal &goal : kGoals) {
            const std::optional<Times> measured = times_of(goal.measured);
            const std::optional<Times> reference = times_of(goal.reference);
            out << "  " << std::left << std::setw(50) << goal.label << std::right;
            if (!measured || !reference) {
                out << "not run\n";
                continue;
            }
            const double real = median(measured->real) / median(reference->real);
            const double cpu = median(measured->cpu) / median(reference->cpu);
            out << std::fixed << std::setprecision(2) << std::setw(6) << cpu << "  ("
                << std::setw(4) << real << ")  ";
            if (goal.limit == kNoGoal) {
                out << "for reference   ";
            } else {
                out << "goal <= " << goal.limit << "  "
                    << (cpu <= goal.limit ? "met   " : "MISSED");
            }
            out << "  [" << measured->runs << " x " << reference->runs << " runs]\n";
        }
        for (const std::string &name : failed_) out << "  " << name << " FAILED\n";
    }

private:
    struct Times {
        std::vector<double> real;
        std::vector<double> cpu;
        std::int64_t runs = 0; // repetitions behind the values
    };

    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle]
                                       : (values[middle - 1] + values[middle]) / 2;
    }

    // Every repetition when they were shown; the median aggregate when only it was.
    std::optional<Times> times_of(const std::string &name) const
    {
        if (auto found = repetitions_.find(name); found != repetitions_.end()) {
            return found->second;
        }
        if (auto found = medians_.find(name); found != medians_.end()) return found->second;
        return std::nullopt;
    }

    std::map<std::string, Times> repetitions_;
    std::map<std::string, Times> medians_;
    std::vector<std::string> failed_;
};

std::string load_average()
{
    double loads[3] = {};
    if (::getloadavg(loads, 3) != 3) return "unknown";
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << loads[0] << ' ' << loads[1] << ' ' << loads[2];
    return text.str();
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        Fixtures made;
        fixtures = &made;
        std::cout << "load average before: " << load_average() << '\n';
        // Colour only for a terminal: the output is often kept in a file.
        RatioReporter reporter(::isatty(STDOUT_FILENO) ? RatioReporter::OO_ColorTabular
                                                       : RatioReporter::OO_Tabular);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_ratios(std::cout);
        std::cout << "load average after:  " << load_average() << '\n';
        fixtures = nullptr;
    } catch (const std::exception &failure) {
        std::cerr << "aim_bench: " << failure.what() << '\n';
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
