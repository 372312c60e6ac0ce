// aimhost run as a process where the scan cannot go on: output that cannot be written while the
// file list is still open, a stop asked for by a signal, threads that cannot be started. Each
// must end the scan promptly with a clear message and its documented exit status, never a hang
// or an abort. POSIX only: the tests hold pipes open, send signals and limit the address space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aimhost_process.h"
#include "temp_dir.h"
#include "typical_drawing.h"

#if !defined(_WIN32)
#include <csignal>

namespace {

using aimhost_process::Launch;
using aimhost_process::Outcome;
using aimhost_process::Stdout;

// Long enough that a scan that does not end on its own is plainly hanging; it is killed then.
constexpr int kHang = 8000;

class Failures : public testing::Test {
protected:
    void SetUp() override { good = folder.write("good.nc", aim::test::typical_drawing()); }

    Outcome scan(std::vector<std::string> arguments, Launch launch)
    {
        arguments.insert(arguments.begin(), {"-p", AIMTEST_KALVOR_PATH});
        launch.time_limit_ms = kHang;
        return aimhost_process::run(AIMHOST_PATH, arguments, launch);
    }

    aim::test::TempDir folder;
    std::string good;
};

// The list stays open, as one read from a terminal or `tail -f` does: the failed output ends
// the scan all the same, whether a row's error line or the wait for the next name finds it.
TEST_F(Failures, OutputThatCannotBeWrittenEndsAScanWhoseListStaysOpen)
{
    for (const char *jobs : {"1", "2", "4"}) {
        for (const std::string &first : {good, good + ".missing"}) {
            SCOPED_TRACE(std::string("-j ") + jobs + " " + first);
            Launch launch;
            launch.stdin_is_held_open = true;
            launch.stdin_held_open = first + "\n";
            launch.stdout_to = Stdout::full_device;
            const Outcome outcome = scan({"-j", jobs, "--json", "--files-from", "-",
                                          "read_kalvor_attribs"},
                                         launch);
            EXPECT_FALSE(outcome.killed) << "still running after " << kHang << " ms";
            EXPECT_EQ(outcome.exit_code, 2);
            EXPECT_NE(outcome.err.find("aimhost: cannot write the output: No space left on "
                                       "device\n"),
                      std::string::npos)
                << outcome.err;
            EXPECT_EQ(outcome.err.find("terminate"), std::string::npos) << outcome.err;
        }
    }
}

// SIGINT and SIGTERM stop the scan: what was run is printed whole, the summary says the scan
// was interrupted, and the exit status is 128 + the signal. The list still open shows that no
// run waits for it, and that rows are passed on while the scan waits for more names.
TEST_F(Failures, ASignalStopsTheScanWithEveryRowWholeAndASummary)
{
    struct Case {
        int signal;
        int status;
    };
    for (const Case &test : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        for (const char *jobs : {"1", "3"}) {
            SCOPED_TRACE(std::to_string(test.signal) + " -j " + jobs);
            Launch launch;
            launch.stdin_is_held_open = true;
            launch.stdin_held_open = good + "\n" + good + ".missing\n" + good + "\n";
            // Once the header and the three rows are out: the scan then waits for more names.
            launch.signals = {{test.signal, 100, 4}};
            const Outcome outcome =
                scan({"-j", jobs, "--csv", "--files-from", "-", "read_kalvor_attribs"}, launch);
            EXPECT_FALSE(outcome.killed) << "still running after " << kHang << " ms";
            EXPECT_EQ(outcome.exit_code, test.status) << outcome.err;
            const auto rows = aimhost_process::csv_rows(outcome.out);
            ASSERT_EQ(rows.size(), 4u) << outcome.out;
            EXPECT_EQ(rows[1][1], "ok");
            EXPECT_EQ(rows[2][1], "missing");
            EXPECT_EQ(rows[3][1], "ok");
            EXPECT_NE(aimhost_process::without_time(outcome.err)
                          .find("aimhost: interrupted after 3 files in s: 2 ok, 1 missing\n"),
                      std::string::npos)
                << outcome.err;
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// More threads than the system gives: a clear message and exit status 2, never an abort.
TEST_F(Failures, ThreadsThatCannotBeStartedAreAnErrorNotAnAbort)
{
    Launch launch;
    launch.address_space = 1ull << 30; // 1 GiB: far from 256 stacks of 8 MiB
    const Outcome outcome =
        scan({"-j", "256", "--json", "--each", "read_kalvor_attribs", good, good}, launch);
    EXPECT_EQ(outcome.exit_code, 2) << outcome.err;
    EXPECT_NE(outcome.err.find("aimhost: -j 256: cannot start 256 threads ("), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("give a smaller -j"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}
#endif

TEST_F(Failures, MoreJobsThanTheLargestAreRefused)
{
    const Outcome outcome = scan({"-j", "257", "--each", "read_kalvor_attribs", good}, Launch{});
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_NE(outcome.err.find("256"), std::string::npos) << outcome.err;
}

} // namespace
#endif
