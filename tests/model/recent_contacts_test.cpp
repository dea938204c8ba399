#include "model/recent_contacts.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::kNow;
using testing::MakeContact;
using testing::Parse;

class RecentContactsTest : public testing::ModelFilesTest {};

TEST_F(RecentContactsTest, TouchInsertRemove) {
    EXPECT_EQ(RecentContactsToJson(), "");
    EXPECT_EQ(RecentContactsForPage(), "");
    LoadRecentContacts(R"([{"i":1,"t":100},{"i":2,"t":200},{"i":"3","t":300},{"i":1,"t":999},5])");
    ASSERT_EQ(Session().g_vecRecentContacts.size(), 3u);
    EXPECT_EQ(Session().g_vecRecentContacts[0].m_n64Time, 100);  // a repeated id keeps its first time

    TouchRecentContact(2);
    ASSERT_EQ(Session().g_vecRecentContacts.size(), 3u);
    EXPECT_EQ(Session().g_vecRecentContacts.back().m_n64ContactID, 2);
    EXPECT_EQ(Session().g_vecRecentContacts.back().m_n64Time, kNow);
    InsertRecentContact({3, 5});
    EXPECT_EQ(Session().g_vecRecentContacts[1].m_n64Time, 300);
    RemoveRecentContact(1);
    EXPECT_EQ(Parse(RecentContactsToJson()),
              Parse(R"([{"i":3,"t":300},{"i":2,"t":)" + std::to_string(kNow) + "}]"));
}

TEST_F(RecentContactsTest, PageFormSkipsDeletedContacts) {
    setenv("TZ", "UTC", 1);
    tzset();
    TestLists().g_vecContacts = {MakeContact(3, "赵六"), MakeContact(123456)};
    TestLists().g_vecContacts[1].m_bHideToPeer = 1;
    Session().g_vecRecentContacts = {{3, 1'000'000'000}, {77, 5}, {123456, 1'704'085'500}};
    const Json::Value page = Parse(RecentContactsForPage());
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]["m_strNickname"].asString(), "赵六");
    EXPECT_EQ(page[0]["last_chattime"].asString(), "上次时间 2001-09-09 01:46");
    EXPECT_EQ(page[1]["m_strNickname"].asString(), "123456");
    EXPECT_EQ(page[1]["m_bHideToPeer"].asInt(), 1);
    EXPECT_EQ(page[1]["last_chattime"].asString(), "上次时间 2024-01-01 05:05");
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace model
