/*
 * Checks the text helpers that rows and messages are built from: escaping for a terminal,
 * conversion of host texts and file names to UTF-8, JSON strings and names, CSV fields with a
 * formula guard, Base64, and suggesting a known command. Each case feeds in bytes and compares the
 * exact bytes appended.
 */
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
    // All 128 ASCII bytes at once: each byte below 0x20 and 0x7F becomes \xHH, except tab, line
    // feed and carriage return, which get short escapes, and the backslash is doubled.
    append_escaped(out, all);
    EXPECT_EQ(out, "\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0B\\x0C\\r\\x0E\\x0F"
                   "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1A\\x1B\\x1C\\x1D\\x1E"
                   "\\x1F !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\\\]^_`"
                   "abcdefghijklmnopqrstuvwxyz{|}~\\x7F");
    std::string person;
    // With doubling turned off a path keeps its single backslashes, while the line end is still
    // escaped.
    append_escaped(person, "C:\\a\nb", false);
    EXPECT_EQ(person, "C:\\a\\nb");
    EXPECT_EQ(escaped("\xF6\n", Encoding::windows1252), "\xC3\xB6\\n");
}

TEST(TextFormat, EscapesTheC1ControlCharactersAsCodePoints)
{
    // U+0080 to U+009F, each two bytes in UTF-8, and the characters just around them.
    std::string c1;
    std::string expected;
    for (int code = 0x80; code <= 0x9F; ++code) {
        c1 += '\xC2';
        c1 += static_cast<char>(code);
        const char hex[] = "0123456789ABCDEF";
        expected += std::string("\\u00") + hex[code >> 4] + hex[code & 0xF];
    }
    struct Case {
        std::string utf8;
        std::string shown;
    };
    // Only a complete two-byte C1 sequence is escaped; the same continuation byte inside a
    // three-byte character, or a lone lead byte at the end, is copied untouched, and both
    // backslash settings give the same result.
    const Case cases[] = {
        {c1, expected},
        {"\xC2\xA0\xC2\xBF\xC3\x80", "\xC2\xA0\xC2\xBF\xC3\x80"}, // printable: as they are
        {"a\xC2\x85" "b\xC2\x9B[2J", "a\\u0085b\\u009B[2J"},          // NEL, CSI
        {"\xE2\x80\x85", "\xE2\x80\x85"},                             // 0x85 as a trailing byte
        {"\xC2", "\xC2"},                                             // cut short: left alone
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.utf8));
        for (const bool backslashes : {true, false}) {
            std::string out;
            append_escaped(out, test.utf8, backslashes);
            EXPECT_EQ(out, test.shown);
        }
    }
    // The undefined bytes of Windows-1252 come out as C1 characters, and so escaped.
    EXPECT_EQ(escaped("\x81\x8D\x8F\x90\x9D", Encoding::windows1252),
              "\\u0081\\u008D\\u008F\\u0090\\u009D");
    EXPECT_EQ(escaped("Gr\xC2\x85" "e", Encoding::name), "Gr\\u0085e");
}

TEST(TextFormat, NamesStayAsGivenWhenTheyAreUtf8)
{
    struct Case {
        std::string bytes;
        std::string shown;
    };
    // Valid UTF-8, four-byte characters included, comes back unchanged; any invalid sequence,
    // whether cut short, overlong, a surrogate or past U+10FFFF, makes the whole name read byte by
    // byte as Windows-1252.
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
    // A field is quoted only when it holds a comma, quote, line feed or carriage return, with each
    // inner quote doubled; none starts like a formula, so guarded and raw cells agree.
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
        for (const CsvCell cell : {CsvCell::guarded, CsvCell::raw}) {
            std::string out;
            append_csv_field(out, test.field, cell);
            EXPECT_EQ(out, test.written) << test.field;
        }
    }
}

TEST(TextFormat, CsvCellsASpreadsheetWouldRunAsFormulasAreGuarded)
{
    struct Case {
        std::string field;
        std::string guarded; // as written by default; CsvCell::raw writes what append_csv_field
                             // writes for a text without the guard
        bool formula;
    };
    // A cell is guarded when its first character is =, +, -, @, tab or carriage return, unless the
    // whole text reads as a number; the apostrophe goes in before quoting, so a quoted cell starts
    // with the quote and then the apostrophe.
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"", true},
        {"=SUMME(A1).nc", "'=SUMME(A1).nc", true},
        {"+49 30 1234", "'+49 30 1234", true},
        {"-2+3", "'-2+3", true},
        {"@SUM(1)", "'@SUM(1)", true},
        {"\t=1", "'\t=1", true},
        {"\r=1", "\"'\r=1\"", true},
        {"-", "'-", true},
        {"+", "'+", true},
        {"-e5", "'-e5", true},
        {"- Entwurf -", "'- Entwurf -", true},
        // Numbers stay numbers.
        {"-5.500000", "-5.500000", false},
        {"-0.000000", "-0.000000", false},
        {"+3", "+3", false},
        {"-.5", "-.5", false},
        {"-1.5e-7", "-1.5e-7", false},
        {"-1E+10", "-1E+10", false},
        // Only the first character counts.
        {"a=b", "a=b", false},
        {" =1", " =1", false},
        {"", "", false},
        {"123.456001", "123.456001", false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.field));
        EXPECT_EQ(reads_as_formula(test.field), test.formula);
        std::string guarded;
        append_csv_field(guarded, test.field);
        EXPECT_EQ(guarded, test.guarded);
        std::string raw;
        append_csv_field(raw, test.field, CsvCell::raw);
        std::string expected_raw = test.guarded;
        // The first apostrophe is always the guard, since it sits right after any opening quote,
        // so removing it gives the raw cell.
        if (test.formula) expected_raw.erase(expected_raw.find('\''), 1);
        EXPECT_EQ(raw, expected_raw);
    }
}

TEST(TextFormat, Base64)
{
    // The test vectors of RFC 4648, and every byte value.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xFF\xFE", "//4="}, {std::string("\0\x10\x83", 3), "ABCD"},
    };
    // The output starts as x to show that Base64 is appended; the three-byte text is built with
    // its length because it starts with a NUL.
    for (const auto &[bytes, encoded] : cases) {
        std::string out = "x";
        append_base64(out, bytes);
        EXPECT_EQ(out, "x" + encoded) << bytes;
    }
}

TEST(TextFormat, JsonNamesKeepTheirBytesWhenTheyAreNoUtf8)
{
    struct Case {
        std::string name;
        std::string member;
    };
    // The readable member always comes first; file_bytes, the Base64 of the original bytes,
    // follows only for a name that is no UTF-8, and escaping applies to the converted text.
    const Case cases[] = {
        {"a.nc", R"("file":"a.nc")"},
        {"Gr\xC3\xB6\xC3\x9F" "e.nc", "\"file\":\"Gr\xC3\xB6\xC3\x9F" "e.nc\""},
        // Windows-1252: readable, and the exact bytes beside it.
        {"Gr\xF6\xDF" "e.nc", "\"file\":\"Gr\xC3\xB6\xC3\x9F" "e.nc\",\"file_bytes\":\"R3L232UubmM=\""},
        {"invalid_\xFF\xFE.nc", "\"file\":\"invalid_\xC3\xBF\xC3\xBE.nc\",\"file_bytes\":\"aW52YWxpZF///i5uYw==\""},
        {"a\"\n\xFF", "\"file\":\"a\\\"\\n\xC3\xBF\",\"file_bytes\":\"YSIK/w==\""},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.name));
        std::string out;
        append_json_name(out, "file", test.name);
        EXPECT_EQ(out, test.member);
    }
}

TEST(TextFormat, SuggestsTheNearestCommand)
{
    const std::vector<std::string> known = {"read_kalvor_attribs", "zezu_get_znr",
                                            "rev_get_filename", "KLV_ReadFileAttributes"};
    // Matching ignores case and tolerates a missing letter; nothing close, or no known names at
    // all, gives an empty string.
    EXPECT_EQ(nearest_name("read_kalvor_atribs", known), "read_kalvor_attribs");
    EXPECT_EQ(nearest_name("READ_KALVOR_ATTRIBS", known), "read_kalvor_attribs");
    EXPECT_EQ(nearest_name("klv_readfileattribute", known), "KLV_ReadFileAttributes");
    EXPECT_EQ(nearest_name("zezu_get_nr", known), "zezu_get_znr");
    EXPECT_EQ(nearest_name("list", known), "");
    EXPECT_EQ(nearest_name("x", {}), "");
}

} // namespace
} // namespace aim::scan
