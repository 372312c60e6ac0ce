// Bad input for every command of both plug-ins, in one table. Each row says exactly what is
// sent and what must come back: the result and every callback, byte for byte. Each row is a
// test of its own, named after the row, and runs in a child process
// (tests/hardening/command_runner.h), so that a crash or a hang fails that row, and the child
// checks that the command left no descriptor open, held its files open for reading only and
// changed nothing in the fixture folders.
//
// The kalvor rows run after a good header read in the same process: a value of that read
// showing up in a row is a stale value. Each lorvanto row starts with a freshly loaded plug-in
// (its path cache empty) and has the host run kalvor's real header reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "command_runner.h"
#include "failing_read.h"
#include "file_name_bytes.h"
#include "host_interface.h"
#include "plugin_library.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "text_file.h"
#include "typical_drawing.h"

namespace {

using namespace std::string_literals;
using aim::test::CommandOutcome;
using aim::test::CommandRun;
using aim::test::env;
using aim::test::HostCall;
using aim::test::read_var;
using aim::test::record;
using aim::test::shell;
using Calls = std::vector<HostCall>;

// Long enough for ASan and valgrind; a command that blocks on a FIFO or reads /dev/zero to
// its end never gets there.
constexpr int kRowTimeoutSeconds = 60;

// The typical drawing's header lines and the values they give.
const std::vector<std::string> kHeaderLines(
    aim::test::typical_drawing_lines().begin(),
    aim::test::typical_drawing_lines().begin() + aim::test::kHeaderLineCount);
const std::vector<std::string> &kHeaderValues = aim::test::typical_header_values();
const std::string &kMarkerLine = kHeaderLines[0];
const std::vector<std::string> kNoValues(8, "");

std::string lines_of(const std::vector<std::string> &lines, const std::string &end = "\n")
{
    std::string bytes;
    for (const std::string &line : lines) bytes += line + end;
    return bytes;
}

// The eight header assignments as kalvor sends them.
Calls header_calls(const std::vector<std::string> &values)
{
    static const char *const names[] = {"VERSION", "FORMAT",  "DIM",   "BEZ",
                                        "CREATED", "MODID",   "ZEROX", "ZEROY"};
    Calls calls;
    for (std::size_t i = 0; i < 8; ++i) {
        calls.push_back(env("tmpIMPORT_"s + names[i] + "=" + values[i], "NORECINFO"));
    }
    return calls;
}

// `values` with one of them changed.
std::vector<std::string> values_with(std::vector<std::string> values, std::size_t index,
                                     const std::string &value)
{
    values[index] = value;
    return values;
}

// The start of a drawing whose 64 KiB read limit falls `into` bytes into header line `number`:
// the marker line padded, then the typical lines before line `number`.
std::string limit_inside_line(std::size_t number, std::size_t into)
{
    const std::string between =
        lines_of({kHeaderLines.begin() + 1,
                  kHeaderLines.begin() + static_cast<std::ptrdiff_t>(number - 1)});
    std::string first = kMarkerLine;
    first.resize(64 * 1024 - into - between.size() - 1, 'p');
    return first + "\n" + between;
}

Calls operator+(Calls first, const Calls &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Bytes that are neither LF, CR, 0x1A nor NUL, from a fixed pseudo-random sequence.
std::string junk(std::size_t size, uint32_t seed, bool any_byte = false)
{
    std::string bytes;
    while (bytes.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        const char byte = static_cast<char>(seed >> 24);
        if (!any_byte && (byte == '\n' || byte == '\r' || byte == '\x1A' || byte == '\0')) {
            continue;
        }
        bytes += byte;
    }
    return bytes;
}

// Prints a callback list for a failure message, long texts cut short.
std::string describe(const Calls &calls)
{
    std::ostringstream out;
    for (const HostCall &call : calls) {
        HostCall shown = call;
        if (shown.text.size() > 120) {
            shown.text = shown.text.substr(0, 100) + "... (" + std::to_string(call.text.size()) +
                         " bytes)";
        }
        out << "  " << shown << "\n";
    }
    return out.str();
}

enum class Command { kReadHeader, kDrawingNumber, kFileName, kImport };

const char *command_name(Command command)
{
    switch (command) {
    case Command::kReadHeader: return "read_kalvor_attribs";
    case Command::kDrawingNumber: return "zezu_get_znr";
    case Command::kFileName: return "rev_get_filename";
    case Command::kImport: return "KLV_ReadFileAttributes";
    }
    return "";
}

struct Row {
    std::string what;                        // what is sent, in words
    Command command;
    std::optional<std::string> argument;     // exactly what the command is handed; nullopt: null
    int32_t result;
    Calls calls;                             // exactly what it sends
    // lorvanto: what the host answers when IMPORTFILE is read back.
    std::optional<std::string> import_file = std::nullopt;
    bool unprivileged = false;               // run as the user nobody
    std::vector<std::string> reads = {};     // files it must have opened (and only read)
    // When not 0: the address space left to the command beyond what the child uses already.
    std::size_t address_space_headroom = 0;
    // read() of this file fails with EIO after `failing_read_after` of its bytes.
    std::string failing_read = {};
    std::size_t failing_read_after = 0;
};

// The matrix: the plug-ins, a folder of fixture files and the rows that use them.
class BadInput {
public:
    BadInput()
    {
        root_ = dir_.path().string();
        std::filesystem::create_directory(dir_.path() / "Kalvor");
        std::filesystem::create_directory(dir_.path() / "folder");
        good_drawing_ = dir_.write("good.nc", aim::test::typical_drawing());
        definition_ = dir_.write("Kalvor/kalvor.imp", kDefinition);
        // The host answers with a Windows-style path, as it builds it from QVLPATH.
        definition_host_path_ = root_ + "\\Kalvor\\kalvor.imp";
    }

    bool loaded() const { return kalvor_.loaded() && lorvanto_.loaded(); }
    std::vector<Row> rows();
    void check(const Row &row);

private:

    // The records kDefinition fills for `record_name`.
    static Calls definition_records(const std::string &record_name)
    {
        const std::string set = "set " + record_name + " \"";
        return {record(set + "BEZ=$(tmpIMPORT_BEZ)\""), record(set + "\""),
                record(set + " # indented\"")};
    }

    // What every lorvanto call past the argument check sends before the drawing is read.
    static Calls import_start(const std::string &file_name)
    {
        return {env("ImportFile=" + file_name), env("ImportName=" + file_name),
                env("IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp"), read_var("IMPORTFILE"),
                HostCall{"read_kalvor_attribs", file_name, ""}};
    }

    static HostCall drawing_message(const std::string &file_name)
    {
        return shell("read()Kann Zeichnung \"" + file_name + "\" nicht lesen!");
    }

    std::string fifo()
    {
        const std::string path = root_ + "/drawing.fifo";
        if (!std::filesystem::exists(path)) {
            EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
        }
        return path;
    }

    // A good drawing that nobody but root may read.
    std::string unreadable()
    {
        const std::string path = root_ + "/locked.nc";
        if (!std::filesystem::exists(path)) {
            dir_.write("locked.nc", aim::test::typical_drawing());
            EXPECT_EQ(::chmod(path.c_str(), 0), 0);
        }
        return path;
    }

    static constexpr const char *kDefinition =
        "# comment\nBEZ=$(tmpIMPORT_BEZ)\n;x\n,y\n\n # indented\n";
    static inline const HostCall kParameterMessage =
        shell("read()KLV_ReadFileAttributes: Falsche Parameteranzahl (recordname Dateiname)!");
    static inline const HostCall kOpenMessage =
        shell("read()Kann kalvor.imp nicht \xF6" "ffnen!");

    aim::test::PluginLibrary kalvor_{KALVOR_PLUGIN_PATH};
    aim::test::PluginLibrary lorvanto_{LORVANTO_PLUGIN_PATH};
    aim::test::TempDir dir_;
    std::string root_;
    std::string good_drawing_;
    std::string definition_;
    std::string definition_host_path_;
};

std::vector<Row> BadInput::rows()
{
    const Calls header = header_calls(kHeaderValues);
    const std::string long_text = junk(100 * 1024, 7);
    std::string long_text_without_space = long_text;
    std::replace(long_text_without_space.begin(), long_text_without_space.end(), ' ', '_');
    const std::string long_name = root_ + "/" + std::string(100 * 1024, 'n') + ".nc";
    std::string long_number = std::string(60 * 1024, '/') + " " + std::string(40 * 1024, '/');
    const std::string one_mb_line = "BIG=" + junk(1 << 20, 11);
    const std::string kalvor_junk = junk(4096, 3, true);
    const std::string header_junk = junk(300, 5);
    // Definition lines of junk: no comment byte first, no line end inside.
    std::string junk_lines[3];
    for (int i = 0; i < 3; ++i) {
        junk_lines[i] = "J" + junk(200, 13 + i);
    }
    std::string all_bytes;
    for (int byte = 1; byte < 256; ++byte) all_bytes += static_cast<char>(byte);

    std::vector<Row> rows = {
        // Null and empty arguments.
        {"read_kalvor_attribs(null)", Command::kReadHeader, std::nullopt, 2, {}},
        {"read_kalvor_attribs(\"\")", Command::kReadHeader, "", 2, {}},
        {"zezu_get_znr(null)", Command::kDrawingNumber, std::nullopt, 0, {}},
        {"zezu_get_znr(\"\")", Command::kDrawingNumber, "", 0, {}},
        {"rev_get_filename(null)", Command::kFileName, std::nullopt, 0, {env("tmp_result=")}},
        {"rev_get_filename(\"\")", Command::kFileName, "", 0, {env("tmp_result=")}},
        {"KLV_ReadFileAttributes(null)", Command::kImport, std::nullopt, -10,
         {kParameterMessage}},
        {"KLV_ReadFileAttributes(\"\")", Command::kImport, "", -10, {kParameterMessage}},
        {"KLV_ReadFileAttributes(\" \")", Command::kImport, " ", -10, {kParameterMessage}},

        // Arguments of 100 KB.
        {"read_kalvor_attribs: a name of 100 KB", Command::kReadHeader, long_name, 2, {}},
        {"zezu_get_znr: 100 KB of slashes around a space", Command::kDrawingNumber, long_number,
         0,
         {env("tmp_ZNUMMER=" + std::string(60 * 1024, '-')),
          env("tmp_ZINDEX=" + std::string(40 * 1024, '/'))}},
        {"zezu_get_znr: 100 KB of junk without a space", Command::kDrawingNumber,
         long_text_without_space, 0, {}},
        {"rev_get_filename: 100 KB of junk", Command::kFileName, long_text, 0,
         {env("tmp_result=" + aim::test::file_name_bytes(long_text))}},
        {"KLV_ReadFileAttributes: a drawing name of 100 KB", Command::kImport,
         "Zeichnung " + long_name, -10,
         import_start(long_name) + Calls{drawing_message(long_name)}, definition_host_path_},
        {"KLV_ReadFileAttributes: a record name of 100 KB", Command::kImport,
         std::string(100 * 1024, 'R') + " " + good_drawing_, 0,
         import_start(good_drawing_) + header +
             definition_records(std::string(100 * 1024, 'R')),
         definition_host_path_, false, {good_drawing_, definition_}},

        // Names that are no readable drawing.
        {"read_kalvor_attribs: a directory", Command::kReadHeader, root_ + "/folder", 2, {}},
        {"read_kalvor_attribs: a directory, named with backslashes", Command::kReadHeader,
         root_ + "\\folder\\", 2, {}},
        {"read_kalvor_attribs: a missing file", Command::kReadHeader, root_ + "/missing.nc", 2,
         {}},
        {"read_kalvor_attribs: a file without read permission", Command::kReadHeader,
         unreadable(), 2, {}, std::nullopt, true},
        {"read_kalvor_attribs: a FIFO without a writer", Command::kReadHeader, fifo(), 2, {}},
        {"read_kalvor_attribs: /dev/zero", Command::kReadHeader, "/dev/zero", 2, {}},
        {"KLV_ReadFileAttributes: the drawing is a directory", Command::kImport,
         "Zeichnung " + root_ + "/folder", -10,
         import_start(root_ + "/folder") + Calls{drawing_message(root_ + "/folder")},
         definition_host_path_},
        {"KLV_ReadFileAttributes: the drawing is missing", Command::kImport,
         "Zeichnung \"" + root_ + "/missing.nc\"", -10,
         import_start(root_ + "/missing.nc") + Calls{drawing_message(root_ + "/missing.nc")},
         definition_host_path_},
        {"KLV_ReadFileAttributes: the drawing has no read permission", Command::kImport,
         "Zeichnung " + unreadable(), -10,
         import_start(unreadable()) + Calls{drawing_message(unreadable())},
         definition_host_path_, true},
        {"KLV_ReadFileAttributes: the drawing is a FIFO", Command::kImport,
         "Zeichnung " + fifo(), -10, import_start(fifo()) + Calls{drawing_message(fifo())},
         definition_host_path_},
        {"KLV_ReadFileAttributes: the drawing is /dev/zero", Command::kImport,
         "Zeichnung /dev/zero", -10,
         import_start("/dev/zero") + Calls{drawing_message("/dev/zero")},
         definition_host_path_},

        // Binary junk.
        {"read_kalvor_attribs: 4 KB of random bytes", Command::kReadHeader,
         dir_.write("junk.nc", kalvor_junk), 1, {}},
        {"read_kalvor_attribs: the marker line, then 300 bytes of junk", Command::kReadHeader,
         dir_.write("junk_header.nc", kMarkerLine + "\n" + header_junk), 0,
         header_calls(values_with(kNoValues, 0, header_junk.substr(0, 98)))},
        {"rev_get_filename: every byte from 0x01 to 0xFF", Command::kFileName, all_bytes, 0,
         {env("tmp_result=" + aim::test::file_name_bytes(all_bytes))}},
        {"zezu_get_znr: every byte from 0x01 to 0xFF", Command::kDrawingNumber, all_bytes, 0,
          // The only space is byte 0x20; no slash stands before it.
         {env("tmp_ZNUMMER=" + all_bytes.substr(0, 31)),
          env("tmp_ZINDEX=" + all_bytes.substr(32))}},
        {"KLV_ReadFileAttributes: a definition file of junk lines", Command::kImport,
         "R " + good_drawing_, 0,
         import_start(good_drawing_) + header +
             Calls{record("set R \"" + junk_lines[0] + "\""),
                   record("set R \"" + junk_lines[1] + "\""),
                   record("set R \"" + junk_lines[2] + "\"")},
         dir_.write("junk.imp", junk_lines[0] + "\n" + junk_lines[1] + "\r\n" + junk_lines[2])},

        // NUL bytes inside header lines: a text value ends there, a number does not scan on.
        {"read_kalvor_attribs: NUL bytes inside header lines", Command::kReadHeader,
         dir_.write("nul.nc", "\0"s + kMarkerLine + "\nV3\0.2\nA4 quer\nmm\n\0Welle\n"
                              "07.03.\0" "98\n01.02.05\0x\n123.456\0 0.1\n"s),
         0,
         header_calls({"V3", "A4 quer", "mm", "", "", "20050201", "123.456001", ""})},
        {"KLV_ReadFileAttributes: NUL bytes inside definition lines", Command::kImport,
         "R " + good_drawing_, 0,
         import_start(good_drawing_) + header +
             Calls{record("set R \"A\""), record("set R \"\""), record("set R \"C=\"")},
         dir_.write("nul.imp", "A\0B\"\n\0#\n#\0\nC=\0\n"s)},

        // The 64 KiB read limit inside a header line: when the file goes on, the line's end
        // was not seen and the line counts as missing, and so do the lines after it; a file
        // that ends at the limit ends there.
        {"read_kalvor_attribs: the read limit cuts the date of line 6", Command::kReadHeader,
         dir_.write("limit_line6.nc", limit_inside_line(6, 8) + "01.02.2005\n01.02.05\n1 2\n"),
         0, header_calls(aim::test::typical_header_values_up_to(5))},
        {"read_kalvor_attribs: the file ends at the read limit inside line 6",
         Command::kReadHeader, dir_.write("limit_end6.nc", limit_inside_line(6, 8) + "01.02.20"),
         0, header_calls(values_with(aim::test::typical_header_values_up_to(5), 4, "20200201"))},
        {"read_kalvor_attribs: the read limit cuts text line 2", Command::kReadHeader,
         dir_.write("limit_line2.nc", limit_inside_line(2, 1) + "V3.2\nA4\nmm\n"), 0,
         header_calls(kNoValues)},
        {"read_kalvor_attribs: only the LF of line 8 lies past the read limit",
         Command::kReadHeader,
         dir_.write("limit_lf8.nc", limit_inside_line(8, 11) + "123.456 0.1\nLINE\n"), 0,
         header_calls(aim::test::typical_header_values_up_to(7))},

        // Zero points that do not scan stay empty.
        {"read_kalvor_attribs: zero points that do not scan", Command::kReadHeader,
         dir_.write("no_scan.nc", lines_of(values_with(kHeaderLines, 7, "inf nan"))), 0,
         header_calls(values_with(values_with(kHeaderValues, 6, ""), 7, ""))},
        {"read_kalvor_attribs: a hexadecimal zero point", Command::kReadHeader,
         dir_.write("hex.nc", lines_of(values_with(kHeaderLines, 7, "0x1p3 0x10"))), 0,
         header_calls(values_with(values_with(kHeaderValues, 6, "0.000000"), 7, ""))},

        // Lines of exactly 97, 98, 99 and 100 characters: a text value keeps at most 98, the
        // marker counts only within the first 99 bytes of line 1.
        {"read_kalvor_attribs: text lines of 97, 98, 99 and 100 characters",
         Command::kReadHeader,
         dir_.write("text_lines.nc",
                    lines_of({kMarkerLine, std::string(96, 'a') + "A", std::string(97, 'b') + "B",
                              std::string(98, 'c') + "C", std::string(99, 'd') + "D"}) +
                        lines_of({kHeaderLines.begin() + 5, kHeaderLines.end()})),
         0,
         header_calls({std::string(96, 'a') + "A", std::string(97, 'b') + "B",
                       std::string(98, 'c'), std::string(98, 'd'), kHeaderValues[4],
                       kHeaderValues[5], kHeaderValues[6], kHeaderValues[7]})},
        {"read_kalvor_attribs: line 1 of 99 characters ending in the marker",
         Command::kReadHeader,
         dir_.write("marker_99.nc",
                    lines_of(values_with(kHeaderLines, 0,
                                         std::string(85, 'x') + "Kalvor Drawing"))),
         0, header},
        {"read_kalvor_attribs: line 1 of 100 characters ending in the marker",
         Command::kReadHeader,
         dir_.write("marker_100.nc",
                    lines_of(values_with(kHeaderLines, 0,
                                         std::string(86, 'x') + "Kalvor Drawing"))),
         1, {}},
        {"read_kalvor_attribs: lines of 97 to 100 characters with CR LF", Command::kReadHeader,
         dir_.write("text_lines_crlf.nc",
                    lines_of({std::string(83, 'x') + "Kalvor Drawing", std::string(97, 'a'),
                              std::string(98, 'b'), std::string(99, 'c'), std::string(100, 'd')},
                             "\r\n")),
         0,
         header_calls({std::string(97, 'a'), std::string(98, 'b'), std::string(98, 'c'),
                       std::string(98, 'd'), "", "", "", ""})},
        {"KLV_ReadFileAttributes: definition lines of 97 to 100 characters", Command::kImport,
         "R " + good_drawing_, 0,
         import_start(good_drawing_) + header +
             Calls{record("set R \"" + std::string(97, 'a') + "\""),
                   record("set R \"" + std::string(98, 'b') + "\""),
                   record("set R \"" + std::string(99, 'c') + "\""),
                   record("set R \"" + std::string(100, 'd') + "\"")},
         dir_.write("lines.imp", lines_of({std::string(97, 'a'), std::string(98, 'b'),
                                           std::string(99, 'c'), std::string(100, 'd')}))},

        // The definition file itself.
        {"KLV_ReadFileAttributes: a definition file with a 1 MB line", Command::kImport,
         "R " + good_drawing_, 0,
         import_start(good_drawing_) + header +
             Calls{record("set R \"A=1\""), record("set R \"" + one_mb_line + "\""),
                   record("set R \"B=2\"")},
         dir_.write("big.imp", "A=1\r\n" + one_mb_line + "\r\nB=2\r\n")},
        {"KLV_ReadFileAttributes: the definition file is a directory", Command::kImport,
         "R " + good_drawing_, -10, import_start(good_drawing_) + header + Calls{kOpenMessage},
         root_ + "\\Kalvor"},
        {"KLV_ReadFileAttributes: the definition file is a FIFO", Command::kImport,
         "R " + good_drawing_, -10, import_start(good_drawing_) + header + Calls{kOpenMessage},
         fifo()},
        {"KLV_ReadFileAttributes: the definition file is /dev/zero", Command::kImport,
         "R " + good_drawing_, -10, import_start(good_drawing_) + header + Calls{kOpenMessage},
         "/dev/zero"},
        {"KLV_ReadFileAttributes: the definition file is missing", Command::kImport,
         "R " + good_drawing_, -10, import_start(good_drawing_) + header + Calls{kOpenMessage},
         root_ + "\\Kalvor\\missing.imp"},
        {"KLV_ReadFileAttributes: the definition file has no read permission",
         Command::kImport, "R " + good_drawing_, -10,
         import_start(good_drawing_) + header + Calls{kOpenMessage}, unreadable(), true},

        // A file-name result that would be a Windows device name.
        {"rev_get_filename: a device name", Command::kFileName, "cOm\xB9", 0,
         {env("tmp_result=_cOm\xB9")}},

        // IMPORTFILE as long as the host's buffer allows: 511 bytes may be a longer path the
        // host cut (here it names an existing file); it is neither used nor cached. 510 are
        // whole.
        {"KLV_ReadFileAttributes: IMPORTFILE fills the host's buffer (511 bytes)",
         Command::kImport, "R " + good_drawing_, -10,
         import_start(good_drawing_) + header + Calls{kOpenMessage},
         dir_.write_at_host_path_length(511, "kalvor.im", kDefinition)},
        {"KLV_ReadFileAttributes: IMPORTFILE one byte short of the host's buffer (510 bytes)",
         Command::kImport, "R " + good_drawing_, 0,
         import_start(good_drawing_) + header + definition_records("R"),
         dir_.write_at_host_path_length(510, "kalvor.imp", kDefinition), false,
         {good_drawing_}},

        // A definition line larger than the memory left (8 MiB here; a line of gigabytes on a
        // real host): the lines before it are sent, then the read error message.
        {"KLV_ReadFileAttributes: a definition line larger than the memory left",
         Command::kImport, "R " + good_drawing_, -10,
         import_start(good_drawing_) + header +
             Calls{record("set R \"A=1\""),
                   shell("read()Fehler beim Lesen von kalvor.imp!")},
         dir_.write("huge.imp", "A=1\n" + std::string(32 << 20, 'x') + "\nB=2\n"), false,
         {good_drawing_}, 8 << 20},

        // The good cases, for the descriptor and file checks to see real reads.
        {"read_kalvor_attribs: a good drawing", Command::kReadHeader, good_drawing_, 0, header,
         std::nullopt, false, {good_drawing_}},
        {"KLV_ReadFileAttributes: a good drawing and definition file", Command::kImport,
         "Zeichnung \"" + good_drawing_ + "\"", 0,
         import_start(good_drawing_) + header + definition_records("Zeichnung"),
         definition_host_path_, false, {good_drawing_, definition_}},
    };

    // read() failing with EIO, at once or after the first 4 KiB: a read error is never a
    // drawing's content, so the header read ends with 2 and publishes nothing, and the import
    // reports the drawing as unreadable. A definition file whose read fails part way has the
    // lines before the failure sent, then the read error message.
    std::vector<std::string> long_header = kHeaderLines;
    long_header[4] = std::string(5000, 'B'); // lines 6 to 8 lie beyond the first 4 KiB
    const std::string read_fails = dir_.write("read_fails.nc", lines_of(long_header));
    const std::string definition_read_fails = dir_.write("read_fails.imp", "A=1\nB=2\n");
    const auto failing = [](Row row, const std::string &file, std::size_t after) {
        row.failing_read = file;
        row.failing_read_after = after;
        return row;
    };
    const Calls unreadable_drawing =
        import_start(read_fails) + Calls{drawing_message(read_fails)};
    rows.push_back(failing({"read_kalvor_attribs: read() fails at once", Command::kReadHeader,
                            read_fails, 2, {}},
                           read_fails, 0));
    rows.push_back(failing({"read_kalvor_attribs: read() fails after the first 4 KiB",
                            Command::kReadHeader, read_fails, 2, {}},
                           read_fails, 4096));
    rows.push_back(failing({"KLV_ReadFileAttributes: read() of the drawing fails at once",
                            Command::kImport, "R " + read_fails, -10, unreadable_drawing,
                            definition_host_path_},
                           read_fails, 0));
    rows.push_back(
        failing({"KLV_ReadFileAttributes: read() of the drawing fails after the first 4 KiB",
                 Command::kImport, "R " + read_fails, -10, unreadable_drawing,
                 definition_host_path_},
                read_fails, 4096));
    rows.push_back(failing(
        {"KLV_ReadFileAttributes: read() of the definition file fails after its first line",
         Command::kImport, "R " + good_drawing_, -10,
         import_start(good_drawing_) + header +
             Calls{record("set R \"A=1\""), shell("read()Fehler beim Lesen von kalvor.imp!")},
         definition_read_fails},
        definition_read_fails, 4));

    // A header cut off after every line, with and without the LF of its last line: what was
    // read is published, the rest is empty; nothing at all when line 1 is missing.
    for (std::size_t count = 0; count <= kHeaderLines.size(); ++count) {
        const std::vector<std::string> first(kHeaderLines.begin(),
                                             kHeaderLines.begin() + static_cast<long>(count));
        const std::vector<std::string> values = aim::test::typical_header_values_up_to(count);
        for (const bool last_lf : {true, false}) {
            if (count == 0 && !last_lf) continue;
            std::string bytes = lines_of(first);
            if (!last_lf) bytes.pop_back();
            const std::string name = "cut_" + std::to_string(count) + (last_lf ? "" : "_nolf");
            rows.push_back({"read_kalvor_attribs: header cut off after line " +
                                std::to_string(count) + (last_lf ? "" : ", without its LF"),
                            Command::kReadHeader, dir_.write(name + ".nc", bytes),
                            count == 0 ? 1 : 0, count == 0 ? Calls{} : header_calls(values)});
        }
    }
    return rows;
}

void BadInput::check(const Row &row)
{
    CommandRun run;
    run.command = (row.command == Command::kImport ? lorvanto_ : kalvor_)
                      .command(command_name(row.command));
    ASSERT_NE(run.command, nullptr);
    run.argument = row.argument;
    run.import_file = row.import_file;
    run.drawing_reader = kalvor_.command("read_kalvor_attribs");
    if (row.command != Command::kImport) {
        run.warm_up = kalvor_.command("read_kalvor_attribs");
        run.warm_up_argument = good_drawing_;
    }
    run.unprivileged = row.unprivileged;
    run.address_space_headroom = row.address_space_headroom;
    run.watched_folders = {root_, root_ + "/Kalvor", root_ + "/folder"};

    if (!row.failing_read.empty()) {
        aim::test::fail_reads_of(row.failing_read, row.failing_read_after);
    }
    const CommandOutcome outcome = aim::test::run_command_in_child(run, kRowTimeoutSeconds);
    aim::test::stop_failing_reads();
    ASSERT_EQ(outcome.failure, "") << "the command did not return normally";
    if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_TRUE(outcome.calls == row.calls) << "sent:\n"
                                            << describe(outcome.calls) << "expected:\n"
                                            << describe(row.calls);
    EXPECT_EQ(outcome.problems, std::vector<std::string>{});
    for (const std::string &file : row.reads) {
        EXPECT_NE(std::find(outcome.files_read.begin(), outcome.files_read.end(), file),
                  outcome.files_read.end())
            << file << " was not read";
    }
    if (row.command == Command::kImport && row.result == 0) {
        EXPECT_GT(outcome.descriptors_seen_in_callbacks, 0)
            << "the definition file should be open while its lines are sent";
    }
}

// Every row is a test of its own, named after the row, so that ctest names a row that hangs
// past its timeout or takes the test program down.
struct RowName {
    std::size_t index;
    std::string what;
};

void PrintTo(const RowName &row, std::ostream *out) { *out << row.what; }

// One matrix a process: a row changes none of its files (the child checks that), each runs in
// a child of its own, and the lorvanto rows start with an empty cache because this process
// never runs lorvanto's command itself.
struct Matrix {
    BadInput input;
    std::vector<Row> rows = input.rows();
};

Matrix &matrix()
{
    static Matrix instance;
    return instance;
}

std::vector<RowName> row_names()
{
    std::vector<RowName> names;
    for (const Row &row : matrix().rows) names.push_back({names.size(), row.what});
    return names;
}

// The row's index and its words, spelled as a test name: letters, digits and underscores.
std::string test_name(const ::testing::TestParamInfo<RowName> &info)
{
    std::string name = std::to_string(info.param.index);
    name.insert(0, 3 - std::min<std::size_t>(3, name.size()), '0');
    bool gap = true;
    for (const char c : info.param.what) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word && gap) name += '_';
        if (word) name += c;
        gap = !word;
    }
    return name;
}

class BadInputRow : public ::testing::TestWithParam<RowName> {};

TEST_P(BadInputRow, GivesAClearResultAndSendsExactlyWhatTheInputCallsFor)
{
    Matrix &built = matrix();
    ASSERT_TRUE(built.input.loaded());
    ASSERT_LT(GetParam().index, built.rows.size());
    const Row &row = built.rows[GetParam().index];
    ASSERT_EQ(row.what, GetParam().what) << "the rows differ from those listed";
    built.input.check(row);
}

INSTANTIATE_TEST_SUITE_P(Matrix, BadInputRow, ::testing::ValuesIn(row_names()), test_name);

// The checks of the child runner see the faults they are there for: commands with one fault
// each, written here.
std::string g_fault_file; // the file the faulty commands open

int32_t AIM_CALL leaks_a_descriptor(AimHostContext *, const char *)
{
    return ::open(g_fault_file.c_str(), O_RDONLY) >= 0 ? 0 : 1;
}

int32_t AIM_CALL calls_back_with_a_writable_file(AimHostContext *context, const char *)
{
    const int descriptor = ::open(g_fault_file.c_str(), O_RDWR);
    context->execute(context->host, AIM_TARGET_SHELL, "open", "");
    ::close(descriptor);
    return 0;
}

int32_t AIM_CALL writes_a_file(AimHostContext *, const char *)
{
    const int descriptor = ::open(g_fault_file.c_str(), O_WRONLY | O_APPEND);
    const bool written = ::write(descriptor, "x", 1) == 1;
    ::close(descriptor);
    return written ? 0 : 1;
}

int32_t AIM_CALL never_returns(AimHostContext *, const char *)
{
    for (;;) ::pause();
}

int32_t AIM_CALL crashes(AimHostContext *, const char *) { std::abort(); }

TEST(CommandRunner, SeesLeaksWritesHangsAndCrashes)
{
    aim::test::TempDir dir;
    g_fault_file = dir.write("victim.txt", "A\n");
    struct Case {
        const char *name;
        AimCommandFn command;
        std::string failure;
        std::string problem; // the start of a problem that must be reported
    };
    const Case cases[] = {
        {"leak", &leaks_a_descriptor, "", "descriptor left open: " + g_fault_file},
        {"writable during a callback", &calls_back_with_a_writable_file, "",
         "open other than read-only during a callback: " + g_fault_file},
        {"write", &writes_a_file, "", "changed: " + dir.path().string() + "/victim.txt"},
        {"hang", &never_returns, "did not return within 2 s", ""},
        {"crash", &crashes, "crashed with signal 6", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandRun run;
        run.command = c.command;
        run.argument = "";
        run.watched_folders = {dir.path().string()};
        const CommandOutcome outcome = aim::test::run_command_in_child(run, 2);
        EXPECT_EQ(outcome.failure, c.failure);
        if (c.problem.empty()) continue;
        EXPECT_TRUE(std::any_of(outcome.problems.begin(), outcome.problems.end(),
                                [&](const std::string &problem) {
                                    return problem.rfind(c.problem, 0) == 0;
                                }))
            << ::testing::PrintToString(outcome.problems);
    }
}

// The file layer itself: a file is opened for reading only, never inherited by a child
// program, and closed with the object.
TEST(FileLayer, OpensForReadingOnlyAndClosesWithTheObject)
{
    aim::test::TempDir dir;
    const std::string path = dir.write("a.txt", "A\n");
    // The descriptors of this process open on `path`.
    const auto descriptors_on = [&] {
        std::vector<int> found;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error);
            if (!error && target == std::filesystem::path(path)) {
                found.push_back(std::stoi(entry.path().filename().string()));
            }
        }
        return found;
    };
    ASSERT_EQ(descriptors_on(), std::vector<int>{});
    {
        std::optional<aim::InputFile> file = aim::InputFile::open(path.c_str());
        ASSERT_TRUE(file.has_value());
        const std::vector<int> opened = descriptors_on();
        ASSERT_EQ(opened.size(), 1u);
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(opened[0]));
        long flags = -1;
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("flags:", 0) == 0) flags = std::strtol(line.c_str() + 6, nullptr, 8);
        }
        ASSERT_GE(flags, 0);
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
        EXPECT_NE(flags & O_CLOEXEC, 0);
        char bytes[4] = {};
        EXPECT_EQ(file->read(bytes, sizeof bytes), 2u);
        errno = 0;
        EXPECT_EQ(::write(opened[0], "x", 1), -1) << "the descriptor is writable";
        EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(descriptors_on(), std::vector<int>{});
}

} // namespace
