#include "windows1252.h"

#include <gtest/gtest.h>

#include <set>

namespace aim::host {
namespace {

struct ConversionCase {
    std::string windows1252;
    std::string utf8;
};

TEST(Windows1252ToUtf8, ConvertsEveryRangeOfTheCodePage)
{
    const ConversionCase cases[] = {
        {"Zeichnung 4711", "Zeichnung 4711"},
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xF6", "\xC3\xB6"},                     // o with diaeresis
        {"Gr\xF6\xDF" "e", "Gr\xC3\xB6\xC3\x9F" "e"}, // sharp s
        {"\xA0", "\xC2\xA0"},
        {"\xFF", "\xC3\xBF"},
        {"\x80", "\xE2\x82\xAC"}, // euro sign
        {"\x8A", "\xC5\xA0"},     // S with caron
        {"\x92", "\xE2\x80\x99"}, // right single quotation mark
        {"\x96", "\xE2\x80\x93"}, // en dash
        {"\x99", "\xE2\x84\xA2"}, // trade mark sign
        {"\x9F", "\xC5\xB8"},     // Y with diaeresis
        // The five bytes the code page leaves undefined keep their value as C1 controls.
        {"\x81", "\xC2\x81"},
        {"\x8D", "\xC2\x8D"},
        {"\x8F", "\xC2\x8F"},
        {"\x90", "\xC2\x90"},
        {"\x9D", "\xC2\x9D"},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.windows1252));
        EXPECT_EQ(windows1252_to_utf8(test.windows1252), test.utf8);
    }
}

TEST(Windows1252ToUtf8, GivesEachByteItsOwnCharacter)
{
    std::set<std::string> seen;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string converted = windows1252_to_utf8(std::string(1, static_cast<char>(byte)));
        EXPECT_TRUE(seen.insert(converted).second) << "byte " << byte;
        // A lead byte that announces exactly the continuation bytes that follow.
        const auto lead = static_cast<unsigned char>(converted[0]);
        const std::size_t expected_length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
        EXPECT_EQ(converted.size(), expected_length) << "byte " << byte;
        for (std::size_t i = 1; i < converted.size(); ++i) {
            EXPECT_EQ(static_cast<unsigned char>(converted[i]) & 0xC0, 0x80) << "byte " << byte;
        }
    }
}

} // namespace
} // namespace aim::host
