/*
 * Checks the list of recent contacts: how it is loaded from and saved to JSON, how it is
 * reordered, and how it is rendered for the page. The session holds just an id and a time per
 * entry, with the latest touched at the back. The page form looks each id up in the contact list
 * for its name and status, so both lists must be filled before it is built.
 */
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
    // An empty list gives an empty string in both forms, not "[]".
    EXPECT_EQ(RecentContactsToJson(), "");
    EXPECT_EQ(RecentContactsForPage(), "");
    // Five elements leave three entries: the id may be a number or a numeric string, the second 1
    // is dropped as a repeat, and the bare 5 is skipped because it is no object.
    LoadRecentContacts(R"([{"i":1,"t":100},{"i":2,"t":200},{"i":"3","t":300},{"i":1,"t":999},5])");
    ASSERT_EQ(Session().g_vecRecentContacts.size(), 3u);
    EXPECT_EQ(Session().g_vecRecentContacts[0].m_n64Time, 100);  // a repeated id keeps its first time

    TouchRecentContact(2);
    ASSERT_EQ(Session().g_vecRecentContacts.size(), 3u);
    EXPECT_EQ(Session().g_vecRecentContacts.back().m_n64ContactID, 2);
    EXPECT_EQ(Session().g_vecRecentContacts.back().m_n64Time, kNow);
    // Contact 3 is already listed, so the insert changes nothing and its time stays 300. After the
    // touch the order is 1, 3, 2, which puts it at index 1.
    InsertRecentContact({3, 5});
    EXPECT_EQ(Session().g_vecRecentContacts[1].m_n64Time, 300);
    RemoveRecentContact(1);
    EXPECT_EQ(Parse(RecentContactsToJson()),
              Parse(R"([{"i":3,"t":300},{"i":2,"t":)" + std::to_string(kNow) + "}]"));
}

TEST_F(RecentContactsTest, PageFormSkipsDeletedContacts) {
    // last_chattime is written in local time, so the zone is fixed to make the expected text hold
    // on any machine. tzset makes the C library read the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    TestLists().g_vecContacts = {MakeContact(3, "赵六"), MakeContact(123456)};
    TestLists().g_vecContacts[1].m_bHideToPeer = 1;
    // Contact 77 is in no contact list, so the page leaves it out and shows two of the three
    // entries.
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

TEST_F(RecentContactsTest, PageItemsCarryTheContactsStatus) {
    // The recent view paints an item by the same keys as the contact list.
    const struct {
        // The online flag outranks the status: a contact that is not online is shown as OFFLINE
        // even when its status says BUSY. An unknown status such as 9 gets the offline class, but
        // its number is passed through unchanged.
        bool online;
        int32_t status;
        const char* cls;
        int shown;
    } cases[] = {
        {true, ONLINE, "online_status_online", ONLINE}, {true, BUSY, "online_status_busy", BUSY},
        {true, LEAVE, "online_status_leave", LEAVE},    {true, OFFLINE, "online_status_offline", OFFLINE},
        {false, BUSY, "online_status_offline", OFFLINE}, {true, 9, "online_status_offline", 9},
    };
    TestLists().g_vecContacts.clear();
    Session().g_vecRecentContacts.clear();
    for (size_t i = 0; i < std::size(cases); ++i) {
        ContactRecord c = MakeContact(static_cast<int64_t>(i) + 1);
        c.m_bOnline = cases[i].online;
        c.m_enumOnlineStatus = cases[i].status;
        TestLists().g_vecContacts.push_back(c);
        Session().g_vecRecentContacts.push_back({c.m_n64ContactID, 100});
    }
    const Json::Value page = Parse(RecentContactsForPage());
    ASSERT_EQ(page.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(page[Json::ArrayIndex(i)]["online_status_class"].asString(), cases[i].cls) << i;
        EXPECT_EQ(page[Json::ArrayIndex(i)]["m_enumOnlineStatus"].asInt(), cases[i].shown) << i;
    }
}

}  // namespace
}  // namespace model
