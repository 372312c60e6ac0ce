#include "drawing_header.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace kalvor {

namespace {

// Blanks that may stand before a number. LF never occurs: the scans see one line.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_blanks(std::string_view &text)
{
    std::size_t count = 0;
    while (count < text.size() && is_blank(text[count])) ++count;
    text.remove_prefix(count);
}

// A number as written: an optional sign and the run of digits after it.
struct WrittenNumber {
    bool has_sign = false;
    bool negative = false; // a minus sign, "-0" included: no part of a date is negative
    std::string_view digits;
};

// Takes an optional sign and then digits, at most `width` characters in all (the sign counts
// as one). The digit run is empty when no digit follows.
WrittenNumber take_number(std::string_view &text, std::size_t width)
{
    WrittenNumber number;
    std::size_t used = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        number.has_sign = true;
        number.negative = text[0] == '-';
        ++used;
    }
    const std::size_t digits_start = used;
    while (used < text.size() && used < width && is_digit(text[used])) ++used;
    number.digits = text.substr(digits_start, used - digits_start);
    text.remove_prefix(used);
    return number;
}

int digits_value(std::string_view digits)
{
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

// A day or month: a field at most two characters wide, followed directly by a dot.
std::optional<int> scan_day_or_month(std::string_view &text)
{
    skip_blanks(text);
    const WrittenNumber number = take_number(text, 2);
    if (number.digits.empty() || number.negative) return std::nullopt;
    if (text.empty() || text[0] != '.') return std::nullopt;
    text.remove_prefix(1);
    return digits_value(number.digits);
}

// The year takes its whole digit run, so that a four-digit year is seen as such and a
// three-digit one is not mistaken for its first two digits.
std::optional<int> scan_year(std::string_view &text)
{
    skip_blanks(text);
    const WrittenNumber number = take_number(text, std::string_view::npos);
    if (number.digits.empty() || number.negative) return std::nullopt;
    const std::size_t width = number.digits.size() + (number.has_sign ? 1 : 0);
    if (width <= 2) {
        const int year = digits_value(number.digits);
        return year <= 68 ? 2000 + year : 1900 + year;
    }
    if (!number.has_sign && number.digits.size() == 4) return digits_value(number.digits);
    return std::nullopt;
}

// A coordinate after optional blanks. from_chars takes no '+', so it is stepped over here; a
// second sign after it is not a number.
std::optional<float> scan_coordinate(std::string_view &text)
{
    skip_blanks(text);
    std::string_view number = text;
    if (!number.empty() && number[0] == '+') {
        number.remove_prefix(1);
        if (!number.empty() && (number[0] == '+' || number[0] == '-')) return std::nullopt;
    }
    float value = 0.0f;
    const char *const end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (error != std::errc{} || !std::isfinite(value)) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
    return value;
}

// Appends `value` with at least `width` digits, zero-padded on the left.
void append_padded(std::string &out, int value, std::size_t width)
{
    std::array<char, 16> digits{};
    const auto [stop, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{}) throw std::length_error("date field too wide");
    const auto length = static_cast<std::size_t>(stop - digits.data());
    if (length < width) out.append(width - length, '0');
    out.append(digits.data(), length);
}

// Reads one text value: the line without its terminator, at most kTextValueLimit bytes of it.
// A missing line leaves the value empty.
void read_text_value(aim::TextReader &reader, std::string &value)
{
    reader.read_line(value, kTextValueLimit);
}

std::string assignment(std::string_view name, std::string_view value)
{
    // Sent as a C text: the host sees the value up to its first NUL and no further.
    value = value.substr(0, value.find('\0'));
    std::string text;
    text.reserve(name.size() + 1 + value.size());
    text.append(name).append(1, '=').append(value);
    return text;
}

std::string date_value(const std::optional<DrawingDate> &date)
{
    return date ? format_date(*date) : std::string();
}

std::string coordinate_value(const std::optional<float> &coordinate)
{
    return coordinate ? format_coordinate(*coordinate) : std::string();
}

} // namespace

std::optional<DrawingDate> scan_date(std::string_view line)
{
    const std::optional<int> day = scan_day_or_month(line);
    if (!day) return std::nullopt;
    const std::optional<int> month = scan_day_or_month(line);
    if (!month) return std::nullopt;
    const std::optional<int> year = scan_year(line);
    if (!year) return std::nullopt;
    return DrawingDate{*year, *month, *day};
}

ZeroPoint scan_zero_point(std::string_view line)
{
    ZeroPoint point;
    point.x = scan_coordinate(line);
    if (point.x) point.y = scan_coordinate(line);
    return point;
}

std::string format_date(const DrawingDate &date)
{
    std::string text;
    text.reserve(8);
    append_padded(text, date.year, 4);
    append_padded(text, date.month, 2);
    append_padded(text, date.day, 2);
    return text;
}

std::string format_coordinate(float value)
{
    // The widest finite float has 39 integer digits: sign, digits, point and six decimals fit.
    std::array<char, 64> text{};
    const auto [stop, error] = std::to_chars(text.data(), text.data() + text.size(),
                                             static_cast<double>(value),
                                             std::chars_format::fixed, 6);
    if (error != std::errc{}) throw std::length_error("coordinate too wide");
    return std::string(text.data(), stop);
}

std::optional<DrawingHeader> read_drawing_header(aim::TextReader &reader)
{
    // Only the first bytes of line 1 are kept and searched, as bytes: a NUL before the marker
    // does not hide it. The rest of the line is skipped, so line 2 is the second physical line.
    std::string line;
    if (!reader.read_line(line, kMarkerWindow)) return std::nullopt;
    if (line.find(kDrawingMarker) == std::string::npos) return std::nullopt;

    DrawingHeader header;
    read_text_value(reader, header.version);
    read_text_value(reader, header.format);
    read_text_value(reader, header.dimension);
    read_text_value(reader, header.designation);
    // The scans see their own line only: a blank or short line never borrows from the next.
    if (reader.read_line(line)) header.created = scan_date(line);
    if (reader.read_line(line)) header.modified = scan_date(line);
    if (reader.read_line(line)) header.zero_point = scan_zero_point(line);
    return header;
}

std::vector<std::string> header_assignments(const DrawingHeader &header)
{
    return {
        assignment("tmpIMPORT_VERSION", header.version),
        assignment("tmpIMPORT_FORMAT", header.format),
        assignment("tmpIMPORT_DIM", header.dimension),
        assignment("tmpIMPORT_BEZ", header.designation),
        assignment("tmpIMPORT_CREATED", date_value(header.created)),
        assignment("tmpIMPORT_MODID", date_value(header.modified)),
        assignment("tmpIMPORT_ZEROX", coordinate_value(header.zero_point.x)),
        assignment("tmpIMPORT_ZEROY", coordinate_value(header.zero_point.y)),
    };
}

HeaderImport import_drawing_header(const char *file_name)
{
    HeaderImport outcome;
    std::optional<aim::InputFile> file = aim::InputFile::open(file_name);
    if (!file) return outcome;
    aim::TextReader reader(*file, kHeaderChunkSize, kHeaderByteBudget);
    const std::optional<DrawingHeader> header = read_drawing_header(reader);
    if (!header) {
        outcome.result = ImportResult::kNotADrawing;
        return outcome;
    }
    outcome.assignments = header_assignments(*header);
    outcome.result = ImportResult::kRead;
    return outcome;
}

} // namespace kalvor
