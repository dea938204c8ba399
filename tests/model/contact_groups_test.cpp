/*
 * Checks how contact ids are filed into the user's own groups, the blacklist (9) and the default
 * group (8), and how groups are emptied, deleted, renamed, listed and searched. Membership is held
 * in shared id lists, while each contact also carries a group number of its own. Filing changes
 * just the lists, so the number has to be set from the returned group or by
 * RefreshContactGroupIds. The tests work on the same global lists, which the fixture fills again
 * before each test.
 */
#include "model/contact_groups.h"

#include <gtest/gtest.h>

#include "model/record_lists.h"
#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::MakeContact;
using testing::Parse;

class ContactGroupsTest : public testing::ModelFilesTest {
protected:
    void SetUp() override {
        ModelFilesTest::SetUp();
        // The fourth value of a group is its hide flag, so group 3 is hidden and group 5 is not.
        TestLists().g_vecContactGroups = {ContactGroup{3, "同学", {}, 1, 0}, ContactGroup{5, "work", {}, 0, 1}};
        TestLists().g_vecContacts = {MakeContact(1), MakeContact(2), MakeContact(3), MakeContact(4)};
    }
    // Files every contact the way the login does.
    void File(int64_t id, int32_t group) {
        // The group used may differ from the one asked for, so the contact must store the returned
        // number.
        const int32_t used = FileIdInGroup(id, group);
        for (ContactRecord& c : TestLists().g_vecContacts)
            if (c.m_n64ContactID == id)
                c.m_nGroupID = used;
    }
};

// The cases build on each other and their order matters: id 5 is accepted into the blacklist once,
// and the second time it goes to the default group. Id 5 is not in the contact list, as filing
// works on ids alone.
TEST_F(ContactGroupsTest, FilingAtLogin) {
    struct Case {
        int64_t id;
        int32_t group;
        int32_t used;
    } cases[] = {
        {1, 3, 3},
        {2, 9, 9},
        {5, 9, 9},
        {5, 9, 8},  // a repeated blacklist entry goes to the default group
        {3, 4, 8},  // no group 4: the default group
        {4, -1, 8},
        {4, 8, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileIdInGroup(c.id, c.group), c.used) << c.id << " " << c.group;
    EXPECT_EQ(TestLists().g_vecContactGroups[0].m_vecMemberIds, std::vector<int64_t>({1}));
    EXPECT_EQ(TestLists().g_vecBlacklistIds, std::vector<int64_t>({2, 5}));
    EXPECT_EQ(TestLists().g_vecDefaultGroupIds, std::vector<int64_t>({5, 3, 4}));

    // These answers come from the id lists, because no contact has had its own group number
    // updated yet.
    EXPECT_EQ(GetGroupOfId(1), 3);
    EXPECT_EQ(GetGroupOfId(2), 9);
    EXPECT_TRUE(IsBlacklisted(2));
    EXPECT_EQ(GetGroupOfId(3), 8);
    EXPECT_EQ(GetGroupOfId(99), 8);  // in no list
    EXPECT_TRUE(IsInDefaultGroup(4));
    EXPECT_FALSE(IsInDefaultGroup(2));

    RefreshContactGroupIds();
    EXPECT_EQ(GetContactCopy(1).m_nGroupID, 3);
    EXPECT_EQ(GetContactCopy(2).m_nGroupID, 9);
    EXPECT_EQ(GetGroupHideFlag(3), 1);
    EXPECT_EQ(GetGroupHideFlag(9), 0);
}

TEST_F(ContactGroupsTest, EmptyAndDeleteMoveMembersToTheDefaultGroupOnce) {
    File(1, 3);
    File(2, 3);
    File(3, 8);
    TestLists().g_vecDefaultGroupIds.push_back(2);  // already there: must not be added twice
    EmptyContactGroup(3);
    // The default list was 3, 2 and the group held 1, 2. Id 2 is skipped as already present and 1
    // is appended, which gives 3, 2, 1.
    EXPECT_EQ(TestLists().g_vecDefaultGroupIds, std::vector<int64_t>({3, 2, 1}));
    EXPECT_TRUE(TestLists().g_vecContactGroups[0].m_vecMemberIds.empty());
    EXPECT_EQ(GetContactCopy(1).m_nGroupID, 8);
    EXPECT_EQ(TestLists().g_vecContactGroups.size(), 2u);

    File(4, 5);
    DeleteContactGroup(7);  // no such group: nothing changes
    EXPECT_EQ(GetContactCopy(4).m_nGroupID, 5);
    DeleteContactGroup(5);
    EXPECT_EQ(GetContactCopy(4).m_nGroupID, 8);
    ASSERT_EQ(TestLists().g_vecContactGroups.size(), 1u);
    // A lookup of a group that does not exist returns an empty group with id -1.
    EXPECT_EQ(GetGroupCopy(5).m_nGroupID, -1);
    EXPECT_EQ(GetGroupName(3), "同学");
}

TEST_F(ContactGroupsTest, MovingAContact) {
    File(1, 9);
    // Filing adds to a list without a move in mind, so the id is taken out of its old group first.
    // Otherwise it could stand in two lists.
    RemoveIdFromGroups(1);
    EXPECT_FALSE(IsBlacklisted(1));
    File(1, 5);
    RefreshContactGroupIds();
    EXPECT_EQ(GetGroupOfId(1), 5);
    EXPECT_EQ(GetContactCopy(1).m_nGroupID, 5);
}

TEST_F(ContactGroupsTest, GroupNamesAndJson) {
    // The second argument is the group that wants the name: its own present name counts as free.
    // With -1, which matches no group, all names are compared.
    EXPECT_TRUE(IsGroupNameFree("同学", 3));
    EXPECT_FALSE(IsGroupNameFree("同学", 5));
    EXPECT_FALSE(IsGroupNameFree("同学", -1));
    EXPECT_TRUE(IsGroupNameFree("WORK", -1));  // case-sensitive
    RenameContactGroup("朋友", 3);
    // There is no group 6, so this rename changes nothing, as the two entries below show.
    RenameContactGroup("x", 6);

    const Json::Value groups = Parse(GroupsToJson());
    ASSERT_TRUE(groups.isObject());
    ASSERT_EQ(groups.size(), 2u);
    // The name is the key, followed by the id, the hide flag and the last value of the group. Two
    // groups of one name would share a key and one would be lost.
    EXPECT_EQ(groups["朋友"], Parse("[3, 1, 0]"));
    EXPECT_EQ(groups["work"], Parse("[5, 0, 1]"));

    TestLists().g_vecContactGroups.clear();
    EXPECT_EQ(GroupsToJson(), "");
}

TEST_F(ContactGroupsTest, SearchContacts) {
    TestLists().g_vecContacts.clear();
    for (int i = 0; i < 20; ++i)
        TestLists().g_vecContacts.push_back(MakeContact(100 + i, "张三" + std::to_string(i)));
    ContactRecord byId = MakeContact(123456);
    byId.m_bOnline = 1;
    byId.m_enumOnlineStatus = BUSY;
    byId.m_bShowToPeer = 1;
    TestLists().g_vecContacts.push_back(byId);

    EXPECT_EQ(SearchContacts(""), "");
    EXPECT_EQ(SearchContacts("nobody"), "");
    const Json::Value many = Parse(SearchContacts("张三"));
    // Twenty contacts match, but the result stops at the first 12 in list order, 100 to 111.
    ASSERT_EQ(many.size(), 12u);
    EXPECT_EQ(many[0]["m_n64ContactID"].asInt64(), 100);
    EXPECT_EQ(many[11]["m_strNickname"].asString(), "张三11");
    EXPECT_EQ(many[0]["online_status_class"].asString(), "online_status_offline");

    // The query is found inside the id 123456. This contact has no nickname, so the id is shown in
    // its place.
    const Json::Value one = Parse(SearchContacts("345"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["m_strNickname"].asString(), "123456");
    EXPECT_EQ(one[0]["online_status_class"].asString(), "online_status_busy");
    EXPECT_EQ(one[0]["m_bShowToPeer"].asInt(), 1);
    EXPECT_TRUE(one[0].isMember("m_strPortraitFile"));
}

}  // namespace
}  // namespace model
