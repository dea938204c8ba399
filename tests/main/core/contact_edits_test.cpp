// Group, blacklist and add-contact edits of the main window and the search
// conditions, on the data model's lists.
#include <mutex>

#include <gtest/gtest.h>

#include "main/core/contact_edits.h"
#include "model/contact_groups.h"
#include "model/record_lists.h"
#include "session_fixture.h"
#include "tests/support/test_lists.h"

namespace mainwnd {
namespace {

using model::TestLists;

// Gives the edit functions a reporter that stores each report in call order, so a test can check
// both the lists after an edit and what was announced about it. The helpers write to the lists
// directly and therefore leave no reports of their own.
class ContactEditsTest : public testing::SessionTest {
protected:
    std::vector<GroupsReport> reports;
    GroupsReporter reporter = [this](const GroupsReport& r) { reports.push_back(r); };

    // The id goes into the default group as well as the record into the contacts, because a
    // contact in no group of its own is listed among the friends.
    void AddContact(int64_t id) {
        model::ContactRecord c;
        c.m_n64ContactID = id;
        std::lock_guard lock(model::g_csGlobal);
        TestLists().g_vecContacts.push_back(c);
        TestLists().g_vecDefaultGroupIds.push_back(id);
    }
    void AddGroup(int32_t id, const std::string& name) {
        model::ContactGroup g;
        g.m_nGroupID = id;
        g.m_strGroupName = name;
        std::lock_guard lock(model::g_csGlobal);
        TestLists().g_vecContactGroups.push_back(g);
    }
    std::vector<int64_t> Members(int32_t id) { return model::GetGroupCopy(id).m_vecMemberIds; }
    std::vector<int64_t> Friends() {
        std::lock_guard lock(model::g_csGlobal);
        return TestLists().g_vecDefaultGroupIds;
    }
    std::vector<int64_t> Blacklist() {
        std::lock_guard lock(model::g_csGlobal);
        return TestLists().g_vecBlacklistIds;
    }
};

TEST_F(ContactEditsTest, JoinContactIds) {
    EXPECT_EQ(JoinContactIds({}), "");
    EXPECT_EQ(JoinContactIds({123456}), "123456");
    EXPECT_EQ(JoinContactIds({1, 22, 333}), "1,22,333");
}

TEST_F(ContactEditsTest, MoveBetweenGroupsReportsEachMove) {
    AddGroup(2, "work");
    AddContact(111);
    // The third argument decides whether the move is reported. The later move with false changes
    // the lists in silence, which is why four moves leave three reports.
    MoveContactToGroup(111, 2, true, reporter);
    EXPECT_EQ(Members(2), std::vector<int64_t>{111});
    EXPECT_TRUE(Friends().empty());
    EXPECT_EQ(model::GetGroupOfId(111), 2);

    // A group that went meanwhile: the contact stays visible with the friends.
    MoveContactToGroup(111, 5, true, reporter);
    EXPECT_EQ(Friends(), std::vector<int64_t>{111});
    EXPECT_TRUE(Members(2).empty());

    MoveContactToGroup(111, 2, false, reporter);
    MoveContactToDefaultGroup(111, reporter);
    EXPECT_EQ(Friends(), std::vector<int64_t>{111});

    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].m_nGroupID, 2);
    EXPECT_EQ(reports[0].m_nType, CONTACT_MOVED);
    EXPECT_EQ(reports[0].m_strContactIds, "111");
    // Group 5 was asked for, but the report names 8, the friends list where the contact really
    // ended up.
    EXPECT_EQ(reports[1].m_nGroupID, 8);
    EXPECT_EQ(reports[2].m_nGroupID, 8);
}

TEST_F(ContactEditsTest, BlacklistKeepsTwentyFourAndReportsEveryEntry) {
    for (int64_t id = 1; id <= 25; ++id) AddContact(1000 + id);
    // Ids 1001 to 1024 fill the blacklist exactly; a dropped id of 0 means that no entry had to
    // make room.
    for (int64_t id = 1; id <= 24; ++id)
        EXPECT_EQ(MoveContactToBlacklist(1000 + id, reporter).m_n64DroppedID, 0);
    EXPECT_EQ(reports.size(), 24u);

    // Again: nothing changes, nothing is reported.
    EXPECT_FALSE(MoveContactToBlacklist(1005, reporter).m_bChanged);
    EXPECT_EQ(reports.size(), 24u);

    const auto out = MoveContactToBlacklist(1025, reporter);
    EXPECT_TRUE(out.m_bChanged);
    EXPECT_EQ(out.m_n64DroppedID, 1001);  // the first blacklisted goes
    // One report for the new entry only: the dropped 1001 shows in the return value and gets no
    // report, so the count goes from 24 to 25.
    ASSERT_EQ(reports.size(), 25u);
    EXPECT_EQ(reports.back().m_nGroupID, 9);
    EXPECT_EQ(reports.back().m_strContactIds, "1025");
    // The blacklist answers as group 9, next to 8 for the friends.
    EXPECT_EQ(model::GetGroupOfId(1025), 9);
}

TEST_F(ContactEditsTest, CreateRenameConfigDeleteGroups) {
    AddGroup(0, "b");
    AddGroup(1, "c");
    AddGroup(3, "d");
    // Ids 0, 1 and 3 are taken, so the new group fills the gap at 2 and does not continue at 4.
    EXPECT_EQ(CreateGroup("A new", reporter), 2);
    {
        std::lock_guard lock(model::g_csGlobal);
        EXPECT_EQ(TestLists().g_vecContactGroups.front().m_strGroupName, "A new");  // sorted, case ignored
    }
    for (auto name : {"e", "f", "g", "h"}) EXPECT_TRUE(CreateGroup(name, reporter).has_value());
    // Three groups from the set-up, "A new" and four more make eight, which is the limit. The
    // refused ninth is not reported: the five reports are one for "A new" and four for the loop.
    EXPECT_EQ(CreateGroup("ninth", reporter), std::nullopt);
    EXPECT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0].m_nType, GROUPS_CHANGED);
    EXPECT_NE(reports[0].m_strGroupsJson.find("\"A new\""), std::string::npos);

    RenameGroup("zz", 2, reporter);
    EXPECT_EQ(model::GetGroupName(2), "zz");
    // The group id is the last number, after the two values to set. Group 1 exists too, so swapped
    // arguments would change the wrong group without any error.
    ConfigGroup(1, 1, 2, reporter);
    EXPECT_EQ(model::GetGroupCopy(2).m_bHideTo, 1);
    EXPECT_NE(reports.back().m_strGroupsJson.find("\"zz\""), std::string::npos);

    AddContact(7);
    MoveContactToGroup(7, 2, false, reporter);
    // Deleting a group must not lose its members: 7 goes back to the friends. A copy with id -1 is
    // how the model says that the group does not exist.
    DeleteGroup(2, reporter);
    EXPECT_EQ(model::GetGroupCopy(2).m_nGroupID, -1);
    EXPECT_EQ(Friends(), std::vector<int64_t>{7});
    EXPECT_EQ(reports.back().m_nType, GROUP_DELETED);
    // The deletion report does not list the contacts that were moved out; the receiver has to know
    // that they return to the friends.
    EXPECT_EQ(reports.back().m_strContactIds, "");
}

TEST_F(ContactEditsTest, SetGroupMembers) {
    AddGroup(4, "g");
    for (int64_t id : {1, 2, 3}) AddContact(id);
    MoveContactToGroup(1, 4, false, reporter);

    // The text replaces the whole membership and takes ids as numbers or as quoted digits.
    // Starting from {1}, contacts 2 and 3 leave the friends and 1 returns to them, all under a
    // single report.
    EXPECT_TRUE(SetGroupMembers("[2, \"3\"]", 4, reporter));
    EXPECT_EQ(Members(4), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(Friends(), std::vector<int64_t>{1});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].m_nType, GROUP_MEMBERS_SET);
    EXPECT_EQ(reports[0].m_strContactIds, "2,3");

    // Texts that do not parse change nothing and report nothing.
    for (auto bad : {"", "[2,", "{\"a\":1}", "[\"x\"]", "[null]"}) {
        // The list covers different failures: no text, broken JSON, an object where an array is
        // expected, and arrays with an entry that is no id. One bad entry rejects the whole text,
        // so the members stay as they were.
        EXPECT_FALSE(SetGroupMembers(bad, 4, reporter)) << bad;
        EXPECT_EQ(Members(4), (std::vector<int64_t>{2, 3})) << bad;
    }
    EXPECT_EQ(reports.size(), 1u);

    // An empty array is a valid request and differs from the empty text above: it clears the group
    // and is reported with no ids.
    EXPECT_TRUE(SetGroupMembers("[]", 4, reporter));
    EXPECT_TRUE(Members(4).empty());
    EXPECT_EQ(reports.back().m_strContactIds, "");
}

TEST_F(ContactEditsTest, AddContactsReply) {
    const std::string reply = R"({"222": {"reg_nickname": "Bo", "palvo_is_online": true,
        "palvo_session_key": "[1,2,3,4]", "palvo_ps_port": 17001, "palvo_status_info": "hi"},
        "333": {"reg_nickname": "Cy", "palvo_session_key": "[1,2,3]"}, "x": {}})";
    auto records = ParseAddContactsReply(reply);
    // Three entries give two records, because the key "x" is not a contact id.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].m_n64ContactID, 222);
    EXPECT_EQ(records[0].m_strNickname, "Bo");
    EXPECT_EQ(records[0].m_bOnline, 1);
    EXPECT_EQ(records[0].m_anSessionKey[3], 4u);
    EXPECT_EQ(records[0].m_nPSPort, 17001);
    EXPECT_EQ(records[0].m_strStatusInfo, "hi");
    EXPECT_EQ(records[1].m_anSessionKey[0], 0u);  // three numbers: no key
    for (auto bad : {"", "[]", "nope"}) EXPECT_TRUE(ParseAddContactsReply(bad).empty());

    for (const auto& r : records) InsertAddedContact(r);
    {
        std::lock_guard lock(model::g_csGlobal);
        ASSERT_EQ(TestLists().g_vecContacts.size(), 2u);
        EXPECT_EQ(TestLists().g_vecContacts[0].m_n64ContactID, 333);  // the second ends up first
    }
    // The id is already in the list, so the size stays at 2 and no second record appears.
    InsertAddedContact(records[0]);
    {
        std::lock_guard lock(model::g_csGlobal);
        EXPECT_EQ(TestLists().g_vecContacts.size(), 2u);
    }

    AddGroup(3, "g");
    // The return value is the list the contact really went to, which can differ from the one asked
    // for.
    EXPECT_EQ(FileAddedContact(222, 3), 3);
    EXPECT_EQ(FileAddedContact(222, 3), 3);  // re-added: still only in group 3
    EXPECT_EQ(Members(3), std::vector<int64_t>{222});
    // Contact 333 has been inserted by now but not filed, and the friends are still empty:
    // InsertAddedContact stores the record only, and FileAddedContact must follow before the
    // contact shows up in a list.
    EXPECT_TRUE(Friends().empty());
    EXPECT_EQ(FileAddedContact(333, 6), 8);  // no such group
    EXPECT_EQ(FileAddedContact(333, 8), 8);
    // Filed under 8 twice, first as the fallback for group 6 and then by request, yet listed once.
    EXPECT_EQ(Friends(), std::vector<int64_t>{333});
}

TEST_F(ContactEditsTest, SearchConditionsFromThePage) {
    model::SearchConditions c;
    // A leftover from an earlier search, to see that reading replaces it.
    c.gender = 9;
    ASSERT_TRUE(ReadSearchConditions(R"({"gender": 2, "agemin": 20, "agemax": 0, "area": 35,
        "city": 29, "drinking": 3})", c));
    EXPECT_EQ(c.gender, 2);
    // The ages are kept 14 above the page's choice; no choice (0) is kept as 14.
    EXPECT_EQ(c.agemin, 34);
    EXPECT_EQ(c.agemax, 14);
    EXPECT_EQ(c.city, 29);
    EXPECT_EQ(c.drinking, 3);
    // The page sent no such field; a missing one reads as 0.
    EXPECT_EQ(c.married, 0);

    EXPECT_FALSE(ReadSearchConditions("not json", c));
    EXPECT_FALSE(ReadSearchConditions("[1]", c));
    EXPECT_EQ(c.gender, 2);  // untouched
    // JSON null is accepted where an array is not, and acts like an object without fields:
    // everything returns to 0, and the ages to 0 + 14 = 14.
    EXPECT_TRUE(ReadSearchConditions("null", c));
    EXPECT_EQ(c.gender, 0);
    EXPECT_EQ(c.agemin, 14);
    EXPECT_EQ(c.agemax, 14);
}

// The expected questions are compared byte for byte, quotation marks around the name included.
// Quitting without base info has no place for a name, so an empty one is passed.
TEST(GlobalCfmTextTest, Texts) {
    struct Case { GlobalCfmKind kind; const char* name; const char* text; };
    const Case cases[] = {
        {CFM_QUIT_WITHOUT_BASEINFO, "", "您尚未完成基本资料设置，是否确认退出？"},
        {CFM_DELETE_ACCOUNT, "123456", "您要删除\"123456\"，是否确认？"},
        {CFM_DELETE_GROUP, "同学", "您要删除组\"同学\"，是否确认？"},
        {CFM_DELETE_CONTACT, "Bo", "您要删除\"Bo\"，是否确认？"},
        {CFM_DISMISS_CROWD, "10001", "您要解散群\"10001\"，是否确认？"},
        {CFM_QUIT_CROWD, "友", "您要退出群\"友\"，是否确认？"},
    };
    for (const auto& c : cases) EXPECT_EQ(GlobalCfmText(c.kind, c.name), c.text);
}

// Both ends of the range are tried, with 5 and 12 digits just outside it. Entries such as
// "../etc", "12345a" and "-123456" have a permitted length, so they are refused for their
// characters alone.
TEST(AccountIdTest, OnlySixToElevenDigits) {
    for (auto ok : {"123456", "12345678901"}) EXPECT_TRUE(IsDeletableAccountId(ok)) << ok;
    for (auto bad : {"", "12345", "123456789012", "../etc", "12345a", "-123456", "123 456"})
        EXPECT_FALSE(IsDeletableAccountId(bad)) << bad;
}

}  // namespace
}  // namespace mainwnd

namespace mainwnd {
namespace {

// Holds one contact with id 7 and all flags at their defaults; id 8 stands for a contact that is
// not there.
class ContactFlagsTest : public testing::SessionTest {
protected:
    void SetUp() override {
        testing::SessionTest::SetUp();
        model::ContactRecord c;
        c.m_n64ContactID = 7;
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts.push_back(c);
    }
    // A live reference into the list, not a copy: tests set the starting flags through it and see
    // what the toggles did. It is looked up anew on each call and relies on the contact being the
    // first and only one.
    model::ContactRecord& C() { return model::TestLists().g_vecContacts[0]; }
};

// Start flags (hide, show), the toggle, the result and the flags after it.
TEST_F(ContactFlagsTest, HideAndShowExcludeEachOther) {
    using Toggle = std::optional<int32_t> (*)(int64_t);
    // A function pointer in each row lets one table check both toggles in both directions.
    struct Case { int32_t hide, show; Toggle toggle; int32_t result, hideAfter, showAfter; };
    const Case cases[] = {
        {0, 0, ToggleHideToPeer, 1, 1, 0},
        {0, 1, ToggleHideToPeer, 1, 1, 0},  // hiding clears showing
        {1, 0, ToggleHideToPeer, 0, 0, 0},  // off leaves show off
        {0, 0, ToggleShowToPeer, 1, 0, 1},
        {1, 0, ToggleShowToPeer, 1, 0, 1},  // showing clears hiding
        {0, 1, ToggleShowToPeer, 0, 0, 0},
        {0, 2, ToggleShowToPeer, 0, 0, 0},  // any set value counts as on
    };
    for (const Case& k : cases) {
        // Both flags are set again for each row, so no row depends on the outcome of the one
        // before.
        C().m_bHideToPeer = k.hide;
        C().m_bShowToPeer = k.show;
        EXPECT_EQ(k.toggle(7), k.result);
        EXPECT_EQ(C().m_bHideToPeer, k.hideAfter) << k.hide << k.show;
        EXPECT_EQ(C().m_bShowToPeer, k.showAfter) << k.hide << k.show;
    }
    // Twice from the plain state returns to it.
    ToggleShowToPeer(7);
    ToggleShowToPeer(7);
    EXPECT_EQ(C().m_bHideToPeer + C().m_bShowToPeer, 0);
    // An unknown contact gives no value at all, which keeps it apart from 0, meaning switched off.
    EXPECT_EQ(ToggleHideToPeer(8), std::nullopt);
    EXPECT_EQ(ToggleShowToPeer(8), std::nullopt);
}

// Hiding and showing clear each other, but the screen flag is independent and may be on together
// with hiding.
TEST_F(ContactFlagsTest, ScreenLeavesHideAlone) {
    C().m_bHideToPeer = 1;
    EXPECT_EQ(ToggleScreenToPeer(7), 1);
    EXPECT_EQ(C().m_bHideToPeer, 1);
    EXPECT_EQ(ToggleScreenToPeer(7), 0);
    EXPECT_EQ(ToggleScreenToPeer(8), std::nullopt);
}

// The id stands in for a missing nickname only when it is positive; 0 and -5 give an empty name,
// not "0" or "-5".
TEST(MemoEditNameTest, NicknameElseIdElseNothing) {
    struct Case { int64_t id; const char* nickname; const char* shown; };
    const Case cases[] = {
        {20240001, "Carol", "Carol"},
        {20240001, "", "20240001"},  // no nickname: the id
        {0, "", ""},                 // no such contact
        {-5, "", ""},
    };
    for (const Case& k : cases) {
        model::ContactRecord c;
        c.m_n64ContactID = k.id;
        c.m_strNickname = k.nickname;
        EXPECT_EQ(MemoEditName(c), k.shown) << k.id << " " << k.nickname;
    }
}

// Someone already online when the care flag is switched on has not just come online, so the notice
// counts as given. The last row shows that the mark follows the status and not the new flag:
// switching care off for an online contact sets it as well.
TEST_F(ContactFlagsTest, CareOnlineForAnOnlineContactMarksTheNoticeGiven) {
    struct Case { int32_t status, care; int32_t result, notified; };
    const Case cases[] = {
        {model::ONLINE, 0, 1, 1},
        {model::OFFLINE, 0, 1, 0},
        {model::BUSY, 0, 1, 0},
        {model::ONLINE, 1, 0, 1},
    };
    for (const Case& k : cases) {
        C().m_enumOnlineStatus = k.status;
        C().m_bCareOnline = k.care;
        C().m_bOnlineNotified = 0;
        EXPECT_EQ(ToggleCareOnline(7), k.result);
        EXPECT_EQ(C().m_bOnlineNotified, k.notified) << k.status << k.care;
    }
    EXPECT_EQ(ToggleCareOnline(8), std::nullopt);
}

}  // namespace
}  // namespace mainwnd

namespace mainwnd {
namespace {

// Own groups are searched first, in list order, and then the friends. A contact found only in the
// blacklist has no desktop list, the same answer as for an unknown id.
TEST_F(ContactEditsTest, DesktopListOfContact) {
    AddGroup(3, "b");
    AddGroup(1, "a");
    {
        std::lock_guard lock(model::g_csGlobal);
        // AddGroup appends without sorting, so index 0 is group 3 and index 1 is group 1. Contact
        // 11 is in both and resolves to 3: the position decides, not the lower id.
        TestLists().g_vecContactGroups[0].m_vecMemberIds = {10, 11};
        TestLists().g_vecContactGroups[1].m_vecMemberIds = {11, 12};
        TestLists().g_vecDefaultGroupIds = {10, 13};  // 10 listed twice by mistake
        TestLists().g_vecBlacklistIds = {14};
    }
    const struct { int64_t id; std::optional<int32_t> list; } cases[] = {
        {10, 3},  // the own group wins over the friends
        {11, 3},  // the first group in list order
        {12, 1},
        {13, model::kDefaultGroupID},
        {14, std::nullopt},
        {15, std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(DesktopListOfContact(k.id), k.list) << k.id;
}

}  // namespace
}  // namespace mainwnd
