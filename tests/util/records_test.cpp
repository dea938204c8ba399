/*
 * Checks that status numbers map to labels, with 4 and -1 falling back to the offline label of 1,
 * and that the small records start with zero and empty text.
 */
#include "util/records.h"

#include <gtest/gtest.h>

using namespace util;

TEST(OnlineStatusLabel, EveryNumberHasALabel) {
    struct Case { int32_t status; const char* label; };
    const Case cases[] = {{0, "有空"}, {1, "离线"}, {2, "忙碌"}, {3, "离开"}, {4, "离线"}, {-1, "离线"}};
    for (const auto& c : cases)
        EXPECT_EQ(OnlineStatusLabel(c.status), c.label) << c.status;
}

TEST(SmallRecords, StartEmpty) {
    const IdText a;
    EXPECT_EQ(a.m_n64ID, 0);
    EXPECT_TRUE(a.m_strText.empty());
    const TextInt b;
    EXPECT_EQ(b.m_nValue, 0);
    EXPECT_TRUE(b.m_strText.empty());
}
