#include "import_path_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ImportPathCache, KeepsTheFirstNonEmptyPath)
{
    lorvanto::ImportPathCache cache;
    EXPECT_EQ(cache.path(), nullptr);

    // An empty answer from the host is not a path: the cache stays empty.
    EXPECT_EQ(cache.fill(""), nullptr);
    EXPECT_EQ(cache.path(), nullptr);

    const std::string *first = cache.fill("C:\\QVL\\Kalvor\\kalvor.imp");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, "C:\\QVL\\Kalvor\\kalvor.imp");
    EXPECT_EQ(cache.path(), first);

    // Never refreshed, never cleared.
    EXPECT_EQ(cache.fill("D:\\other.imp"), first);
    EXPECT_EQ(cache.fill(""), first);
    EXPECT_EQ(*cache.path(), "C:\\QVL\\Kalvor\\kalvor.imp");
}

TEST(ImportPathCache, RacingFillsAgreeOnOnePath)
{
    lorvanto::ImportPathCache cache;
    constexpr int kThreads = 8;
    std::vector<const std::string *> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(
            [&cache, &seen, i] { seen[i] = cache.fill("path-" + std::to_string(i)); });
    }
    for (std::thread &thread : threads) thread.join();

    ASSERT_NE(cache.path(), nullptr);
    for (const std::string *path : seen) EXPECT_EQ(path, cache.path());
    EXPECT_EQ(cache.path()->rfind("path-", 0), 0u);
}

} // namespace
