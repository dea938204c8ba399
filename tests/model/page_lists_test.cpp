/*
 * Checks the JSON that contact and group lists are turned into for display. Each test fills the
 * global lists, asks for the text and parses it back, so that quoting and UTF-8 are tested along
 * the way. Empty results, fallback names, group membership and portrait paths are covered.
 */
#include "model/page_lists.h"

#include <fstream>

#include <gtest/gtest.h>

#include "model/portraits.h"
#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::MakeContact;
using testing::Parse;

// Uses the fixture with a temporary data folder because one test writes a portrait file.
class PageListsTest : public testing::ModelFilesTest {};

TEST_F(PageListsTest, EmptyListsAreTheEmptyText) {
    // No entries give an empty string and not "[]", so callers have to handle it before parsing.
    EXPECT_EQ(AllContactsToJson(), "");
    EXPECT_EQ(GroupsToPageJson(), "");
    TestLists().g_vecContactGroups = {ContactGroup{2, "空组", {}, 0, 0}};
    TestLists().g_vecContacts = {MakeContact(1)};
    TestLists().g_vecContacts[0].m_nGroupID = 4;  // carries an id that names no group
    EXPECT_EQ(GroupMembersToJson(4), "");
    EXPECT_EQ(GroupMembersToJson(2), "");  // a group without members
}

TEST_F(PageListsTest, ChineseNicknamesRoundTrip) {
    // An ordinary name, one whose first character needs a surrogate pair in UTF-16, one with
    // quotes and a backslash that JSON must escape, and an empty one.
    const std::string names[] = {"张三", "𠮷野家", "O'Brien \"quoted\" \\ 名", ""};
    TestLists().g_vecContacts = {MakeContact(11, names[0]), MakeContact(12, names[1]),
                     MakeContact(13, names[2]), MakeContact(123456), MakeContact(0)};
    TestLists().g_vecContacts[1].m_nGroupID = 3;
    TestLists().g_vecContacts[2].m_nGroupID = 3;
    // The id list and the contacts' own group ids disagree on purpose: the list names 11, 12 and
    // the unknown 99, while contacts 12 and 13 carry group 3.
    TestLists().g_vecContactGroups = {ContactGroup{3, "大学同学", {11, 12, 99}, 0, 0}};

    const std::string text = AllContactsToJson();
    EXPECT_NE(text.find("张三"), std::string::npos);  // written as UTF-8, not escaped
    const Json::Value all = Parse(text);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0]["m_strNickname"].asString(), names[0]);
    EXPECT_EQ(all[1]["m_strNickname"].asString(), names[1]);
    EXPECT_EQ(all[2]["m_strNickname"].asString(), names[2]);
    // Without a nickname the id is shown as text, except for id 0, which gives an empty name.
    EXPECT_EQ(all[3]["m_strNickname"].asString(), "123456");
    EXPECT_EQ(all[4]["m_strNickname"].asString(), "");
    EXPECT_EQ(all[0]["m_n64ContactID"].asInt64(), 11);
    EXPECT_EQ(all[0]["m_strPortraitFile"].asString(), "");

    const Json::Value groups = Parse(GroupsToPageJson());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["name"].asString(), "大学同学");
    EXPECT_EQ(groups[0]["id"].asInt(), 3);
    // The count is the length of the id list, so 99 is included although no contact has that id.
    EXPECT_EQ(groups[0]["members_cnt"].asUInt(), 3u);

    // Membership follows each contact's own group id, not the id list.
    const Json::Value members = Parse(GroupMembersToJson(3));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["m_n64ContactID"].asInt64(), 12);
    EXPECT_EQ(members[1]["m_strNickname"].asString(), names[2]);
}

TEST_F(PageListsTest, PortraitIsTheFileOnDisk) {
    TestLists().g_vecContacts = {MakeContact(77)};
    // This stored name must not appear in the result; the path of the file found on disk takes its
    // place.
    TestLists().g_vecContacts[0].m_strPortraitFile = "server-name.jpg";
    const std::string path = GetTempPortraitPath(77);
    ASSERT_FALSE(path.empty());
    // The stream closes at the end of the statement, so the file exists when the list is built.
    std::ofstream(path) << "img";
    EXPECT_EQ(Parse(AllContactsToJson())[0]["m_strPortraitFile"].asString(), path);
}

}  // namespace
}  // namespace model
