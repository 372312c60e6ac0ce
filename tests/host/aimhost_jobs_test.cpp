// aimhost with several jobs prints what it prints with one, byte for byte, over a mixed folder
// of good and bad drawings and in every format. Labelled `threads`: `make test-tsan` runs it
// with aimhost built under ThreadSanitizer, where any data race fails it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "aimhost_process.h"
#include "temp_dir.h"
#include "typical_drawing.h"

namespace {

namespace fs = std::filesystem;
using aimhost_process::Outcome;

using aimhost_process::without_time;

TEST(AimhostJobs, FourJobsPrintExactlyWhatOneJobPrints)
{
    aim::test::TempDir folder;
    const fs::path archive = folder.path() / "archive";
    fs::create_directories(archive / "sub");
    fs::create_directories(folder.path() / "Kalvor");
    folder.write("Kalvor/kalvor.imp", "BENENNUNG=$(tmpIMPORT_BEZ)\nTYPO=$(tmpIMPORT_BEZZ)\n"
                                      "DATEI=$(ImportFile)\n");
    // Enough files that the workers overtake each other; every seventh one is bad, in turn.
    for (int number = 0; number < 140; ++number) {
        const std::string name = (number % 2 ? "sub/" : "") + std::to_string(number) + ".nc";
        std::string bytes(aim::test::typical_drawing());
        switch (number % 7) {
        case 3: bytes = "no marker\n"; break;
        case 5: bytes.clear(); break;
        default: bytes.replace(bytes.find("40x120"), 6, "Nr. " + std::to_string(number));
        }
        folder.write(fs::relative(archive / name, folder.path()).string(), bytes);
    }
    fs::create_directory(archive / "folder.nc");
    const std::string missing = (folder.path() / "missing.nc").string();

    std::string loop = (archive / "sub" / "loop").string();
    std::error_code no_links; // Windows without the right to make them
    fs::create_directory_symlink(archive, loop, no_links);
    if (no_links) loop = (folder.path() / "another-missing.nc").string();
    const std::string missing_first = (folder.path() / "first-missing.nc").string();
    const std::vector<std::string> record = {"-p", AIMTEST_KALVOR_PATH, "-p",
                                             AIMTEST_LORVANTO_PATH, "-s",
                                             "QVLPATH=" + folder.path().string()};
    const auto with = [](std::vector<std::string> first, const std::vector<std::string> &more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    const std::vector<std::vector<std::string>> scans = {
        // The first input is no run: a missing file, or a loop warning of the walk.
        with(record, {"--csv", "--record", "Zeichnung", missing_first, archive.string()}),
        with(record, {"--json", "--record", "Zeichnung", loop, archive.string()}),
        {"-p", AIMTEST_KALVOR_PATH, "--json", "--each", "read_kalvor_attribs", archive.string(),
         missing},
        {"-p", AIMTEST_KALVOR_PATH, "--csv", "--each", "read_kalvor_attribs", archive.string(),
         missing},
        {"-p", AIMTEST_KALVOR_PATH, "-p", AIMTEST_LORVANTO_PATH, "-s",
         "QVLPATH=" + folder.path().string(), "--record", "Zeichnung", archive.string(),
         missing},
        {"-p", AIMTEST_KALVOR_PATH, "-p", AIMTEST_LORVANTO_PATH, "-s",
         "QVLPATH=" + folder.path().string(), "--json", "--record", "Zeichnung",
         archive.string()},
    };
    for (const auto &scan : scans) {
        SCOPED_TRACE(testing::PrintToString(scan));
        std::vector<std::string> one = {"-j", "1"};
        std::vector<std::string> four = {"-j", "4"};
        one.insert(one.end(), scan.begin(), scan.end());
        four.insert(four.end(), scan.begin(), scan.end());
        const Outcome alone = aimhost_process::run(AIMHOST_PATH, one);
        const Outcome together = aimhost_process::run(AIMHOST_PATH, four);
        EXPECT_EQ(alone.exit_code, 1);
        EXPECT_EQ(together.exit_code, alone.exit_code);
        EXPECT_GT(alone.out.size(), 10000u);
        EXPECT_EQ(together.out, alone.out);
        EXPECT_EQ(without_time(together.err), without_time(alone.err));
        EXPECT_NE(alone.err.find("files in "), std::string::npos) << alone.err;
    }

    // A row depends on its file alone: scanned with others before it, or alone, the same bytes.
    const std::string good = (archive / "sub" / "1.nc").string();
    for (const char *format : {"--json", "--csv"}) {
        SCOPED_TRACE(format);
        const Outcome whole = aimhost_process::run(
            AIMHOST_PATH, with(record, {"-j", "4", format, "--record", "Zeichnung",
                                        missing_first, archive.string()}));
        const Outcome alone = aimhost_process::run(
            AIMHOST_PATH, with(record, {"-j", "4", format, "--record", "Zeichnung", good}));
        EXPECT_EQ(alone.exit_code, 0) << alone.err;
        const auto lines = aimhost_process::lines_of(alone.out);
        ASSERT_FALSE(lines.empty());
        const std::string row = lines.back();
        EXPECT_NE(row.find("Nr. 1"), std::string::npos) << row;
        EXPECT_EQ(row.find("IMPORTFILE"), std::string::npos) << row;
        EXPECT_NE(whole.out.find("\n" + row + "\n"), std::string::npos) << whole.out;
        if (std::string(format) == "--csv") {
            EXPECT_EQ(aimhost_process::lines_of(whole.out).front(), lines.front());
        }
    }
}

} // namespace
