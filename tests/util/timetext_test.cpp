/*
 * Checks the date and time texts exactly against a fixed clock, and by length and separators
 * against the running one.
 */
#include "util/timetext.h"

#include <gtest/gtest.h>

using namespace util;

TEST(TimeTexts, FixedClock) {
    std::tm t {};
    t.tm_year = 2013 - 1900;
    // tm_mon counts from 0, so 4 is May.
    t.tm_mon = 4;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(FormatDate(t), "2013/05/07 ");
    EXPECT_EQ(FormatTime(false, t), "09:05:03 ");
    EXPECT_EQ(FormatTime(true, t), "2013/05/07 09:05:03 ");
}

TEST(TimeTexts, CurrentClockShapes) {
    EXPECT_EQ(FormatDate().size(), 11u);
    EXPECT_EQ(FormatTime(false).size(), 9u);
    const std::string prefix = FormatTimePrefix();
    // 11 + 9 characters; the indexing below relies on it.
    ASSERT_EQ(prefix.size(), 20u);
    EXPECT_EQ(prefix[4], '/');
    EXPECT_EQ(prefix[13], ':');
    EXPECT_EQ(prefix.back(), ' ');
}
