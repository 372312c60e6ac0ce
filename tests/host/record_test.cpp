/*
 * Checks how a record command is split into its record name and text, and how a Record keeps its
 * fields: parse_record_command accepts only lower-case set, blanks, a name, blanks and a quoted
 * text that ends the line, and set_field keeps each name where it was first set.
 */
#include "record.h"

#include <gtest/gtest.h>

namespace aim::host {
namespace {

struct SetCommandCase {
    const char *command;
    bool valid;
    const char *record;
    const char *text;
};

TEST(ParseRecordCommand, TakesTheTextBetweenTheFirstAndTheLastQuote)
{
    // The text runs from the first quote to the last character, which must be a quote, so inner
    // quotes stay in it. Anything after that quote, even one blank, a name glued to its quote, or
    // a missing name gives no command.
    const SetCommandCase cases[] = {
        {"set Zeichnung \"BENENNUNG=$(tmpIMPORT_BEZ)\"", true, "Zeichnung",
         "BENENNUNG=$(tmpIMPORT_BEZ)"},
        {"set R \"\"", true, "R", ""},
        {"set R \"a \"quoted\" b\"", true, "R", "a \"quoted\" b"},
        {"set R \"\"\"\"", true, "R", "\"\""},
        {"set R \"  # not a comment here\"", true, "R", "  # not a comment here"},
        {"set  R \t \"x\"", true, "R", "x"},
        {"set R \"Gr\xF6\xDF" "e\"", true, "R", "Gr\xF6\xDF" "e"},
        {"set R \"x", false, "", ""},
        {"set R \"", false, "", ""},
        {"set R \"x\" trailing", false, "", ""},
        {"set R \"x\" ", false, "", ""},
        {"set R x", false, "", ""},
        {"set R", false, "", ""},
        {"set R ", false, "", ""},
        {"set \"x\"", false, "", ""},
        {"set R\"x \"y\"", false, "", ""},
        {"setR \"x\"", false, "", ""},
        {"SET R \"x\"", false, "", ""},
        {" set R \"x\"", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.command);
        const auto parsed = parse_record_command(test.command);
        ASSERT_EQ(parsed.has_value(), test.valid);
        if (!test.valid) continue;
        EXPECT_EQ(parsed->record, test.record);
        EXPECT_EQ(parsed->text, test.text);
    }
}

TEST(Record, KeepsFieldsInTheOrderFirstSetAndReplacesInPlace)
{
    Record record{"Zeichnung", {}, {}};
    record.set_field("BENENNUNG", "Welle");
    record.set_field("DATEI", "a.nc");
    // Setting BENENNUNG again replaces its value at index 0 instead of adding a fourth field.
    record.set_field("BENENNUNG", "Flansch");
    record.set_field("ERSTELLT", "");

    ASSERT_EQ(record.fields.size(), 3u);
    EXPECT_EQ(record.fields[0].name, "BENENNUNG");
    EXPECT_EQ(record.fields[0].value, "Flansch");
    EXPECT_EQ(record.fields[1].name, "DATEI");
    EXPECT_EQ(record.fields[2].name, "ERSTELLT");
    EXPECT_EQ(record.fields[2].value, "");
    ASSERT_NE(record.field("DATEI"), nullptr);
    EXPECT_EQ(*record.field("DATEI"), "a.nc");
    // Lookup matches the exact case of a name and gives null, not an empty value, for an unknown
    // one.
    EXPECT_EQ(record.field("datei"), nullptr);
}

} // namespace
} // namespace aim::host
