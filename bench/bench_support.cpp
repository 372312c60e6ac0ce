/*
 * Shared helpers for the benchmark programs. `Plugin` turns exported names into command pointers
 * and throws rather than hand back null. `NoopHost` points its context's host handle at itself, so
 * the static callbacks can cast it back, count calls and copy one fixed value. Copying is deleted,
 * so that stored pointer stays valid. The free functions write the drawing and import-definition
 * fixtures.
 */
#include "bench_support.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "typical_drawing.h"

namespace aim::bench {

namespace {

// The loader's reason, with the file it is about.
aim::host::SharedLibrary load(const std::string &path)
{
    try {
        return aim::host::SharedLibrary(path);
    } catch (const std::runtime_error &failure) {
        // The loader's message is rethrown with the path in front, so a failure names the plug-in
        // it is about.
        throw std::runtime_error(path + ": " + failure.what());
    }
}

} // namespace

Plugin::Plugin(const std::string &path) : path_(path), library_(load(path)) {}

AimCommandFn Plugin::command(const char *name) const
{
    void *address = library_.symbol(name);
    if (address == nullptr) throw std::runtime_error(path_ + " does not export " + name);
    return reinterpret_cast<AimCommandFn>(address);
}

NoopHost::NoopHost(std::string variable_value) : variable_value_(std::move(variable_value))
{
    // The limit uses `>=` because `read_variable` copies `size() + 1` bytes, terminator included.
    // A value of `AIM_VARIABLE_BUFFER_SIZE - 1` characters fills the buffer exactly.
    if (variable_value_.size() >= AIM_VARIABLE_BUFFER_SIZE) {
        throw std::length_error("variable value does not fit the caller's buffer");
    }
    context_.host = this;
    context_.execute = &NoopHost::execute;
    context_.read_variable = &NoopHost::read_variable;
}

int32_t AIM_CALL NoopHost::execute(AimHostHandle host, const char *, const char *, const char *)
{
    ++static_cast<NoopHost *>(host)->execute_calls_;
    return 0;
}

int32_t AIM_CALL NoopHost::read_variable(AimHostHandle host, char *buffer, const char *)
{
    auto &self = *static_cast<NoopHost *>(host);
    ++self.read_calls_;
    std::memcpy(buffer, self.variable_value_.c_str(), self.variable_value_.size() + 1);
    return 0;
}

void write_file(const std::string &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is closed before its state is checked, so a failed final flush also raises the
    // error.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_drawing(const std::string &path, std::size_t size)
{
    std::string bytes = aim::test::typical_header();
    bytes += "LAYER 1 KONTUR\n";
    for (unsigned step = 0; bytes.size() < size; ++step) {
        const unsigned x = step % 400;
        bytes += "LINE " + std::to_string(x) + ".0 0.0 " + std::to_string(x + 1) + ".0 40.0\n";
    }
    write_file(path, bytes);
}

void write_sparse_drawing(const std::string &path, std::uint64_t size)
{
    write_file(path, aim::test::typical_header());
    std::error_code failure;
    // Extending with `resize_file` leaves the header at the start and a hole after it.
    std::filesystem::resize_file(path, size, failure);
    if (failure) throw std::runtime_error("cannot extend " + path + ": " + failure.message());
}

std::string definition_line(std::uint64_t index)
{
    static const char *const kVariables[] = {
        "tmpIMPORT_BEZ",     "tmpIMPORT_FORMAT", "tmpIMPORT_DIM",   "tmpIMPORT_VERSION",
        "tmpIMPORT_CREATED", "tmpIMPORT_MODID",  "tmpIMPORT_ZEROX", "tmpIMPORT_ZEROY",
        "ImportFile",
    };
    // Each block of 20 holds one comment (0), one empty line (10) and 18 fields. For example,
    // index 21 takes variable 21 % 9 = 3, giving "FELD_21=$(tmpIMPORT_VERSION)".
    switch (index % 20) {
    case 0:
        return "; Abschnitt " + std::to_string(index / 20) + "\n";
    case 10:
        return "\n";
    default:
        return "FELD_" + std::to_string(index) + "=$(" +
               kVariables[index % (sizeof kVariables / sizeof *kVariables)] + ")\n";
    }
}

std::uint64_t write_definition(const std::string &path, std::uint64_t line_count)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t commands = 0;
    for (std::uint64_t index = 0; index < line_count; ++index) {
        const std::string line = definition_line(index);
        // Only comment lines are left out, so the empty lines count as commands: 100000 lines give
        // 95000.
        if (line[0] != ';') ++commands;
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return commands;
}

} // namespace aim::bench
