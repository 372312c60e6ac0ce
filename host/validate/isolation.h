// Runs a probe (probe.h) in a process of its own with a time limit: a fork of this process on
// Linux, a second aimhost process on Windows. A probe that crashes, hangs or ends the process
// fails with the reason, and the validation goes on.
#pragma once

#include <filesystem>
#include <string>

#include "probe.h"

namespace aim::validate {

// Runs `request` and returns its outcome. `work_folder` is where the probe's result file goes.
ProbeOutcome run_isolated(const ProbeRequest &request, double timeout_seconds,
                          const std::filesystem::path &work_folder);

// The name of a signal ("SIGSEGV (segmentation fault)"), or of a Windows exception code
// ("0xC0000005 (access violation)").
std::string signal_description(int signal_number);
std::string exception_description(unsigned long code);

// The hidden option under which aimhost runs one probe for the validator on Windows:
//   aimhost --validate-probe RESULT-FILE REQUEST-FILE  (both names in hexadecimal; the request
//   file holds the words of encode_request, one a line)
inline constexpr const char *kProbeOption = "--validate-probe";
int probe_main(int argc, char **argv);

} // namespace aim::validate
