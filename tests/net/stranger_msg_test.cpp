// Messages to users without a link, and the resend of pending messages, over
// the simulated network.
#include "net/stranger_msg.h"

#include <gtest/gtest.h>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/peer_io.h"
#include "net/pending_resend.h"
#include "net/session_key.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "sim_net.h"
#include "util/session_globals.h"

namespace {

using simnet::Addr;

const sockaddr_in kSelf = Addr("127.0.0.1", 1000);
const sockaddr_in kPs = Addr("127.0.0.60", 5000);
const sockaddr_in kHs = Addr("127.0.0.61", 5001);
const sockaddr_in kMs = Addr("127.0.0.62", 5002);

class PeerRoads : public ::testing::Test {
protected:
    void SetUp() override {
        net::MakeSessionKey();
        model::g_n64UserID = 1000;
        util::g_strUserID = "1000";
        model::g_bNetworkAlive = 1;
        {
            std::lock_guard lock(model::g_csGlobal);
            model::g_strNickname = "我";
            model::g_strIPExternal = "127.0.0.1"; model::g_nPortExternal = 1000;
            model::g_strIPExternalHS = "127.0.0.1"; model::g_nPortExternalHS = 1001;
            model::g_strIPExternalMS = "127.0.0.1"; model::g_nPortExternalMS = 1002;
            model::g_strIPPS = "127.0.0.60"; model::g_nPortPS = 5000;
            model::g_strIPHS = "127.0.0.61"; model::g_nPortHS = 5001;
            model::g_strIPMS = "127.0.0.62"; model::g_nPortMS = 5002;
            model::g_vecRecvMsgIds.clear();
            model::g_vecStrangersOut.clear();
            model::g_vecContacts.clear();
            model::g_vecPendingMsgs.clear();
        }
        net::PeerTimings t;
        t.linkPassMs = 1;
        t.linkPhaseMs = 40;
        t.windowWaitMs = 40;
        t.passPauseDirectMs = 50;
        t.textStartDelayMs = 0;
        t.pendingPauseMs = 0;
        t.pendingGapMs = 20;
        net::SetPeerTimings(t);
        m_wnd = platform::RegisterWindow([this](platform::Message& m) {
            if (m.msg == platform::WM_PEERMESSAGE) m_messages.push_back(*m.Take<model::MessageRecord>());
            if (m.msg == platform::WM_CONFERENCEINVITE) m_invites.push_back(m.lParam);
        });
        net::g_hMainWnd = m_wnd;
        net::SetStrangerHooks({.sendOffline = [this](const net::StrangerRequest& r) { m_offline.push_back(r); },
                               .sendFiles = {}, .onlineSeconds = [] { return int64_t{3600}; },
                               .paidMemberValidTime = {}});
    }
    void TearDown() override {
        EXPECT_TRUE(platform::JoinAllThreads(std::chrono::seconds(30)));
        platform::RunPendingForTests();
        platform::UnregisterWindow(m_wnd);
        net::SetStrangerHooks({});
        net::SetPeerTimings({});
        net::FreeAllTransferTasks();
        std::lock_guard lock(model::g_csGlobal);
        model::g_vecStrangersOut.clear();
        model::g_vecContacts.clear();
        model::g_vecPendingMsgs.clear();
    }

    static net::StrangerRequest Request(int64_t target, uint8_t type = net::TYPE_APPLYTOADDCONTACT) {
        net::StrangerRequest r;
        r.type = type;
        r.text = "你好, may I add you?";
        r.targetId = target;
        r.targetOnline = 1;
        std::copy(net::g_nSessionKey, net::g_nSessionKey + 4, r.targetKey);
        r.addrs[0] = {"127.0.2.1", 4000};
        r.addrs[1] = {"127.0.2.1", 4001};
        r.addrs[2] = {"127.0.2.1", 4002};
        r.addrs[3] = {"127.0.2.1", 4003};
        r.addrs[4] = {"127.0.0.60", 5000};
        r.addrs[5] = {"127.0.0.61", 5001};
        r.addrs[6] = {"127.0.0.62", 5002};
        r.addrs[7] = {"127.0.0.63", 5003};
        return r;
    }
    void AddPeer(simnet::SimNet& net, int64_t id) {
        for (int port : {4000, 4001, 4002}) net.AddUser(Addr("127.0.2.1", port), id);
    }
    // Waits for the posts of `n` messages.
    bool WaitMessages(size_t n) {
        for (int i = 0; i < 1000 && m_messages.size() < n; ++i) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_messages.size() >= n;
    }

    platform::HWND m_wnd = 0;
    std::vector<model::MessageRecord> m_messages;
    std::vector<int64_t> m_invites;
    std::vector<net::StrangerRequest> m_offline;
};

TEST_F(PeerRoads, ReachableStrangerGetsTheMessageWithMyKey) {
    simnet::SimNet net(kSelf);
    net.AddPsServer(kPs);
    net.AddRelay(kHs);
    AddPeer(net, 3001);
    EXPECT_EQ(net::SendMsgToStranger(Request(3001)), net::StrangerOutcome::Sent);
    ASSERT_TRUE(WaitMessages(1));
    EXPECT_TRUE(m_offline.empty());
    EXPECT_TRUE(net.SizesTo(kPs).empty());  // linked in phase 0
    const model::MessageRecord& m = m_messages[0];
    EXPECT_EQ(m.m_byType, net::TYPE_APPLYTOADDCONTACT);
    auto p = net::StrangerMsgPacket::Read(m.m_abyPayload.data(), 392);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text, "你好, may I add you?");
    EXPECT_EQ(p->nickname, "我");
    EXPECT_EQ(p->onlineSeconds, 3600);
    // The target's key here is mine, so the block reads back as my key text.
    std::string text = net::DecipherKeyBlock(p->keyBlock);
    EXPECT_EQ(text, model::g_strSessionKey);
    EXPECT_TRUE(net::CheckKeyBlock(text, p->keyCrc));
}

TEST_F(PeerRoads, StrangerBehindHsOnlyIsReachedThroughTheRelays) {
    simnet::SimNet net(kSelf);
    net.AddPsServer(kPs);
    net.AddRelay(kHs);
    net.AddRelay(kMs);
    AddPeer(net, 3002);
    net.Blackhole(Addr("127.0.2.1", 4000));
    EXPECT_EQ(net::SendMsgToStranger(Request(3002)), net::StrangerOutcome::Sent);
    ASSERT_TRUE(WaitMessages(1));
    EXPECT_EQ(net.SizesTo(kHs).size() >= 5, true);
    for (size_t n : net.SizesTo(kMs)) EXPECT_TRUE(n == 1428 || n == 172) << n;
}

TEST_F(PeerRoads, UndeliverableMessagesTakeTheOfflineRoad) {
    struct Case { const char* name; bool online; net::StrangerOutcome outcome; bool anySent; } cases[] = {
        {"offline target", false, net::StrangerOutcome::Offline, false},
        {"no link found", true, net::StrangerOutcome::NoLink, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_offline.clear();
        simnet::SimNet net(kSelf);
        net::StrangerRequest r = Request(3003, net::TYPE_GIFTSNOTIFY);
        r.targetOnline = c.online;
        EXPECT_EQ(net::SendMsgToStranger(r), c.outcome);
        ASSERT_EQ(m_offline.size(), 1u);
        EXPECT_EQ(m_offline[0].text, r.text);
        EXPECT_EQ(m_offline[0].type, net::TYPE_GIFTSNOTIFY);
        EXPECT_EQ(net.Sent() > 0, c.anySent);
    }
}

TEST(StrangerMsgPacket, LongTextsAreCutAtACharacterBoundary) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "中";
    net::StrangerMsgPacket p;
    p.text = text;
    p.crowdName = "一二三四五六七八九";
    p.crowdPortrait = "12345";
    uint8_t b[392];
    p.Write(b);
    auto back = net::StrangerMsgPacket::Read(b, sizeof(b));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text.size(), 127u * 3);  // 127 two-byte characters and the terminator
    EXPECT_EQ(text.compare(0, back->text.size(), back->text), 0);
    EXPECT_EQ(back->crowdName, "一二三四五六七");
    EXPECT_EQ(back->crowdPortrait, "1234");
}

TEST_F(PeerRoads, PendingMessagesAreSentAgainInOrderAndInvitationsGoBack) {
    simnet::SimNet net(kSelf);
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
    auto pend = [&](uint8_t type, bool keep) {
        net::TransferTask t;
        t.m_byType = type;
        t.m_abyPayload[0] = static_cast<uint8_t>(ids.size() + 1);
        t.m_nPayloadLen = 64;
        ids.push_back(static_cast<int32_t>(t.m_nMsgID));
        if (!keep) return;  // acknowledged meanwhile
        model::PendingMessage m;
        m.m_nMsgID = static_cast<int32_t>(t.m_nMsgID);
        m.m_byType = type;
        m.m_n64ReceiverID = 2001;
        m.m_pTask = std::make_shared<net::TransferTask>(t);
        std::lock_guard lock(model::g_csGlobal);
        model::g_vecPendingMsgs.push_back(m);
        c.m_vecPendingMsgIds.push_back(ids.back());
    };
    pend(2, true);
    pend(net::TYPE_CONFERENCEAUDIONOTIFY, true);
    pend(2, false);
    pend(2, true);
    {
        std::lock_guard lock(model::g_csGlobal);
        model::g_vecContacts.push_back(c);
    }
    EXPECT_EQ(net::SendPendingMsgs({ids[0]}), 0);  // only an id: nothing to do
    std::vector<int64_t> arg = ids;
    arg.push_back(2001);
    EXPECT_EQ(net::SendPendingMsgs(arg), 2);
    ASSERT_TRUE(WaitMessages(2));
    EXPECT_EQ(static_cast<int32_t>(m_messages[0].m_nMsgID), ids[0]);
    EXPECT_EQ(static_cast<int32_t>(m_messages[1].m_nMsgID), ids[3]);
    ASSERT_EQ(m_invites.size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(m_invites[0]), ids[1]);
    // The final acknowledgements take both off the pending list.
    ASSERT_TRUE(platform::JoinAllThreads(std::chrono::seconds(30)));
    std::lock_guard lock(model::g_csGlobal);
    ASSERT_EQ(model::g_vecPendingMsgs.size(), 1u);
    EXPECT_EQ(model::g_vecPendingMsgs[0].m_byType, net::TYPE_CONFERENCEAUDIONOTIFY);
}

}  // namespace
