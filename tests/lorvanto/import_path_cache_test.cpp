#include "import_path_cache.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
