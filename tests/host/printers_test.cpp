// The JSON and CSV rows of runs made by hand: the exact bytes of a row, and every text whatever
// its bytes and wherever they lie in it, decoded again by an independent JSON parser.
#include "printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "windows1252.h"

namespace aim::scan {
namespace {

using json = nlohmann::ordered_json;

RunResult good_run()
{
    RunResult run;
    run.file = "d/z1.nc";
    run.was_run = true;
    run.log.command = "read_kalvor_attribs";
    run.log.argument = "d/z1.nc";
    run.log.variables = {{"tmpIMPORT_VERSION", "3.2"},
                         {"tmpIMPORT_BEZ", "Welle \xF6lgeschmiert 40x120"},
                         {"tmpIMPORT_DIM", ""}};
    return run;
}

std::string json_row(const RunResult &run, std::string out = {})
{
    JsonFormat().render(run, out);
    return out;
}

TEST(JsonRow, IsOneLineOfEveryPartAppendedToWhatWasThere)
{
    RunResult run = good_run();
    run.log.messages = {"said \"so\"", "C:\\tmp"};
    run.log.records = {host::Record{"Z", {{"A", "1"}, {"B\t", "\x80"}}, {"no field"}},
                       host::Record{"Y", {}, {}}};
    run.log.errors = {"cut\n"};
    run.status = Status::host_error;
    run.error = "the host refused \xE2\x80\x9Cthis\xE2\x80\x9D";
    run.log.result = -12345;
    run.warnings = {"w\x01", "\xC3\xA4"};
    EXPECT_EQ(json_row(run, "row before\n"),
              "row before\n"
              "{\"file\":\"d/z1.nc\",\"command\":\"read_kalvor_attribs\",\"argument\":\"d/z1.nc\","
              "\"status\":\"host-error\",\"error\":\"the host refused \xE2\x80\x9Cthis\xE2\x80\x9D\","
              "\"result\":-12345,\"variables\":{\"tmpIMPORT_VERSION\":\"3.2\","
              "\"tmpIMPORT_BEZ\":\"Welle \xC3\xB6lgeschmiert 40x120\",\"tmpIMPORT_DIM\":\"\"},"
              "\"messages\":[\"said \\\"so\\\"\",\"C:\\\\tmp\"],"
              "\"records\":[{\"name\":\"Z\",\"fields\":[{\"name\":\"A\",\"value\":\"1\"},"
              "{\"name\":\"B\\t\",\"value\":\"\xE2\x82\xAC\"}],\"ignored\":[\"no field\"]},"
              "{\"name\":\"Y\",\"fields\":[],\"ignored\":[]}],"
              "\"errors\":[\"cut\\n\"],\"warnings\":[\"w\\u0001\",\"\xC3\xA4\"]}\n");
}

TEST(JsonRow, ARunThatDidNotRunHasNoArgumentAndNoResult)
{
    RunResult run;
    run.file = "gone.nc";
    run.log.command = "read_kalvor_attribs";
    run.status = Status::unusable_name;
    run.error = "a name with a line end";
    EXPECT_EQ(json_row(run),
              "{\"file\":\"gone.nc\",\"command\":\"read_kalvor_attribs\",\"argument\":null,"
              "\"status\":\"unusable-name\",\"error\":\"a name with a line end\",\"result\":null,"
              "\"variables\":{},\"messages\":[],\"records\":[],\"errors\":[],\"warnings\":[]}\n");
}

// Every byte, at every place of texts from one to seventeen bytes long (so before, inside and
// after each group of eight the row is written in), comes back as its character: a text of the
// plug-ins as Windows-1252, a warning as the UTF-8 it is.
TEST(JsonRow, EveryByteAtEveryPlaceComesBackAsItsCharacter)
{
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t length = 1; length <= 17; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = static_cast<char>(byte);
                RunResult run = good_run();
                run.log.variables[1].value = text;
                run.log.messages = {text};
                if (byte < 0x80) run.warnings = {text};
                const std::string row = json_row(run);
                ASSERT_EQ(row.back(), '\n');
                ASSERT_EQ(row.find('\n'), row.size() - 1) << "byte " << byte;
                const json parsed = json::parse(row);
                const std::string expected = host::windows1252_to_utf8(text);
                ASSERT_EQ(parsed["variables"]["tmpIMPORT_BEZ"], expected)
                    << "byte " << byte << " at " << at << " of " << length;
                ASSERT_EQ(parsed["messages"][0], expected);
                if (byte < 0x80) {
                    ASSERT_EQ(parsed["warnings"][0], text);
                }
                ASSERT_EQ(parsed["variables"]["tmpIMPORT_DIM"], "");
            }
        }
    }
}

TEST(JsonRow, ANameThatIsNoUtf8ComesWithItsBytes)
{
    RunResult run = good_run();
    run.file = "d/\xF6.nc";
    run.log.argument = run.file;
    const json parsed = json::parse(json_row(run));
    EXPECT_EQ(parsed["file"], "d/\xC3\xB6.nc");
    EXPECT_EQ(parsed["file_bytes"], "ZC/2Lm5j");
    EXPECT_EQ(parsed["argument_bytes"], "ZC/2Lm5j");
    EXPECT_EQ(parsed["variables"]["tmpIMPORT_VERSION"], "3.2");

    // A name in UTF-8 is printed as it is, escaped where JSON wants it.
    run.file = "d/\xC3\xB6\"\x1F.nc";
    run.log.argument = run.file;
    const std::string row = json_row(run);
    EXPECT_EQ(row.rfind("{\"file\":\"d/\xC3\xB6\\\"\\u001F.nc\",", 0), 0u) << row;
    EXPECT_EQ(json::parse(row).count("file_bytes"), 0u);
}

// A row far larger than the room a worker keeps (a record of many fields), then a small one
// again: both whole, the large one with every value in place.
TEST(JsonRow, ALargeRowIsWrittenWholeAndTheNextSmallOneAfterIt)
{
    RunResult large = good_run();
    host::Record record{"Zeichnung", {}, {}};
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        record.fields.push_back({"F" + n, i % 3 == 0 ? "\x80\"\x01" + n : "value " + n});
    }
    large.log.records = {record};
    const std::string rows = json_row(good_run(), json_row(large, "x"));
    ASSERT_GT(rows.size(), 200000u);
    ASSERT_EQ(rows.front(), 'x');
    const auto first_end = rows.find('\n');
    ASSERT_EQ(rows.find('\n', first_end + 1), rows.size() - 1);
    const json first = json::parse(rows.substr(1, first_end));
    const json &fields = first["records"][0]["fields"];
    ASSERT_EQ(fields.size(), 20000u);
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(fields[i]["name"], "F" + n);
        ASSERT_EQ(fields[i]["value"],
                  i % 3 == 0 ? "\xE2\x82\xAC\"\x01" + n : "value " + n);
    }
    EXPECT_EQ(json::parse(rows.substr(first_end + 1)), json::parse(json_row(good_run())));
}

TEST(CsvRow, ColumnsTakeTheirValuesWhateverOrderTheRunSetThemIn)
{
    const std::vector<known::Column> columns = {
        {"VERSION", "", "tmpIMPORT_VERSION"}, {"BEZ", "", "tmpIMPORT_BEZ"},
        {"DIM", "", "tmpIMPORT_DIM"}, {"ZEROX", "", "tmpIMPORT_ZEROX"}};
    const CsvFormat csv(columns);
    RunResult run = good_run();
    run.log.result = 7;
    std::string out;
    csv.render(run, out);
    EXPECT_EQ(out, "d/z1.nc,ok,7,3.2,Welle \xC3\xB6lgeschmiert 40x120,,,,\n");

    // Set in another order, one of them twice over, one with no column.
    run.log.variables = {{"tmpIMPORT_DIM", "mm"},
                         {"tmpIMPORT_OTHER", "x"},
                         {"tmpIMPORT_VERSION", "3.2"},
                         {"tmpIMPORT_ZEROX", "1,5"}};
    out.clear();
    csv.render(run, out);
    EXPECT_EQ(out, "d/z1.nc,ok,7,3.2,,mm,\"1,5\",,\n");
    csv.warn_of_values_without_column(run);
    EXPECT_EQ(run.warnings,
              (std::vector<std::string>{"the variable tmpIMPORT_OTHER has no column in the CSV "
                                        "output; its value is left out"}));
}

} // namespace
} // namespace aim::scan
