// The drawing header cores: the date and zero point scans, value formatting, and the header
// reader over every byte fixture.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "drawing_header.h"
#include "header_fixtures.h"
#include "text_file.h"

namespace {

using namespace std::string_literals;
using kalvor::DrawingDate;

std::string describe(const std::optional<DrawingDate> &date)
{
    return date ? std::string(kalvor::format_date(*date).view()) : "(none)";
}

// The assignments as texts, to compare with a fixture's.
std::vector<std::string> texts_of(const kalvor::HeaderAssignments &assignments)
{
    std::vector<std::string> texts;
    for (const kalvor::Assignment &assignment : assignments) {
        texts.emplace_back(assignment.view());
    }
    return texts;
}

TEST(ScanDate, ReadsDayMonthYearWithinItsLine)
{
    struct DateCase {
        std::string line;
        std::optional<DrawingDate> expected;
    };
    const std::vector<DateCase> cases = {
        // Two-digit years: 00-68 in this century, 69-99 in the last.
        {"07.03.98", DrawingDate{1998, 3, 7}},
        {"01.02.05", DrawingDate{2005, 2, 1}},
        {"31.12.68", DrawingDate{2068, 12, 31}},
        {"01.01.69", DrawingDate{1969, 1, 1}},
        {"01.01.00", DrawingDate{2000, 1, 1}},
        {"01.01.99", DrawingDate{1999, 1, 1}},
        {"1.2.5", DrawingDate{2005, 2, 1}},
        // Four digits are the year as written.
        {"01.02.2005", DrawingDate{2005, 2, 1}},
        {"07.03.1998", DrawingDate{1998, 3, 7}},
        {"01.02.0005", DrawingDate{5, 2, 1}},
        // Blanks before each number; text after the year ignored.
        {" 1. 2. 5", DrawingDate{2005, 2, 1}},
        {"\t01.\v02.\f05\r", DrawingDate{2005, 2, 1}},
        {"01.02. 2005", DrawingDate{2005, 2, 1}},
        {"07.03.98 erstellt", DrawingDate{1998, 3, 7}},
        {"07.03.98abc", DrawingDate{1998, 3, 7}},
        {"01.02.2005xyz", DrawingDate{2005, 2, 1}},
        {"01.02.05.06", DrawingDate{2005, 2, 1}},
        {"07.03.98\0junk"s, DrawingDate{1998, 3, 7}},
        // A sign counts as one of a field's two characters.
        {"+1.+2.+5", DrawingDate{2005, 2, 1}},
        // No range check: the header is not validated.
        {"00.00.00", DrawingDate{2000, 0, 0}},
        {"99.99.99", DrawingDate{1999, 99, 99}},
        // What does not scan.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"7/3/98", std::nullopt},
        {"a1.02.05", std::nullopt},
        {"01 .02.05", std::nullopt},  // the dot follows its number directly
        {"01. 02 .05", std::nullopt},
        {"123.02.05", std::nullopt}, // day wider than two characters
        {"01.123.05", std::nullopt},
        {"+12.02.05", std::nullopt},
        {"01..05", std::nullopt},
        {"01.02.", std::nullopt},
        {"01.02", std::nullopt},
        {"01.02.x5", std::nullopt},
        {"+.02.05", std::nullopt},
        {"-1.02.05", std::nullopt}, // negative numbers
        {"01.-2.05", std::nullopt},
        {"01.02.-5", std::nullopt},
        {"-0.02.05", std::nullopt},
        {"01.02.123", std::nullopt}, // a year of three digits is neither form
        {"01.02.20051", std::nullopt},
        {"01.02.+2005", std::nullopt},
        {"01.02.+12", std::nullopt},
        {"01.02." + std::string(400, '9'), std::nullopt},
    };
    for (const DateCase &test : cases) {
        SCOPED_TRACE("line \"" + test.line + "\"");
        const std::optional<DrawingDate> date = kalvor::scan_date(test.line);
        EXPECT_EQ(date, test.expected) << describe(date) << " vs " << describe(test.expected);
    }
}

TEST(FormatDate, WritesYearMonthDayZeroPadded)
{
    EXPECT_EQ(kalvor::format_date({1998, 3, 7}), "19980307");
    EXPECT_EQ(kalvor::format_date({2005, 2, 1}), "20050201");
    EXPECT_EQ(kalvor::format_date({2068, 12, 31}), "20681231");
    EXPECT_EQ(kalvor::format_date({5, 2, 1}), "00050201");
    EXPECT_EQ(kalvor::format_date({2000, 0, 0}), "20000000");
    EXPECT_EQ(kalvor::format_date({1999, 99, 99}), "19999999");
}

struct ZeroPointCase {
    std::string line;
    std::optional<float> x;
    std::optional<float> y;
};

void expect_zero_points(const std::vector<ZeroPointCase> &cases)
{
    for (const ZeroPointCase &test : cases) {
        SCOPED_TRACE("line \"" + test.line + "\"");
        const kalvor::ZeroPoint point = kalvor::scan_zero_point(test.line);
        EXPECT_EQ(point.x, test.x);
        EXPECT_EQ(point.y, test.y);
    }
}

const std::vector<ZeroPointCase> kZeroPointCases = {
    {"123.456 0.1", 123.456f, 0.1f},
    {"0 0", 0.0f, 0.0f},
    {"  -1.5\t+2.25", -1.5f, 2.25f},
    {"\v3\f4\r", 3.0f, 4.0f},
    {"1e3 -2E-2", 1000.0f, -0.02f},
    {".5 5.", 0.5f, 5.0f},
    {"1 2 trailing text", 1.0f, 2.0f},
    {"1 2 3", 1.0f, 2.0f},
    {"1 2\0junk"s, 1.0f, 2.0f},
    // X alone: Y is empty, never taken from elsewhere.
    {"123.456", 123.456f, std::nullopt},
    {"123.456   ", 123.456f, std::nullopt},
    {"1.5abc 2", 1.5f, std::nullopt},
    {"1.5,2.5", 1.5f, std::nullopt},
    {"12,5 3,5", 12.0f, std::nullopt},
    {"2 1e39", 2.0f, std::nullopt},
    {"1 -inf", 1.0f, std::nullopt},
    {"1e 2", 1.0f, std::nullopt},
    {"0x1p3 1", 0.0f, std::nullopt}, // not read as a hexadecimal number
    // X does not scan: neither does Y.
    {"", std::nullopt, std::nullopt},
    {"   ", std::nullopt, std::nullopt},
    {"abc 1", std::nullopt, std::nullopt},
    {". 1", std::nullopt, std::nullopt},
    {"+-1 2", std::nullopt, std::nullopt},
    {"++1 2", std::nullopt, std::nullopt},
    {"+ 1 2", std::nullopt, std::nullopt},
    {"1e39 2", std::nullopt, std::nullopt},   // beyond the float range
    {"-1e39 2", std::nullopt, std::nullopt},
    {"0.0000001e46 2", std::nullopt, std::nullopt},
    {std::string(39, '9') + " 2", std::nullopt, std::nullopt},
    // Too small for a float: zero, as a scan gives, and Y is read after it.
    {"1e-50 2", 0.0f, 2.0f},
    {"-1e-60 -1e-50", -0.0f, -0.0f},
    {"1e-46 1e-400", 0.0f, 0.0f},
    {"0." + std::string(50, '0') + "1 3", 0.0f, 3.0f},
    {"100e-99999999999999999999 4", 0.0f, 4.0f},
    {"inf 1", std::nullopt, std::nullopt},    // no infinities or NaNs
    {"nan 1", std::nullopt, std::nullopt},
    {"infinity 1", std::nullopt, std::nullopt},
};

TEST(ScanZeroPoint, ReadsXThenYWithinItsLine)
{
    expect_zero_points(kZeroPointCases);
}

TEST(FormatCoordinate, PrintsTheWidenedFloatWithSixDecimals)
{
    struct CoordinateCase {
        float value;
        const char *expected;
    };
    const std::vector<CoordinateCase> cases = {
        {123.456f, "123.456001"},
        {0.1f, "0.100000"},
        {-1.5f, "-1.500000"},
        {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},
        {1e-7f, "0.000000"},
        {16777217.0f, "16777216.000000"},
        {3.4028235e38f, "340282346638528859811704183484516925440.000000"},
        {-3.4028235e38f, "-340282346638528859811704183484516925440.000000"},
    };
    for (const CoordinateCase &test : cases) {
        SCOPED_TRACE(test.expected);
        EXPECT_EQ(kalvor::format_coordinate(test.value), test.expected);
    }
}

// Coordinates of every magnitude print as the general conversion of the widened value prints
// them (the plug-in works those below 2^43 out in integers): floats of every exponent, from the
// subnormals to the largest, with mantissas spread across each (one bit pattern in 7,919, both
// signs), and the halfway cases.
TEST(FormatCoordinate, PrintsWhatTheGeneralConversionPrintsForFloatsSampledAcrossEveryExponent)
{
    const auto general = [](float value) {
        std::array<char, 64> text{};
        const auto printed = std::to_chars(text.data(), text.data() + text.size(),
                                           static_cast<double>(value),
                                           std::chars_format::fixed, 6);
        return std::string(text.data(), printed.ptr);
    };
    const auto float_of = [](std::uint32_t bits) {
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    std::vector<float> values = {
        0.0078125f,      // 7812.5 millionths: a tie, rounded to even (down)
        0.0234375f,      // 23437.5: a tie, rounded to even (up)
        4.76837158e-7f,  // 2^-21: below half a millionth
        5.0e-7f, 1.5e-6f, 0.5f, 999999.9375f,
        8796093022208.0f, 8796092497920.0f, 8796093022208.0f * 2, // around 2^43
    };
    for (std::uint64_t bits = 0; bits < 0x7F800000u; bits += 7919) {
        values.push_back(float_of(static_cast<std::uint32_t>(bits)));
    }
    for (const float value : values) {
        for (const float signed_value : {value, -value}) {
            const std::string expected = general(signed_value);
            ASSERT_EQ(kalvor::format_coordinate(signed_value), expected) << expected;
        }
    }
}

TEST(ZeroPointLocale, ReadsAndPrintsAFullStopUnderADecimalCommaLocale)
{
    kalvor::test::CommaLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // The locale is really in effect: the C library itself now prints a comma.
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 0.5);
    ASSERT_STREQ(printed, "0,5") << locale.name();

    expect_zero_points(kZeroPointCases);
    EXPECT_EQ(kalvor::format_coordinate(123.456f), "123.456001");
    EXPECT_EQ(kalvor::format_coordinate(0.1f), "0.100000");
}

// The header reader over every fixture that is a byte image, at the plug-in's chunk size and
// at chunk sizes that split every line and terminator.
TEST(ReadDrawingHeader, GivesTheFixturesValues)
{
    for (const kalvor::test::HeaderFixture &fixture : kalvor::test::header_fixtures()) {
        if (!kalvor::test::has_bytes(fixture)) continue;
        for (const std::size_t chunk : {kalvor::kHeaderChunkSize, std::size_t{1},
                                        std::size_t{7}}) {
            SCOPED_TRACE(fixture.name + ", chunk size " + std::to_string(chunk));
            aim::MemorySource source(fixture.bytes);
            aim::TextReader reader(source, chunk, kalvor::kHeaderByteBudget);
            const std::optional<kalvor::DrawingHeader> header =
                kalvor::read_drawing_header(reader);
            ASSERT_EQ(header.has_value(), fixture.result == 0);
            if (header) {
                EXPECT_EQ(texts_of(kalvor::header_assignments(*header)), fixture.assignments);
            }
        }
    }
}

TEST(ReadDrawingHeader, StopsAfterLineEight)
{
    aim::MemorySource source("Kalvor Drawing\n2\n3\n4\n5\n01.01.01\n02.02.02\n1 2\nnine\nten\n");
    aim::TextReader reader(source, 4096);
    ASSERT_TRUE(kalvor::read_drawing_header(reader).has_value());
    std::string_view line;
    ASSERT_TRUE(reader.next_line(line));
    EXPECT_EQ(line, "nine");
}

TEST(HeaderAssignments, NamesEveryValueInSendOrder)
{
    kalvor::DrawingHeader header;
    header.version = "v";
    header.format = "f\xF6";
    header.dimension = "d";
    header.designation = "b\0hidden"s;
    header.created = DrawingDate{1998, 3, 7};
    header.zero_point.x = 0.1f;
    EXPECT_EQ(texts_of(kalvor::header_assignments(header)),
              (std::vector<std::string>{"tmpIMPORT_VERSION=v", "tmpIMPORT_FORMAT=f\xF6",
                                        "tmpIMPORT_DIM=d", "tmpIMPORT_BEZ=b",
                                        "tmpIMPORT_CREATED=19980307", "tmpIMPORT_MODID=",
                                        "tmpIMPORT_ZEROX=0.100000", "tmpIMPORT_ZEROY="}));
}

} // namespace
