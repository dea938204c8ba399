/*
 * Feeds hand-written login replies to ParseLoginReply and checks what it leaves in the session,
 * the shared lists and the kept values. Reply builds the text, Parse runs the parser, and the
 * expectations then read the results. Tests that look at model::TestLists() take model::g_csGlobal
 * first, after parsing has returned. All this state is global, so a test that parses several
 * replies clears the session wherever a leftover could pass for a result; the history key test
 * relies on it staying.
 */
#include "main/core/login_reply.h"

#include <mutex>

#include <gtest/gtest.h>

#include "main/core/session.h"
#include "model/contact_groups.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "util/json.h"
#include "session_fixture.h"
#include "tests/support/test_lists.h"

namespace mainwnd {
namespace {

using testing::SessionTest;

// A reply with a profile; `profile` and `top` are spliced into it.
std::string Reply(const std::string& profile, const std::string& top = "") {
    // `top` goes before self_profile and must end in a comma, while `profile` gets its comma here
    // and must not bring one at either end; otherwise the text is no longer valid JSON.
    return R"({"current_year":2024,"login_time":1700000000,)" + top +
           R"("self_profile":{"reg_nickname":"me","palvo_desktop":2,"plavo_default_groupid":3)" +
           (profile.empty() ? "" : "," + profile) + "}}";
}

// Each call parses into a fresh LoginReplyKept. The copy to keptOut is made whatever the result; a
// caller that wants just the error leaves it null.
LoginReplyError Parse(const std::string& reply, LoginReplyKept* keptOut = nullptr) {
    LoginReplyKept kept;
    const LoginReplyError e = ParseLoginReply(reply, nullptr, kept);
    if (keptOut) *keptOut = kept;
    return e;
}

TEST_F(SessionTest, FailureCodes) {
    // Text that does not parse is NotJson; an array or null is valid JSON and gets NotObject. A
    // missing, null or non-object self_profile all end in the same NoSelfProfile.
    const struct {
        const char* reply;
        LoginReplyError e;
        const char* code;
    } cases[] = {
        {"not json", LoginReplyError::NotJson, "#OLS,0"},
        {"[1,2]", LoginReplyError::NotObject, "#OLS,1"},
        {"null", LoginReplyError::NotObject, "#OLS,1"},
        {R"({"current_year":2024})", LoginReplyError::NoSelfProfile, "#OLS,2"},
        {R"({"self_profile":null})", LoginReplyError::NoSelfProfile, "#OLS,2"},
        {R"({"self_profile":"text"})", LoginReplyError::NoSelfProfile, "#OLS,2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.reply), c.e) << c.reply;
        EXPECT_STREQ(to_string(c.e), c.code);
    }
}

// A view outside the known range falls back to 1, as 0, 5, 6 and -1 do. Views 3 and 4 also need
// sys.enable_crowd: 3 stays 3 with true and becomes 1 with false, and a numeric 1 counts as true.
// View 2 needs no sys.
TEST_F(SessionTest, DesktopViewValidation) {
    const struct {
        int view;
        const char* sys;
        int expect;
    } cases[] = {
        {0, "", 1},  {5, "", 1},  {6, "", 1},  {-1, "", 1}, {2, "", 2},
        {3, R"("sys":{"enable_crowd":false},)", 1},        {3, R"("sys":{"enable_crowd":true},)", 3},
        {4, R"("sys":{"enable_crowd":1},)", 4},             {4, "", 1},  // no sys: crowds disabled
    };
    for (const auto& c : cases) {
        // Without this, a case expecting 1 could pass on the value an earlier case left.
        testing::ClearSession();
        // Written out instead of using Reply, whose profile already sets palvo_desktop to 2.
        const std::string reply = std::string(R"({)") + c.sys + R"("self_profile":{"palvo_desktop":)" +
                                  std::to_string(c.view) + "}}";
        ASSERT_EQ(Parse(reply), LoginReplyError::Ok) << reply;
        EXPECT_EQ(model::Session().g_nDesktopView, c.expect) << reply;
        EXPECT_EQ(model::Session().g_nDesktopViewAtLogin, c.expect);
    }
}

// A newer version counts only with an update size: 2.0 with size 0 gives no flag. 1.6 ranks above
// 1.56, which comparing the parts after the dot as whole numbers, 6 and 56, would reverse. Text
// that is no version gives false.
TEST_F(SessionTest, ReleaseFlag) {
    const struct {
        const char* version;
        int64_t size;
        int flag;
    } cases[] = {{"1.6", 100, 1}, {"1.56", 100, 0}, {"1.5", 100, 0}, {"2.0", 0, 0}, {"garbage", 5, 0}};
    for (const auto& c : cases) EXPECT_EQ(IsNewerRelease(c.version, c.size), c.flag != 0) << c.version;
    // The size arrives as text here and must still be read as a number, or the flag would stay 0.
    ASSERT_EQ(Parse(Reply("", R"("sys":{"release_version":"1.6","release_update_size":"4096"},)")), LoginReplyError::Ok);
    EXPECT_EQ(model::Session().m_loginReply.g_bHasNewRelease, 1);
    testing::ClearSession();
    ASSERT_EQ(Parse(Reply("")), LoginReplyError::Ok);
    EXPECT_EQ(model::Session().m_loginReply.g_bHasNewRelease, 0);
}

TEST_F(SessionTest, OptionsProfileAndCoercions) {
    // Numbers may arrive as text, booleans or fractions: "15" reads 15, true reads 1, and 12.9 is
    // cut to 12, not rounded to 13.
    ASSERT_EQ(Parse(Reply(R"("palvo_opt_idleminutes":"15","palvo_opt_font_bold":true,"palvo_opt_msg_sound":0,)"
                          R"("palvo_opt_alwaystopmost":1,"coin_cnt":12.9,"reg_gender":"2","reg_birth_year":1990,)"
                          R"("ts_payedmember_valid":"1800000000","portrait_setted":"1","palvo_status_info":"hi")")),
              LoginReplyError::Ok);
    EXPECT_EQ(model::Session().g_Options.palvo_opt_idleminutes, 15);
    EXPECT_EQ(model::Session().g_Options.palvo_opt_font_bold, 1);
    EXPECT_EQ(model::Session().g_Options.palvo_opt_msg_sound, 0);
    EXPECT_EQ(model::Session().g_Options.palvo_opt_alwaystopmost, 1);
    EXPECT_EQ(model::Session().g_Options.palvo_opt_idleswitchstatus, 0);  // missing key reads 0
    EXPECT_EQ(model::Session().g_OptionsAtLogin, model::Session().g_Options);
    EXPECT_EQ(model::Session().m_loginReply.g_nCoinCount, 12);
    EXPECT_EQ(model::Session().m_loginReply.g_nRegGender, 2);
    EXPECT_EQ(model::Session().m_loginReply.g_n64PaidMemberValidTime, 1800000000);
    EXPECT_EQ(model::Session().m_loginReply.g_bPortraitSetted, 1);
    EXPECT_EQ(model::Session().g_strNickname, "me");
    EXPECT_EQ(model::Session().g_strStatusInfoAtLogin, "hi");
    EXPECT_EQ(model::Session().g_nDefaultGroupIdAtLogin, 3);
    EXPECT_EQ(model::Session().m_loginReply.g_nCurrentYear, 2024);
}

TEST_F(SessionTest, GroupsSortedSkippedAndFirstIdWins) {
    // palvo_groups is JSON packed in a string, with the id first and the hide flag second in each
    // array. Group d has two elements instead of three and is skipped, c repeats the id 1 that b
    // has taken, and the other two come out by name: a, then b.
    ASSERT_EQ(Parse(Reply(R"("palvo_groups":"{\"b\":[1,false,false],\"a\":[2,true,false],\"c\":[1,true,true],\"d\":[3,true]}")")),
              LoginReplyError::Ok);
    std::lock_guard lock(model::g_csGlobal);
    ASSERT_EQ(model::TestLists().g_vecContactGroups.size(), 2u);
    EXPECT_EQ(model::TestLists().g_vecContactGroups[0].m_strGroupName, "a");
    EXPECT_EQ(model::TestLists().g_vecContactGroups[0].m_nGroupID, 2);
    EXPECT_EQ(model::TestLists().g_vecContactGroups[0].m_bHideTo, 1);
    EXPECT_EQ(model::TestLists().g_vecContactGroups[1].m_strGroupName, "b");
    EXPECT_EQ(model::TestLists().g_vecContactGroups[1].m_nGroupID, 1);
}

// Lower-casing decides the first check: by raw code unit Z (90) would come before a (97), yet Zoo
// must follow apple. A prefix comes before the longer name, and no name precedes itself, which a
// sort comparator has to guarantee.
TEST_F(SessionTest, GroupNamesCompareLowerCasedByCodeUnit) {
    model::ContactGroup a, b;
    a.m_strGroupName = "Zoo";
    b.m_strGroupName = "apple";
    EXPECT_TRUE(CompareGroupNames(b, a));
    a.m_strGroupName = "同学";  // CJK after ASCII by code unit
    EXPECT_TRUE(CompareGroupNames(b, a));
    a.m_strGroupName = "app";
    EXPECT_TRUE(CompareGroupNames(a, b));
    EXPECT_FALSE(CompareGroupNames(a, a));
}

TEST_F(SessionTest, ContactsFirstEntryWinsAndAreFiled) {
    // Group work has id 0. Contact 1001 comes once as text and once as a number, and both count as
    // the same id, so its entry in group 9 is dropped.
    ASSERT_EQ(Parse(Reply(R"("palvo_groups":"{\"work\":[0,false,false]}")",
                          R"("contacts":[{"contact_id":"1001","group_id":0,"memo":"first"},)"
                          R"({"contact_id":1001,"group_id":9,"memo":"second"},)"
                          R"({"contact_id":1002,"group_id":9,"screen_to_peer":true},)"
                          R"({"contact_id":1003,"group_id":5,"care_online":1}],)")),
              LoginReplyError::Ok);
    std::lock_guard lock(model::g_csGlobal);
    ASSERT_EQ(model::TestLists().g_vecContacts.size(), 3u);
    EXPECT_EQ(model::TestLists().g_vecContacts[0].m_strMemo, "first");
    EXPECT_EQ(model::TestLists().g_vecContacts[0].m_nGroupID, 0);
    EXPECT_EQ(model::TestLists().g_vecContacts[1].m_nGroupID, 9);
    EXPECT_EQ(model::TestLists().g_vecContacts[2].m_nGroupID, 8);  // group 5 does not exist
    EXPECT_EQ(model::TestLists().g_vecContacts[2].m_bCareOnline, 1);
    // Group 9 puts a contact on the blacklist. 1001 is not there because its second entry lost;
    // 1003 was moved to 8 and is therefore listed with the default group.
    EXPECT_EQ(model::TestLists().g_vecBlacklistIds, std::vector<int64_t>{1002});
    EXPECT_EQ(model::TestLists().g_vecDefaultGroupIds, std::vector<int64_t>{1003});
    EXPECT_EQ(model::TestLists().g_vecContactGroups[0].m_vecMemberIds, std::vector<int64_t>{1001});
}

// Entries that are no objects (a broken or hostile reply) name nobody: the
// rest of the list still reads, and nothing throws.
TEST_F(SessionTest, ListEntriesThatAreNoObjectsAreSkipped) {
    ASSERT_EQ(Parse(Reply(R"("palvo_status_info":"x")",
                          R"("contacts":["contacts",7,null,[1],{"contact_id":1001,"group_id":8}],)"
                          R"("offline_msgs":["x",{"sender_id":1001,"nickname":"n"}],)")),
              LoginReplyError::Ok);
    std::lock_guard lock(model::g_csGlobal);
    ASSERT_EQ(model::TestLists().g_vecContacts.size(), 1u);
    EXPECT_EQ(model::TestLists().g_vecContacts[0].m_n64ContactID, 1001);
}

TEST_F(SessionTest, CrowdsNoticesAndRecentContacts) {
    // Set before parsing, because created crowds get the session's own user id as their owner;
    // attended ones get 0.
    model::Session().g_n64UserID = 777777;
    // Crowd 502 has three elements where the others have four and is skipped. Crowd 501 is in both
    // lists and stays only with the created ones. Contact 1001 comes with times 5 and 7, and the
    // first entry is kept.
    ASSERT_EQ(Parse(Reply(R"("palvo_created_crowds":"{\"501\":[\"C1\",\"p.jpg\",99,\"fs\"],\"502\":[\"bad\",\"x\",1]}",)"
                          R"("palvo_attended_crowds":"{\"501\":[\"dup\",\"\",0,\"\"],\"601\":[\"A1\",\"\",0,\"fs2\"]}",)"
                          R"("palvo_crowdnotice_read":"{\"601\":1700000100}",)"
                          R"("palvo_recent_contacts":"[{\"i\":1001,\"t\":5},{\"i\":1002,\"t\":6},{\"i\":1001,\"t\":7}]")")),
              LoginReplyError::Ok);
    {
        std::lock_guard lock(model::g_csGlobal);
        ASSERT_EQ(model::TestLists().g_vecCreatedCrowds.size(), 1u);
        EXPECT_EQ(model::TestLists().g_vecCreatedCrowds[0].m_n64CrowdID, 501);
        EXPECT_EQ(model::TestLists().g_vecCreatedCrowds[0].m_n64OwnerID, 777777);
        EXPECT_EQ(model::TestLists().g_vecCreatedCrowds[0].m_n64PortraitCRC, 99);
        ASSERT_EQ(model::TestLists().g_vecAttendedCrowds.size(), 1u);
        EXPECT_EQ(model::TestLists().g_vecAttendedCrowds[0].m_n64CrowdID, 601);
        EXPECT_EQ(model::TestLists().g_vecAttendedCrowds[0].m_n64OwnerID, 0);
    }
    EXPECT_EQ(GetCrowdNoticeRead(601), 1700000100);
    {
        Json::Value kept;
        ASSERT_TRUE(util::ParseJson(model::Session().g_strCrowdNoticeReadJson, kept));
        EXPECT_EQ(util::JsonToCompactText(kept), R"({"601":1700000100})");
    }
    ASSERT_EQ(model::Session().g_vecRecentContacts.size(), 2u);
    EXPECT_EQ(model::Session().g_vecRecentContacts[0].m_n64Time, 5);
}

TEST_F(SessionTest, HistoryKey) {
    // Seeded to show that the numbers are left alone when the reply has only three of them,
    // although its bracketed text is stored.
    model::Session().g_nHistoryKey[0] = 42;
    ASSERT_EQ(Parse(Reply(R"("palvo_local_msg_encrypt_key":"1,2,3")")), LoginReplyError::Ok);
    EXPECT_EQ(model::Session().g_strHistoryKey, "[1,2,3]");
    EXPECT_EQ(model::Session().g_nHistoryKey[0], 42u);
    ASSERT_EQ(Parse(Reply(R"("palvo_local_msg_encrypt_key":"10,-2,30,40")")), LoginReplyError::Ok);
    EXPECT_EQ(model::Session().g_nHistoryKey[0], 10u);
    // A negative number wraps in the unsigned slot: -2 becomes 4294967294.
    EXPECT_EQ(model::Session().g_nHistoryKey[1], static_cast<uint32_t>(-2));
    EXPECT_EQ(model::Session().g_nHistoryKey[3], 40u);
    // Too long for its 255 bytes: the key stays.
    ASSERT_EQ(Parse(Reply(R"("palvo_local_msg_encrypt_key":"1,2,3,4)" + std::string(300, ' ') + R"(")")),
              LoginReplyError::Ok);
    EXPECT_EQ(model::Session().g_nHistoryKey[0], 10u);
}

TEST_F(SessionTest, OfflineMessagesFromScreenedContactsAreDropped) {
    // Screening goes by sender: 2001 is a screened contact and its message is dropped. 2002 is a
    // contact without screening and 3003 is no contact at all, so both of their messages stay, in
    // order.
    LoginReplyKept kept;
    ASSERT_EQ(Parse(Reply("", R"("contacts":[{"contact_id":2001,"screen_to_peer":1},{"contact_id":2002}],)"
                              R"("offline_msgs":[{"sender_id":2001,"msg_type":13,"message":"x"},)"
                              R"({"sender_id":2002,"msg_type":269,"message":"hello","nickname":"n","ts_post":"9"},)"
                              R"({"sender_id":3003,"msg_type":36,"crowd_id":"44"}],)"
                              R"("GLSPEK":"gk","password":"pw","has_new_gifts":"1",)"),
                    &kept),
              LoginReplyError::Ok);
    ASSERT_EQ(g_vecOfflineMsgs.size(), 2u);
    EXPECT_EQ(g_vecOfflineMsgs[0].m_n64SenderID, 2002);
    EXPECT_EQ(g_vecOfflineMsgs[0].m_nType, 13);  // low 8 bits of 269
    EXPECT_EQ(g_vecOfflineMsgs[0].m_n64PostTime, 9);
    EXPECT_EQ(g_vecOfflineMsgs[1].m_n64CrowdID, 44);
    EXPECT_EQ(kept.m_strGLSPEK, "gk");
    EXPECT_EQ(kept.m_strPassword, "pw");
    EXPECT_EQ(kept.m_bHasNewGifts, 1);
}

// The reply passes through the 936 superset: characters beyond 936 arrive whole.
TEST_F(SessionTest, CharactersBeyond936ArriveWhole) {
    ASSERT_EQ(Parse(R"({"self_profile":{"reg_nickname":"A😀张"}})"), LoginReplyError::Ok);
    EXPECT_EQ(model::Session().g_strNickname, "A😀张");
}

}  // namespace
}  // namespace mainwnd
