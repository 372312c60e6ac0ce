// The validator's pure parts: reading a plug-in file's export and import tables, judging them,
// and the texts a probe's request and outcome travel in between processes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "binary_image.h"
#include "probe.h"
#include "validate.h"

namespace {

using aim::validate::BinaryFormat;
using aim::validate::BinaryImage;
using aim::validate::ExportedSymbol;
using aim::validate::Status;

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string,
// which the size assertion below then catches.
std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The plug-in built with AIMTEST_BROKEN_EXTRA_EXPORT. Its path joins the build's directory and
// suffix macros.
const std::string kExtraExport =
    std::string(AIMTEST_BROKEN_DIR) + "/aimtest_broken_extra_export" + AIMTEST_PLUGIN_SUFFIX;

TEST(BinaryImage, ReadsTheExportsOfABuiltPlugin)
{
    const BinaryImage image = aim::validate::read_binary_image(kExtraExport);
    // Vector equality compares order as well. Every entry is true, so all three are exported as
    // code.
    const std::vector<ExportedSymbol> expected = {
        {"AIM_Identify", true}, {"aimtest_command", true}, {"aimtest_helper", true}};
    EXPECT_EQ(image.exports, expected);
#if defined(_WIN32)
    // The plug-in is built for the test's own target, so the pointer size picks the format: 4-byte
    // pointers give pe32, 8-byte pointers give pe32_plus.
    EXPECT_EQ(image.format, sizeof(void *) == 4 ? BinaryFormat::pe32 : BinaryFormat::pe32_plus);
    EXPECT_FALSE(image.imports.empty());
#else
    EXPECT_EQ(image.format, sizeof(void *) == 4 ? BinaryFormat::elf32 : BinaryFormat::elf64);
#endif
}

TEST(BinaryImage, RefusesWhatIsNoLibrary)
{
    const std::string plugin = file_bytes(kExtraExport);
    // Over 1024 bytes, the header-only slice below is a true prefix, and the cut loop tries many
    // distinct lengths.
    ASSERT_GT(plugin.size(), 1024u);
    // Each of these must throw runtime_error. The size streamed after a failure tells which case
    // it was.
    const std::string cases[] = {
        "",
        "plain text, no binary at all",
        plugin.substr(0, 64),          // the header, nothing it points to
        std::string("MZ") + std::string(100, '\xFF'), // a PE header pointing far outside
        std::string("\x7F" "ELF\x03\x01", 6) + std::string(64, '\0'), // an unknown class
    };
    for (const std::string &bytes : cases) {
        EXPECT_THROW(aim::validate::parse_binary_image(bytes), std::runtime_error)
            << bytes.size() << " bytes";
    }
    // Cut anywhere, the file is refused or read; never read beyond its end.
    for (std::size_t cut = 0; cut < plugin.size(); cut += plugin.size() / 97 + 1) {
        // The step plugin.size() / 97 + 1 gives about 97 cuts: a 20,000-byte file steps by 207.
        // The +1 keeps the step above zero for files under 97 bytes. Either a result or a
        // runtime_error is accepted here.
        try {
            // The view holds exactly cut bytes and no terminator, so the parser must stop at its
            // given length.
            aim::validate::parse_binary_image(std::string_view(plugin).substr(0, cut));
        } catch (const std::runtime_error &) {
        }
    }
}

TEST(CheckExports, ComparesTheExportTableWithTheCommandTable)
{
    // A case gives the export table, the status it must get, and a text its reason must contain.
    struct Case {
        const char *name;
        std::vector<ExportedSymbol> exports;
        Status status;
        const char *reason;
    };
    // The empty reason of "linker's own names" is found at position 0, so only its status is
    // checked.
    const Case cases[] = {
        {"exact", {{"AIM_Identify", true}, {"cmd", true}}, Status::passed, "2 exported functions"},
        {"linker's own names",
         {{"AIM_Identify", true}, {"cmd", true}, {"_edata", false}, {"_init", true}},
         Status::passed, ""},
        {"extra", {{"AIM_Identify", true}, {"cmd", true}, {"helper", true}, {"zlib_inflate", true}},
         Status::failed, "it also exports 2 names its table does not list: helper, zlib_inflate"},
        {"missing", {{"AIM_Identify", true}}, Status::failed, "cmd is not exported"},
        {"decorated", {{"AIM_Identify", true}, {"_cmd@8", true}}, Status::failed,
         "cmd is not exported under its plain name, only as _cmd@8"},
        {"data", {{"AIM_Identify", true}, {"cmd", false}}, Status::failed,
         "cmd is exported as data, not code"},
    };
    for (const Case &test : cases) {
        BinaryImage image;
        image.format = BinaryFormat::pe32;
        image.exports = test.exports;
        // The command table lists only cmd. AIM_Identify is expected beyond it, and anything else
        // is judged against this list.
        const auto result =
            aim::validate::check_exports(image, std::vector<std::string>{"cmd"});
        EXPECT_EQ(result.status, test.status) << test.name << ": " << result.reason;
        EXPECT_NE(result.reason.find(test.reason), std::string::npos)
            << test.name << ": " << result.reason;
    }

    // Without a readable table only AIM_Identify can be judged.
    BinaryImage image;
    image.exports = {{"AIM_Identify", true}, {"anything", true}};
    // With nullopt for the table, an image that exports AIM_Identify gets a warning, and one
    // without it fails.
    EXPECT_EQ(aim::validate::check_exports(image, std::nullopt).status, Status::warning);
    image.exports = {{"anything", true}};
    EXPECT_EQ(aim::validate::check_exports(image, std::nullopt).status, Status::failed);
}

TEST(CheckImports, WarnsOfDllsNoSystemHas)
{
    BinaryImage image;
    image.format = BinaryFormat::pe32;
    // These three count as system DLLs and pass. The two pushed below turn the result into a
    // warning that names them in that order.
    image.imports = {"KERNEL32.dll", "msvcrt.dll", "api-ms-win-crt-runtime-l1-1-0.dll"};
    EXPECT_EQ(aim::validate::check_imports(image).status, Status::passed);
    image.imports.push_back("MFC42.DLL");
    image.imports.push_back("libstdc++-6.dll");
    const auto result = aim::validate::check_imports(image);
    EXPECT_EQ(result.status, Status::warning);
    EXPECT_NE(result.reason.find("it imports MFC42.DLL, libstdc++-6.dll, which no Windows system "
                                 "has"),
              std::string::npos)
        << result.reason;
    // The same import list on an ELF image is not judged at all.
    image.format = BinaryFormat::elf32;
    EXPECT_EQ(aim::validate::check_imports(image).status, Status::skipped);
}

TEST(ProbeTexts, RequestsAndOutcomesTravelEveryByte)
{
    std::string every_byte;
    // The string holds all 256 values, including NUL, since appending a char keeps it.
    for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);

    aim::validate::ProbeRequest request;
    request.check = "call";
    // Backslashes, a space, quotes and the byte 0xF6 must all survive the round trip.
    request.plugin = "C:\\Plug-ins\\K\xF6nig \"x\".dll";
    // An empty command name must come back as an empty entry, not be dropped.
    request.commands = {"cmd", ""};
    aim::validate::ProbeArgument null_argument;
    null_argument.kind = aim::validate::ProbeArgument::Kind::null;
    null_argument.label = "a null pointer";
    aim::validate::ProbeArgument pipe;
    pipe.kind = aim::validate::ProbeArgument::Kind::pipe;
    pipe.label = "a pipe";
    aim::validate::ProbeArgument text;
    text.label = every_byte;
    text.text = every_byte;
    request.arguments = {null_argument, pipe, text};
    const std::vector<std::string> words = aim::validate::encode_request(request);
    for (const std::string &word : words) {
        // No word holds a space, quote, tab or backslash, so each one can travel as a single
        // process argument.
        EXPECT_EQ(word.find_first_of(" \"\t\\"), std::string::npos) << word;
    }
    const auto decoded = aim::validate::decode_request(words);
    EXPECT_EQ(decoded.check, request.check);
    EXPECT_EQ(decoded.plugin, request.plugin);
    EXPECT_EQ(decoded.commands, request.commands);
    ASSERT_EQ(decoded.arguments.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(decoded.arguments[i].kind, request.arguments[i].kind);
        EXPECT_EQ(decoded.arguments[i].label, request.arguments[i].label);
        EXPECT_EQ(decoded.arguments[i].text, request.arguments[i].text);
    }
    // A word list the decoder cannot read throws invalid_argument, whereas a bad outcome text
    // throws runtime_error.
    EXPECT_THROW(aim::validate::decode_request({"call", "zz", "0"}), std::invalid_argument);
    EXPECT_THROW(aim::validate::decode_request({"call", "00", "5"}), std::invalid_argument);

    aim::validate::ProbeOutcome outcome;
    outcome.status = Status::failed;
    outcome.reason = "line one\nline two " + every_byte;
    outcome.names = {"a", "b c"};
    // The fault handler's line comes first, then the outcome, as they are written.
    const auto back = aim::validate::decode_outcome(
        "fault used host slot 4\n" + aim::validate::encode_outcome(outcome));
    EXPECT_EQ(back.status, outcome.status);
    EXPECT_EQ(back.reason, outcome.reason);
    EXPECT_EQ(back.names, outcome.names);
    EXPECT_EQ(back.faults, std::vector<std::string>{"used host slot 4"});
    // An outcome text the decoder cannot read throws runtime_error.
    EXPECT_THROW(aim::validate::decode_outcome("reason 00\n"), std::runtime_error);
}

} // namespace
