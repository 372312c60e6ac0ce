#include "text_format.h"

#include <gtest/gtest.h>

#include "windows1252.h"

namespace aim::scan {
namespace {

TEST(TextFormat, EscapesEveryControlCharacterAndTheBackslash)
{
    std::string all;
    for (int byte = 0; byte < 0x80; ++byte) all += static_cast<char>(byte);
    std::string out;
    append_escaped(out, all);
    EXPECT_EQ(out, "\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0B\\x0C\\r\\x0E\\x0F"
                   "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1A\\x1B\\x1C\\x1D\\x1E"
                   "\\x1F !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\\\]^_`"
                   "abcdefghijklmnopqrstuvwxyz{|}~\\x7F");
    std::string person;
    append_escaped(person, "C:\\a\nb", false);
    EXPECT_EQ(person, "C:\\a\\nb");
    EXPECT_EQ(escaped("\xF6\n", Encoding::windows1252), "\xC3\xB6\\n");
}

TEST(TextFormat, NamesStayAsGivenWhenTheyAreUtf8)
{
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"plain.nc", "plain.nc"},
        {"Gr\xC3\xB6\xC3\x9F" "e.nc", "Gr\xC3\xB6\xC3\x9F" "e.nc"},
        {"Gr\xF6\xDF" "e.nc", "Gr\xC3\xB6\xC3\x9F" "e.nc"},           // Windows-1252
        {"\xC3", "\xC3\x83"},                                          // cut short
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                              // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},              // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"}, // past U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                      // four bytes
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.bytes));
        std::string scratch;
        EXPECT_EQ(utf8_of(test.bytes, Encoding::name, scratch), test.shown);
    }
    std::string scratch;
    // A host text is Windows-1252 even where it happens to be valid UTF-8.
    EXPECT_EQ(utf8_of("\xC3\xB6", Encoding::windows1252, scratch), "\xC3\x83\xC2\xB6");
}

TEST(TextFormat, JsonStringsAndCsvFields)
{
    std::string json;
    append_json_string(json, std::string("a\"b\\c\n\t\x01\x1f\x7f\xC3\xB6", 12));
    EXPECT_EQ(json, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001F\x7f\xC3\xB6\"");

    struct Case {
        const char *field;
        const char *written;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto &test : cases) {
        std::string out;
        append_csv_field(out, test.field);
        EXPECT_EQ(out, test.written) << test.field;
    }
}

TEST(TextFormat, SuggestsTheNearestCommand)
{
    const std::vector<std::string> known = {"read_kalvor_attribs", "zezu_get_znr",
                                            "rev_get_filename", "KLV_ReadFileAttributes"};
    EXPECT_EQ(nearest_name("read_kalvor_atribs", known), "read_kalvor_attribs");
    EXPECT_EQ(nearest_name("READ_KALVOR_ATTRIBS", known), "read_kalvor_attribs");
    EXPECT_EQ(nearest_name("klv_readfileattribute", known), "KLV_ReadFileAttributes");
    EXPECT_EQ(nearest_name("zezu_get_nr", known), "zezu_get_znr");
    EXPECT_EQ(nearest_name("list", known), "");
    EXPECT_EQ(nearest_name("x", {}), "");
}

} // namespace
} // namespace aim::scan
