/*
 * Checks three pieces of the host's text handling: how `$(NAME)` and `$(NAME:|+)` references in a
 * text are resolved through a lookup function, which references are found in a text, and how an
 * assignment text splits into a name and a value. Each table row gives an input, the expected
 * output and how many problems are described for it. A counting lookup ties the two reference
 * functions together: every reference `references_in` finds must have been either looked up or
 * described as a problem by `expand_references`.
 */
#include "expansion.h"

#include <gtest/gtest.h>

#include <map>

namespace aim::host {
namespace {

// Variables as a host would hold them; anything else reads as the empty text.
const std::map<std::string, std::string, std::less<>> kVariables = {
    {"QVLPATH", "C:\\Quarvel"}, {"SLASHED", "/opt/quarvel/"}, {"BACKSLASHED", "C:\\Quarvel\\"},
    {"EMPTY", ""},              {"REFERENCE", "$(QVLPATH)"},  {"UMLAUT", "Gr\xF6\xDF" "e"},
};

// Any name not in the table gives the empty string, which matches an unset variable.
std::string lookup(std::string_view name)
{
    // The `std::less<>` comparator is transparent, so `find` takes the `string_view` directly
    // without building a `std::string`.
    const auto found = kVariables.find(name);
    return found == kVariables.end() ? std::string() : found->second;
}

// One row of the expansion table; `problems` is how many entries `expand_references` must append
// to its problem vector.
struct ExpansionCase {
    const char *text;
    const char *expected;
    std::size_t problems;
};

TEST(ExpandReferences, ResolvesReferencesAndModifiers)
{
    const ExpansionCase cases[] = {
        {"no reference", "no reference", 0},
        {"", "", 0},
        {"$(QVLPATH)", "C:\\Quarvel", 0},
        {"[$(QVLPATH)]", "[C:\\Quarvel]", 0},
        {"$(QVLPATH)$(QVLPATH)", "C:\\QuarvelC:\\Quarvel", 0},
        {"$(QVLPATH:|+)Kalvor\\kalvor.imp", "C:\\Quarvel\\Kalvor\\kalvor.imp", 0},
        {"$(BACKSLASHED:|+)kalvor.imp", "C:\\Quarvel\\kalvor.imp", 0},
        {"$(SLASHED:|+)kalvor.imp", "/opt/quarvel/kalvor.imp", 0},
        {"$(EMPTY:|+)kalvor.imp", "kalvor.imp", 0},
        {"$(UNKNOWN:|+)kalvor.imp", "kalvor.imp", 0},
        {"a$(UNKNOWN)b", "ab", 0},
        // One level only: a value that holds a reference is not resolved again.
        {"$(REFERENCE)", "$(QVLPATH)", 0},
        {"$$(QVLPATH)", "$C:\\Quarvel", 0},
        {"$(UMLAUT) \xF6", "Gr\xF6\xDF" "e \xF6", 0},
        // Unterminated: everything from the "$(" on stays as it was.
        {"x$(QVLPATH", "x$(QVLPATH", 0},
        {"$(QVLPATH)/$(", "C:\\Quarvel/$(", 0},
        {"$(QVLPATH:|+", "$(QVLPATH:|+", 0},
        {"$ (QVLPATH) (QVLPATH)", "$ (QVLPATH) (QVLPATH)", 0},
        // Kept literal and described.
        {"$()", "$()", 1},
        {"$(:|+)x", "$(:|+)x", 1},
        {"$(QVLPATH:upper)", "$(QVLPATH:upper)", 1},
        {"$(QVLPATH:)", "$(QVLPATH:)", 1},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.text);
        std::vector<std::string> problems;
        std::size_t looked_up = 0;
        // Counts each call so that the number of names looked up can be checked against the
        // references found in the same text.
        const auto counting = [&](std::string_view name) {
            ++looked_up;
            return lookup(name);
        };
        EXPECT_EQ(expand_references(test.text, counting, &problems), test.expected);
        EXPECT_EQ(problems.size(), test.problems);
        // What references_in finds is what the expansion acted on: resolved or described.
        EXPECT_EQ(references_in(test.text).size(), looked_up + problems.size());
    }
}

// The last `$(A` is unterminated, so it stays literal and is never asked for. `$(B:|+)` with the
// value "v" gives "v\", because a value without a trailing separator gets a backslash appended.
TEST(ExpandReferences, AsksOnlyForTheNamesReferenced)
{
    std::vector<std::string> asked;
    const auto recording = [&](std::string_view name) {
        asked.emplace_back(name);
        return std::string("v");
    };
    EXPECT_EQ(expand_references("$(A)-$(B:|+)-$(A", recording), "v-v\\-$(A");
    EXPECT_EQ(asked, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(references_in("$(A)-$(B:|+)-$(A"),
              (std::vector<std::string_view>{"$(A)", "$(B:|+)"}));
    // `$$(X)` still yields the reference `$(X)`, matching the expansion of `$$(QVLPATH)` to
    // `$C:\Quarvel`. The malformed `$()` and `$(Y:z)` are found as references, while
    // `=HYPERLINK()` holds no `$(` at all.
    EXPECT_EQ(references_in("=HYPERLINK() $$(X) $() $(Y:z)"),
              (std::vector<std::string_view>{"$(X)", "$()", "$(Y:z)"}));
    EXPECT_TRUE(references_in("no $ (reference) $(").empty());
}

struct AssignmentCase {
    const char *text;
    bool valid;
    const char *name;
    const char *value;
};

// The rows show that the name is trimmed of blanks and tabs (" A\t" becomes "A") while the value
// is kept byte for byte (" x "). A name that is empty after trimming makes the text no assignment.
TEST(SplitAssignment, SplitsAtTheFirstEqualsSign)
{
    const AssignmentCase cases[] = {
        {"tmpIMPORT_BEZ=Welle", true, "tmpIMPORT_BEZ", "Welle"},
        {"tmpIMPORT_DIM=", true, "tmpIMPORT_DIM", ""},
        {"A=B=C", true, "A", "B=C"},
        {" A\t= x ", true, "A", " x "},
        {"IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp", true, "IMPORTFILE",
         "$(QVLPATH:|+)Kalvor\\kalvor.imp"},
        {"=value", false, "", ""},
        {" =value", false, "", ""},
        {"no assignment", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.text);
        const auto assignment = split_assignment(test.text);
        // `ASSERT` ends the test when validity differs, so the `->` accesses below never touch an
        // empty optional.
        ASSERT_EQ(assignment.has_value(), test.valid);
        if (!test.valid) continue;
        EXPECT_EQ(assignment->name, test.name);
        EXPECT_EQ(assignment->value, test.value);
    }
}

} // namespace
} // namespace aim::host
