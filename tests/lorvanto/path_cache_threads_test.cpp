// lorvanto's path cache filled from several threads at once: first directly, then through the
// loaded plug-in, each thread with a host context of its own, as a host that runs commands on
// several threads calls it. `make test-tsan` runs these under ThreadSanitizer, which fails
// them on any unsynchronised access; without it they check what every thread was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "import_path_cache.h"
#include "plugin_exports.h"
#include "plugin_library.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace {

using aim::test::env;
using aim::test::HostCall;
using aim::test::read_var;
using Calls = std::vector<HostCall>;

constexpr int kThreads = 8;

// Runs `body(i)` on kThreads threads, released together so that their first steps overlap.
template <typename Body>
void run_together(Body body)
{
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&waiting, &body, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            body(i);
        });
    }
    for (std::thread &thread : threads) thread.join();
}

TEST(ImportPathCache, RacingFillsAgreeOnOnePath)
{
    lorvanto::ImportPathCache cache;
    std::vector<const std::string *> seen(kThreads, nullptr);
    run_together([&](int i) { seen[i] = cache.fill("path-" + std::to_string(i)); });

    ASSERT_NE(cache.path(), nullptr);
    for (const std::string *path : seen) EXPECT_EQ(path, cache.path());
    EXPECT_EQ(cache.path()->rfind("path-", 0), 0u);
}

TEST(LorvantoThreads, FirstCallsOnSeveralThreadsAgreeOnOneDefinitionFile)
{
    // Each thread's host names a definition file of its own, so the record lines show whose
    // path the cache kept.
    aim::test::TempDir dir;
    std::vector<std::string> definitions;
    for (int i = 0; i < kThreads; ++i) {
        definitions.push_back(dir.write("kalvor" + std::to_string(i) + ".imp",
                                        "T=" + std::to_string(i) + "\n"));
    }
    const std::string drawing = "C:\\Plaene\\w1.nc";
    const Calls start = {env("ImportFile=" + drawing), env("ImportName=" + drawing)};
    const Calls resolve = {env("IMPORTFILE=$(QVLPATH:|+)Kalvor\\kalvor.imp"),
                           read_var("IMPORTFILE")};
    const HostCall read_drawing{"read_kalvor_attribs", drawing, ""};

    // Every load starts with an empty cache: each round is a first call on every thread.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        aim::test::PluginLibrary library(LORVANTO_PLUGIN_PATH);
        ASSERT_TRUE(library.loaded());
        const auto command = AIM_TEST_EXPORT(library, KLV_ReadFileAttributes);
        ASSERT_NE(command, nullptr);

        std::vector<std::unique_ptr<aim::test::RecordingHost>> hosts;
        for (int i = 0; i < kThreads; ++i) {
            hosts.push_back(std::make_unique<aim::test::RecordingHost>());
            hosts.back()->variable_values["IMPORTFILE"] = definitions[i];
        }
        std::vector<int32_t> results(kThreads, -1);
        const std::string argument = "R " + drawing;
        run_together([&](int i) { results[i] = command(hosts[i]->context(), argument.c_str()); });

        // One path won; every thread forwarded that file, whether it asked the host or not.
        std::set<std::string> lines;
        std::size_t asked = 0;
        for (int i = 0; i < kThreads; ++i) {
            SCOPED_TRACE("thread " + std::to_string(i));
            EXPECT_EQ(results[i], 0);
            EXPECT_TRUE(hosts[i]->host_slots_untouched());
            const Calls &calls = hosts[i]->calls();
            ASSERT_FALSE(calls.empty());
            lines.insert(calls.back().text);
            const bool resolved = calls.size() == start.size() + resolve.size() + 2;
            Calls expected = start;
            if (resolved) {
                expected.insert(expected.end(), resolve.begin(), resolve.end());
                ++asked;
            }
            expected.push_back(read_drawing);
            expected.push_back(calls.back());
            EXPECT_EQ(calls, expected);
        }
        ASSERT_EQ(lines.size(), 1u) << "threads forwarded different definition files";
        EXPECT_GE(asked, 1u);
        const std::string &line = *lines.begin();
        const std::string prefix = "set R \"T=";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const int winner = std::stoi(line.substr(prefix.size()));
        ASSERT_GE(winner, 0);
        ASSERT_LT(winner, kThreads);
        EXPECT_EQ(hosts[winner]->calls().size(), start.size() + resolve.size() + 2)
            << "the path kept is one a host was asked for";
    }
}

} // namespace
