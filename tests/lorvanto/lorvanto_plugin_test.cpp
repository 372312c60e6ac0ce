// lorvanto.so as the host uses it: loaded with dlopen, identified, its command called with a
// recording host context.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "host_interface.h"
#include "plugin_library.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "text_file.h"

namespace {

using aim::test::env;
using aim::test::HostCall;
using aim::test::PluginLibrary;
using aim::test::read_var;
using aim::test::record;
using aim::test::shell;
using Calls = std::vector<HostCall>;

constexpr const char *kPluginPath = LORVANTO_PLUGIN_PATH;
constexpr const char *kCommandName = "KLV_ReadFileAttributes";

const HostCall kResolveAssignment = env("IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp");
const HostCall kResolveRead = read_var("IMPORTFILE");
const HostCall kParameterMessage =
    shell("read()KLV_ReadFileAttributes: Falsche Parameteranzahl (recordname Dateiname)!");
// The o with diaeresis is the single Windows-1252 byte 0xF6.
const HostCall kOpenMessage =
    shell(std::string("read()Kann kalvor.imp nicht ") + '\xF6' + "ffnen!");
const HostCall kReadErrorMessage = shell("read()Fehler beim Lesen von kalvor.imp!");

HostCall drawing_read(const std::string &file_name)
{
    return {"read_kalvor_attribs", file_name, ""};
}

HostCall drawing_read_message(const std::string &file_name)
{
    return shell("read()Kann Zeichnung \"" + file_name + "\" nicht lesen!");
}

Calls operator+(Calls first, const Calls &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The two assignments every call past the argument check starts with.
Calls import_assignments(const std::string &file_name)
{
    return {env("ImportFile=" + file_name), env("ImportName=" + file_name)};
}

// ---- KLV_ReadFileAttributes ---------------------------------------------------------------

// A definition file with comments of each kind, CR LF line ends, an empty line, an indented
// hash, embedded double quotes, a Windows-1252 byte and a last line without line end.
constexpr const char *kDefinition = "# Kalvor-Import\r\n"
                                    "BEZ=$(tmpIMPORT_BEZ)\r\n"
                                    "; alt\r\n"
                                    ",FORMAT=$(tmpIMPORT_FORMAT)\r\n"
                                    " # eingerueckt\r\n"
                                    "\r\n"
                                    "TITEL=\"$(tmpIMPORT_BEZ)\" \xF6\r\n"
                                    "DATUM=$(tmpIMPORT_CREATED)";

Calls definition_records(const std::string &record_name)
{
    const std::string prefix = "set " + record_name + " \"";
    return {record(prefix + "BEZ=$(tmpIMPORT_BEZ)\""), record(prefix + " # eingerueckt\""),
            record(prefix + "\""), record(prefix + "TITEL=\"$(tmpIMPORT_BEZ)\" \xF6\""),
            record(prefix + "DATUM=$(tmpIMPORT_CREATED)\"")};
}

class LorvantoCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        load();
        std::filesystem::create_directory(dir_.path() / "Kalvor");
        write_definition(kDefinition);
        // The host answers with a Windows-style path: a backslash before kalvor.imp.
        host_.variable_values["IMPORTFILE"] = definition_path();
    }

    void TearDown() override { EXPECT_TRUE(host_.host_slots_untouched()); }

    void load()
    {
        library_ = std::make_unique<PluginLibrary>(kPluginPath);
        ASSERT_TRUE(library_->loaded());
        command_ = library_->command(kCommandName);
        ASSERT_NE(command_, nullptr);
    }

    // Unloads the library for good and loads it afresh.
    void reload()
    {
        library_.reset();
#if !defined(_WIN32)
        void *still_loaded = ::dlopen(kPluginPath, RTLD_NOW | RTLD_NOLOAD);
        if (still_loaded != nullptr) ::dlclose(still_loaded);
        ASSERT_EQ(still_loaded, nullptr) << "dlclose left the library loaded";
#endif
        load();
    }

    std::string definition_path() const { return dir_.path().string() + "\\Kalvor\\kalvor.imp"; }
    void write_definition(std::string_view bytes) const { dir_.write("Kalvor/kalvor.imp", bytes); }

    int32_t run(const char *argument) { return command_(host_.context(), argument); }
    int32_t run(const std::string &argument) { return run(argument.c_str()); }

    // The callbacks since the last clear(), exactly: targets, texts and options.
    void expect_calls(const Calls &expected) const { EXPECT_EQ(host_.calls(), expected); }

    aim::test::TempDir dir_;
    aim::test::RecordingHost host_;
    std::unique_ptr<PluginLibrary> library_;
    AimCommandFn command_ = nullptr;
};

TEST_F(LorvantoCommand, FillsTheRecordFromTheDefinitionFile)
{
    const std::string file_name = "C:\\Plaene\\w 1.nc";
    for (const char *argument :
         {"Zeichnung C:\\Plaene\\w 1.nc", "Zeichnung \"C:\\Plaene\\w 1.nc\""}) {
        SCOPED_TRACE(argument);
        ASSERT_NO_FATAL_FAILURE(reload());
        host_.clear();
        EXPECT_EQ(run(argument), 0);
        expect_calls(import_assignments(file_name) +
                     Calls{kResolveAssignment, kResolveRead, drawing_read(file_name)} +
                     definition_records("Zeichnung"));
    }
}

TEST_F(LorvantoCommand, ResolvesTheDefinitionPathOnlyOnce)
{
    EXPECT_EQ(run("Zeichnung a.nc"), 0);
    expect_calls(import_assignments("a.nc") +
                 Calls{kResolveAssignment, kResolveRead, drawing_read("a.nc")} +
                 definition_records("Zeichnung"));

    // The host would now name another file; the cached path stands and is not asked for.
    write_definition("A=1\n");
    host_.variable_values["IMPORTFILE"] = dir_.write("other.imp", "B=2\n");
    host_.clear();
    EXPECT_EQ(run("Blatt b.nc"), 0);
    expect_calls(import_assignments("b.nc") +
                 Calls{drawing_read("b.nc"), record("set Blatt \"A=1\"")});

    // A fresh load of the library starts with an empty cache again.
    ASSERT_NO_FATAL_FAILURE(reload());
    host_.clear();
    EXPECT_EQ(run("Blatt b.nc"), 0);
    expect_calls(import_assignments("b.nc") + Calls{kResolveAssignment, kResolveRead,
                                                    drawing_read("b.nc"),
                                                    record("set Blatt \"B=2\"")});
}

TEST_F(LorvantoCommand, RunsNestedInItselfWhileWaitingForTheDrawingRead)
{
    // While the first call waits for the drawing to be read, the host runs the command again
    // on the same thread, with a context of its own: it finds the path the first call cached.
    aim::test::RecordingHost inner;
    int32_t inner_result = 1;
    bool nested = false;
    host_.on_execute = [&](const HostCall &call) {
        if (call.target == "read_kalvor_attribs" && !nested) {
            nested = true;
            inner_result = command_(inner.context(), "Blatt b.nc");
        }
        return 0;
    };
    EXPECT_EQ(run("Zeichnung a.nc"), 0);
    ASSERT_TRUE(nested);
    EXPECT_EQ(inner_result, 0);
    expect_calls(import_assignments("a.nc") +
                 Calls{kResolveAssignment, kResolveRead, drawing_read("a.nc")} +
                 definition_records("Zeichnung"));
    EXPECT_EQ(inner.calls(), import_assignments("b.nc") + Calls{drawing_read("b.nc")} +
                                 definition_records("Blatt"));
    EXPECT_TRUE(inner.host_slots_untouched());
}

TEST_F(LorvantoCommand, RefusesAnArgumentWithoutRecordAndFileName)
{
    for (const char *argument : {"Zeichnung", "C:\\Plaene\\w1.nc", " Zeichnung C:\\x.nc", " ",
                                 "Zeichnung\tC:\\x.nc", "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(argument != nullptr ? argument : "<null>");
        host_.clear();
        EXPECT_EQ(run(argument), -10);
        expect_calls(Calls{kParameterMessage});
    }
    // The refused calls did not touch the cache: the next good one still resolves the path.
    host_.clear();
    EXPECT_EQ(run("Zeichnung a.nc"), 0);
    expect_calls(import_assignments("a.nc") +
                 Calls{kResolveAssignment, kResolveRead, drawing_read("a.nc")} +
                 definition_records("Zeichnung"));
}

TEST_F(LorvantoCommand, ReportsADefinitionFileThatDoesNotOpen)
{
    struct Case {
        const char *name;
        std::string host_path;
    };
    const Case cases[] = {
        {"missing file", dir_.path().string() + "\\Kalvor\\fehlt.imp"},
        {"missing folder", dir_.path().string() + "\\Fehlt\\kalvor.imp"},
        {"a folder", dir_.path().string() + "\\Kalvor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(reload());
        host_.clear();
        host_.variable_values["IMPORTFILE"] = c.host_path;
        EXPECT_EQ(run("Zeichnung a.nc"), -10);
        expect_calls(import_assignments("a.nc") +
                     Calls{kResolveAssignment, kResolveRead, drawing_read("a.nc"), kOpenMessage});

        // The path stays cached although it does not open: the host is not asked again, even
        // though it would now name a good file.
        host_.variable_values["IMPORTFILE"] = definition_path();
        host_.clear();
        EXPECT_EQ(run("Zeichnung a.nc"), -10);
        expect_calls(import_assignments("a.nc") + Calls{drawing_read("a.nc"), kOpenMessage});
    }
}

TEST_F(LorvantoCommand, AsksAgainWhileTheHostAnswersNothing)
{
    struct Case {
        const char *name;
        bool answers;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"variable unknown to the host", false, std::nullopt},
        {"host writes nothing", true, std::nullopt},
        {"host writes the empty text", true, std::string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(reload());
        host_.variable_values.erase("IMPORTFILE");
        if (c.answers) host_.variable_values["IMPORTFILE"] = c.value;
        for (int attempt = 0; attempt < 2; ++attempt) {
            host_.clear();
            EXPECT_EQ(run("Zeichnung a.nc"), -10);
            expect_calls(import_assignments("a.nc") + Calls{kResolveAssignment, kResolveRead,
                                                            drawing_read("a.nc"), kOpenMessage});
        }

        // Once the host answers, the next call resolves the path and succeeds.
        host_.variable_values["IMPORTFILE"] = definition_path();
        host_.clear();
        EXPECT_EQ(run("Zeichnung a.nc"), 0);
        expect_calls(import_assignments("a.nc") +
                     Calls{kResolveAssignment, kResolveRead, drawing_read("a.nc")} +
                     definition_records("Zeichnung"));
    }
}

TEST_F(LorvantoCommand, UsesNoPathThatFillsTheHostsWholeBuffer)
{
    // The host writes at most 511 bytes and a NUL, so a path of 512 comes back cut to 511, as
    // ...\kalvor.im here. A path of 511 bytes cannot be told from such a cut one: it is not
    // used, not even when a file of that name exists, and not cached.
    const std::string cut = dir_.write_at_host_path_length(511, "kalvor.im", "CUT=1\n");
    ASSERT_EQ(cut.size(), 511u);
#if !defined(_WIN32)
    ASSERT_TRUE(aim::InputFile::open(cut.c_str()).has_value()) << "the cut path names a file";
#endif
    host_.variable_values["IMPORTFILE"] = cut;
    for (int attempt = 0; attempt < 2; ++attempt) {
        host_.clear();
        EXPECT_EQ(run("Zeichnung a.nc"), -10);
        expect_calls(import_assignments("a.nc") + Calls{kResolveAssignment, kResolveRead,
                                                        drawing_read("a.nc"), kOpenMessage});
    }

    // One byte less is a whole path: it is used and cached.
    const std::string whole = dir_.write_at_host_path_length(510, "kalvor.imp", "A=1\n");
    ASSERT_EQ(whole.size(), 510u);
    if (!aim::InputFile::open(whole.c_str())) {
        GTEST_SKIP() << "this platform refuses a path of 510 bytes";
    }
    host_.variable_values["IMPORTFILE"] = whole;
    host_.clear();
    EXPECT_EQ(run("Zeichnung a.nc"), 0);
    expect_calls(import_assignments("a.nc") +
                 Calls{kResolveAssignment, kResolveRead, drawing_read("a.nc"),
                       record("set Zeichnung \"A=1\"")});
    host_.clear();
    EXPECT_EQ(run("Zeichnung a.nc"), 0);
    expect_calls(import_assignments("a.nc") +
                 Calls{drawing_read("a.nc"), record("set Zeichnung \"A=1\"")});
}

TEST_F(LorvantoCommand, ReportsADrawingThatCannotBeRead)
{
    const std::string file_name = "C:\\Plaene\\w 1.nc";
    for (const int32_t failure : {1, 2, -1}) {
        SCOPED_TRACE(failure);
        ASSERT_NO_FATAL_FAILURE(reload());
        host_.clear();
        host_.results["read_kalvor_attribs"] = failure;
        EXPECT_EQ(run("Zeichnung \"C:\\Plaene\\w 1.nc\""), -10);
        expect_calls(import_assignments(file_name) + Calls{kResolveAssignment, kResolveRead,
                                                           drawing_read(file_name),
                                                           drawing_read_message(file_name)});

        // Nothing sticks: the path was cached, and a readable drawing imports as usual.
        host_.results.erase("read_kalvor_attribs");
        host_.clear();
        EXPECT_EQ(run("Zeichnung \"C:\\Plaene\\w 1.nc\""), 0);
        expect_calls(import_assignments(file_name) + Calls{drawing_read(file_name)} +
                     definition_records("Zeichnung"));
    }
}

TEST_F(LorvantoCommand, ImportsWithAnEmptyFileName)
{
    for (const char *argument : {"Zeichnung ", "Zeichnung \"\"", "Zeichnung  \t"}) {
        SCOPED_TRACE(argument);
        ASSERT_NO_FATAL_FAILURE(reload());
        host_.clear();
        EXPECT_EQ(run(argument), 0);
        expect_calls(import_assignments("") +
                     Calls{kResolveAssignment, kResolveRead, drawing_read("")} +
                     definition_records("Zeichnung"));
    }
}

TEST_F(LorvantoCommand, PassesLongNamesAndLinesWhole)
{
    const std::string record_name(10 * 1024, 'R');
    const std::string file_name = "C:\\" + std::string(10 * 1024, 'f') + ".nc";
    // Longer than one 64 KiB read of the definition file.
    const std::string line = "TEXT=" + std::string(200 * 1024, 'x') + "\"end\"";
    write_definition("# long\r\n" + line + "\r\nA=1\r\n");

    EXPECT_EQ(run(record_name + " \"" + file_name + "\""), 0);
    const std::string prefix = "set " + record_name + " \"";
    const Calls expected = import_assignments(file_name) +
                           Calls{kResolveAssignment, kResolveRead, drawing_read(file_name),
                                 record(prefix + line + "\""), record(prefix + "A=1\"")};
    // Compared without printing: a mismatch would dump megabytes.
    EXPECT_TRUE(host_.calls() == expected);
    ASSERT_EQ(host_.calls().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host_.calls()[i].target, expected[i].target);
        EXPECT_EQ(host_.calls()[i].text.size(), expected[i].text.size());
    }
}

#if defined(__linux__)
TEST_F(LorvantoCommand, ReportsAReadErrorInTheDefinitionFile)
{
    // /proc/self/mem is a regular file whose reading at offset 0 fails with EIO: the read of the
    // definition file fails after it was opened.
    const char *failing_file = "/proc/self/mem";
    {
        const int descriptor = ::open(failing_file, O_RDONLY);
        char byte;
        const bool fails = descriptor >= 0 && ::read(descriptor, &byte, 1) < 0 && errno == EIO;
        if (descriptor >= 0) ::close(descriptor);
        if (!fails) GTEST_SKIP() << failing_file << " does not fail with EIO here";
    }
    host_.variable_values["IMPORTFILE"] = failing_file;
    EXPECT_EQ(run("Zeichnung a.nc"), -10);
    expect_calls(import_assignments("a.nc") +
                 Calls{kResolveAssignment, kResolveRead, drawing_read("a.nc"), kReadErrorMessage});
}
#endif

} // namespace
