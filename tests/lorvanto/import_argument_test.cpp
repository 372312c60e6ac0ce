#include "import_argument.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using lorvanto::ImportRequest;
using lorvanto::split_import_argument;

struct SplitCase {
    const char *argument;
    std::optional<ImportRequest> expected;
};

std::optional<ImportRequest> request(std::string record_name, std::string file_name)
{
    return ImportRequest{std::move(record_name), std::move(file_name)};
}

TEST(SplitImportArgument, SplitsAtTheFirstSpaceAndCleansTheFileName)
{
    const SplitCase cases[] = {
        {"Zeichnung C:\\Plaene\\w 1.nc", request("Zeichnung", "C:\\Plaene\\w 1.nc")},
        {"Zeichnung \"C:\\Plaene\\w 1.nc\"", request("Zeichnung", "C:\\Plaene\\w 1.nc")},
        {"Zeichnung   \" C:\\Plaene\\w 1.nc \"  ", request("Zeichnung", "C:\\Plaene\\w 1.nc")},
        // The record name is taken as it is; only the space separates.
        {"Rec\tA x.nc", request("Rec\tA", "x.nc")},
        {"R\"1 x.nc", request("R\"1", "x.nc")},
        // A record name followed by a space and nothing else: an empty file name.
        {"Zeichnung ", request("Zeichnung", "")},
        {"Zeichnung \"\"", request("Zeichnung", "")},
        {"Zeichnung  \t\r\n", request("Zeichnung", "")},
        // Every kind of white space is trimmed from both ends, but not from the inside.
        {"R \t\r\n\v\f C:\\a  b.nc \t\r\n\v\f", request("R", "C:\\a  b.nc")},
        {"R \tC:\\a\tb.nc\r", request("R", "C:\\a\tb.nc")},
        // A double quote inside the name becomes a space.
        {"R C:\\a\"b.nc", request("R", "C:\\a b.nc")},
        {"R \"C:\\a\"\"b.nc\"", request("R", "C:\\a  b.nc")},
        // Windows-1252 bytes pass through untouched.
        {"R\xF6 C:\\Pl\xE4ne\\\xF6l.nc", request("R\xF6", "C:\\Pl\xE4ne\\\xF6l.nc")},
        // No usable space: no record name, or nothing to separate.
        {"Zeichnung", std::nullopt},
        {"C:\\Plaene\\w1.nc", std::nullopt},
        {" Zeichnung C:\\x.nc", std::nullopt},
        {" ", std::nullopt},
        {"Zeichnung\tC:\\x.nc", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.argument != nullptr ? c.argument : "<null>");
        const std::optional<ImportRequest> actual = split_import_argument(c.argument);
        ASSERT_EQ(actual.has_value(), c.expected.has_value());
        if (!actual) continue;
        EXPECT_EQ(actual->record_name, c.expected->record_name);
        EXPECT_EQ(actual->file_name, c.expected->file_name);
    }
}

TEST(SplitImportArgument, KeepsLongNamesWhole)
{
    const std::string record_name(10000, 'R');
    const std::string file_name = "C:\\" + std::string(20000, 'f') + ".nc";
    const auto actual = split_import_argument(record_name + " \"" + file_name + "\"");
    ASSERT_TRUE(actual.has_value());
    EXPECT_EQ(actual->record_name, record_name);
    EXPECT_EQ(actual->file_name, file_name);
}

} // namespace
