// The text command cores: splitting a drawing number from its index, and making a text usable
// as a file name.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_name_bytes.h"
#include "text_commands.h"

namespace {

using namespace std::string_literals;

// Each case runs the split and the assignment builder on the same text and checks that they agree:
// no split means no assignments; otherwise exactly the tmp_ZNUMMER and tmp_ZINDEX pair is built
// from the split's parts.
TEST(SplitDrawingNumber, SplitsAtTheLastSpace)
{
    struct SplitCase {
        std::string text;
        std::optional<std::pair<std::string, std::string>> expected; // number, index
    };
    // "a  b" splits at its second space, so the number keeps the first space as "a "; the slashes
    // of "//x/ y/" change only in the number part, giving "--x-" and "y/".
    const std::vector<SplitCase> cases = {
        {"4711/08/15 B", std::pair{"4711-08-15"s, "B"s}},
        {"AB 12 C", std::pair{"AB 12"s, "C"s}},
        {"4711 ", std::pair{"4711"s, ""s}},
        {"A/1 B/2", std::pair{"A-1"s, "B/2"s}},
        {" B", std::pair{""s, "B"s}},
        {" ", std::pair{""s, ""s}},
        {"a  b", std::pair{"a "s, "b"s}},
        {"//x/ y/", std::pair{"--x-"s, "y/"s}},
        {"Z\xF6rn\t1 \xE4", std::pair{"Z\xF6rn\t1"s, "\xE4"s}},
        {"4711", std::nullopt},
        {"4711\tB", std::nullopt}, // only a space separates
        {"", std::nullopt},
    };
    for (const SplitCase &test : cases) {
        SCOPED_TRACE("text \"" + test.text + "\"");
        const std::optional<kalvor::DrawingNumber> split =
            kalvor::split_drawing_number(test.text);
        // Asserting stops the loop before `test.expected` is dereferenced when only one side has a
        // value.
        ASSERT_EQ(split.has_value(), test.expected.has_value());
        if (!split) {
            EXPECT_TRUE(kalvor::drawing_number_assignments(test.text).empty());
            continue;
        }
        EXPECT_EQ(split->number, test.expected->first);
        EXPECT_EQ(split->index, test.expected->second);
        EXPECT_EQ(kalvor::drawing_number_assignments(test.text),
                  (std::vector<std::string>{"tmp_ZNUMMER=" + test.expected->first,
                                            "tmp_ZINDEX=" + test.expected->second}));
    }
}

TEST(SplitDrawingNumber, KeepsALongTextWhole)
{
    // The 10000 slashes must come back as 10000 hyphens, and the 5000-byte index must be returned
    // as it was given.
    const std::string number(10000, '/');
    const std::string index(5000, 'i');
    const auto split = kalvor::split_drawing_number(number + " " + index);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->number, std::string(10000, '-'));
    EXPECT_EQ(split->index, index);
}

TEST(FileNameSafe, ReplacesWhatAFileNameCannotHold)
{
    struct SafeCase {
        std::string text;
        std::string expected;
    };
    // Bytes below 0x20 become underscores but 0x7F stays, as "\x01\x1F\x7F" → "__\x7F" shows;
    // "tab\there\r\n" keeps its length of 10 bytes.
    const std::vector<SafeCase> cases = {
        {"part 3.txt", "part_3_txt"},
        {"a:b|c", "a_b_c"},
        {"", ""},
        {"?.\\&$%/ ", "________"},
        {":*\"<>|", "______"},
        {"tab\there\r\n", "tab_here__"},
        {"\x01\x1F\x7F", "__\x7F"},
        {"Zeichnung \xF6l \x80\xFF", "Zeichnung_\xF6l_\x80\xFF"},
        {"C:\\Pl\xE4ne\\w 1.nc", "C__Pl\xE4ne_w_1_nc"},
        {"keep-these_chars+=#~!@^()[]{},;'`", "keep-these_chars+=#~!@^()[]{},;'`"},
    };
    for (const SafeCase &test : cases) {
        SCOPED_TRACE("text \"" + test.text + "\"");
        EXPECT_EQ(kalvor::file_name_safe(test.text), test.expected);
        EXPECT_EQ(kalvor::file_name_assignment(test.text), "tmp_result=" + test.expected);
    }
}

TEST(FileNameSafe, ReplacesExactlyTheForbiddenBytes)
{
    // Each row of the shared table pairs input bytes with the expected output; the trace prints
    // the row's first byte as an unsigned number so that a failing row can be found.
    for (const aim::test::FileNameBytes &row : aim::test::kFileNameBytes) {
        SCOPED_TRACE("bytes from " + std::to_string(static_cast<unsigned char>(row.in[0])));
        EXPECT_EQ(kalvor::file_name_safe(row.in), row.out);
    }
    std::string upper_half;
    // All 128 bytes from 0x80 to 0xFF must come back unchanged, in one string.
    for (int byte = 0x80; byte <= 0xFF; ++byte) upper_half += static_cast<char>(byte);
    EXPECT_EQ(kalvor::file_name_safe(upper_half), upper_half);
}

// Device names match in any case; after COM and LPT, the digits 0 to 9 and the bytes 0xB9, 0xB2
// and 0xB3 count, while 0xB4 and 0xBC do not. Replacement runs first: " CON" becomes "_CON"
// through its space, and gets no second prefix.
TEST(FileNameSafe, PrefixesWindowsDeviceNames)
{
    // Input and result written out: a file of a device name on Windows is the device.
    const std::pair<std::string, std::string> cases[] = {
        {"CON", "_CON"},          {"con", "_con"},          {"Con", "_Con"},
        {"PRN", "_PRN"},          {"aux", "_aux"},          {"NuL", "_NuL"},
        {"COM0", "_COM0"},        {"Com1", "_Com1"},        {"com9", "_com9"},
        {"LPT0", "_LPT0"},        {"lpt5", "_lpt5"},        {"LPT9", "_LPT9"},
        {"COM\xB9", "_COM\xB9"},  {"com\xB2", "_com\xB2"},  {"COM\xB3", "_COM\xB3"},
        {"LPT\xB9", "_LPT\xB9"},  {"lPt\xB2", "_lPt\xB2"},  {"LPT\xB3", "_LPT\xB3"},
        // What the replacement leaves of these is no device name.
        {"CON.txt", "CON_txt"},   {"CON.", "CON_"},         {" CON", "_CON"},
        {"nul/", "nul_"},         {"AUX:", "AUX_"},
        // Neither are these.
        {"CONX", "CONX"},         {"CO", "CO"},             {"COM", "COM"},
        {"COM10", "COM10"},       {"LPT", "LPT"},           {"LPTX", "LPTX"},
        {"COM\xB4", "COM\xB4"},   {"COM\xBC", "COM\xBC"},   {"_CON", "_CON"},
        {"CONIN$", "CONIN_"},     {"C\xD6N", "C\xD6N"},     {"", ""},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE("text \"" + text + "\"");
        EXPECT_EQ(kalvor::file_name_safe(text), expected);
    }
}

TEST(FileNameSafe, KeepsALongTextWhole)
{
    std::string text;
    // 2000 repeats of five bytes give 10000 bytes, each space and slash replaced.
    for (int repeat = 0; repeat < 2000; ++repeat) text += "ab c/";
    std::string expected;
    for (int repeat = 0; repeat < 2000; ++repeat) expected += "ab_c_";
    EXPECT_EQ(kalvor::file_name_safe(text), expected);
}

} // namespace
