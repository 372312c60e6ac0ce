#include "drawing_header.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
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
    number.digits = std::string_view(text.data() + digits_start, used - digits_start);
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

// True when a number as from_chars reads it (digits, an optional fraction, an optional
// exponent; no sign) is less than one in magnitude. from_chars calls a number out of range
// whether it is too large or too small for a float; its written form tells which.
bool is_below_one(std::string_view number)
{
    // The power of ten just above the number: 3 for "123", 0 for "0.5", -2 for "0.004".
    long long order = 0;
    bool significant = false;
    std::size_t at = 0;
    for (; at < number.size() && is_digit(number[at]); ++at) {
        significant = significant || number[at] != '0';
        if (significant) ++order;
    }
    if (at < number.size() && number[at] == '.') {
        for (++at; at < number.size() && is_digit(number[at]); ++at) {
            if (significant) continue;
            if (number[at] == '0') {
                --order;
            } else {
                significant = true;
            }
        }
    }
    // The exponent, capped far beyond any order a line can write.
    constexpr long long kExponentCap = 1'000'000'000;
    long long exponent = 0;
    bool negative_exponent = false;
    if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
        ++at;
        if (at < number.size() && (number[at] == '+' || number[at] == '-')) {
            negative_exponent = number[at] == '-';
            ++at;
        }
        for (; at < number.size() && is_digit(number[at]); ++at) {
            exponent = std::min(exponent * 10 + (number[at] - '0'), kExponentCap);
        }
    }
    return order + (negative_exponent ? -exponent : exponent) <= 0;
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
    if (error == std::errc::result_out_of_range) {
        // Too small for a float reads as zero with its sign, as a scan of it gives; too large
        // does not scan.
        const bool negative = number[0] == '-';
        const std::size_t sign = negative ? 1 : 0;
        const auto written = static_cast<std::size_t>(stop - number.data());
        if (!is_below_one(number.substr(sign, written - sign))) return std::nullopt;
        value = negative ? -0.0f : 0.0f;
    } else if (error != std::errc{} || !std::isfinite(value)) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
    return value;
}

// Writes `value`, 0 to 10^width - 1, as exactly `width` digits.
void put_digits(char *out, int value, int width)
{
    for (int place = width - 1; place >= 0; --place, value /= 10) {
        out[place] = static_cast<char>('0' + value % 10);
    }
}

bool fits_digits(int value, int limit) { return value >= 0 && value < limit; }

// The value times a million, rounded half to even (as to_chars rounds the exact value), for
// a float below 2^43 in magnitude; nullopt for one above. A float is M * 2^E with a 24-bit M,
// so the product M * 10^6 * 2^E is worked out exactly in 64 bits.
std::optional<std::uint64_t> rounded_millionths(float value)
{
    static_assert(std::numeric_limits<float>::is_iec559, "floats are IEEE-754 binary32");
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased_exponent = static_cast<int>((bits >> 23) & 0xFF);
    if (biased_exponent == 0xFF) return std::nullopt; // not a number the scan gives
    std::uint64_t mantissa = bits & 0x7FFFFF;
    int exponent = -149; // subnormal
    if (biased_exponent != 0) {
        mantissa |= 0x800000;
        exponent = biased_exponent - 150;
    }
    // value * 10^6 = mantissa * 15625 * 2^(exponent + 6), and mantissa * 15625 < 2^38.
    const std::uint64_t scaled = mantissa * 15625;
    const int shift = exponent + 6;
    if (shift > 25) return std::nullopt;
    if (shift >= 0) return scaled << shift;
    if (shift <= -64) return 0; // far below half a millionth
    const int dropped = -shift;
    const std::uint64_t whole = scaled >> dropped;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << dropped) - 1);
    const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
    const bool round_up = rest > half || (rest == half && (whole & 1) != 0);
    return whole + (round_up ? 1 : 0);
}

// Reads one text value: the line without its terminator, at most kTextValueLimit bytes of it.
// A missing line, or one the read budget cut, leaves the value empty.
void read_text_value(aim::TextReader &reader, TextValue &value)
{
    std::string_view line;
    if (reader.next_line(line, kTextValueLimit) && !reader.line_cut()) value = line;
}

// The next line for a scan: false when it is missing or the read budget cut it.
bool next_whole_line(aim::TextReader &reader, std::string_view &line)
{
    return reader.next_line(line) && !reader.line_cut();
}

// `name` ends with its '='.
Assignment assignment(std::string_view name, std::string_view value)
{
    Assignment text(name);
    text.append(value);
    return text;
}

// A text value as the host will see it: sent as a C text, it ends at its first NUL.
std::string_view as_c_text(const TextValue &value)
{
    return value.view().substr(0, value.view().find('\0'));
}

DateText date_value(const std::optional<DrawingDate> &date)
{
    return date ? format_date(*date) : DateText();
}

CoordinateText coordinate_value(const std::optional<float> &coordinate)
{
    return coordinate ? format_coordinate(*coordinate) : CoordinateText();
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

DateText format_date(const DrawingDate &date)
{
    // The scan gives years of at most four digits, days and months of at most two.
    if (!fits_digits(date.year, 10000) || !fits_digits(date.month, 100) ||
        !fits_digits(date.day, 100)) {
        throw std::length_error("date field too wide");
    }
    char digits[8];
    put_digits(digits, date.year, 4);
    put_digits(digits + 4, date.month, 2);
    put_digits(digits + 6, date.day, 2);
    return DateText(std::string_view(digits, sizeof digits));
}

CoordinateText format_coordinate(float value)
{
    std::array<char, kCoordinateWidth> text;
    std::to_chars_result printed{};
    if (const std::optional<std::uint64_t> millionths = rounded_millionths(value)) {
        // The sign as to_chars writes it: also for -0 and for what rounds to zero.
        char *out = text.data();
        if (std::signbit(value)) *out++ = '-';
        printed = std::to_chars(out, text.data() + text.size() - 7, *millionths / 1'000'000);
        if (printed.ec == std::errc{}) {
            *printed.ptr = '.';
            put_digits(printed.ptr + 1, static_cast<int>(*millionths % 1'000'000), 6);
            printed.ptr += 7;
        }
    } else {
        printed = std::to_chars(text.data(), text.data() + text.size(),
                                static_cast<double>(value), std::chars_format::fixed, 6);
    }
    if (printed.ec != std::errc{}) throw std::length_error("coordinate too wide");
    return CoordinateText(
        std::string_view(text.data(), static_cast<std::size_t>(printed.ptr - text.data())));
}

std::optional<DrawingHeader> read_drawing_header(aim::TextReader &reader)
{
    // Only the first bytes of line 1 are kept and searched, as bytes: a NUL before the marker
    // does not hide it. The rest of the line is skipped, so line 2 is the second physical line.
    std::string_view first_line;
    if (!reader.next_line(first_line, kMarkerWindow)) return std::nullopt;
    if (first_line.find(kDrawingMarker) == std::string_view::npos) return std::nullopt;

    // Built in place: a header is a few hundred bytes, not worth a copy.
    std::optional<DrawingHeader> header(std::in_place);
    read_text_value(reader, header->version);
    read_text_value(reader, header->format);
    read_text_value(reader, header->dimension);
    read_text_value(reader, header->designation);
    // The scans see their own line only: a blank or short line never borrows from the next.
    std::string_view line;
    if (next_whole_line(reader, line)) header->created = scan_date(line);
    if (next_whole_line(reader, line)) header->modified = scan_date(line);
    if (next_whole_line(reader, line)) header->zero_point = scan_zero_point(line);
    return header;
}

HeaderAssignments header_assignments(const DrawingHeader &header)
{
    return {
        assignment("tmpIMPORT_VERSION=", as_c_text(header.version)),
        assignment("tmpIMPORT_FORMAT=", as_c_text(header.format)),
        assignment("tmpIMPORT_DIM=", as_c_text(header.dimension)),
        assignment("tmpIMPORT_BEZ=", as_c_text(header.designation)),
        assignment("tmpIMPORT_CREATED=", date_value(header.created).view()),
        assignment("tmpIMPORT_MODID=", date_value(header.modified).view()),
        assignment("tmpIMPORT_ZEROX=", coordinate_value(header.zero_point.x).view()),
        assignment("tmpIMPORT_ZEROY=", coordinate_value(header.zero_point.y).view()),
    };
}

HeaderImport import_drawing_header(const char *file_name)
{
    std::optional<aim::InputFile> file = aim::InputFile::open(file_name);
    if (!file) return {ImportResult::kUnreadable, {}};
    aim::ReadBuffer<kHeaderChunkSize> buffer;
    aim::TextReader reader(*file, buffer, kHeaderByteBudget);
    const std::optional<DrawingHeader> header = read_drawing_header(reader);
    // A read error is never a drawing's content, wherever in the header it came.
    if (reader.failed()) return {ImportResult::kUnreadable, {}};
    if (!header) return {ImportResult::kNotADrawing, {}};
    return {ImportResult::kRead, header_assignments(*header)};
}

} // namespace kalvor
