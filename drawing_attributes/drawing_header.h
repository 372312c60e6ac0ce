// The text header at the top of a Kalvor drawing and how its values become host variables.
//
// A drawing file starts with eight header lines:
//   1  a line holding the marker "Kalvor Drawing" (exact case) within its first 99 bytes
//   2  version text            -> tmpIMPORT_VERSION
//   3  format text             -> tmpIMPORT_FORMAT
//   4  dimension text          -> tmpIMPORT_DIM
//   5  designation             -> tmpIMPORT_BEZ
//   6  creation date dd.mm.yy  -> tmpIMPORT_CREATED (yyyymmdd)
//   7  second date, same form  -> tmpIMPORT_MODID
//   8  zero point "X Y"        -> tmpIMPORT_ZEROX, tmpIMPORT_ZEROY
// Everything after line 8 is ignored. Each value comes from its own physical line, read under
// the text-mode rules of aim::TextReader (CR LF reads as LF, 0x1A ends the text). The header is
// not validated: a value whose line is missing or does not scan is published empty. A line
// that the read budget cuts (the file goes on, the line's end lies beyond the budget) counts as
// missing: no part of a line is taken for the whole of it.
//
// Every value has a bounded length, so a header, its values and its assignments are held in
// place (aim::FixedText): reading a header makes no heap allocation.
//
// Everything here is pure apart from import_drawing_header(), which opens the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>
#include <string_view>

#include "fixed_text.h"
#include "text_file.h"

namespace kalvor {

// The marker that makes a file a Kalvor drawing, and how far into line 1 it is looked for.
inline constexpr std::string_view kDrawingMarker = "Kalvor Drawing";
inline constexpr std::size_t kMarkerWindow = 99;

// A text value (lines 2 to 5) is at most this many bytes of its line; the rest is skipped.
inline constexpr std::size_t kTextValueLimit = 98;
using TextValue = aim::FixedText<kTextValueLimit>;

// A formatted date: yyyymmdd.
using DateText = aim::FixedText<8>;

// The widest formatted coordinate: a sign, the 39 integer digits of the largest float, the
// full stop and six decimals.
inline constexpr std::size_t kCoordinateWidth = 1 + 39 + 1 + 6;
using CoordinateText = aim::FixedText<kCoordinateWidth>;

// One assignment NAME=VALUE: the longest name, '=', the longest value. The host receives it as
// the C text the FixedText keeps.
inline constexpr std::size_t kAssignmentLimit = 17 + 1 + kTextValueLimit;
using Assignment = aim::FixedText<kAssignmentLimit>;
inline constexpr std::size_t kHeaderAssignmentCount = 8;
using HeaderAssignments = std::array<Assignment, kHeaderAssignmentCount>;

// The header is read in chunks of kHeaderChunkSize bytes and never beyond kHeaderByteBudget
// bytes of the file, so a huge file, or one whose first line never ends, costs no more than a
// small one. A typical header is a single read.
inline constexpr std::size_t kHeaderChunkSize = 4096;
inline constexpr std::uint64_t kHeaderByteBudget = 64 * 1024;

// A date of the header. `year` is the full year (two-digit years already placed in a century);
// day and month are as written, 0 to 99: the header is not validated.
struct DrawingDate {
    int year = 0;
    int month = 0;
    int day = 0;

    bool operator==(const DrawingDate &other) const
    {
        return year == other.year && month == other.month && day == other.day;
    }
};

// The zero point of line 8. A coordinate that did not scan is absent.
struct ZeroPoint {
    std::optional<float> x;
    std::optional<float> y;
};

// The values of one header. Texts hold the bytes of their line (Windows-1252, untouched).
struct DrawingHeader {
    TextValue version;
    TextValue format;
    TextValue dimension;
    TextValue designation;
    std::optional<DrawingDate> created;
    std::optional<DrawingDate> modified;
    ZeroPoint zero_point;
};

// Scans a date line "day.month.year". Each number may follow blanks (space, tab, VT, FF, CR);
// day and month are decimal fields at most two characters wide (a sign counts as one) and are
// followed directly by their dots; text after the year is ignored.
// Years: one or two digits (or a sign and one digit) mean 00-68 -> 2000-2068 and
// 69-99 -> 1969-1999; exactly four digits without a sign are taken as written. A year of three
// or of five and more digits is neither form and does not scan, nor does a number written with
// a minus sign ("-0" included).
std::optional<DrawingDate> scan_date(std::string_view line);

// Scans the zero point line: X, then Y, each a decimal number after optional blanks, read as a
// single-precision value. A leading '+' is accepted. A value too small for a float reads as
// zero with its sign, as a scan of it gives; a value beyond the float range, an infinity or a
// NaN does not scan. Text after Y is ignored; when X does not scan, neither does Y (the scan
// stops at the first field that fails).
ZeroPoint scan_zero_point(std::string_view line);

// "yyyymmdd" with four-digit year and two-digit month and day, e.g. 20050201.
DateText format_date(const DrawingDate &date);

// A coordinate widened to double and printed with exactly six digits after a full stop,
// whatever the process locale: 123.456f -> "123.456001", 0.1f -> "0.100000".
CoordinateText format_coordinate(float value);

// Reads the header from `reader`. nullopt when there is no line 1 or line 1 lacks the marker;
// otherwise every value that could be read (the others stay empty). Reads no further than the
// end of line 8.
std::optional<DrawingHeader> read_drawing_header(aim::TextReader &reader);

// The eight assignments NAME=VALUE in the order they are sent: VERSION, FORMAT, DIM, BEZ,
// CREATED, MODID, ZEROX, ZEROY. The host receives each as a C text, so a text value ends at
// its first NUL byte; the assignments are cut there already, so they are exactly what is sent.
HeaderAssignments header_assignments(const DrawingHeader &header);

// Results of the header import command.
enum class ImportResult : std::int32_t {
    kRead = 0,         // the header was read; all eight assignments are to be sent
    kNotADrawing = 1,  // empty file, or line 1 lacks the marker; nothing is sent
    kUnreadable = 2,   // null or empty name, no such file, not a regular file, or a read
                       // error anywhere in the header; nothing is sent
};

struct HeaderImport {
    ImportResult result = ImportResult::kUnreadable;
    HeaderAssignments assignments; // to be sent only when result is kRead
};

// The whole command apart from talking to the host: opens `file_name` (a host path, backslash
// separated; null counts as empty), reads the header within the byte budget and builds the
// assignments. Never blocks on opening (a FIFO or device is refused). Makes exactly the system
// calls of the read (open, fstat, a 4 KiB read for a header within 4 KiB, close) and, for a
// header within 4 KiB and a path that fits the stack, no heap allocation.
HeaderImport import_drawing_header(const char *file_name);

} // namespace kalvor
