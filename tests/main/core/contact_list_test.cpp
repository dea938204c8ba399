/*
 * Checks how the friends, a group and the blacklist are turned into a title, a page number and a
 * JSON text of items. Each test fills the contact records and id lists under g_csGlobal, releases
 * the lock, calls a renderer and parses the item text again with Items(). Rendering the friends
 * can also reorder the stored contacts, so some checks look at the lists afterwards. The status
 * shown for a contact is derived from both its status and its online flag, and is tested on its
 * own as well.
 */
#include "main/core/contact_list.h"

#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <json/json.h>

#include "model/globals.h"
#include "session_fixture.h"
#include "util/json.h"
#include "tests/support/test_lists.h"

namespace mainwnd {
namespace {

using testing::SessionTest;

// Status and online flag are set separately because they can disagree: a contact may keep status 0
// while it is not online.
model::ContactRecord Contact(int64_t id, const std::string& nick, int status, bool online = true) {
    model::ContactRecord r;
    r.m_n64ContactID = id;
    r.m_strNickname = nick;
    r.m_enumOnlineStatus = status;
    r.m_bOnline = online ? 1 : 0;
    return r;
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
// parse the caller still gets a value, and its size check fails next.
Json::Value Items(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(util::ParseJson(text, v)) << text;
    return v;
}

TEST_F(SessionTest, SortOrderOfTheDesktop) {
    {
        std::lock_guard lock(model::g_csGlobal);
        // Contact 12345 has no nickname, so it is sorted and shown by its id, which makes it one
        // of the numbers.
        model::TestLists().g_vecContacts = {Contact(1, "Bob", 0), Contact(2, "alice", 2), Contact(3, "Zed", 1),
                                Contact(12345, "", 3), Contact(5, "007x", 0), Contact(6, "0abc", 0)};
        model::TestLists().g_vecDefaultGroupIds = {1, 2, 3, 12345, 5, 6};
    }
    const ContactListView v = RenderFriends(0, 0);
    EXPECT_EQ(v.m_strTitle, "好友");
    const Json::Value items = Items(v.m_strItems);
    ASSERT_EQ(items.size(), 6u);
    // 0abc reads as 0 and sorts with names; 007x and 12345 are numbers
    // (equal among themselves); invisible Zed goes last.
    EXPECT_EQ(items[0]["m_strNickname"].asString(), "0abc");
    EXPECT_EQ(items[1]["m_strNickname"].asString(), "alice");
    EXPECT_EQ(items[2]["m_strNickname"].asString(), "Bob");
    // The two numbers compare as equal and may come in either order, so they are collected in a
    // set.
    std::set<std::string> numbers{items[3]["m_strNickname"].asString(), items[4]["m_strNickname"].asString()};
    EXPECT_EQ(numbers, (std::set<std::string>{"007x", "12345"}));
    EXPECT_EQ(items[5]["m_strNickname"].asString(), "Zed");
    EXPECT_EQ(model::Session().g_nDesktopView, 1);  // the window records the view, not the renderer
}

TEST_F(SessionTest, ItemFieldsAndStatusClasses) {
    const struct {
        int status;
        bool online;
        const char* cls;
        int shown;
    } cases[] = {{0, true, "online_status_online", 0},   {1, true, "online_status_offline", 1},
                 {2, true, "online_status_busy", 2},     {3, true, "online_status_leave", 3},
                 {7, true, "online_status_offline", 7},  {0, false, "online_status_offline", 1}};
    for (const auto& c : cases) {
        // Being offline overrides the status: {0, false} is shown as 1. An unknown status such as
        // 7 gets the offline class but keeps its number.
        const model::ContactRecord r = Contact(9, "", c.status, c.online);
        EXPECT_EQ(OnlineStatusClass(r), c.cls) << c.status << c.online;
        EXPECT_EQ(ShownOnlineStatus(r), c.shown) << c.status << c.online;
        // A new nickname keeps the contact's own status on the desktop.
        EXPECT_EQ(DesktopNicknameArgs(r, "新名"),
                  (std::vector<std::string>{"9", "新名", c.cls, std::to_string(c.shown)}));
    }
    {
        std::lock_guard lock(model::g_csGlobal);
        // Stored as busy (2) but not online, so the item must show 1, and the missing nickname is
        // replaced by the id.
        model::ContactRecord r = Contact(4242, "", 2, false);
        r.m_bHideToPeer = 1;
        r.m_bScreenToPeer = 1;
        model::TestLists().g_vecContacts = {r};
        model::TestLists().g_vecDefaultGroupIds = {4242};
    }
    const Json::Value items = Items(RenderFriends(0, 0).m_strItems);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["m_n64ContactID"].asInt64(), 4242);
    EXPECT_EQ(items[0]["m_strNickname"].asString(), "4242");
    EXPECT_EQ(items[0]["m_enumOnlineStatus"].asInt(), 1);
    EXPECT_EQ(items[0]["online_status_class"].asString(), "online_status_offline");
    EXPECT_EQ(items[0]["m_bHideToPeer"].asInt(), 1);
    EXPECT_EQ(items[0]["m_bShowToPeer"].asInt(), 0);
    EXPECT_EQ(items[0]["m_bScreenToPeer"].asInt(), 1);
    EXPECT_EQ(items[0]["m_strPortraitFile"].asString(), "");
}

TEST_F(SessionTest, TargetPageInAGroup) {
    {
        std::lock_guard lock(model::g_csGlobal);
        model::ContactGroup g;
        g.m_nGroupID = 2;
        g.m_strGroupName = "work";
        for (int64_t id = 101; id <= 108; ++id) {
            model::TestLists().g_vecContacts.push_back(Contact(id, "n" + std::to_string(id), 0));
            g.m_vecMemberIds.push_back(id);
        }
        model::ContactGroup empty;
        empty.m_nGroupID = 3;
        empty.m_strGroupName = "empty";
        model::TestLists().g_vecContactGroups = {g, empty};
    }
    const struct {
        int64_t target;
        int32_t askedPage;
        int32_t page;
    } cases[] = {{107, 0, 1}, {106, 0, 0}, {101, 3, 0}, {999, 4, 4}};
    for (const auto& c : cases) {
        // A page holds six contacts: 106 has index 5 and 5 / 6 = 0, while 107 has index 6 and 6 /
        // 6 = 1. A target found in the group overrides the asked page, as 101 does with page 3.
        // For 999, which is not a member, the asked page 4 is returned even though eight contacts
        // do not reach that far.
        const auto v = RenderGroup(2, c.askedPage, c.target);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->m_nPage, c.page) << c.target;
        EXPECT_EQ(v->m_strTitle, "work");
        // All eight items are delivered whatever the page; the page number only says which part to
        // show.
        EXPECT_EQ(Items(v->m_strItems).size(), 8u);
    }
    const auto e = RenderGroup(3, 2, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_strItems, "");  // an empty list is the empty text
    EXPECT_EQ(e->m_nPage, 2);
    // An unknown group gives no view, unlike an empty one.
    EXPECT_FALSE(RenderGroup(7, 0, 0));
}

TEST_F(SessionTest, TargetLeavesTheOrderAlone) {
    {
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts = {Contact(2, "b", 0), Contact(1, "a", 0)};
        model::TestLists().g_vecDefaultGroupIds = {1, 2};
    }
    // With a target the stored contacts stay in the order 2, 1. The later call with target 0 sorts
    // them in place, and "a" moves ahead of "b".
    RenderFriends(0, 2);
    {
        std::lock_guard lock(model::g_csGlobal);
        EXPECT_EQ(model::TestLists().g_vecContacts[0].m_n64ContactID, 2);
    }
    RenderFriends(0, 0);
    std::lock_guard lock(model::g_csGlobal);
    EXPECT_EQ(model::TestLists().g_vecContacts[0].m_n64ContactID, 1);
}

TEST_F(SessionTest, BlacklistKeepsItsOrderAndShowsMissingRecords) {
    {
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts = {Contact(5, "z", 0), Contact(6, "a", 0)};
        // Id 77 has no contact record, and the order is neither by id nor by name.
        model::TestLists().g_vecBlacklistIds = {5, 77, 6};
    }
    const ContactListView v = RenderBlacklist();
    EXPECT_EQ(v.m_strTitle, "黑名单");
    EXPECT_EQ(v.m_nPage, 0);
    const Json::Value items = Items(v.m_strItems);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["m_strNickname"].asString(), "z");
    // The missing record still takes its place as a blank item with id 0, so the items after it
    // keep their positions.
    EXPECT_EQ(items[1]["m_n64ContactID"].asInt64(), 0);
    EXPECT_EQ(items[1]["m_strNickname"].asString(), "");
    EXPECT_EQ(items[1]["online_status_class"].asString(), "online_status_offline");
    EXPECT_EQ(items[2]["m_strNickname"].asString(), "a");
}

}  // namespace
}  // namespace mainwnd
