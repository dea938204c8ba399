/*
 * Checks how the crowd tables take in replies of the service and local changes. A test puts crowds
 * into the created or attended list, feeds JSON to ParseCrowdData() or calls an edit function,
 * then compares a fresh copy. MarkCrowdDataStale() asks for a fetch, ParseCrowdData() takes its
 * reply and TakeHeldCrowdDataFetch() releases a fetch that had to wait; the order of these calls
 * decides whether a reply may overwrite a newer local change. The later tests cover member limits,
 * flags, removal and crowds that are being left.
 */
#include "model/crowd_tables.h"

#include <gtest/gtest.h>

#include "model/link_state.h"
#include "model/record_lists.h"
#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::kNow;
using testing::MakeContact;

constexpr int64_t kSelf = 123456;

// The record is left without the mark that data was received, so AddCrowdMember() refuses it until
// a reply has been parsed.
CrowdRecord MakeCrowd(int64_t id, int64_t owner, std::vector<ContactRecord> members = {}) {
    CrowdRecord c;
    c.m_n64CrowdID = id;
    c.m_n64OwnerID = owner;
    c.m_vecMembers = std::move(members);
    return c;
}

// The user id lets a reply's entry for the user be told from the other members. The nickname is
// what GetCrowdSelfNickname() gives for an unknown crowd.
class CrowdTablesTest : public testing::ModelFilesTest {
protected:
    void SetUp() override {
        ModelFilesTest::SetUp();
        Session().g_n64UserID = kSelf;
        Session().g_strNickname = "我自己";
    }
    void TearDown() override {
        Session().g_n64UserID = 0;
        Session().g_strNickname.clear();
        ModelFilesTest::TearDown();
    }
    // Gives a copy, so it must be called again after a change to see the new state.
    CrowdRecord Crowd(int64_t id) { return GetCrowdCopy(id); }
};

TEST_F(CrowdTablesTest, ReplyForUnknownCrowdOrBadTextChangesNothing) {
    TestLists().g_vecAttendedCrowds = {MakeCrowd(7, 9, {MakeContact(5)})};
    // The odd start value shows that the output is reset to 0 even when the crowd is not found.
    int32_t stale = 7;
    EXPECT_EQ(ParseCrowdData(8, "{}", &stale), 0);
    EXPECT_EQ(stale, 0);
    // The last three are valid JSON but not objects, and they are refused like broken text.
    for (const char* bad : {"", "not json", "null", "[1,2]", "\"D\""}) {
        EXPECT_EQ(ParseCrowdData(7, bad, &stale), 0) << bad;
        // A reply that does not parse leaves the list untrusted.
        EXPECT_EQ(Crowd(7).m_bDataReceived, 0) << bad;
    }
    // A refused reply leaves the earlier members in place.
    EXPECT_EQ(Crowd(7).m_vecMembers.size(), 1u);
}

// An empty object is a valid reply. Fields it lacks are reset, so owner 9 becomes 0 and the notice
// time 4 becomes 0, but a missing "members" does not mean an empty crowd.
TEST_F(CrowdTablesTest, EmptyReplyClearsFieldsAndKeepsMembers) {
    CrowdRecord c = MakeCrowd(7, 9, {MakeContact(5)});
    c.m_strReadme = "r";
    c.m_strFsDomain = "fs";
    c.m_strNotice = "n";
    c.m_n64NoticeTime = 4;
    c.m_nCategory = 3;
    TestLists().g_vecCreatedCrowds = {c};
    EXPECT_EQ(ParseCrowdData(7, "{}"), 1);
    const CrowdRecord after = Crowd(7);
    EXPECT_EQ(after.m_bDataReceived, 1);
    EXPECT_EQ(after.m_n64OwnerID, 0);
    EXPECT_EQ(after.m_nCategory, 0);
    EXPECT_EQ(after.m_strReadme, "");
    EXPECT_EQ(after.m_strFsDomain, "");
    EXPECT_EQ(after.m_strNotice, "");
    EXPECT_EQ(after.m_n64NoticeTime, 0);
    EXPECT_EQ(after.m_vecMembers.size(), 1u);

    // Here the member lists are present and empty, which does empty the crowd. The two cases must
    // stay apart, or a reply without members would wipe the list.
    EXPECT_EQ(ParseCrowdData(7, R"({"members":{"base":[],"comm":[]}})"), 1);
    EXPECT_TRUE(Crowd(7).m_vecMembers.empty());
}

TEST_F(CrowdTablesTest, FullReplyBuildsMembers) {
    TestLists().g_vecAttendedCrowds = {MakeCrowd(7, 0)};
    // "base" decides who is a member and gives the crowd nicknames; "comm" adds address, key and
    // online state by user id. Id 77 is in "comm" alone and so adds nobody. The owner id comes as
    // text and the notice is JSON inside a string, parsed a second time.
    const std::string reply = R"({"user_id":"9","category":2,"subclass":3,"readme":"说明","fs_domain":"fs:1",
      "notice":"{\"notice\":\"公告<b>\",\"ts\":1234}",
      "members":{"base":[{"member_id":123456,"nickname":"群里的我"},{"member_id":9,"nickname":"群主"},
                         {"member_id":5,"nickname":"五"},{"member_id":5,"nickname":"again"}],
                 "comm":[{"user_id":123456,"portrait_setted":true},
                         {"user_id":9,"reg_nickname":"Owner","palvo_ip":"10.0.0.9","palvo_port":4000,
                          "palvo_session_key":"[1,2,3,4]","palvo_is_online":true,"portrait_setted":false},
                         {"user_id":5,"palvo_session_key":"[1,2,3]","palvo_is_online":false},
                         {"user_id":77,"reg_nickname":"nobody"}]}})";
    int32_t stale = 0;
    ASSERT_EQ(ParseCrowdData(7, reply, &stale), 1);
    const CrowdRecord c = Crowd(7);
    EXPECT_EQ(c.m_n64OwnerID, 9);
    EXPECT_EQ(c.m_nSubclass, 3);
    EXPECT_EQ(c.m_strReadme, "说明");
    EXPECT_EQ(c.m_strNotice, "公告<b>");
    EXPECT_EQ(c.m_n64NoticeTime, 1234);
    EXPECT_EQ(c.m_strSelfNickname, "群里的我");
    // Of the four "base" entries the user's own goes to m_strSelfNickname, which leaves 9, 5 and
    // 5.
    ASSERT_EQ(c.m_vecMembers.size(), 3u);  // a repeated id gives a second record
    EXPECT_EQ(c.m_vecMembers[0].m_strCrowdNickname, "群主");
    EXPECT_EQ(c.m_vecMembers[0].m_strNickname, "Owner");
    EXPECT_EQ(c.m_vecMembers[0].m_nPort, 4000);
    EXPECT_STREQ(c.m_vecMembers[0].m_szIP, "10.0.0.9");
    EXPECT_EQ(c.m_vecMembers[0].m_anSessionKey[3], 4u);
    // Being reported online sets the live time to now; member 5, reported offline, stays at 0.
    EXPECT_EQ(c.m_vecMembers[0].m_n64LastLiveTime, kNow);
    EXPECT_EQ(c.m_vecMembers[1].m_anSessionKey[0], 0u);  // three numbers: key unchanged
    EXPECT_EQ(c.m_vecMembers[1].m_n64LastLiveTime, 0);
    EXPECT_EQ(c.m_vecMembers[2].m_strCrowdNickname, "again");
    // Missing portrait files of members make the portraits stale.
    EXPECT_EQ(stale, 1);
}

// The link survives a refresh when the member's id, IP and port all match the earlier record.
// Member 5 matches, member 6 comes back with another IP and member 8 had no record before.
TEST_F(CrowdTablesTest, RefreshKeepsLinksOfUnchangedAddresses) {
    ContactRecord a = MakeContact(5), b = MakeContact(6);
    for (ContactRecord* m : {&a, &b}) {
        m->m_strIP = "10.0.0.1";
        m->m_nPort = 4000;
        m->m_bLinked = 1;
        m->m_nLinkMode = 2;
        m->m_n64LastLiveTime = kNow - 5;
        m->m_bOnline = 1;
        m->m_enumOnlineStatus = BUSY;
        m->m_strStatusInfo = "开会";
    }
    CrowdRecord c = MakeCrowd(7, 9, {a, b});
    TestLists().g_vecAttendedCrowds = {c};
    ASSERT_EQ(ParseCrowdData(7, R"({"members":{"base":[{"member_id":5},{"member_id":6},{"member_id":8}],
        "comm":[{"user_id":5,"palvo_ip":"10.0.0.1","palvo_port":4000,"palvo_is_online":true},
                {"user_id":6,"palvo_ip":"10.0.0.2","palvo_port":4000,"palvo_is_online":true},
                {"user_id":8,"palvo_ip":"10.0.0.1","palvo_port":4000}]}})"), 1);
    EXPECT_EQ(GetCrowdMemberCopy(7, 5).m_bLinked, 1);
    EXPECT_EQ(GetCrowdMemberCopy(7, 5).m_nLinkMode, 2);
    // The status the link reported stays: the refresh does not show the member offline.
    EXPECT_EQ(GetCrowdMemberCopy(7, 5).m_enumOnlineStatus, BUSY);
    EXPECT_EQ(GetCrowdMemberCopy(7, 5).m_strStatusInfo, "开会");
    EXPECT_EQ(GetCrowdMemberCopy(7, 6).m_bLinked, 0);  // moved: found again by the next detection
    EXPECT_EQ(GetCrowdMemberCopy(7, 6).m_enumOnlineStatus, OFFLINE);
    // Member 8 has the address member 5 had, but earlier records are matched by id, so no link
    // passes to it.
    EXPECT_EQ(GetCrowdMemberCopy(7, 8).m_bLinked, 0);
}

// A member the service reports offline gets a fresh record: no link, no live
// time and no status left from before, though its address is the same.
TEST_F(CrowdTablesTest, RefreshStartsMembersReportedOfflineAfresh) {
    ContactRecord a = MakeContact(5), b = MakeContact(6);
    for (ContactRecord* m : {&a, &b}) {
        m->m_strIP = "10.0.0.1";
        m->m_nPort = 4000;
        m->m_bLinked = 1;
        m->m_nLinkMode = 2;
        m->m_n64LastLiveTime = kNow - 5;
        m->m_bOnline = 1;
        m->m_enumOnlineStatus = BUSY;
        m->m_strStatusInfo = "开会";
    }
    CrowdRecord c = MakeCrowd(7, 9, {a, b});
    TestLists().g_vecAttendedCrowds = {c};
    // Both addresses are unchanged, so palvo_is_online alone decides: member 5 keeps its link and
    // gets a new live time, while member 6 loses its state.
    ASSERT_EQ(ParseCrowdData(7, R"({"members":{"base":[{"member_id":5},{"member_id":6}],
        "comm":[{"user_id":5,"palvo_ip":"10.0.0.1","palvo_port":4000,"palvo_is_online":true},
                {"user_id":6,"palvo_ip":"10.0.0.1","palvo_port":4000,"palvo_is_online":false}]}})"), 1);
    const ContactRecord online = GetCrowdMemberCopy(7, 5), offline = GetCrowdMemberCopy(7, 6);
    EXPECT_EQ(online.m_bLinked, 1);
    EXPECT_EQ(online.m_n64LastLiveTime, kNow);
    EXPECT_EQ(offline.m_bLinked, 0);
    EXPECT_EQ(offline.m_nLinkMode, 0);
    EXPECT_EQ(offline.m_bOnline, 0);
    EXPECT_EQ(offline.m_n64LastLiveTime, 0);
    EXPECT_EQ(offline.m_enumOnlineStatus, OFFLINE);
    EXPECT_EQ(offline.m_strStatusInfo, "");

    // Without comm data nobody is known online: every member starts afresh.
    ASSERT_EQ(ParseCrowdData(7, R"({"members":{"base":[{"member_id":5}]}})"), 1);
    EXPECT_EQ(GetCrowdMemberCopy(7, 5).m_bLinked, 0);
}

// The start value 1 must be overwritten with 0: the user's own entry has a portrait set, but it
// does not count towards stale member portraits.
TEST_F(CrowdTablesTest, OwnPortraitEntryNeverMakesStale) {
    TestLists().g_vecAttendedCrowds = {MakeCrowd(7, 0)};
    int32_t stale = 1;
    EXPECT_EQ(ParseCrowdData(7, R"({"members":{"base":[{"member_id":123456}],
        "comm":[{"user_id":123456,"portrait_setted":true}]}})", &stale), 1);
    EXPECT_EQ(stale, 0);
}

// A member renames itself (or leaves) with the service first and then tells
// the members; a crowd-data reply asked for before may come after the notice
// all the same. A second fetch waits for the reply of the first, so the
// replies cannot overtake each other.
TEST_F(CrowdTablesTest, AChangeToldWhileAFetchIsOutOutlastsThatFetchsReply) {
    // Steps: "fetch" asks for the crowd's data ("fetch held": kept back while
    // one is out; "not taken": the page refused the fetch just asked); "told X"
    // is the member's (or, for the user, the service's) word of the new name
    // X; "quit" the member's notice that it left, "removed me" that the user
    // was removed; "reply X" is a reply that names the member X (", asks":
    // the held fetch is asked after it; "reply -" leaves the member out);
    // "failed" is a reply without data. "deleted" is the owner's removal of
    // the member sent to the service, whose answer is another reply.
    struct Case {
        // Example for the first case: the fetch goes out while the name is 五, the rename to 新
        // follows, and the late reply with 旧 must not bring back an old name, so the names are 五,
        // 新, 新.
        const char* what;
        // Picks the name that is watched: member 5's crowd nickname, or the user's own nickname in
        // the crowd when it is kSelf.
        int64_t who;
        std::vector<std::string> steps;
        std::vector<std::string> names;  // the name after each step, "-" when not listed
    } cases[] = {
        {"a reply made before the rename", 5, {"fetch", "told 新", "reply 旧"}, {"五", "新", "新"}},
        {"then a fetch asked after it", 5, {"fetch", "told 新", "reply 旧", "fetch", "reply 更新"},
         {"五", "新", "新", "新", "更新"}},
        {"a rename with no fetch out", 5, {"told 新", "fetch", "reply 更新"}, {"新", "新", "更新"}},
        {"a second fetch held while one is out", 5,
         {"fetch", "fetch held", "told 新", "reply 旧, asks", "reply 新", "fetch", "reply 更新"},
         {"五", "五", "新", "新", "新", "新", "更新"}},
        {"a fetch asked after the rename", 5,
         {"fetch", "told 新", "fetch held", "reply 旧, asks", "reply 新", "fetch", "reply 更新"},
         {"五", "新", "新", "新", "新", "新", "更新"}},
        {"the held fetch is newer than the rename", 5,
         {"fetch", "told 新", "fetch held", "reply 旧, asks", "reply 更新"}, {"五", "新", "新", "新", "更新"}},
        {"a failed reply answers its fetch", 5, {"fetch", "told 新", "failed", "fetch", "reply 更新"},
         {"五", "新", "新", "新", "更新"}},
        {"a failed reply lets the held fetch go", 5, {"fetch", "fetch held", "failed, asks", "reply 更新"},
         {"五", "五", "五", "更新"}},
        {"a fetch the page did not take", 5, {"fetch", "not taken", "told 新", "fetch", "reply 更新"},
         {"五", "五", "新", "新", "更新"}},
        {"the user's own name", kSelf, {"fetch", "told 新", "reply 旧", "fetch", "reply 更新"},
         {"我", "新", "新", "新", "更新"}},
        {"a quit told while a fetch is out", 5, {"fetch", "quit", "reply 五", "fetch", "reply 回来"},
         {"五", "-", "-", "-", "回来"}},
        {"a quit with no fetch out", 5, {"quit", "fetch", "reply 回来"}, {"-", "-", "回来"}},
        {"a quit and a rejoin while a fetch is held", 5, {"fetch", "fetch held", "quit", "reply 五, asks", "reply 回来"},
         {"五", "五", "-", "-", "回来"}},
        {"the user removed while a fetch is out", 5, {"fetch", "removed me", "reply 五"}, {"五", "-", "-"}},
        {"a deletion answered before the fetch", 5, {"fetch", "deleted", "reply -", "reply 五"}, {"五", "-", "-", "-"}},
        {"a deletion answered after the fetch", 5, {"fetch", "deleted", "reply 五", "reply -"}, {"五", "-", "-", "-"}},
        {"a failed deletion answers too", 5, {"fetch", "deleted", "failed", "reply 五", "fetch", "reply 回来"},
         {"五", "-", "-", "-", "-", "回来"}},
        {"a fetch held behind a deletion", 5, {"fetch", "deleted", "fetch held", "reply -", "reply 五, asks", "reply 回来"},
         {"五", "-", "-", "-", "-", "回来"}},
        {"a rename told before a deletion", kSelf, {"fetch", "told 新", "deleted", "reply 新", "reply 旧"},
         {"我", "新", "新", "新", "新"}},
    };
    for (const Case& c : cases) {
        // A case starts from a new crowd record with member 5 named 五 and the user named 我, so
        // that marks on the record from the case before do not carry over.
        ContactRecord five = MakeContact(5);
        five.m_strCrowdNickname = "五";
        CrowdRecord crowd = MakeCrowd(7, 9, {five});
        crowd.m_strSelfNickname = "我";
        TestLists().g_vecAttendedCrowds = {crowd};
        // Reads a new copy at each call, because the steps change the crowd in between.
        auto name = [&]() -> std::string {
            if (c.who == kSelf) return Crowd(7).m_strSelfNickname;
            const CrowdRecord now = Crowd(7);
            for (const ContactRecord& m : now.m_vecMembers)
                if (m.m_n64ContactID == 5) return m.m_strCrowdNickname;
            return "-";
        };
        ASSERT_EQ(c.steps.size(), c.names.size()) << c.what;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const std::string at = std::string(c.what) + ", step " + std::to_string(i) + " (" + c.steps[i] + ")";
            std::string step = c.steps[i];
            const bool asks = step.ends_with(", asks");
            // The suffix ", asks" is six characters long. It has to go before the argument is cut
            // out, or "reply 旧, asks" would name the member "旧, asks".
            if (asks) step.resize(step.size() - 6);
            // For a step without a space, find() gives npos and adding 1 wraps to 0, so arg is the
            // whole step; such steps do not use it.
            const std::string arg = step.substr(step.find(' ') + 1);
            if (step == "fetch" || step == "fetch held") {
                // The result 1 tells the caller to send the fetch now, 0 that it is held behind
                // one still out.
                EXPECT_EQ(MarkCrowdDataStale(7), step == "fetch" ? 1 : 0) << at;
            } else if (step == "not taken") {
                // Takes back the fetch just asked. Otherwise the rename that follows would count
                // as made during a fetch, and the next reply with 更新 would be ignored.
                ForgetCrowdDataFetch(7);
            } else if (step == "quit") {
                RemoveCrowdMember(7, 5);
            } else if (step == "deleted") {
                // The member goes from the local list at once. The deletion's answer then counts
                // as one more reply on its way, so with a fetch also out, two replies must come in
                // before a listing of member 5 is believed again.
                RemoveCrowdMember(7, 5);
                AwaitCrowdDeletionReply(7);
            } else if (step == "removed me") {
                ClearCrowdMembers(7);
            } else if (step.starts_with("told ")) {
                if (c.who == kSelf) SetCrowdSelfNickname(7, arg);
                else SetCrowdMemberNickname(7, 5, arg);
            } else if (step == "failed") {
                // A reply without data still answers its request. If it did not count, the next
                // fetch would be held for good and later names would be refused.
                EXPECT_EQ(ParseCrowdData(7, ""), 0) << at;
            } else {
                // The reply names both the user and member 5; the one not watched keeps its start
                // name, so a step changes one thing at a time.
                const std::string selfName = c.who == kSelf ? arg : "我";
                const std::string fiveName = c.who == kSelf ? "五" : arg;
                // The comma belongs to the entry, so leaving member 5 out with "-" still gives
                // valid JSON.
                const std::string five = fiveName == "-" ? "" : R"(,{"member_id":5,"nickname":")" + fiveName + R"("})";
                ASSERT_EQ(ParseCrowdData(7, R"({"members":{"base":[{"member_id":123456,"nickname":")" + selfName +
                                                R"("})" + five + "]}}"),
                          1) << at;
            }
            // What the program does after every reply: a fetch held back goes now.
            if (step == "failed" || step.starts_with("reply ")) {
                // Must come after the reply is parsed, since the held fetch can go once the one
                // before it is answered. It was sent after the change was told, so its own reply
                // may be believed: after "reply 五, asks" the member is still gone, and "reply 回来"
                // lists it again.
                EXPECT_EQ(TakeHeldCrowdDataFetch(7), asks ? 1 : 0) << at;
            }
            // Compared after each step and not just at the end, so a name that falls back for a
            // moment is caught too.
            EXPECT_EQ(name(), c.names[i]) << at;
        }
    }
}

// The limit is 151 members besides the user: with 150 in place one more is taken and the next is
// refused. Unknown crowds and ids already listed give 0 as well.
TEST_F(CrowdTablesTest, AddCrowdMemberRules) {
    std::vector<ContactRecord> many;
    for (int i = 1; i <= 150; ++i)
        many.push_back(MakeContact(1000 + i));
    TestLists().g_vecCreatedCrowds = {MakeCrowd(7, kSelf, many)};
    EXPECT_EQ(AddCrowdMember(7, MakeContact(5)), 0);  // data not received yet
    // The empty reply marks the data as received and keeps the 150 members, which opens the crowd
    // for additions.
    EXPECT_EQ(ParseCrowdData(7, "{}"), 1);
    EXPECT_EQ(AddCrowdMember(7, MakeContact(1001, "dup")), 0);
    EXPECT_EQ(AddCrowdMember(7, MakeContact(5)), 1);  // the 151st
    EXPECT_EQ(AddCrowdMember(7, MakeContact(6)), 0);
    EXPECT_EQ(AddCrowdMember(99, MakeContact(6)), 0);
    EXPECT_EQ(Crowd(7).m_vecMembers.size(), 151u);
    // The refused duplicate had the nickname "dup"; the record already there must not take it
    // over.
    EXPECT_EQ(Crowd(7).m_vecMembers[0].m_strNickname, "");
}

// Id 7 stands in both lists to show the order of the search: the created crowd has no member 2, so
// the removal goes on to the attended one.
TEST_F(CrowdTablesTest, RemoveFallsBackToAttendedAndClearOnlyAttended) {
    TestLists().g_vecCreatedCrowds = {MakeCrowd(7, kSelf, {MakeContact(1)})};
    TestLists().g_vecAttendedCrowds = {MakeCrowd(7, 9, {MakeContact(2), MakeContact(3)})};
    EXPECT_EQ(RemoveCrowdMember(7, 2), 1);
    EXPECT_EQ(TestLists().g_vecAttendedCrowds[0].m_vecMembers.size(), 1u);
    // Now neither list has member 2, and the result 0 tells the caller that nothing changed.
    EXPECT_EQ(RemoveCrowdMember(7, 2), 0);
    // Takes away the attended crowd 7, so that the call below can find just the created one.
    TestLists().g_vecAttendedCrowds.clear();
    ClearCrowdMembers(7);  // created crowds are never cleared
    EXPECT_EQ(Crowd(7).m_vecMembers.size(), 1u);
    EXPECT_EQ(Crowd(7).m_bRemoved, 0);
    TestLists().g_vecAttendedCrowds = {MakeCrowd(8, 9, {MakeContact(2)})};
    ClearCrowdMembers(8);
    EXPECT_TRUE(Crowd(8).m_vecMembers.empty());
    // Clearing an attended crowd also marks that the user was removed from it, so an empty list
    // can be told from one not loaded yet.
    EXPECT_EQ(Crowd(8).m_bRemoved, 1);
}

TEST_F(CrowdTablesTest, FlagsNicknamesAndSettings) {
    TestLists().g_vecCreatedCrowds = {MakeCrowd(7, kSelf, {MakeContact(1)})};
    TestLists().g_vecAttendedCrowds = {MakeCrowd(8, 9, {MakeContact(1)})};
    EXPECT_EQ(IsCrowdDataRequested(7), 0);
    // Asking for data raises the requested flag at once, before a reply exists.
    MarkCrowdDataStale(7);
    EXPECT_EQ(IsCrowdDataRequested(7), 1);
    ClearCrowdDataRequested(7);
    EXPECT_EQ(IsCrowdDataRequested(7), 0);
    MarkCrowdDismissing(8);  // created only
    MarkCrowdDismissed(7);   // attended only
    MarkCrowdQuitting(8);
    MarkCrowdDismissing(7);
    // The first two calls named a crowd from the wrong list and must have no effect, while the
    // next two hit the right one.
    EXPECT_EQ(Crowd(8).m_bDismissPending, 0);
    EXPECT_EQ(Crowd(7).m_bDismissed, 0);
    EXPECT_EQ(Crowd(8).m_bQuitPending, 1);
    EXPECT_EQ(Crowd(7).m_bDismissPending, 1);
    ClearCrowdDismissing(7);
    EXPECT_EQ(Crowd(7).m_bDismissPending, 0);

    // An unknown crowd gives the session nickname, but a known crowd without an own name gives
    // empty text, so callers must handle both.
    EXPECT_EQ(GetCrowdSelfNickname(99), "我自己");
    EXPECT_EQ(GetCrowdSelfNickname(7), "");
    EXPECT_EQ(SetCrowdSelfNickname(7, "x"), 1);
    // Setting the same name again gives 0, which lets a caller skip work when nothing changed.
    EXPECT_EQ(SetCrowdSelfNickname(7, "x"), 0);
    SetCrowdMemberNickname(8, 1, "一");
    EXPECT_EQ(GetCrowdMemberCopy(8, 1).m_strCrowdNickname, "一");
    // Member 1 is in both crowds, and the created crowd is expected before the attended one.
    EXPECT_EQ(GetCrowdsOfMember(1), (std::vector<int64_t>{7, 8}));

    UpdateCreatedCrowd(7, 2, "q", "a", "notice", 50);
    // A time of 0 means the time is not known: the text becomes "notice 2" and the stored 50
    // stays.
    UpdateCreatedCrowd(7, 2, "q", "a", "notice 2", 0);
    EXPECT_EQ(Crowd(7).m_strNotice, "notice 2");
    EXPECT_EQ(Crowd(7).m_n64NoticeTime, 50);
}

// Twelve attended crowds are the limit. Eleven are not yet full, the twelfth makes it full, and
// removing one opens a place again.
TEST_F(CrowdTablesTest, AttendedLimitAndRemoval) {
    for (int i = 0; i < 11; ++i)
        AddAttendedCrowd(MakeCrowd(100 + i, 9));
    EXPECT_EQ(IsAttendedCrowdsFull(), 0);
    AddAttendedCrowd(MakeCrowd(200, 9));
    EXPECT_EQ(IsAttendedCrowdsFull(), 1);
    AddCreatedCrowd(MakeCrowd(300, kSelf));
    // Adding an id that is already listed leaves a single record.
    AddCreatedCrowd(MakeCrowd(300, kSelf));
    EXPECT_EQ(TestLists().g_vecCreatedCrowds.size(), 1u);
    EXPECT_TRUE(RemoveCrowd(200));
    EXPECT_TRUE(RemoveCrowd(300));
    // The id is gone from both lists, so a second removal reports false.
    EXPECT_FALSE(RemoveCrowd(300));
    EXPECT_EQ(IsAttendedCrowdsFull(), 0);
}

// A crowd left while a notice to its members is still on its way: gone for
// everything but those members' sends and their link detection, until it is
// forgotten.
TEST_F(CrowdTablesTest, ALeavingCrowdKeepsItsLastListOutOfSight) {
    ContactRecord member = MakeContact(5);
    member.m_bLinked = 0;
    AddCreatedCrowd(MakeCrowd(300, kSelf, {member}));
    AddAttendedCrowd(MakeCrowd(200, 9, {member}));
    // The second argument keeps the removed crowd aside with its members. Crowd 200 is removed
    // without it and leaves no copy at all.
    EXPECT_TRUE(RemoveCrowd(300, true));
    EXPECT_TRUE(RemoveCrowd(200));
    EXPECT_FALSE(IsKnownCrowd(300));
    EXPECT_EQ(GetCrowdCopy(300).m_n64CrowdID, 0);
    EXPECT_EQ(GetCrowdsOfMember(5), std::vector<int64_t>{});
    EXPECT_EQ(GetLeavingCrowdCopy(200).m_n64CrowdID, 0);
    // The kept copy still has the member, so a notice on its way knows whom to reach.
    ASSERT_EQ(GetLeavingCrowdCopy(300).m_vecMembers.size(), 1u);

    // The link detection towards its members finds them, and their answer
    // marks them linked.
    {
        // The lock is held while the returned pointers are looked at, and the block releases it
        // before the calls that follow.
        std::lock_guard lock(g_csGlobal);
        ASSERT_NE(FindCrowdOrLeaving(300), nullptr);
        EXPECT_EQ(FindCrowd(300), nullptr);
    }
    // Ties number 41 to crowd 300. The answer below brings 41 and member 5 but no crowd id, so
    // this call must come first for the answer to find the leaving crowd.
    SetLinkRound(2, 300, 41);
    MarkLinkAnswered(0, 41, 5, 1);
    EXPECT_EQ(GetLeavingCrowdCopy(300).m_vecMembers[0].m_bLinked, 1);
    EXPECT_EQ(GetLeavingCrowdCopy(300).m_vecMembers[0].m_nLinkMode, 1);

    // The list names the crowds still needed: with {300} the copy stays, and with an empty list it
    // is dropped.
    ForgetLeavingCrowds({300});
    EXPECT_EQ(GetLeavingCrowdCopy(300).m_n64CrowdID, 300);
    ForgetLeavingCrowds({});
    EXPECT_EQ(GetLeavingCrowdCopy(300).m_n64CrowdID, 0);
}

}  // namespace
}  // namespace model
