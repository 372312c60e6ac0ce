/*
 * Builds the shared table of drawing-header fixtures that the tests run against. Each fixture is a
 * byte image or a kind of file name, an expected result code and the assignment texts a read
 * should send. The image is assembled from the typical drawing's lines by `join`, `typical_with`
 * and `budget_ends_in_line`. The expected texts come from the typical values, adjusted by
 * `typical_values_with` or `values_with_first_lines` and then named by `assignments_of`.
 * `header_fixtures` builds the table on its first call and returns the same vector from then on.
 */
#include "header_fixtures.h"

#include <cstddef>
#include <map>
#include <utility>

#include "typical_drawing.h"

namespace kalvor::test {

namespace {

using namespace std::string_literals;

// The typical drawing, line by line, and the values its header gives.
const std::vector<std::string> &kTypicalLines = aim::test::typical_drawing_lines();
const HeaderValues &kTypicalValues = aim::test::typical_header_values();
// Eight empty values, so `assignments_of` gives every name with nothing after its `=`.
const HeaderValues kNoValues(8, "");

// The lines joined, each followed by `terminator`.
std::string join(const std::vector<std::string> &lines, const std::string &terminator = "\n")
{
    // Every line gets the terminator, the last included: {"a", "b"} with "\r\n" gives
    // "a\r\nb\r\n", and an empty list gives an empty text.
    std::string bytes;
    for (const std::string &line : lines) bytes += line + terminator;
    return bytes;
}

// The typical lines with some of them (1-based numbers) replaced. A replacement brings its own
// terminator, if any; the other lines end in LF.
using LineChanges = std::map<std::size_t, std::string>;
// Keys are 1-based line numbers, looked up as index + 1. A replacement may hold two lines (such as
// "123.456\n5 6\n") or none at all. A key that matches no typical line is never looked up.
std::string typical_with(const LineChanges &changes)
{
    std::string bytes;
    for (std::size_t index = 0; index < kTypicalLines.size(); ++index) {
        const auto change = changes.find(index + 1);
        // Unchanged lines are written with LF, so a CR LF or missing terminator must be spelled
        // out in the replacement.
        bytes += change != changes.end() ? change->second : kTypicalLines[index] + "\n";
    }
    return bytes;
}
std::string typical_with(std::size_t number, const std::string &line)
{
    return typical_with(LineChanges{{number, line}});
}

// Keys here are 0-based value positions (the kVersion to kZeroY names below), not line numbers.
// The pairs are taken by value so each new value can be moved into place.
HeaderValues typical_values_with(std::vector<std::pair<std::size_t, std::string>> changes)
{
    HeaderValues values = kTypicalValues;
    for (auto &[index, value] : changes) values[index] = std::move(value);
    return values;
}

// The header reader reads no more than this many bytes of a file.
constexpr std::size_t kReadBudget = 64 * 1024;

// A drawing whose read budget ends `into` bytes into header line `number` (3 to 8): line 1 is
// padded to place it there, typical lines follow, and the file goes on with `from_there`,
// which starts with line `number`.
std::string budget_ends_in_line(std::size_t number, std::size_t into,
                                const std::string &from_there)
{
    const std::string between =
        join({kTypicalLines.begin() + 1,
              kTypicalLines.begin() + static_cast<std::ptrdiff_t>(number - 1)});
    std::string first = "Kalvor Drawing";
    first.resize(kReadBudget - into - between.size() - 1, 'p');
    return first + "\n" + between + from_there;
}

// Value indexes, for readable changes.
enum : std::size_t { kVersion, kFormat, kDim, kBez, kCreated, kModified, kZeroX, kZeroY };

// The values of the first `line_count` lines, some of the others set.
HeaderValues values_with_first_lines(std::size_t line_count,
                                     std::vector<std::pair<std::size_t, std::string>> changes)
{
    HeaderValues values = aim::test::typical_header_values_up_to(line_count);
    for (auto &[index, value] : changes) values[index] = std::move(value);
    return values;
}

// Other tests select fixtures by name: the allocation test expects to find every name it lists.
// Renaming a fixture here changes that count.
std::vector<HeaderFixture> make_fixtures()
{
    // The typical drawing with LF after every line, the base for most images below.
    const std::string typical = join(kTypicalLines);
    // The marker is 14 bytes. After 85 padding bytes it ends at byte 99 and is accepted. After 86
    // padding bytes it reaches byte 100 and gives result 1.
    const std::string marker = "Kalvor Drawing";
    // Each fixture is a name, how the file is presented, its bytes, the result code and the
    // assignments. Result 0 means the header was read. Result 1 is used where the marker is wrong
    // or missing, and result 2 for names that are no readable file. Results 1 and 2 expect no
    // assignments.
    std::vector<HeaderFixture> fixtures = {
        {"typical header, LF", FixtureSource::kFile, typical, 0, assignments_of(kTypicalValues)},
        {"typical header, CR LF", FixtureSource::kFile, join(kTypicalLines, "\r\n"), 0,
         assignments_of(kTypicalValues)},
        {"typical header named with backslashes", FixtureSource::kHostPath, typical, 0,
         assignments_of(kTypicalValues)},
        {"header followed by a megabyte of drawing", FixtureSource::kFile,
         typical + std::string(1 << 20, 'd'), 0, assignments_of(kTypicalValues)},
        {"header ends without LF", FixtureSource::kFile,
         join({kTypicalLines.begin(), kTypicalLines.begin() + 7}) + kTypicalLines[7], 0,
         assignments_of(kTypicalValues)},
        {"text line at the end without LF keeps its last character", FixtureSource::kFile,
         kTypicalLines[0] + "\nV3.2", 0, assignments_of({"V3.2", "", "", "", "", "", "", ""})},

        // Line 1 and its marker.
        {"marker at byte 85 ends at byte 99", FixtureSource::kFile,
         typical_with(1, std::string(85, 'x') + marker + "\n"), 0,
         assignments_of(kTypicalValues)},
        {"marker at byte 86 reaches byte 100", FixtureSource::kFile,
         typical_with(1, std::string(86, 'x') + marker + "\n"), 1, {}},
        {"marker beyond byte 99", FixtureSource::kFile,
         typical_with(1, std::string(120, 'x') + marker + "\n"), 1, {}},
        {"long line 1: line 2 is still the second physical line", FixtureSource::kFile,
         typical_with(1, marker + std::string(300, 'y') + "\r\n"), 0,
         assignments_of(kTypicalValues)},
        {"marker in lower case", FixtureSource::kFile, typical_with(1, "kalvor drawing\n"), 1,
         {}},
        {"marker without its space", FixtureSource::kFile, typical_with(1, "KalvorDrawing\n"), 1,
         {}},
        {"marker missing from line 1", FixtureSource::kFile, "Drawing\n" + typical, 1, {}},
        {"NUL before the marker", FixtureSource::kFile, typical_with(1, "\0"s + marker + "\n"),
         0, assignments_of(kTypicalValues)},
        {"empty file", FixtureSource::kFile, "", 1, {}},
        {"file of one empty line", FixtureSource::kFile, "\n", 1, {}},
        {"0x1A at the start", FixtureSource::kFile, "\x1A" + typical, 1, {}},
        {"line 1 longer than the read budget", FixtureSource::kFile,
         marker + std::string(70000, 'z') + "\n" + join({kTypicalLines.begin() + 1,
                                                         kTypicalLines.end()}),
         0, assignments_of(kNoValues)},

        // Text values.
        {"text line of 98 characters is whole", FixtureSource::kFile,
         typical_with(2, std::string(98, 'v') + "\n"), 0,
         assignments_of(typical_values_with({{kVersion, std::string(98, 'v')}}))},
        {"text line of 99 characters keeps 98", FixtureSource::kFile,
         typical_with(2, std::string(98, 'v') + "W\n"), 0,
         assignments_of(typical_values_with({{kVersion, std::string(98, 'v')}}))},
        {"text line of 100 characters with CR LF keeps 98", FixtureSource::kFile,
         typical_with(3, std::string(98, 'f') + "WX\r\n"), 0,
         assignments_of(typical_values_with({{kFormat, std::string(98, 'f')}}))},
        {"text line of 5000 characters keeps 98", FixtureSource::kFile,
         typical_with(5, std::string(5000, 'b') + "\n"), 0,
         assignments_of(typical_values_with({{kBez, std::string(98, 'b')}}))},
        {"empty text lines give empty values", FixtureSource::kFile,
         typical_with({{3, "\n"}, {4, "\r\n"}}), 0,
         assignments_of(typical_values_with({{kFormat, ""}, {kDim, ""}}))},
        {"lone CR and CR CR LF stay in a value", FixtureSource::kFile,
         typical_with(2, "V3\r2\r\r\n"), 0,
         assignments_of(typical_values_with({{kVersion, "V3\r2\r"}}))},
        {"NUL ends a value", FixtureSource::kFile, typical_with(5, "Welle\0Teil\n"s), 0,
         assignments_of(typical_values_with({{kBez, "Welle"}}))},
        {"0x1A inside the header ends it", FixtureSource::kFile,
         join({kTypicalLines.begin(), kTypicalLines.begin() + 3}) + "m\x1Am\n" +
             join({kTypicalLines.begin() + 4, kTypicalLines.end()}),
         0, assignments_of({kTypicalValues[0], kTypicalValues[1], "m", "", "", "", "", ""})},

        // Dates.
        {"four-digit years", FixtureSource::kFile,
         typical_with({{6, "07.03.1998\n"}, {7, "15.11.2004 geaendert\n"}}),
         0, assignments_of(kTypicalValues)},
        {"years 68 and 69 lie in different centuries", FixtureSource::kFile,
         typical_with({{6, "31.12.68\n"}, {7, "01.01.69\n"}}),
         0,
         assignments_of(typical_values_with({{kCreated, "20681231"}, {kModified, "19690101"}}))},
        {"blank date line does not shift the lines after it", FixtureSource::kFile,
         typical_with(6, "\n"), 0, assignments_of(typical_values_with({{kCreated, ""}}))},
        {"blank date line with CR LF", FixtureSource::kFile, typical_with(7, " \t\r\n"), 0,
         assignments_of(typical_values_with({{kModified, ""}}))},
        {"dates that do not scan", FixtureSource::kFile,
         typical_with({{6, "7/3/98\n"}, {7, "01.02.123\n"}}),
         0, assignments_of(typical_values_with({{kCreated, ""}, {kModified, ""}}))},
        {"text after a date is ignored, however long", FixtureSource::kFile,
         typical_with(6, "07.03.98 " + std::string(200, 'q') + "\n"), 0,
         assignments_of(kTypicalValues)},
        {"NUL after a date", FixtureSource::kFile, typical_with(6, "07.03.98\0junk\n"s), 0,
         assignments_of(kTypicalValues)},

        // Zero point.
        {"X only: Y stays empty and is not taken from line 9", FixtureSource::kFile,
         typical_with(8, "123.456\n5 6\n"), 0,
         assignments_of(typical_values_with({{kZeroY, ""}}))},
        {"blank zero point line", FixtureSource::kFile, typical_with(8, "\n1 2\n"), 0,
         assignments_of(typical_values_with({{kZeroX, ""}, {kZeroY, ""}}))},
        {"zero point with blanks, signs and trailing text", FixtureSource::kFile,
         typical_with(8, " \t-1.5   +2.25 mm\n"), 0,
         assignments_of(typical_values_with({{kZeroX, "-1.500000"}, {kZeroY, "2.250000"}}))},
        {"zero point with a decimal comma does not scan past X", FixtureSource::kFile,
         typical_with(8, "12,5 3,5\n"), 0,
         assignments_of(typical_values_with({{kZeroX, "12.000000"}, {kZeroY, ""}}))},
        {"zero point out of the float range", FixtureSource::kFile,
         typical_with(8, "1e39 2\n"), 0,
         assignments_of(typical_values_with({{kZeroX, ""}, {kZeroY, ""}}))},
        {"zero point too small for a float reads as zero with its sign", FixtureSource::kFile,
         typical_with(8, "1e-50 -1e-60\n"), 0,
         assignments_of(typical_values_with({{kZeroX, "0.000000"}, {kZeroY, "-0.000000"}}))},

        // The read budget (64 KiB) ends inside a header line. When the file goes on, the line's
        // end was not seen: the line counts as missing, and so do all after it. When the file
        // ends there, the line is whole.
        {"read budget cuts the date of line 6", FixtureSource::kFile,
         budget_ends_in_line(6, 8, "01.02.2005\n01.02.05\n1 2\n"), 0,
         assignments_of(aim::test::typical_header_values_up_to(5))},
        {"file ends at the read budget inside line 6", FixtureSource::kFile,
         budget_ends_in_line(6, 8, "01.02.20"), 0,
         assignments_of(values_with_first_lines(5, {{kCreated, "20200201"}}))},
        {"0x1A right after the read budget ends the file there", FixtureSource::kFile,
         budget_ends_in_line(6, 8, "01.02.20\x1A" "05\n01.02.05\n"), 0,
         assignments_of(values_with_first_lines(5, {{kCreated, "20200201"}}))},
        {"only the LF of line 6 lies past the read budget", FixtureSource::kFile,
         budget_ends_in_line(6, 10, "01.02.2005\n01.02.05\n"), 0,
         assignments_of(aim::test::typical_header_values_up_to(5))},
        {"read budget cuts text line 3", FixtureSource::kFile,
         budget_ends_in_line(3, 2, "A4 quer\nmm\n"), 0,
         assignments_of(aim::test::typical_header_values_up_to(2))},
        {"read budget cuts the zero point between X and Y", FixtureSource::kFile,
         budget_ends_in_line(8, 4, "123.456 0.1\n"), 0,
         assignments_of(typical_values_with({{kZeroX, ""}, {kZeroY, ""}}))},
        {"read budget ends right after the LF of line 7", FixtureSource::kFile,
         budget_ends_in_line(8, 0, "123.456 0.1\n"), 0,
         assignments_of(typical_values_with({{kZeroX, ""}, {kZeroY, ""}}))},

        // Names that are no readable file.
        {"missing file", FixtureSource::kMissingFile, "", 2, {}},
        {"directory", FixtureSource::kDirectory, "", 2, {}},
        {"FIFO without a writer", FixtureSource::kFifo, "", 2, {}},
        {"device /dev/zero", FixtureSource::kDevice, "", 2, {}},
        {"null name", FixtureSource::kNullName, "", 2, {}},
        {"empty name", FixtureSource::kEmptyName, "", 2, {}},
    };

    // A header cut off after each of its lines: what was read is published, the rest is empty.
    for (std::size_t line_count = 1; line_count <= 8; ++line_count) {
        const auto end = kTypicalLines.begin() + static_cast<std::ptrdiff_t>(line_count);
        // Names are numbered 1 to 8, unlike any hand-written name above.
        fixtures.push_back({"header cut off after line " + std::to_string(line_count),
                            FixtureSource::kFile, join({kTypicalLines.begin(), end}), 0,
                            assignments_of(aim::test::typical_header_values_up_to(line_count))});
    }
    return fixtures;
}

} // namespace

// Pairs each value with its name in send order and stops at the shorter of `values` and the eight
// names. Values past the eighth are dropped, and a shorter list gives fewer assignments. For
// example, {"V3.2", "", ...} gives "tmpIMPORT_VERSION=V3.2", then "tmpIMPORT_FORMAT=" and so on.
std::vector<std::string> assignments_of(const HeaderValues &values)
{
    static const char *const names[] = {
        "tmpIMPORT_VERSION", "tmpIMPORT_FORMAT", "tmpIMPORT_DIM",   "tmpIMPORT_BEZ",
        "tmpIMPORT_CREATED", "tmpIMPORT_MODID",  "tmpIMPORT_ZEROX", "tmpIMPORT_ZEROY",
    };
    std::vector<std::string> assignments;
    for (std::size_t index = 0; index < values.size() && index < 8; ++index) {
        assignments.push_back(std::string(names[index]) + "=" + values[index]);
    }
    return assignments;
}

const std::vector<HeaderFixture> &header_fixtures()
{
    // A function-local static, so the table is built once, on the first call. Every caller gets a
    // reference to that same vector, which lives for the rest of the program.
    static const std::vector<HeaderFixture> fixtures = make_fixtures();
    return fixtures;
}

} // namespace kalvor::test
