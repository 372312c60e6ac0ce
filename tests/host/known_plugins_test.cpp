// What aimhost knows of kalvor and lorvanto: the CSV columns a definition file gives a record,
// read as lorvanto reads the file, and the columns of the commands it knows.
#include "known_plugins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace aim::scan::known {
namespace {

std::vector<std::string> titles(const std::vector<Column> &columns)
{
    std::vector<std::string> names;
    for (const auto &column : columns) names.push_back(column.title);
    return names;
}

TEST(DefinitionColumns, AreTheFieldsOfTheLinesLorvantoForwardsEachOnce)
{
    test::TempDir folder;
    const std::string file = folder.write("kalvor.imp", "# a comment\r\n"
                                                        "A=$(tmpIMPORT_BEZ)\r\n"
                                                        ";x=1\r\n"
                                                        ",y=2\r\n"
                                                        " B =2\r\n"
                                                        "no field\r\n"
                                                        "\r\n"
                                                        "A=again\r\n"
                                                        "C=\x1A"
                                                        "D=after the end of the file\n");
    const auto columns = definition_columns(file, "Zeichnung");
    EXPECT_EQ(titles(columns),
              (std::vector<std::string>{"Zeichnung.A", "Zeichnung.B", "Zeichnung.C"}));
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[1].record, "Zeichnung");
    EXPECT_EQ(columns[1].name, "B");

    // A file that cannot be read gives no columns (every run then fails and says why), and a
    // folder is no definition file.
    EXPECT_TRUE(definition_columns(file + ".missing", "Zeichnung").empty());
    EXPECT_TRUE(definition_columns(folder.path().string(), "Zeichnung").empty());
}

TEST(DocumentedColumns, FollowTheCommandsTheHostKnows)
{
    EXPECT_EQ(titles(*documented_columns("read_kalvor_attribs")),
              (std::vector<std::string>{"VERSION", "FORMAT", "DIM", "BEZ", "CREATED", "MODID",
                                        "ZEROX", "ZEROY"}));
    const auto record = *documented_columns("KLV_ReadFileAttributes");
    ASSERT_EQ(record.size(), 10u);
    EXPECT_EQ(record[0].name, "ImportFile");
    EXPECT_EQ(record[9].name, "tmpIMPORT_ZEROY");
    EXPECT_EQ(titles(*documented_columns("rev_get_filename")),
              (std::vector<std::string>{"tmp_result"}));
    EXPECT_FALSE(documented_columns("aimtest_assign").has_value());

    // Only the record import has a one-time set-up, and only for a --record scan.
    ASSERT_TRUE(one_time_setup("KLV_ReadFileAttributes", "Zeichnung").has_value());
    EXPECT_EQ(one_time_setup("KLV_ReadFileAttributes", "Zeichnung")->argument, "Zeichnung ");
    EXPECT_FALSE(one_time_setup("KLV_ReadFileAttributes", "").has_value());
    EXPECT_FALSE(one_time_setup("read_kalvor_attribs", "Zeichnung").has_value());
}

} // namespace
} // namespace aim::scan::known
