// Headers that read but cannot be right. The header reader publishes what a drawing says, as it
// says it; the host looks at the values afterwards and warns about dates no calendar has, a
// drawing changed before it was made, dates yet to come, and a header whose every value came
// out empty although line 1 holds the marker (most often line ends of CR alone). The values
// themselves are never touched: these are warnings of the run, not failures.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "run_result.h"

namespace aim::scan {

// Every warning here starts with this, so that readers of the output can tell them apart.
inline constexpr std::string_view kImplausibleHeader = "implausible header: ";

// The header reader's eight values in the order it sends them: VERSION, FORMAT, DIM, BEZ,
// CREATED, MODID, ZEROX, ZEROY (host bytes; the dates as yyyymmdd or empty).
using HeaderValues = std::array<std::string_view, 8>;

// The warnings about one header that was read (the marker found), in UTF-8. `today` is the
// date to compare with as yyyymmdd, e.g. 20261213.
std::vector<std::string> implausible_header(const HeaderValues &values, int today);

// Today's date where aimhost runs, as yyyymmdd.
int local_today();

// Appends the warnings of implausible_header() to `run` when the header reader read a header
// in it (by itself or on behalf of another command, such as a record import). Compares with
// the date of the day aimhost started.
void add_header_warnings(RunResult &run);

} // namespace aim::scan
