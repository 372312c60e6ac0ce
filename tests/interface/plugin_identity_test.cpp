// How each built plug-in identifies itself to a host, in one table over both plug-ins: loaded
// the way a host loads it, AIM_Identify called, the command table walked to its sentinel, and
// every command of the table found among the exports.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host_interface.h"
#include "plugin_exports.h"
#include "plugin_library.h"

namespace {

// One expected row of a plug-in's command table; both texts are compared with EXPECT_STREQ against
// the descriptor's name and description.
struct CommandRow {
    const char *name;
    const char *description;
};

// One parameter of the suite: the name that becomes the test name's suffix, the path the library
// is loaded from, the path of the export list, and the interface name and commands the plug-in
// must hand out.
struct PluginCase {
    const char *plugin;
    const char *library;
    const char *export_list; // written by the build: the names the linker exports
    const char *interface_name;
    std::vector<CommandRow> commands; // in table order
};

// Every TEST_P below runs once for each entry; the paths come from macros set by the build.
// Commands must be listed in table order, because the first test indexes the table by position.
const PluginCase kPlugins[] = {
    {"kalvor",
     KALVOR_PLUGIN_PATH,
     KALVOR_EXPORTS_PATH,
     "QUARVEL DLL-Interface (Kalvor)",
     {
         {"read_kalvor_attribs", "read_kalvor_attribs (Einlesen von Infos aus Kalvor-Zeichnungen)"},
         {"zezu_get_znr", "zezu_get_znr (Spezialfunktion, nur fuer interne Zwecke)"},
         {"rev_get_filename", "rev_get_filename (liefert Dateinamenkonformen String in result)"},
     }},
    {"lorvanto",
     LORVANTO_PLUGIN_PATH,
     LORVANTO_EXPORTS_PATH,
     "QUARVEL DLL-Interface (Velmora)",
     {
         {"KLV_ReadFileAttributes",
          "KLV_ReadFileAttributes (recordname Filename) Reads KLV File Attribs to record"},
     }},
};

// A host gives up on a table that has no sentinel within this many rows.
constexpr std::size_t kMaxTableRows = 1024;

// Lets gtest print a parameter as its plug-in name in failure messages instead of dumping the
// struct's bytes.
void PrintTo(const PluginCase &plugin, std::ostream *out) { *out << plugin.plugin; }

// Each test gets a fresh fixture that loads the library its parameter names and looks up
// AIM_Identify. library is declared before identify, so it is constructed and loaded before SetUp
// runs.
class PluginIdentity : public ::testing::TestWithParam<PluginCase> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null identify or into an unloaded library.
        ASSERT_TRUE(library.loaded());
        identify = AIM_TEST_EXPORT(library, AIM_Identify);
        ASSERT_NE(identify, nullptr);
    }

    // Everything one AIM_Identify call hands back. The zero and null defaults are what a test sees
    // for any output it did not pass, and SkipsTheOutputsAHostLeavesNull relies on that.
    struct Answer {
        int32_t result = 0;
        AimCommandTable table = nullptr;
        int32_t version = 0;
        const char *interface_name = nullptr;
        const char *copyright = nullptr;
    };

    // Calls AIM_Identify with all four outputs given, as a host does.
    Answer ask() const
    {
        Answer answer;
        answer.result =
            identify(&answer.table, &answer.version, &answer.interface_name, &answer.copyright);
        return answer;
    }

    // The names of the table's rows up to the sentinel; fails the test on a malformed table.
    static std::vector<std::string> command_names(AimCommandTable table)
    {
        // The walk stops at the first descriptor whose name is null, taken as the sentinel. A null
        // row before it, or no sentinel within kMaxTableRows, fails the test, but the names found
        // so far are still returned so the caller can go on checking them.
        std::vector<std::string> names;
        for (std::size_t row = 0; row < kMaxTableRows; ++row) {
            const AimCommandDescriptor *const descriptor = table[row];
            if (descriptor == nullptr) {
                ADD_FAILURE() << "row " << row << " is null before the sentinel";
                return names;
            }
            // Only the name decides where the table ends here; the sentinel's other fields are
            // checked in HandsOutItsCommandTableVersionAndNames.
            if (descriptor->name == nullptr) return names;
            names.emplace_back(descriptor->name);
        }
        ADD_FAILURE() << "no sentinel within " << kMaxTableRows << " rows";
        return names;
    }

    const aim::test::PluginLibrary library{GetParam().library};
    // Has the type of the AIM_Identify declared in the header, so the exported symbol is called
    // with the signature a host uses.
    decltype(&AIM_Identify) identify = nullptr;
};

TEST_P(PluginIdentity, HandsOutItsCommandTableVersionAndNames)
{
    const PluginCase &plugin = GetParam();
    const Answer answer = ask();
    EXPECT_EQ(answer.result, 1);
    EXPECT_EQ(answer.version, 400);
    ASSERT_NE(answer.interface_name, nullptr);
    EXPECT_STREQ(answer.interface_name, plugin.interface_name);
    ASSERT_NE(answer.copyright, nullptr);
    EXPECT_NE(std::string(answer.copyright), "");
    EXPECT_EQ(std::strpbrk(answer.copyright, "\r\n"), nullptr) << "one line";
    ASSERT_NE(answer.table, nullptr);

    // Counts table positions in step with plugin.commands, so after the loop it points at where
    // the sentinel must be. For kalvor, three commands put the sentinel at row 3 and the closing
    // null pointer at row 4.
    std::size_t row = 0;
    for (const CommandRow &command : plugin.commands) {
        SCOPED_TRACE(command.name);
        const AimCommandDescriptor *const descriptor = answer.table[row++];
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->size, static_cast<int32_t>(sizeof(AimCommandDescriptor)));
        EXPECT_STREQ(descriptor->name, command.name);
        EXPECT_STREQ(descriptor->description, command.description);
        EXPECT_STREQ(descriptor->extra, "test");
        EXPECT_EQ(descriptor->reserved, 0u);
    }

    // The descriptor every field of which is zero, then the null pointer.
    const AimCommandDescriptor *const sentinel = answer.table[row];
    ASSERT_NE(sentinel, nullptr);
    EXPECT_EQ(sentinel->size, 0);
    EXPECT_EQ(sentinel->name, nullptr);
    EXPECT_EQ(sentinel->description, nullptr);
    EXPECT_EQ(sentinel->extra, nullptr);
    EXPECT_EQ(sentinel->reserved, 0u);
    EXPECT_EQ(answer.table[row + 1], nullptr);
}

TEST_P(PluginIdentity, ExportsExactlyIdentifyAndTheCommandsOfItsTable)
{
    const Answer answer = ask();
    ASSERT_NE(answer.table, nullptr);
    // The identification entry point is the one export besides the commands. Each name from the
    // table must resolve through library.command and is added to the expected set.
    std::set<std::string> expected = {AIM_IDENTIFY_SYMBOL};
    for (const std::string &name : command_names(answer.table)) {
        EXPECT_NE(library.command(name.c_str()), nullptr) << name << " is not exported";
        expected.insert(name);
    }

    // The export list the linker was given names exactly these. That the library exports
    // nothing else is checked against its symbol table (tests/platform/check_binary.cmake,
    // with objdump).
    std::ifstream list(GetParam().export_list);
    ASSERT_TRUE(list.good()) << GetParam().export_list;
    std::set<std::string> listed;
    // Blank lines, such as a trailing one, are skipped so that they do not count as export names.
    for (std::string line; std::getline(list, line);) {
        if (!line.empty()) listed.insert(line);
    }
    // Comparing sets ignores order and duplicates; any name missing from either side fails.
    EXPECT_EQ(listed, expected);
}

// The plug-in must hand out the same addresses on every call, not merely equal texts, and the
// descriptors behind them must be byte for byte the same.
TEST_P(PluginIdentity, HandsOutTheSameEveryTime)
{
    const Answer first = ask();
    const Answer second = ask();
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(second.table, first.table);
    EXPECT_EQ(second.version, first.version);
    EXPECT_EQ(second.interface_name, first.interface_name);
    EXPECT_EQ(second.copyright, first.copyright);
    ASSERT_NE(first.table, nullptr);
    // The commands, the sentinel and the closing null pointer. Kalvor's three commands give five
    // rows, 0 to 4.
    const std::size_t rows = command_names(first.table).size() + 2;
    for (std::size_t row = 0; row < rows; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        // A mismatched pointer stops the test here, before memcmp reads through it.
        ASSERT_EQ(second.table[row], first.table[row]);
        // The closing null row has no descriptor to compare.
        if (first.table[row] == nullptr) continue;
        EXPECT_EQ(std::memcmp(second.table[row], first.table[row], sizeof(AimCommandDescriptor)),
                  0);
    }
}

TEST_P(PluginIdentity, SkipsTheOutputsAHostLeavesNull)
{
    const Answer full = ask();
    // Every choice of null and non-null among the four outputs.
    for (unsigned present = 0; present < 16; ++present) {
        SCOPED_TRACE("outputs given: " + std::to_string(present));
        Answer answer;
        answer.result = identify((present & 1) != 0 ? &answer.table : nullptr,
                                 (present & 2) != 0 ? &answer.version : nullptr,
                                 (present & 4) != 0 ? &answer.interface_name : nullptr,
                                 (present & 8) != 0 ? &answer.copyright : nullptr);
        EXPECT_EQ(answer.result, 1);
        EXPECT_EQ(answer.table, (present & 1) != 0 ? full.table : nullptr);
        EXPECT_EQ(answer.version, (present & 2) != 0 ? full.version : 0);
        EXPECT_EQ(answer.interface_name, (present & 4) != 0 ? full.interface_name : nullptr);
        EXPECT_EQ(answer.copyright, (present & 8) != 0 ? full.copyright : nullptr);
    }
}

// The name generator makes the test names end in /kalvor and /lorvanto.
INSTANTIATE_TEST_SUITE_P(Built, PluginIdentity, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<PluginCase> &plugin) {
                             return std::string(plugin.param.plugin);
                         });

} // namespace
