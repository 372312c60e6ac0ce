// The side of the validator that calls into a plug-in. Every probe runs in a process of its own
// (see isolation.h): it loads the plug-in afresh, does one check, and writes its outcome to the
// result output set for the process. A crash or a hang of the plug-in ends only that process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace aim::validate {

enum class Status { passed, failed, skipped, warning };

// An argument text a command is called with.
struct ProbeArgument {
    enum class Kind {
        null, // a null pointer
        text, // `text`
        pipe, // Windows: the name of a named pipe the probe opens and never writes to
    };
    Kind kind = Kind::text;
    std::string label; // how the check names it: "an empty text", "a FIFO", ...
    std::string text;
};

// The probes, by name:
//   load             loads the plug-in
//   identify         AIM_Identify's result, version, interface name and copyright
//   identify_null    AIM_Identify with every combination of null out-pointers
//   identify_stable  AIM_Identify hands out the same addresses and contents on every call
//   table            the command table; its command names are the outcome's `names`
//   call             commands[0] with arguments[0], the host context and argument guarded
//   stack            32-bit x86: AIM_Identify and every command leave their arguments to the
//                    caller
//   threads          commands[0] with every argument from eight threads at once, against the
//                    same calls one after another
//   reload           every command with every argument, unload, then load again
struct ProbeRequest {
    std::string check;
    std::string plugin;
    std::vector<std::string> commands;
    std::vector<ProbeArgument> arguments;
};

struct ProbeOutcome {
    Status status = Status::passed;
    std::string reason;
    std::vector<std::string> names; // table: the command names it lists, each once
    std::vector<std::string> faults; // what the fault handler saw before the process died
};

// The number of threads of the threads probe.
inline constexpr int kProbeThreads = 8;

// Whether this build can tell calling conventions apart (32-bit x86).
bool stack_probe_available();

// Runs `request` in this process and writes the outcome to the result output, which must be
// set. Returns the process exit status to use: 0.
int run_probe(const ProbeRequest &request);

// Where run_probe and the fault handler write: a file descriptor, or a HANDLE on Windows.
void set_result_output(intptr_t native_handle);

// The outcome as it travels from the probe's process to the validator, and back.
std::string encode_outcome(const ProbeOutcome &outcome);
ProbeOutcome decode_outcome(std::string_view text);

// A request as words for a second process, and back (Windows). Every text is written in
// hexadecimal, so that no word holds a space, a line end or a byte of another code page.
std::vector<std::string> encode_request(const ProbeRequest &request);
ProbeRequest decode_request(const std::vector<std::string> &words);

std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex); // throws std::invalid_argument

} // namespace aim::validate
