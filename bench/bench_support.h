// What the benchmark programs share: loading a built plug-in the way a host does, a host
// context that does nothing and the fixtures built from the typical drawing. The temporary
// folder and the typical drawing are the tests' own (tests/support).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host_interface.h"
#include "shared_library.h"

namespace aim::bench {

// A plug-in loaded with the host's loader; its symbols are looked up by their plain names.
// Throws std::runtime_error when the library or a symbol is missing, so a benchmark never
// times a null call.
class Plugin {
public:
    explicit Plugin(const std::string &path);

    AimCommandFn command(const char *name) const;

private:
    std::string path_;
    aim::host::SharedLibrary library_;
};

// A host context whose callbacks do no work: execute returns 0 for every target (so a
// command that asks the host to run another command is told it succeeded) and the variable
// read writes `variable_value` for every name. Calls are counted so that a benchmark can check
// that the command really did its work; a counter increment is all the host costs.
class NoopHost {
public:
    explicit NoopHost(std::string variable_value = {});
    NoopHost(const NoopHost &) = delete;
    NoopHost &operator=(const NoopHost &) = delete;

    AimHostContext *context() { return &context_; }

    std::uint64_t execute_calls() const { return execute_calls_; }
    std::uint64_t read_calls() const { return read_calls_; }
    void reset_counts() { execute_calls_ = read_calls_ = 0; }

private:
    static int32_t AIM_CALL execute(AimHostHandle host, const char *target, const char *text,
                                    const char *options);
    static int32_t AIM_CALL read_variable(AimHostHandle host, char *buffer, const char *name);

    std::string variable_value_;
    AimHostContext context_{};
    std::uint64_t execute_calls_ = 0;
    std::uint64_t read_calls_ = 0;
};

// Writes `bytes` to `path` exactly; throws std::runtime_error on failure.
void write_file(const std::string &path, std::string_view bytes);

// The typical drawing's header, then geometry lines up to about `size` bytes.
void write_drawing(const std::string &path, std::size_t size);

// The typical drawing's header followed by a hole up to `size` bytes: a sparse file that costs
// no disk space.
void write_sparse_drawing(const std::string &path, std::uint64_t size);

// The ordinary line number `index` of an import definition file: mostly FIELD=$(VARIABLE)
// lines, with a comment and an empty line now and then. Lines end with LF.
std::string definition_line(std::uint64_t index);

// An import definition file of `line_count` lines; returns how many of them are not comments
// (the record commands the plug-in sends for it).
std::uint64_t write_definition(const std::string &path, std::uint64_t line_count);

} // namespace aim::bench
