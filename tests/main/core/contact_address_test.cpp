/*
 * Runs ProcessHeartbeat against contact and crowd lists filled by hand and compares what it stored
 * with what it asked the caller to do. The fixture fixes the own id, the session key and the
 * clock, and builds packets whose key block is sealed either with that key or with a different
 * one. Each test puts its records into the lists under g_csGlobal, passes a packet together with
 * an AddressUpdateEffects, then reads copies of the records and the flags in the effects. One test
 * follows an added contact further, into whether a transfer task accepts it as a receiver.
 */
#include "main/core/contact_address.h"

#include <mutex>

#include <gtest/gtest.h>

#include "main/core/contact_edits.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/session_key.h"
#include "net/transfer_task.h"
#include "session_fixture.h"
#include "tests/support/test_lists.h"

namespace mainwnd {
namespace {

class HeartbeatTest : public testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        model::Session().g_n64UserID = 100001;
        // The same four numbers seal the key block in Heartbeat(). If they differ between the two
        // places, a well-formed packet comes back as BadKey.
        const uint32_t mine[4] = {11, 22, 33, 44};
        for (int i = 0; i < 4; ++i) net::g_nSessionKey[i] = mine[i];
        model::Session().g_strSessionKey = net::FormatKeyText(mine);
        // With a fixed clock the last live time can be compared exactly.
        model::SetNowForTesting(1'700'000'000);
    }
    void TearDown() override {
        model::SetNowForTesting(0);
        SessionTest::TearDown();
    }

    // A heartbeat of `id` with its key text "[5,6,7,8]" sealed for me.
    net::HeartbeatPacket Heartbeat(int64_t id, int32_t status, bool forged = false) {
        // Only seen[0], seen[1] and servers[0] are filled here; the other slots stay as
        // InitHeartbeat left them, so a test that needs all four must add the rest.
        net::HeartbeatPacket p = net::InitHeartbeat();
        p.type = 9;
        p.id = id;
        p.seen[0] = {"198.51.100.7", 40001};
        p.seen[1] = {"198.51.100.7", 40002};
        p.statusText = "hello";
        p.status = status;
        p.nickname = "peer";
        p.servers[0] = {"127.0.0.1", 17001};
        const uint32_t mine[4] = {11, 22, 33, 44};
        const uint32_t other[4] = {1, 2, 3, 4};
        // A forged packet differs from a good one only in the key used for sealing, so BadKey
        // cannot come from another field.
        net::MakeKeyBlock(forged ? other : mine, "[5,6,7,8]", p.keyBlock, p.keyCrc);
        return p;
    }

    void AddContact(int64_t id, bool careOnline = false, std::vector<int64_t> pending = {}) {
        model::ContactRecord r;
        r.m_n64ContactID = id;
        r.m_bCareOnline = careOnline;
        r.m_vecPendingMsgIds = std::move(pending);
        r.m_strIP = "10.1.1.1";
        r.m_nPort = 5000;
        r.m_strStatusInfo = "old";
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts.push_back(r);
    }

    // This is a snapshot; after another heartbeat the record has to be fetched again.
    model::ContactRecord Get(int64_t id) { return model::GetContactCopy(id); }
};

TEST_F(HeartbeatTest, ForgedKeyOnlyTouchesLiveTimeAndOwnIdIsDropped) {
    AddContact(200);
    AddressUpdateEffects fx;
    // A packet that fails the key check still proves that something was heard from the contact, so
    // the live time moves to the fixed clock while status text and online flag keep their old
    // values.
    EXPECT_EQ(ProcessHeartbeat(Heartbeat(200, 0, true), false, fx), HeartbeatResult::BadKey);
    model::ContactRecord c = Get(200);
    EXPECT_EQ(c.m_strStatusInfo, "old");
    EXPECT_EQ(c.m_bOnline, 0);
    EXPECT_EQ(c.m_n64LastLiveTime, 1'700'000'000);
    // The key block is sealed properly here, so the result depends on the id alone, which equals
    // the one set in SetUp.
    EXPECT_EQ(ProcessHeartbeat(Heartbeat(100001, 0), false, fx), HeartbeatResult::OwnId);
}

TEST_F(HeartbeatTest, DirectKeepsAddressRelayedTakesPsSeen) {
    AddContact(200);
    AddressUpdateEffects fx;
    ASSERT_EQ(ProcessHeartbeat(Heartbeat(200, 2), false, fx), HeartbeatResult::Applied);
    model::ContactRecord c = Get(200);
    EXPECT_EQ(c.m_strIP, "10.1.1.1");
    EXPECT_EQ(c.m_nLinkMode, 0);
    EXPECT_EQ(c.m_bOnline, 1);
    EXPECT_EQ(c.m_bLinked, 1);
    EXPECT_EQ(c.m_strStatusInfo, "hello");
    EXPECT_EQ(c.m_strNickname, "peer");
    EXPECT_EQ(c.m_enumOnlineStatus, 2);
    // The last number of the key text "[5,6,7,8]", so the sealed text was opened and split into
    // the record.
    EXPECT_EQ(c.m_anSessionKey[3], 8u);
    EXPECT_EQ(c.m_strIPHS, "198.51.100.7");
    EXPECT_EQ(c.m_nPSPort, 17001);
    EXPECT_TRUE(fx.m_bStatusChanged);

    // The effects are reused without a reset: m_bStatusChanged was true and must come back false,
    // so the call has to write the flag and not only raise it.
    ASSERT_EQ(ProcessHeartbeat(Heartbeat(200, 2), true, fx), HeartbeatResult::Applied);
    c = Get(200);
    EXPECT_EQ(c.m_strIP, "198.51.100.7");
    EXPECT_EQ(c.m_nPort, 40001);
    EXPECT_EQ(c.m_nLinkMode, 1);
    EXPECT_FALSE(fx.m_bStatusChanged);
    EXPECT_TRUE(fx.m_bAddrChanged);  // a port had been remembered by the first one
}

// A contact that went offline and comes back with the status it had is shown
// online again: the status alone did not change.
TEST_F(HeartbeatTest, ComingBackOnlineWithTheSameStatusIsAChange) {
    AddContact(250);
    AddressUpdateEffects fx;
    ASSERT_EQ(ProcessHeartbeat(Heartbeat(250, 0), false, fx), HeartbeatResult::Applied);
    EXPECT_TRUE(fx.m_bStatusChanged);
    fx = {};
    ASSERT_EQ(ProcessHeartbeat(Heartbeat(250, 0), false, fx), HeartbeatResult::Applied);
    EXPECT_FALSE(fx.m_bStatusChanged);
    {
        std::lock_guard lock(model::g_csGlobal);
        // The pointer leads into the shared list, so it is used only while the lock is held.
        model::FindContact(250)->m_bOnline = 0;  // as the heartbeat thread leaves it
    }
    fx = {};
    ASSERT_EQ(ProcessHeartbeat(Heartbeat(250, 0), false, fx), HeartbeatResult::Applied);
    EXPECT_TRUE(fx.m_bStatusChanged);
    // The status was 0 before and after; only m_bOnline going from 0 to 1 made this a change.
    EXPECT_EQ(fx.m_contactCopy.m_enumOnlineStatus, 0);
}

TEST_F(HeartbeatTest, FirstHeartbeatResendsPendingMessages) {
    AddContact(300, false, {7, 8});
    AddressUpdateEffects fx;
    ASSERT_EQ(ProcessHeartbeat(Heartbeat(300, 0), false, fx), HeartbeatResult::Applied);
    // The pending ids keep their order and the contact's own id follows them. The record's list is
    // emptied in the same call, so a later heartbeat does not hand out 7 and 8 again.
    EXPECT_EQ(fx.m_vecResendIds, (std::vector<int64_t>{7, 8, 300}));
    EXPECT_TRUE(Get(300).m_vecPendingMsgIds.empty());
    EXPECT_FALSE(fx.m_bAddrChanged);  // nothing had been remembered before
}

TEST_F(HeartbeatTest, CameOnlineNoticeOnlyWhenAvailableAndOncePerLink) {
    AddContact(400, true);
    AddressUpdateEffects fx;
    // Status 2 gives no notice, but does not use it up either: the next heartbeat with status 0
    // still raises it, and the one after that does not.
    ProcessHeartbeat(Heartbeat(400, 2), false, fx);
    EXPECT_FALSE(fx.m_bNotifyOnline);
    ProcessHeartbeat(Heartbeat(400, 0), false, fx);
    EXPECT_TRUE(fx.m_bNotifyOnline);
    ProcessHeartbeat(Heartbeat(400, 0), false, fx);
    EXPECT_FALSE(fx.m_bNotifyOnline);
}

// A contact added during the session takes no message task, even linked and
// with every address, until its first heartbeat; on the LAN it takes one.
TEST_F(HeartbeatTest, AddedContactGetsNoTaskBeforeItsFirstHeartbeat) {
    const auto added = ParseAddContactsReply(R"({"300": {"reg_nickname": "Di", "palvo_is_online": true,
        "palvo_ip": "198.51.100.9", "palvo_port": 40001, "palvo_ip_hs": "198.51.100.9", "palvo_port_hs": 40002,
        "palvo_ip_ms": "198.51.100.9", "palvo_port_ms": 40003, "palvo_ip_rs": "198.51.100.9", "palvo_port_rs": 40004,
        "palvo_ps_ip": "127.0.0.1", "palvo_ps_port": 17001, "palvo_hs_ip": "127.0.0.1", "palvo_hs_port": 17002,
        "palvo_ms_ip": "127.0.0.1", "palvo_ms_port": 17003, "palvo_rs_ip": "127.0.0.1", "palvo_rs_port": 17004}})");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].m_bAwaitingHeartbeat, 1);
    InsertAddedContact(added[0]);
    {
        // The engine's link answer came first.
        std::lock_guard lock(model::g_csGlobal);
        model::ContactRecord* c = model::FindContact(300);
        c->m_bLinked = 1;
        c->m_n64LastLiveTime = model::Now();
    }
    // Rules out missing addresses as the reason for the refusal below; what still holds the
    // contact back is the wait for its heartbeat.
    ASSERT_TRUE(model::HasCompleteAddresses(Get(300)));
    net::TransferTask task;
    EXPECT_FALSE(net::AddReceiver(task, Get(300)));
    model::ContactRecord lan = Get(300);
    // Only the copy is marked as LAN. The stored record stays as it was for the heartbeat that
    // follows.
    lan.m_bLan = 1;
    EXPECT_TRUE(net::AddReceiver(task, lan));

    // Fills the slots Heartbeat() leaves out, so that the record is still complete after the
    // update. The server ports run from 17002 for i = 1 to 17004 for i = 3, as in the reply above.
    net::HeartbeatPacket p = Heartbeat(300, 0);
    p.seen[2] = {"198.51.100.9", 40003};
    p.seen[3] = {"198.51.100.9", 40004};
    for (int i = 1; i < 4; ++i) p.servers[i] = {"127.0.0.1", 17001 + i};
    AddressUpdateEffects fx;
    ASSERT_EQ(ProcessHeartbeat(p, false, fx), HeartbeatResult::Applied);
    EXPECT_EQ(Get(300).m_bAwaitingHeartbeat, 0);
    EXPECT_TRUE(net::AddReceiver(task, Get(300)));
}

TEST_F(HeartbeatTest, MemberOfTwoCrowdsUpdatedInBoth) {
    model::ContactRecord m;
    m.m_n64ContactID = 500;
    model::CrowdRecord a, b;
    a.m_n64CrowdID = 1;
    b.m_n64CrowdID = 2;
    a.m_vecMembers.push_back(m);
    b.m_vecMembers.push_back(m);
    {
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecCreatedCrowds.push_back(a);
        model::TestLists().g_vecAttendedCrowds.push_back(b);
    }
    AddressUpdateEffects fx;
    ASSERT_EQ(ProcessHeartbeat(Heartbeat(500, 3), false, fx), HeartbeatResult::Applied);
    // Id 500 is in no contact list, yet the packet counts as Applied: being a crowd member is
    // enough. The count has one for the created and one for the attended crowd.
    EXPECT_FALSE(fx.m_bContactFound);
    EXPECT_EQ(fx.m_nMembersUpdated, 2);
    EXPECT_EQ(model::GetCrowdMemberCopy(1, 500).m_enumOnlineStatus, 3);
    EXPECT_EQ(model::GetCrowdMemberCopy(2, 500).m_strStatusInfo, "hello");
}

}  // namespace
}  // namespace mainwnd
