// KLV_ReadFileAttributes fed arbitrary arguments and import definition files.
//
// An input is one byte of settings, the argument (up to a NUL-free length libFuzzer's data
// provider picks) and the definition file's bytes. The file is written where the host says
// kalvor.imp lives, the exported command runs against a recording host, and every callback is
// checked against what the argument and the file's lines, worked out here independently, call
// for:
//  - an argument with no space, or one that begins with one: the parameter message, -10;
//  - otherwise ImportFile and ImportName with the file name (quotes blanked, white space
//    trimmed), the path lookup on the first call only, the drawing read with that name;
//  - a failed drawing read: its message and -10, no record command;
//  - else one `set RECORD "LINE"` per non-comment line, in order, each line exactly the
//    file's up to any NUL, and 0.
// The core's forwarding is also run from memory in small chunks and must send the same lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host_interface.h"
#include "import_definition.h"
#include "plugin_exports.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "text_file.h"

namespace {

using aim::fuzz::check;
using aim::test::HostCall;

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

struct Workspace {
    aim::test::TempDir folder;
    std::string definition_host_path;
    Workspace()
    {
        std::filesystem::create_directory(folder.path() / "Kalvor");
        definition_host_path = folder.path().string() + "\\Kalvor\\kalvor.imp";
    }
};

Workspace &workspace()
{
    static Workspace instance;
    return instance;
}

// The path is looked up once per loaded plug-in: by the first call past the argument check.
bool path_cached = false;

std::string expected_file_name(std::string_view rest)
{
    std::string name(rest);
    for (char &c : name) {
        if (c == '"') c = ' ';
    }
    const std::size_t first = name.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return std::string();
    return name.substr(first, name.find_last_not_of(kWhiteSpace) - first + 1);
}

bool is_comment(std::string_view line)
{
    return !line.empty() && (line[0] == '#' || line[0] == ';' || line[0] == ',');
}

std::vector<std::string> expected_records(std::string_view bytes, const std::string &record)
{
    std::vector<std::string> commands;
    for (const std::string &line : aim::fuzz::text_lines(bytes)) {
        if (is_comment(line)) continue;
        commands.push_back("set " + record + " \"" + aim::fuzz::as_c_text(line) + "\"");
    }
    return commands;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const uint8_t settings = provider.ConsumeIntegral<uint8_t>();
    const int32_t drawing_result = (settings & 1) != 0 ? 1 : 0;
    const std::size_t chunk_size = 1 + ((settings >> 1) & 7);
    // What the host hands over is a C text: it ends at the first NUL.
    const std::string argument = aim::fuzz::as_c_text(provider.ConsumeRandomLengthString());
    const std::string definition = provider.ConsumeRemainingBytesAsString();

    Workspace &space = workspace();
    space.folder.write("Kalvor/kalvor.imp", definition);

    aim::test::RecordingHost host;
    host.variable_values["IMPORTFILE"] = space.definition_host_path;
    host.results["read_kalvor_attribs"] = drawing_result;
    const int32_t result = KLV_ReadFileAttributes(host.context(), argument.c_str());
    check(host.host_slots_untouched(), "a host slot was written");

    std::vector<HostCall> expected;
    int32_t expected_result = -10;
    const std::size_t separator = argument.find(' ');
    if (separator == std::string::npos || separator == 0) {
        expected.push_back(aim::test::shell(
            "read()KLV_ReadFileAttributes: Falsche Parameteranzahl (recordname Dateiname)!"));
    } else {
        const std::string record = argument.substr(0, separator);
        const std::string file_name =
            expected_file_name(std::string_view(argument).substr(separator));
        expected.push_back(aim::test::env("ImportFile=" + file_name));
        expected.push_back(aim::test::env("ImportName=" + file_name));
        if (!path_cached) {
            expected.push_back(aim::test::env("IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp"));
            expected.push_back(aim::test::read_var("IMPORTFILE"));
            path_cached = true;
        }
        expected.push_back(HostCall{"read_kalvor_attribs", file_name, ""});
        if (drawing_result != 0) {
            expected.push_back(
                aim::test::shell("read()Kann Zeichnung \"" + file_name + "\" nicht lesen!"));
        } else {
            for (const std::string &command : expected_records(definition, record)) {
                expected.push_back(aim::test::record(command));
            }
            expected_result = 0;
        }
    }
    check(result == expected_result, "unexpected result");
    check(host.calls() == expected, "the callbacks differ from what the input calls for");

    // The core over memory, in chunks that split lines and CR LF pairs anywhere.
    aim::MemorySource source(definition);
    aim::TextReader reader(source, chunk_size);
    std::vector<std::string> forwarded;
    const auto outcome = lorvanto::forward_import_definition(
        reader, "R", [&](const std::string &command) { forwarded.push_back(command); });
    check(outcome == lorvanto::ForwardOutcome::complete, "memory cannot fail to read");
    check(forwarded == expected_records(definition, "R"), "the core forwards other lines");
    return 0;
}
