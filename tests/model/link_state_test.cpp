/*
 * Checks the per-peer state that the model keeps in several lists at once: address and link
 * status, last request, saved draft and cached profile. The fixture places id 5 in the contacts,
 * in two crowds and among the strangers, each time as a separate record. The tests change state
 * through the model's functions and then look at the lists directly or through GetContactCopy, to
 * see that the right copies changed and their neighbours did not. Time comes from the pinned
 * clock, which some tests move forward.
 */
#include "model/link_state.h"

#include <functional>

#include <gtest/gtest.h>

#include "model/record_lists.h"
#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::kNow;
using testing::MakeContact;

class LinkStateTest : public testing::ModelTest {
protected:
    // Id 5 is a contact, a member of a created and an attended crowd (both
    // with id 70) and an outgoing stranger.
    void SetUp() override {
        // Must come first: it clears the lists, and would wipe out the records placed below.
        ModelTest::SetUp();
        TestLists().g_vecContacts = {MakeContact(4), MakeContact(5)};
        CrowdRecord crowd;
        crowd.m_n64CrowdID = 70;
        crowd.m_vecMembers = {MakeContact(5), MakeContact(6)};
        // Both lists take a copy of the crowd, so its members are separate records that have to be
        // updated separately.
        TestLists().g_vecCreatedCrowds = {crowd};
        TestLists().g_vecAttendedCrowds = {crowd};
        TestLists().g_vecStrangersOut = {MakeContact(5)};
        TestLists().g_vecStrangersIn = {MakeContact(5)};
    }
    // The pointers lead into the vectors, so they hold only until one of those lists is assigned
    // or resized. The incoming stranger is left out and checked on its own where it matters.
    std::vector<ContactRecord*> RecordsOf5() {
        return {&TestLists().g_vecContacts[1], &TestLists().g_vecCreatedCrowds[0].m_vecMembers[0],
                &TestLists().g_vecAttendedCrowds[0].m_vecMembers[0], &TestLists().g_vecStrangersOut[0]};
    }
};

TEST_F(LinkStateTest, UpdatePeerAddressReachesEveryRecordOfTheId) {
    UpdatePeerAddress(5, "6.6.6.6", 6000);
    for (ContactRecord* r : RecordsOf5()) {
        EXPECT_STREQ(r->m_szIP, "6.6.6.6");
        EXPECT_EQ(r->m_nPort, 6000);
        EXPECT_EQ(r->m_bLinked, 1);
        EXPECT_EQ(r->m_bOnline, 1);
        EXPECT_EQ(r->m_n64LastLiveTime, kNow);
    }
    EXPECT_EQ(TestLists().g_vecStrangersIn[0].m_nPort, 6000);
    // Ids 4 and 6 sit next to id 5 in their lists and must keep the default port.
    EXPECT_EQ(TestLists().g_vecContacts[0].m_nPort, 0);
    EXPECT_EQ(TestLists().g_vecCreatedCrowds[0].m_vecMembers[1].m_nPort, 0);
}

TEST_F(LinkStateTest, LinkRoundsAndAnswers) {
    // Kind 2 addresses a crowd by id, and here reaches the members of both the created and the
    // attended crowd 70. Kind 1 is a single contact and kind 0 every contact.
    SetLinkRound(2, 70, 3);
    EXPECT_EQ(TestLists().g_vecCreatedCrowds[0].m_vecMembers[1].m_nLinkRound, 3);
    EXPECT_EQ(TestLists().g_vecAttendedCrowds[0].m_vecMembers[0].m_nLinkRound, 3);
    EXPECT_EQ(TestLists().g_vecContacts[1].m_nLinkRound, 0);
    SetLinkRound(1, 5, 3);
    EXPECT_EQ(TestLists().g_vecContacts[1].m_nLinkRound, 3);
    EXPECT_EQ(TestLists().g_vecContacts[0].m_nLinkRound, 0);
    SetLinkRound(9, 5, 8);  // unknown kind: nothing
    SetLinkRound(0, 0, 4);
    EXPECT_EQ(TestLists().g_vecContacts[0].m_nLinkRound, 4);
    EXPECT_EQ(TestLists().g_vecContacts[1].m_nLinkRound, 4);

    // With 0 as first argument a record is marked only if its round equals the one given. By now
    // contact 5 is in round 4, its crowd records in round 3 and the stranger in round 0.
    MarkLinkAnswered(0, 99, 5, 1);  // no record is of round 99
    for (ContactRecord* r : RecordsOf5())
        EXPECT_EQ(r->m_bLinked, 0);

    MarkLinkAnswered(1, 99, 5, 1);  // every round, but the stranger only by its round
    for (ContactRecord* r : RecordsOf5()) {
        const bool stranger = r == &TestLists().g_vecStrangersOut[0];
        EXPECT_EQ(r->m_bLinked, stranger ? 0 : 1);
        EXPECT_EQ(r->m_nLinkMode, stranger ? 0 : 1);
    }
    // The stranger was never given a round, so round 0 matches it.
    MarkLinkAnswered(0, 0, 5, 0);
    EXPECT_EQ(TestLists().g_vecStrangersOut[0].m_bLinked, 1);

    // Moves the clock, so that the new live time differs from any stamped at kNow.
    SetNowForTesting(kNow + 9);
    TouchPeerLiveTime(5);
    EXPECT_EQ(TestLists().g_vecAttendedCrowds[0].m_vecMembers[0].m_n64LastLiveTime, kNow + 9);
}

TEST_F(LinkStateTest, LastRequest) {
    MessageRecord text;
    text.m_byType = 2;
    StoreContactLastMessage(text, 5);
    // A text is not stored as last message, so the contact still has the 0x7E type of a fresh
    // record.
    EXPECT_EQ(GetContactCopy(5).m_LastMessage.m_byType, 0x7E);
    for (uint8_t type : {5, 12, 35}) {
        MessageRecord request;
        request.m_byType = type;
        request.m_nMsgID = type;
        StoreContactLastMessage(request, 5);
        EXPECT_EQ(GetContactCopy(5).m_LastMessage, request);
        ResetContactLastMessage(5);
        EXPECT_EQ(GetContactCopy(5).m_LastMessage.m_byType, 0x7E);
    }
    // Type 13 is set directly in the list to show that a reset leaves such a message alone, unlike
    // the three types above.
    TestLists().g_vecContacts[1].m_LastMessage.m_byType = 13;
    ResetContactLastMessage(5);
    EXPECT_EQ(GetContactCopy(5).m_LastMessage.m_byType, 13);
}

// A conversation set aside keeps what was typed until it is shown again.
TEST_F(LinkStateTest, SavedChatState) {
    SavedChatState s;
    s.m_strSavedHtml = "<b>草稿</b>";
    s.m_strSavedImgs = "[]";
    s.m_nSavedCaretPos = 4;
    ASSERT_TRUE(StoreSavedChatState(5, s));

    SavedChatState out;
    ASSERT_TRUE(TakeSavedDraft(5, out));
    EXPECT_EQ(out.m_strSavedHtml, "<b>草稿</b>");
    EXPECT_EQ(out.m_strSavedImgs, "[]");
    EXPECT_EQ(out.m_nSavedCaretPos, 4);
    // Taking the draft also empties the stored copy, so it can't be handed out twice.
    EXPECT_EQ(GetContactCopy(5).m_SavedChat.m_strSavedHtml, "");

    SavedChatState untouched;
    // 99 is a mark: a take that fails must leave the caller's object as it was.
    untouched.m_nSavedCaretPos = 99;
    EXPECT_FALSE(TakeSavedDraft(77, untouched));
    EXPECT_EQ(untouched.m_nSavedCaretPos, 99);
    EXPECT_FALSE(StoreSavedChatState(77, s));

}

TEST_F(LinkStateTest, ProfileCache) {
    std::string text;
    // The result is true when the profile has to be fetched and false when the cached text can be
    // used.
    EXPECT_TRUE(GetCachedProfile(5, &text));
    StoreCachedProfile(5, "{\"p\":1}");
    // An age of exactly 3600 seconds still counts as fresh; one second more expires the entry and
    // clears the contact's cached flag.
    SetNowForTesting(kNow + 3600);
    EXPECT_FALSE(GetCachedProfile(5, &text));
    EXPECT_EQ(text, "{\"p\":1}");
    SetNowForTesting(kNow + 3601);
    EXPECT_TRUE(GetCachedProfile(5, &text));
    EXPECT_EQ(TestLists().g_vecContacts[1].m_bProfileCached, 0);

    // Id 8 is no contact, so its text is stored only once an earlier lookup has made an entry for
    // it; without one it is dropped.
    StoreCachedProfile(8, "never asked");
    EXPECT_TRUE(TestLists().g_vecProfileCache.empty());
    EXPECT_TRUE(GetCachedProfile(8));  // adds the empty entry
    StoreCachedProfile(8, "stranger");
    SetNowForTesting(kNow + 1'000'000);  // never expires
    std::string got;
    EXPECT_FALSE(GetCachedProfile(8, &got));
    EXPECT_EQ(got, "stranger");
    EXPECT_EQ(TestLists().g_vecProfileCache.size(), 1u);
}

}  // namespace
}  // namespace model
