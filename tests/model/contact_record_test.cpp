/*
 * Checks the rules of a single contact or crowd record: start values, the name to show, whether
 * its addresses are complete and fresh, the fixed-size address copies, and copying. Records are
 * built in place and passed straight to the functions, so no contact list is needed. The tests
 * rely on a fixed current time and on the network flag in the session. Two functions change the
 * record they are given: the staleness check may renew the live time, and the address sync
 * rewrites the copies.
 */
#include "model/contact_record.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "model/crowd_record.h"
#include "model_fixture.h"

namespace model {
namespace {

using testing::kNow;
using testing::ModelTest;

class ContactRecordTest : public ModelTest {};

TEST_F(ContactRecordTest, FreshRecordHasStartValues) {
    const ContactRecord r;
    EXPECT_EQ(r.m_n64ContactID, 0);
    EXPECT_EQ(r.m_nGroupID, 8);
    EXPECT_EQ(r.m_enumOnlineStatus, 1);
    EXPECT_EQ(r.m_bMsgPending, 1);
    EXPECT_EQ(r.m_SavedChat.m_strSavedHtml, "");
    EXPECT_EQ(r.m_LastMessage.m_byType, 0x7E);
    EXPECT_EQ(r.m_n64LastChatTime, kNow);
    // With id 0 the two name functions differ: one gives an empty text, the other prints the
    // number.
    EXPECT_EQ(GetNicknameOrId(r), "");
    EXPECT_EQ(GetDisplayName(r), "0");
}

TEST_F(ContactRecordTest, NamesFallBackInOrder) {
    ContactRecord r = testing::MakeContact(123456);
    EXPECT_EQ(GetNicknameOrId(r), "123456");
    EXPECT_EQ(GetDisplayName(r), "123456");
    r.m_strNickname = "小明";
    EXPECT_EQ(GetDisplayName(r), "小明");
    r.m_strCrowdNickname = "明哥";
    EXPECT_EQ(GetDisplayName(r), "明哥");
    // The crowd nickname comes first in the display name, but this function ignores it.
    EXPECT_EQ(GetNicknameOrId(r), "小明");
    // A negative id is treated like 0 by the first function, while the display name still prints
    // it.
    r = testing::MakeContact(-5);
    EXPECT_EQ(GetNicknameOrId(r), "");
    EXPECT_EQ(GetDisplayName(r), "-5");
}

// Sets eight pairs of address and port and leaves the public pair and the LAN flag at their start
// values, so a test can break one pair at a time.
ContactRecord WithAllPairs() {
    ContactRecord r;
    r.m_strIP = r.m_strIPHS = r.m_strIPMS = r.m_strIPRS = "1.2.3.4";
    r.m_strPSIP = r.m_strHSIP = r.m_strMSIP = r.m_strRSIP = "5.6.7.8";
    r.m_nPort = r.m_nPortHS = r.m_nPortMS = r.m_nPortRS = 1000;
    r.m_nPSPort = r.m_nHSPort = r.m_nMSPort = r.m_nRSPort = 2000;
    return r;
}

TEST_F(ContactRecordTest, CompleteAddressesNeedEveryPairUnlessLan) {
    EXPECT_TRUE(HasCompleteAddresses(WithAllPairs()));

    // Each of the eight pairs missing once, by text or by a port <= 0.
    int32_t ContactRecord::*ports[] = {&ContactRecord::m_nPort,   &ContactRecord::m_nPortHS,
                                      &ContactRecord::m_nPortMS, &ContactRecord::m_nPortRS,
                                      &ContactRecord::m_nPSPort, &ContactRecord::m_nHSPort,
                                      &ContactRecord::m_nMSPort, &ContactRecord::m_nRSPort};
    // Starts from a complete record each time, so the one port just changed is the sole reason for
    // the refusal.
    for (auto port : ports) {
        ContactRecord r = WithAllPairs();
        r.*port = 0;
        EXPECT_FALSE(HasCompleteAddresses(r));
        r.*port = -1;
        EXPECT_FALSE(HasCompleteAddresses(r));
    }
    ContactRecord noText = WithAllPairs();
    noText.m_strRSIP.clear();
    EXPECT_FALSE(HasCompleteAddresses(noText));

    // The public pair is never needed.
    ContactRecord noPublic = WithAllPairs();
    noPublic.m_nPublicPort = 0;
    EXPECT_TRUE(HasCompleteAddresses(noPublic));

    // On a LAN just the contact's own address and port count; the seven other pairs may stay
    // empty.
    ContactRecord lan;
    lan.m_bLan = 1;
    lan.m_strIP = "192.168.1.9";
    lan.m_nPort = 5000;
    EXPECT_TRUE(HasCompleteAddresses(lan));
    lan.m_nPort = 0;
    EXPECT_FALSE(HasCompleteAddresses(lan));
}

// An address is stale when more than 180 seconds have passed: exactly 180 is still fresh, 181 is
// not. A live time of 0 means never refreshed and is tested before the network flag.
TEST_F(ContactRecordTest, AddressStaleness) {
    struct Case {
        int64_t lastLive;
        int32_t networkAlive;
        bool stale;
        int64_t liveAfter;
    } cases[] = {
        {0, 1, true, 0},
        {0, 0, true, 0},  // never refreshed stays stale even offline
        {kNow - 180, 1, false, kNow - 180},
        {kNow - 181, 1, true, kNow - 181},
        {kNow + 50, 1, false, kNow + 50},  // a time in the future is fresh
        {kNow - 5000, 0, false, kNow},     // network down: stamped now, fresh
    };
    for (const Case& c : cases) {
        Session().g_bNetworkAlive = c.networkAlive;
        ContactRecord r;
        r.m_n64LastLiveTime = c.lastLive;
        EXPECT_EQ(IsAddressStale(r), c.stale) << c.lastLive << " " << c.networkAlive;
        // The check can write to the record. With the network down, a live time other than 0 is
        // set to now, so the time without a network does not count towards the 180 seconds.
        EXPECT_EQ(r.m_n64LastLiveTime, c.liveAfter);
    }
}

TEST_F(ContactRecordTest, SyncAddressTextsWritesEveryCopyAndRefusesLongText) {
    ContactRecord r = WithAllPairs();
    r.m_strPublicIP = "9.9.9.9";
    std::memset(r.m_szMSIP, 'x', sizeof r.m_szMSIP);
    r.m_strIPMS = "123.123.123.1234";  // 16 bytes: does not fit with its zero
    SyncAddressTexts(r);
    EXPECT_STREQ(r.m_szIP, "1.2.3.4");
    EXPECT_STREQ(r.m_szIPRS, "1.2.3.4");
    EXPECT_STREQ(r.m_szPublicIP, "9.9.9.9");
    EXPECT_STREQ(r.m_szRSIP, "5.6.7.8");
    const char zero[16] = {};
    // Compares all 16 bytes, so a partly written address would fail even if its first byte were
    // zero.
    EXPECT_EQ(std::memcmp(r.m_szIPMS, zero, 16), 0);
    r.m_strIP = "10.0.0.1";
    SyncAddressTexts(r);
    // The literal has 8 characters, 7 written zeros and its own final zero, which makes the 16
    // bytes compared. The whole rest of the copy must be zero, not just the byte after the text.
    EXPECT_EQ(std::memcmp(r.m_szIP, "10.0.0.1\0\0\0\0\0\0\0", 16), 0);
}

TEST_F(ContactRecordTest, CopiesAreIndependentAndOwnTheirLock) {
    ContactRecord a = testing::MakeContact(7, "a");
    a.m_vecRouters.resize(2);
    a.m_vecChatLines = {"x"};
    a.m_LastMessage.m_byType = 12;
    std::unique_lock<RecordLock> held(a.m_csRouters);
    ContactRecord b = a;  // copying while the source lock is held must not block
    bool freeElsewhere = false;
    // The question is asked from a second thread, because a recursive lock would let the thread
    // that owns it in again. If the copy shared the lock held on the source, try_lock would fail
    // here. The join makes the result ready before it is read.
    std::thread([&] {
        freeElsewhere = b.m_csRouters.try_lock();
        if (freeElsewhere)
            b.m_csRouters.unlock();
    }).join();
    EXPECT_TRUE(freeElsewhere);
    b.m_vecRouters.clear();
    b.m_vecChatLines.push_back("y");
    EXPECT_EQ(a.m_vecRouters.size(), 2u);
    EXPECT_EQ(a.m_vecChatLines.size(), 1u);
    EXPECT_EQ(b.m_LastMessage.m_byType, 12);

    CrowdRecord crowd;
    crowd.m_vecMembers = {testing::MakeContact(1), testing::MakeContact(2), testing::MakeContact(3)};
    CrowdRecord copy = crowd;
    // The copy of a crowd holds its own member records, so a change to one of them must not reach
    // the original.
    copy.m_vecMembers[1].m_strNickname = "changed";
    EXPECT_EQ(crowd.m_vecMembers[1].m_strNickname, "");
    EXPECT_EQ(copy.m_vecMembers[2].m_n64ContactID, 3);
}

TEST_F(ContactRecordTest, CrowdNameOrNumber) {
    CrowdRecord c;
    // A crowd without a number gives an empty text, not "0" as a contact's display name does. The
    // number is used until a name is set.
    EXPECT_EQ(GetCrowdNameOrNumber(c), "");
    c.m_n64CrowdID = 12345678;
    EXPECT_EQ(GetCrowdNameOrNumber(c), "12345678");
    SetCrowdName(c, "读书会");
    EXPECT_EQ(GetCrowdNameOrNumber(c), "读书会");
    // A new group starts with -1, the same id that a failed group lookup returns.
    EXPECT_EQ(ContactGroup().m_nGroupID, -1);
}

}  // namespace
}  // namespace model
