// The host library with plug-ins loaded the real way: the echo test plug-in drives every
// callback, the faulty ones must be refused, and the real plug-ins run end to end when built.
#include "host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "example_drawing.h"

namespace aim::host {

// Readable failures: assignments as NAME=VALUE.
void PrintTo(const VariableAssignment &assignment, std::ostream *out)
{
    *out << testing::PrintToString(assignment.name + "=" + assignment.value);
}
// Lets `EXPECT_EQ` compare whole vectors of assignments, by name and value.
bool operator==(const VariableAssignment &a, const VariableAssignment &b)
{
    return a.name == b.name && a.value == b.value;
}

namespace {

// Builds the path from the build-time directory and suffix; the tests compare `Plugin::file()` and
// `PluginError::file()` with this exact string, so both sides must build it the same way.
std::string test_plugin(const std::string &name)
{
    return std::string(AIMTEST_PLUGIN_DIR) + "/" + name + AIMTEST_PLUGIN_SUFFIX;
}

// The POSIX branch passes 1 as the last argument of `setenv`, so an existing value is overwritten.
void set_process_variable(const char *name, const char *value)
{
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// On Windows, `_putenv_s` with an empty value removes the variable; POSIX uses `unsetenv`.
void unset_process_variable(const char *name)
{
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Process variables set for the length of a scope and removed on every way out of it, a
// failed assertion included.
class ProcessVariables {
public:
    ProcessVariables() = default;
    // Copying is deleted because a copy would unset the same names a second time when it is
    // destroyed.
    ProcessVariables(const ProcessVariables &) = delete;
    ProcessVariables &operator=(const ProcessVariables &) = delete;
    ~ProcessVariables()
    {
        // Every recorded name is removed, including names that had a value in the process before
        // the test; no earlier value is restored.
        for (const auto &name : names_) unset_process_variable(name.c_str());
    }
    void set(const char *name, const char *value)
    {
        names_.emplace_back(name);
        set_process_variable(name, value);
    }
    void unset(const char *name)
    {
        // The name is recorded even though it was just removed, so that it is removed again on the
        // way out.
        names_.emplace_back(name);
        unset_process_variable(name);
    }

private:
    std::vector<std::string> names_;
};

// True when any error contains `part` as a substring.
bool mentions(const std::vector<std::string> &errors, const std::string &part)
{
    for (const auto &error : errors) {
        if (error.find(part) != std::string::npos) return true;
    }
    return false;
}

// Each test gets a new `Host` with only the echo plug-in loaded; `load_plugin` throws
// `PluginError` on refusal, so a broken echo plug-in fails `SetUp`.
class EchoHost : public testing::Test {
protected:
    void SetUp() override { host.load_plugin(test_plugin("aimtest_echo")); }
    Host host;
};

TEST_F(EchoHost, KeepsWhatThePluginToldAboutItself)
{
    ASSERT_EQ(host.plugins().size(), 1u);
    const Plugin &plugin = *host.plugins().front();
    EXPECT_EQ(plugin.file(), test_plugin("aimtest_echo"));
    EXPECT_EQ(plugin.interface_name(), "AIM test plug-in (echo)");
    EXPECT_EQ(plugin.version(), 400);
    EXPECT_EQ(plugin.copyright(), "Copyright (c) the aimhost authors, for tests only");

    std::vector<std::string> names;
    for (const auto &command : plugin.commands()) {
        names.push_back(command.name);
        // `find_command` must return the address of the plug-in's own entry, not a copy.
        EXPECT_EQ(host.find_command(command.name), &command);
        EXPECT_NE(command.function, nullptr);
    }
    // The table order is kept and the sentinel entry is not listed as a command.
    EXPECT_EQ(names, (std::vector<std::string>{"aimtest_assign", "aimtest_shell", "aimtest_record",
                                               "aimtest_run", "aimtest_read", "aimtest_null",
                                               "aimtest_recurse", "aimtest_result"}));
    EXPECT_EQ(plugin.commands()[4].description,
              "aimtest_read NAME (shows the value, returns its length)");
    // The identification export is not a command that can be run.
    EXPECT_EQ(host.find_command("AIM_Identify"), nullptr);
}

TEST_F(EchoHost, AssignmentsAreResolvedRecordedAndReadBack)
{
    ASSERT_TRUE(host.assign("QVLPATH=C:\\Quarvel").empty());
    // The fourth line reads `tmpIMPORT_BEZ` as set by the second line of the same run, which gives
    // "... 2".
    const RunLog run = host.run("aimtest_assign", "IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp\n"
                                               "tmpIMPORT_BEZ=Welle \xF6lgeschmiert\n"
                                               "tmpIMPORT_DIM=\n"
                                               "tmpIMPORT_BEZ=$(tmpIMPORT_BEZ) 2");
    EXPECT_EQ(run.command, "aimtest_assign");
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.errors.empty());
    // A variable set twice keeps its first place and takes the last value, and the run says so.
    const std::vector<VariableAssignment> expected = {
        {"IMPORTFILE", "C:\\Quarvel\\Kalvor\\kalvor.imp"},
        {"tmpIMPORT_BEZ", "Welle \xF6lgeschmiert 2"},
        {"tmpIMPORT_DIM", ""},
    };
    EXPECT_EQ(run.variables, expected);
    EXPECT_EQ(run.warnings, (std::vector<std::string>{
                                "the variable tmpIMPORT_BEZ is set twice in this run; the last "
                                "value is kept"}));
    ASSERT_NE(run.variable("tmpIMPORT_DIM"), nullptr);
    EXPECT_EQ(*run.variable("tmpIMPORT_DIM"), "");
    EXPECT_EQ(run.variable("tmpIMPORT_VERSION"), nullptr);
    EXPECT_EQ(host.value_of("tmpIMPORT_BEZ"), "Welle \xF6lgeschmiert 2");

    // What a plug-in reads back at once is the resolved value.
    const RunLog read = host.run("aimtest_read", "IMPORTFILE");
    // `aimtest_read` returns the offset of the NUL. "C:\Quarvel" is 10 bytes, "\Kalvor" 7 and
    // "\kalvor.imp" 11, which makes 28.
    EXPECT_EQ(read.result, 28);
    EXPECT_EQ(read.messages, (std::vector<std::string>{"C:\\Quarvel\\Kalvor\\kalvor.imp"}));
    // A read sets nothing, so the run lists no variables.
    EXPECT_TRUE(read.variables.empty());
}

// The first line has no '=' and the second has an empty name, which gives two errors, yet the
// third line is still carried out. The result stays `kCallbackFailure` because `execute_lines` in
// the echo plug-in keeps the last non-zero answer, and the 0 from GOOD does not replace it.
TEST_F(EchoHost, ATextWithoutEqualsSignIsAnErrorAndSetsNothing)
{
    const RunLog run = host.run("aimtest_assign", "tmpIMPORT_BEZ\n=value\nGOOD=1");
    EXPECT_EQ(run.result, Host::kCallbackFailure);
    EXPECT_EQ(run.variables, (std::vector<VariableAssignment>{{"GOOD", "1"}}));
    ASSERT_EQ(run.errors.size(), 2u);
    EXPECT_NE(run.errors[0].find("tmpIMPORT_BEZ"), std::string::npos) << run.errors[0];
    EXPECT_EQ(host.variables().count("tmpIMPORT_BEZ"), 0u);
}

TEST_F(EchoHost, AnUnknownModifierStaysLiteralAndIsReported)
{
    // The modifier `lower` is unknown, so the whole reference is kept as written and quoted in the
    // error.
    const RunLog run = host.run("aimtest_assign", "A=$(HOME:lower)");
    EXPECT_EQ(run.result, Host::kCallbackFailure);
    EXPECT_EQ(host.value_of("A"), "$(HOME:lower)");
    EXPECT_TRUE(mentions(run.errors, "$(HOME:lower)"));
}

// Only names handed to `consult_environment_for` are read from the process. A host variable
// shadows a process variable of the same name, a listed name that is unset gives the empty text,
// and a name that is set in the process but not listed also gives the empty text.
TEST_F(EchoHost, VariablesFallBackToTheProcessEnvironmentForTheNamesAllowed)
{
    ProcessVariables process;
    process.set("AIMTEST_FROM_PROCESS", "process value");
    process.set("AIMTEST_SHADOWED", "process value");
    process.set("AIMTEST_NOT_ALLOWED", "process value");
    // Removed first, so that a value left in the environment cannot make the "no value anywhere"
    // case non-empty.
    process.unset("AIMTEST_NOWHERE");
    host.consult_environment_for({"AIMTEST_FROM_PROCESS", "AIMTEST_SHADOWED", "AIMTEST_NOWHERE"});
    ASSERT_TRUE(host.assign("AIMTEST_SHADOWED=host value").empty());

    struct Case {
        const char *name;
        const char *expected;
    };
    const Case cases[] = {{"AIMTEST_FROM_PROCESS", "process value"},
                          {"AIMTEST_SHADOWED", "host value"},
                          {"AIMTEST_NOWHERE", ""},
                          {"AIMTEST_NOT_ALLOWED", ""}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(host.value_of(test.name), test.expected);
        const RunLog read = host.run("aimtest_read", test.name);
        EXPECT_EQ(read.messages, (std::vector<std::string>{test.expected}));
        // Checks the same lookup a third way, through a reference inside an assigned value; X is
        // overwritten in each round.
        host.run("aimtest_assign", std::string("X=<$(") + test.name + ")>");
        EXPECT_EQ(host.value_of("X"), std::string("<") + test.expected + ">");
    }
}

TEST_F(EchoHost, AReferenceInTextACommandReadFromAFileIsResolvedAndWarnedOf)
{
    ASSERT_TRUE(host.assign("QVLPATH=C:\\Quarvel").empty());
    // `$(QVLPATH)` resolves, `$(NOWHERE)` gives nothing and the unterminated `$(` stays. This
    // yields "C:\Quarvel" followed by two spaces and then `$(`.
    const std::string sent = "BEZ=$(QVLPATH) $(NOWHERE) $(\nPLAIN=no reference";
    // Sent by a command whose values are written in the host's language: resolved, and only a
    // reference to no variable is warned of.
    const RunLog written = host.run("aimtest_assign", sent);
    EXPECT_EQ(written.variables[0].value, "C:\\Quarvel  $(");
    EXPECT_EQ(written.warnings,
              (std::vector<std::string>{"$(NOWHERE) in the value of BEZ names no host or "
                                        "environment variable; it gives the empty text"}));

    // The same values as text read from a file: resolved alike, every reference warned of once.
    host.treat_values_as_file_text("aimtest_assign");
    const RunLog read = host.run("aimtest_assign", sent);
    EXPECT_EQ(read.variables, written.variables);
    EXPECT_EQ(read.warnings,
              (std::vector<std::string>{
                  "the value of BEZ that aimtest_assign read from its file holds $(QVLPATH), "
                  "which the host resolved as in any value",
                  "the value of BEZ that aimtest_assign read from its file holds $(NOWHERE), "
                  "which the host resolved as in any value"}));
    // Run by another command on its behalf, the command that sent the values counts.
    const RunLog nested = host.run("aimtest_run", "aimtest_assign " + sent);
    EXPECT_EQ(nested.warnings, read.warnings);
}

// A caller that runs one command after another hands the last run's log back: the new run's
// log must hold exactly what a fresh one would, nothing of the last run left over.
TEST_F(EchoHost, ALogHandedBackHoldsWhatAFreshLogHolds)
{
    // Called before the runs, so that in both modes the two runs of each pair below start from the
    // same host state.
    host.start_every_run_from_here();
    const struct {
        const char *command;
        const char *argument;
    } runs[] = {
        {"aimtest_assign", "LONG_NAME_OF_A_VARIABLE=a value longer than any string holds in place\n"
                           "SHORT=1\nSHORT=2\nTHIRD=$(SHORT)-$(NOWHERE)\nbroken"},
        {"aimtest_record", "set Zeichnung \"A=1\"\nset Zeichnung \"no field\""},
        {"aimtest_assign", "THIRD=3\nSHORT=$(THIRD)"},
        {"aimtest_run", "aimtest_shell said"},
        {"aimtest_assign", "LONG_NAME_OF_A_VARIABLE=\nSHORT=1"},
        {"no_such_command", ""},
        {"aimtest_assign", "A=1\nB=2\nC=3\nD=4\nE=5\nF=6\nG=7\nH=8\nI=9"},
        {"aimtest_assign", "I=9\nH=8"},
    };
    // One log reused across every row, so anything left from an earlier row would show up as a
    // difference.
    RunLog reused;
    for (const auto &run : runs) {
        SCOPED_TRACE(std::string(run.command) + " " + run.argument);
        // This overload fills the log it is given; the next line makes a new log for comparison.
        host.run(run.command, run.argument, reused);
        const RunLog fresh = host.run(run.command, run.argument);
        EXPECT_EQ(reused.command, fresh.command);
        EXPECT_EQ(reused.argument, fresh.argument);
        EXPECT_EQ(reused.result, fresh.result);
        EXPECT_EQ(reused.variables, fresh.variables);
        EXPECT_EQ(reused.messages, fresh.messages);
        ASSERT_EQ(reused.records.size(), fresh.records.size());
        for (std::size_t i = 0; i < fresh.records.size(); ++i) {
            EXPECT_EQ(reused.records[i].name, fresh.records[i].name);
            EXPECT_EQ(reused.records[i].ignored, fresh.records[i].ignored);
            // Field contents are not compared here, only how many fields each record has.
            ASSERT_EQ(reused.records[i].fields.size(), fresh.records[i].fields.size());
        }
        EXPECT_EQ(reused.errors, fresh.errors);
        EXPECT_EQ(reused.warnings, fresh.warnings);
        ASSERT_EQ(reused.nested.size(), fresh.nested.size());
    }
    // The last run set I and H, in that order, and nothing else.
    EXPECT_EQ(reused.variables, (std::vector<VariableAssignment>{{"I", "9"}, {"H", "8"}}));
}

// A value that refers to the variable it sets gives the value the variable had before, as the
// host holds it or as the run set it, whether or not every run starts afresh.
TEST_F(EchoHost, AVariableSetFromItselfTakesItsEarlierValue)
{
    // Traced: PATHS is "C:\a", so the first line gives "C:\a;C:\b" and the second gives
    // "C:\a;C:\b;C:\c". The variable keeps a single entry, because one set twice keeps its first
    // place.
    for (const bool fresh_runs : {false, true}) {
        SCOPED_TRACE(fresh_runs ? "every run afresh" : "runs that keep what they set");
        Host own;
        own.load_plugin(test_plugin("aimtest_echo"));
        ASSERT_TRUE(own.assign("PATHS=C:\\a").empty());
        if (fresh_runs) own.start_every_run_from_here();
        const RunLog run = own.run("aimtest_assign", "PATHS=$(PATHS);C:\\b\nPATHS=$(PATHS);C:\\c");
        EXPECT_EQ(run.variables,
                  (std::vector<VariableAssignment>{{"PATHS", "C:\\a;C:\\b;C:\\c"}}));
        EXPECT_TRUE(run.errors.empty());
    }
}

// Each case gives the length of the value, the NUL offset `aimtest_read` returns, and whether an
// error names LONG. A value of 512 or 600 bytes is cut to 511 bytes and a NUL, and the cut is
// reported.
TEST_F(EchoHost, VariableReadWritesAtMost511BytesAndANul)
{
    struct Case {
        std::size_t length;
        int32_t result;
        bool reported;
    };
    const Case cases[] = {{0, 0, false}, {511, 511, false}, {512, 511, true}, {600, 511, true}};
    for (const auto &test : cases) {
        SCOPED_TRACE(test.length);
        ASSERT_TRUE(host.assign("LONG=" + std::string(test.length, 'v')).empty());
        const RunLog run = host.run("aimtest_read", "LONG");
        // The plug-in hands a 600-byte buffer and answers -99 for a byte written past 512.
        EXPECT_EQ(run.result, test.result);
        // `aimtest_read` sends the buffer to the shell, so the message shows exactly what the host
        // wrote.
        EXPECT_EQ(run.messages, (std::vector<std::string>{std::string(test.result, 'v')}));
        EXPECT_EQ(mentions(run.errors, "LONG"), test.reported);
    }
}

TEST_F(EchoHost, ShellMessagesAreKeptByteForByte)
{
    // The literal is split after `\xF6` because a hex escape would otherwise also take in the
    // following 'f' characters.
    const RunLog run = host.run("aimtest_shell", "read()Kann kalvor.imp nicht \xF6" "ffnen!");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.messages,
              (std::vector<std::string>{"read()Kann kalvor.imp nicht \xF6" "ffnen!"}));
    EXPECT_TRUE(run.variables.empty());
}

TEST_F(EchoHost, RecordCommandsSetFieldsAndKeepEveryOtherText)
{
    ASSERT_TRUE(host.assign("tmpIMPORT_BEZ=Welle \xF6lgeschmiert").empty());
    // BENENNUNG is set twice and keeps its first place with the value "neu". The empty text and "#
    // kein Feld" have no field and go to `ignored`. TEXT splits at its first '=', so its value
    // keeps the inner quotes and the later '='. "set Teil" makes a second record.
    const RunLog first = host.run("aimtest_record", "set Zeichnung \"BENENNUNG=$(tmpIMPORT_BEZ)\"\n"
                                                 "set Zeichnung \"DATEI=a.nc\"\n"
                                                 "set Zeichnung \"\"\n"
                                                 "set Zeichnung \"# kein Feld\"\n"
                                                 "set Zeichnung \"TEXT=\"zitiert\" = ja\"\n"
                                                 "set Teil \"NUMMER=4711\"\n"
                                                 "set Zeichnung \"BENENNUNG=neu\"");
    EXPECT_EQ(first.result, 0);
    EXPECT_TRUE(first.errors.empty());
    ASSERT_EQ(first.records.size(), 2u);
    const Record &drawing = first.records[0];
    EXPECT_EQ(drawing.name, "Zeichnung");
    ASSERT_EQ(drawing.fields.size(), 3u);
    EXPECT_EQ(drawing.fields[0].name, "BENENNUNG");
    EXPECT_EQ(drawing.fields[0].value, "neu");
    EXPECT_EQ(drawing.fields[1].name, "DATEI");
    EXPECT_EQ(drawing.fields[1].value, "a.nc");
    EXPECT_EQ(drawing.fields[2].name, "TEXT");
    EXPECT_EQ(drawing.fields[2].value, "\"zitiert\" = ja");
    EXPECT_EQ(drawing.ignored, (std::vector<std::string>{"", "# kein Feld"}));
    EXPECT_EQ(first.records[1].name, "Teil");

    // A later run reports only what it did; the host's record holds everything.
    const RunLog second = host.run("aimtest_record", "set Zeichnung \"DATEI=b.nc\"");
    ASSERT_EQ(second.records.size(), 1u);
    ASSERT_EQ(second.records[0].fields.size(), 1u);
    EXPECT_TRUE(second.records[0].ignored.empty());
    const Record &kept = host.records().at("Zeichnung");
    ASSERT_EQ(kept.fields.size(), 3u);
    EXPECT_EQ(*kept.field("BENENNUNG"), "neu");
    EXPECT_EQ(*kept.field("DATEI"), "b.nc");
    EXPECT_EQ(kept.ignored.size(), 2u);
}

TEST_F(EchoHost, AFieldNameComesFromTheTextNotFromAResolvedValue)
{
    // The name is taken from the text before the value is resolved, so the '=' inside the value of
    // TRICK never makes a field name.
    ASSERT_TRUE(host.assign("TRICK=X=Y").empty());
    const RunLog run = host.run("aimtest_record", "set R \"$(TRICK)\"\nset R \"F=$(TRICK)\"");
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].ignored, (std::vector<std::string>{"$(TRICK)"}));
    ASSERT_EQ(run.records[0].fields.size(), 1u);
    EXPECT_EQ(run.records[0].fields[0].name, "F");
    EXPECT_EQ(run.records[0].fields[0].value, "X=Y");
}

TEST_F(EchoHost, AMalformedRecordCommandIsAnError)
{
    // The first line lacks the quotes and the second uses a verb other than `set`; each line gives
    // one error, and no record is made either in the run or in the host.
    const RunLog run = host.run("aimtest_record", "set Zeichnung BENENNUNG=x\nput R \"x\"");
    EXPECT_EQ(run.result, Host::kCallbackFailure);
    EXPECT_TRUE(run.records.empty());
    EXPECT_TRUE(host.records().empty());
    ASSERT_EQ(run.errors.size(), 2u);
    EXPECT_NE(run.errors[0].find("set Zeichnung BENENNUNG=x"), std::string::npos);
}

TEST_F(EchoHost, OtherTargetsRunCommandsAndReturnTheirResult)
{
    struct Case {
        const char *argument;
        int32_t result;
        std::size_t errors;
    };
    // `aimtest_run` takes the first word as the target and the rest as the text, and returns that
    // command's result. The third row nests twice. `read_kalvor_attribs` is not loaded in this
    // fixture, so it is an unknown command.
    const Case cases[] = {
        {"aimtest_result 7", 7, 0},
        {"aimtest_result -10", -10, 0},
        {"aimtest_run aimtest_result 3", 3, 0},
        {"aimtest_assign NESTED=$(QVLPATH:|+)x", 0, 0},
        {"read_kalvor_attribs drawing.nc", Host::kCallbackFailure, 1},
    };
    ASSERT_TRUE(host.assign("QVLPATH=/opt/q").empty());
    for (const auto &test : cases) {
        SCOPED_TRACE(test.argument);
        const RunLog run = host.run("aimtest_run", test.argument);
        EXPECT_EQ(run.result, test.result);
        EXPECT_EQ(run.errors.size(), test.errors);
    }
    // The nested command's assignment belongs to the run that caused it.
    const RunLog run = host.run("aimtest_run", "aimtest_assign NESTED=1");
    EXPECT_EQ(run.variables, (std::vector<VariableAssignment>{{"NESTED", "1"}}));
    EXPECT_EQ(host.value_of("NESTED"), "1");
}

TEST_F(EchoHost, RunawayRecursionStopsAtTheDepthLimit)
{
    // Each level sends the message "level" and then runs itself, so the message count equals the
    // depth limit; the error text must hold "16".
    const RunLog run = host.run("aimtest_recurse", "");
    EXPECT_EQ(run.result, Host::kCallbackFailure);
    EXPECT_EQ(run.messages.size(), static_cast<std::size_t>(Host::kMaxCommandDepth));
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_NE(run.errors[0].find("16"), std::string::npos) << run.errors[0];

    // The host is usable again afterwards.
    EXPECT_EQ(host.run("aimtest_run", "aimtest_result 5").result, 5);
}

// Each word makes `aimtest_null` pass a null pointer in one argument of `execute` or
// `read_variable`.
TEST_F(EchoHost, NullTextsFromAPluginAreErrors)
{
    const char *const cases[] = {"target", "text", "options", "buffer", "name"};
    for (const char *which : cases) {
        SCOPED_TRACE(which);
        const RunLog run = host.run("aimtest_null", which);
        EXPECT_EQ(run.result, Host::kCallbackFailure);
        EXPECT_EQ(run.errors.size(), 1u);
        EXPECT_NE(run.errors.front().find("null"), std::string::npos);
    }
    // A read without a name leaves the empty text in the buffer.
    EXPECT_EQ(host.run("aimtest_null", "name").messages, (std::vector<std::string>{""}));
}

TEST_F(EchoHost, AnUnknownCommandIsAnErrorOfTheRun)
{
    // The result and the error come from the host itself, because no plug-in is called.
    const RunLog run = host.run("no_such_command", "x");
    EXPECT_EQ(run.result, Host::kCallbackFailure);
    EXPECT_TRUE(mentions(run.errors, "no_such_command"));
}

struct RefusalCase {
    const char *plugin;
    const char *reason; // a part of the reason given
};

// The test body runs once for each faulty plug-in listed below.
class Refusal : public testing::TestWithParam<RefusalCase> {};

// The echo plug-in is loaded first, so the test can show that a refused load leaves the host and
// the plug-in loaded earlier as they were.
TEST_P(Refusal, NamesTheFileAndTheReasonAndLoadsNothing)
{
    Host host;
    host.load_plugin(test_plugin("aimtest_echo"));
    const std::string file = test_plugin(GetParam().plugin);
    try {
        host.load_plugin(file);
        // Reached only if `load_plugin` did not throw.
        FAIL() << "loaded " << file;
    } catch (const PluginError &refused) {
        EXPECT_EQ(refused.file(), file);
        EXPECT_NE(refused.reason().find(GetParam().reason), std::string::npos)
            << refused.reason();
        // The text of `what()` must also name the file, not only `file()`.
        EXPECT_NE(std::string(refused.what()).find(file), std::string::npos);
    }
    EXPECT_EQ(host.plugins().size(), 1u);
    EXPECT_EQ(host.find_command("aimtest_bad_command"), nullptr);
    // The refused plug-in's command cannot be run; the plug-in loaded before it still answers.
    EXPECT_EQ(host.run("aimtest_bad_command", "").result, Host::kCallbackFailure);
    EXPECT_EQ(host.run("aimtest_result", "3").result, 3);
    EXPECT_EQ(host.run("aimtest_shell", "still here").messages.size(), 1u);
}

// The size of a table entry depends on the pointer width: 20 is expected with 4-byte pointers and
// 40 with 8-byte pointers, so the faulty plug-in reports the size for the other width.
INSTANTIATE_TEST_SUITE_P(
    FaultyPlugins, Refusal,
    testing::Values(RefusalCase{"aimtest_no_identify", "no AIM_Identify"},
                    RefusalCase{"aimtest_identify_fails", "returned 0 instead of 1"},
                    RefusalCase{"aimtest_wrong_version", "version 399"},
                    RefusalCase{"aimtest_null_table", "null command table"},
                    RefusalCase{"aimtest_null_entry", "entry 1 is a null pointer"},
                    RefusalCase{"aimtest_bad_size", sizeof(void *) == 4
                                                        ? "has size 40, expected 20"
                                                        : "has size 20, expected 40"},
                    RefusalCase{"aimtest_null_name", "entry 1: name is a null pointer"},
                    RefusalCase{"aimtest_empty_name", "entry 0: name is empty"},
                    RefusalCase{"aimtest_long_name", "longer than 255 bytes"},
                    RefusalCase{"aimtest_null_description", "description is a null pointer"},
                    RefusalCase{"aimtest_no_sentinel", "no all-zero sentinel within 1024"},
                    RefusalCase{"aimtest_sentinel_not_last", "not followed by a null pointer"},
                    RefusalCase{"aimtest_not_exported", "aimtest_missing is not exported"},
                    RefusalCase{"aimtest_duplicate_name", "aimtest_bad_command twice"},
                    RefusalCase{"aimtest_clash", "aimtest_shell is already offered by"},
                    RefusalCase{"aimtest_reserved_name", "___Shell is one of the host's own"},
                    RefusalCase{"aimtest_not_there", "no such file"}),
    [](const testing::TestParamInfo<RefusalCase> &case_info) {
        // `sizeof` counts the NUL, hence the minus 1: 9 - 1 = 8 characters are cut, so
        // "aimtest_clash" names the case "clash".
        return std::string(case_info.param.plugin).substr(sizeof "aimtest_" - 1);
    });

#if defined(AIMTEST_KALVOR_PATH)

using host_fixtures::kDrawing;

// The variables the Kalvor plug-in sets from the shared drawing, in the order the run lists them.
const std::vector<VariableAssignment> kDrawingVariables = {
    {"tmpIMPORT_VERSION", "3.2"},
    {"tmpIMPORT_FORMAT", "A3"},
    {"tmpIMPORT_DIM", "mm"},
    {"tmpIMPORT_BEZ", "Welle \xF6lgeschmiert 40x120"},
    {"tmpIMPORT_CREATED", "19980307"},
    {"tmpIMPORT_MODID", "20041115"},
    {"tmpIMPORT_ZEROX", "123.456001"},
    {"tmpIMPORT_ZEROY", "0.100000"},
};

TEST(KalvorThroughTheHost, ReadsADrawingHeaderIntoHostVariables)
{
    test::TempDir folder;
    // The drawing file is written into a temporary folder.
    const std::string drawing = folder.write("w1.nc", kDrawing);
    Host host;
    host.load_plugin(AIMTEST_KALVOR_PATH);
    const RunLog run = host.run("read_kalvor_attribs", drawing);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.variables, kDrawingVariables);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(host.value_of("tmpIMPORT_CREATED"), "19980307");

    // A file whose first line is not the marker answers 1, and a missing file answers 2.
    EXPECT_EQ(host.run("read_kalvor_attribs", folder.write("x.nc", "kalvor drawing\n")).result, 1);
    EXPECT_EQ(host.run("read_kalvor_attribs", drawing + ".missing").result, 2);
}

#if defined(AIMTEST_LORVANTO_PATH)

// Runs the Lorvanto and Kalvor plug-ins together on the drawing and on a definition file with CR
// LF line ends.
TEST(RecordImportThroughTheHost, FillsTheRecordFromTheDrawingAndTheDefinitionFile)
{
    test::TempDir folder;
    const std::string drawing = folder.write("w1.nc", kDrawing);
    // The folder is created so that the definition file below can be written into it.
    std::filesystem::create_directory(folder.path() / "Kalvor");
    folder.write("Kalvor/kalvor.imp", "# Kalvor import\r\n"
                                      "BENENNUNG=$(tmpIMPORT_BEZ)\r\n"
                                      "; comment\r\n"
                                      ", comment\r\n"
                                      "ERSTELLT=$(tmpIMPORT_CREATED)\r\n"
                                      "\r\n"
                                      "DATEI=$(ImportFile)\r\n"
                                      " #forwarded\r\n");
    Host host;
    host.load_plugin(AIMTEST_KALVOR_PATH);
    host.load_plugin(AIMTEST_LORVANTO_PATH);
    // QVLPATH points at the temporary folder, so IMPORTFILE resolves to the definition file
    // written there.
    ASSERT_TRUE(host.assign("QVLPATH=" + folder.path().string()).empty());

    const RunLog run = host.run("KLV_ReadFileAttributes", "Zeichnung " + drawing);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_TRUE(run.messages.empty());
    std::vector<VariableAssignment> expected = {
        {"ImportFile", drawing},
        {"ImportName", drawing},
        {"IMPORTFILE", folder.path().string() + "\\Kalvor\\kalvor.imp"},
    };
    // The drawing's header variables follow the three import variables in the run's order.
    expected.insert(expected.end(), kDrawingVariables.begin(), kDrawingVariables.end());
    EXPECT_EQ(run.variables, expected);

    ASSERT_EQ(run.records.size(), 1u);
    const Record &record = run.records[0];
    EXPECT_EQ(record.name, "Zeichnung");
    ASSERT_EQ(record.fields.size(), 3u);
    EXPECT_EQ(*record.field("BENENNUNG"), "Welle \xF6lgeschmiert 40x120");
    EXPECT_EQ(*record.field("ERSTELLT"), "19980307");
    EXPECT_EQ(*record.field("DATEI"), drawing);
    // The lines starting with '#', ';' or ',' are not kept, while the empty line and the line with
    // a leading blank are kept as ignored texts.
    EXPECT_EQ(record.ignored, (std::vector<std::string>{"", " #forwarded"}));
}

#endif
#endif

} // namespace
} // namespace aim::host
