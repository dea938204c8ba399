// The resend of pending messages over the simulated network.
#include "net/pending_resend.h"

#include "peer_roads_fixture.h"
#include "tests/support/test_lists.h"

namespace {

using namespace peerroads;
using simnet::Addr;

TEST_F(PeerRoads, PendingMessagesAreSentAgainInOrderAndInvitationsGoBack) {
    simnet::SimNet net(rt, kSelf);
    model::ContactRecord c;
    c.m_n64ContactID = 2001;
    c.m_strIP = "127.0.2.1"; c.m_nPort = 4000;
    c.m_strIPHS = "127.0.2.1"; c.m_nPortHS = 4001;
    c.m_strIPMS = "127.0.2.1"; c.m_nPortMS = 4002;
    c.m_strIPRS = "127.0.2.1"; c.m_nPortRS = 4003;
    c.m_strPSIP = "127.0.0.60"; c.m_nPSPort = 5000;
    c.m_strHSIP = "127.0.0.61"; c.m_nHSPort = 5001;
    c.m_strMSIP = "127.0.0.62"; c.m_nMSPort = 5002;
    c.m_strRSIP = "127.0.0.63"; c.m_nRSPort = 5003;
    c.m_bLinked = 1;
    c.m_bOnline = 1;
    c.m_n64LastLiveTime = model::Now();
    AddPeer(net, 2001);
    std::vector<int64_t> ids;
    // Makes one task and notes its id. With `keep` false no pending record is made, so the id
    // names a message that is no longer waiting.
    auto pend = [&](uint8_t type, bool keep) {
        net::TransferTask t;
        t.m_byType = type;
        // Numbers the payloads 1, 2, 3, 4, as the id is added to the list only afterwards.
        t.m_abyPayload[0] = static_cast<uint8_t>(ids.size() + 1);
        t.m_nPayloadLen = 64;
        ids.push_back(static_cast<int32_t>(t.m_nMsgID));
        if (!keep) return;  // acknowledged meanwhile
        model::PendingMessage m;
        m.m_nMsgID = static_cast<int32_t>(t.m_nMsgID);
        m.m_byType = type;
        m.m_n64ReceiverID = 2001;
        // The record gets its own copy of the task, because `t` ends with this call.
        m.m_pTask = std::make_shared<net::TransferTask>(t);
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecPendingMsgs.push_back(m);
        c.m_vecPendingMsgIds.push_back(ids.back());
    };
    pend(2, true);
    pend(net::TYPE_CONFERENCEAUDIONOTIFY, true);
    pend(2, false);
    pend(2, true);
    {
        std::lock_guard lock(model::g_csGlobal);
        // The contact is copied into the list here, so every pend call, which adds to c's own id
        // list, must come before.
        model::TestLists().g_vecContacts.push_back(c);
    }
    // The last element of the argument is the contact's id, so a single element names no message.
    EXPECT_EQ(net::SendPendingMsgs(rt, {ids[0]}), 0);  // only an id: nothing to do
    std::vector<int64_t> arg = ids;
    arg.push_back(2001);
    // Of the four ids, the first and the last are sent. The second is an invitation and goes back
    // to the window, and the third has no record, which leaves 2.
    EXPECT_EQ(net::SendPendingMsgs(rt, arg), 2);
    ASSERT_TRUE(WaitMessages(2));
    EXPECT_EQ(static_cast<int32_t>(m_messages[0].m_nMsgID), ids[0]);
    EXPECT_EQ(static_cast<int32_t>(m_messages[1].m_nMsgID), ids[3]);
    ASSERT_EQ(m_invites.size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(m_invites[0]), ids[1]);
    // The final acknowledgements take both off the pending list.
    ASSERT_TRUE(platform::JoinAllThreads(std::chrono::seconds(30)));
    // Taken only after the join, since workers still handling acknowledgements may need this lock.
    std::lock_guard lock(model::g_csGlobal);
    // The invitation was handed back rather than sent, so no acknowledgement removes its record.
    ASSERT_EQ(model::TestLists().g_vecPendingMsgs.size(), 1u);
    EXPECT_EQ(model::TestLists().g_vecPendingMsgs[0].m_byType, net::TYPE_CONFERENCEAUDIONOTIFY);
}

}  // namespace
