// The typical drawing: examples/welle.nc, the drawing the tests and the benchmarks read and a
// user runs the example with. A test that needs a variant (other line ends, a line replaced, a
// header cut short) builds it from these lines, so every fixture starts from the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace aim::test {

// The header's lines: marker, version, format, dimension, designation, created, modified and
// the zero point. The drawing's geometry follows them.
inline constexpr std::size_t kHeaderLineCount = 8;

// The file's bytes, exactly: LF line ends, the designation holds the Windows-1252 byte 0xF6.
std::string_view typical_drawing();

// The file's lines without their line ends, header first.
const std::vector<std::string> &typical_drawing_lines();

// The drawing with every line ended by `line_end` instead of LF.
std::string typical_drawing(std::string_view line_end);

// The eight header lines alone, each ended by `line_end`.
std::string typical_header(std::string_view line_end = "\n");

// What reading the header gives, in the order kalvor sends it: tmpIMPORT_VERSION, _FORMAT,
// _DIM, _BEZ, _CREATED, _MODID (dates as YYYYMMDD), _ZEROX and _ZEROY (six decimals). Written
// out by hand, not computed.
const std::vector<std::string> &typical_header_values();

// What a header cut off after its line `line_count` (0 to 8) gives: the values of the lines read,
// the others empty. Line 8 gives the last two values.
std::vector<std::string> typical_header_values_up_to(std::size_t line_count);

} // namespace aim::test
