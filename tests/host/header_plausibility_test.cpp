// The host's look at a header that was read: dates no calendar has, a drawing changed before it
// was made, dates yet to come, and eight empty values although the marker was found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "header_plausibility.h"

namespace {

using aim::scan::HeaderValues;
using aim::scan::implausible_header;

constexpr int kToday = 20261213;

HeaderValues dated(std::string_view created, std::string_view modified)
{
    return {"3.2", "A3", "mm", "Welle", created, modified, "1.000000", "2.000000"};
}

struct Case {
    const char *created;
    const char *modified;
    std::vector<std::string> warnings;
};

TEST(HeaderPlausibility, DatesAreCheckedAgainstTheCalendarEachOtherAndToday)
{
    const Case cases[] = {
        {"19980307", "20041115", {}},
        {"20041115", "20041115", {}}, // made and changed on one day
        {"", "", {}},                 // lines that did not scan are no dates to check
        {"19991332", "20041115", {"implausible header: CREATED 19991332 has no month 13"}},
        {"20000000", "20041115", {"implausible header: CREATED 20000000 has no month 0"}},
        {"19980307", "20010229",
         {"implausible header: MODID 20010229 has no day 29 (2001 is no leap year)"}},
        {"20000229", "20040229", {}}, // 2000: divisible by 400; 2004 by 4
        {"21000229", "21000301",
         {"implausible header: CREATED 21000229 has no day 29 (2100 is no leap year)",
          "implausible header: MODID 21000301 lies in the future"}},
        {"20050431", "20050501",
         {"implausible header: CREATED 20050431 has no day 31 (April has 30 days)"}},
        {"20050100", "20050131",
         {"implausible header: CREATED 20050100 has no day 0 (days count from 1)"}},
        {"19991231", "20000132",
         {"implausible header: MODID 20000132 has no day 32 (January has 31 days)"}},
        {"20050505", "20040101", {"implausible header: CREATED 20050505 lies after MODID 20040101"}},
        // An impossible date is compared with nothing.
        {"20051301", "20040101", {"implausible header: CREATED 20051301 has no month 13"}},
        {"20261213", "20261214", {"implausible header: MODID 20261214 lies in the future"}},
        {"20600101", "20610101",
         {"implausible header: CREATED 20600101 lies in the future",
          "implausible header: MODID 20610101 lies in the future"}},
        {"20610101", "20600101",
         {"implausible header: CREATED 20610101 lies after MODID 20600101",
          "implausible header: CREATED 20610101 lies in the future",
          "implausible header: MODID 20600101 lies in the future"}},
        // Not the reader's yyyymmdd: not a date to judge.
        {"1998037", "x9980307", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(implausible_header(dated(c.created, c.modified), kToday), c.warnings)
            << c.created << " " << c.modified;
    }
}

TEST(HeaderPlausibility, EightEmptyValuesAreOneWarning)
{
    const HeaderValues empty{};
    const auto warnings = implausible_header(empty, kToday);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("implausible header: all eight values are empty although line 1 "
                                "holds the \"Kalvor Drawing\" marker",
                                0),
              0u)
        << warnings[0];
    // One value is enough for a header that read.
    for (std::size_t i = 0; i < 8; ++i) {
        HeaderValues one{};
        one[i] = "0";
        EXPECT_TRUE(implausible_header(one, kToday).empty()) << i;
    }
}

TEST(HeaderPlausibility, TodayIsADate)
{
    const int today = aim::scan::local_today();
    EXPECT_GE(today, 20260101);
    EXPECT_GE(today % 100, 1);
    EXPECT_LE(today % 100, 31);
    EXPECT_GE(today / 100 % 100, 1);
    EXPECT_LE(today / 100 % 100, 12);
}

} // namespace
