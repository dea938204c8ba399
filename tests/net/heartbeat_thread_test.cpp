// The heartbeat cycle: ageing of silent peers, who gets which copy, and how
// it travels; the old-address notice.
#include "net/heartbeat_thread.h"
#include "net/engine_wiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/heartbeat.h"
#include "net/peer_io.h"
#include "net/session_key.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "sim_net.h"
#include "util/session_globals.h"
#include "tests/support/test_lists.h"

namespace {

using simnet::Addr;
using simnet::Key;

// Wall time is frozen here, so a silence of n seconds is written as kNow - n and is exact at the
// limits.
constexpr int64_t kNow = 1'800'000'000;

// The send callback gets only a pointer and a length, so the bytes are copied to be examined after
// the cycle.
struct Captured {
    std::vector<uint8_t> bytes;
    sockaddr_in to;
};

// Builds a peer that is linked, online and last heard one second ago. Its session key is a copy of
// my own, so a test can decipher what was enciphered for the peer. The key must already have been
// made, which SetUp sees to.
model::ContactRecord Peer(int64_t id, int i) {
    model::ContactRecord r = simnet::PeerAt(id, i);
    r.m_bLinked = 1;
    r.m_enumOnlineStatus = model::ONLINE;
    r.m_n64LastLiveTime = kNow - 1;
    std::copy(net::g_nSessionKey, net::g_nSessionKey + 4, r.m_anSessionKey);
    return r;
}

// Gives each test user 1000, online, with known external addresses, empty lists and an engine
// whose sends land in m_sent. The lists, session and clock are global and outlive a test, which is
// why they are set up anew before each one and largely cleared after it.
class Heartbeats : public ::testing::Test {
protected:
    void SetUp() override {
        net::MakeSessionKey();
        model::SetNowForTesting(kNow);
        model::Session().g_n64UserID = 1000;
        util::Process().g_strUserID = "1000";
        model::Session().g_bNetworkAlive = 1;
        {
            std::lock_guard lock(model::g_csGlobal);
            model::TestLists().g_vecContacts.clear();
            model::TestLists().g_vecCreatedCrowds.clear();
            model::TestLists().g_vecAttendedCrowds.clear();
            model::TestLists().g_vecBlacklistIds.clear();
            model::TestLists().g_vecContactGroups.clear();
            model::SetOnlineStatus(model::ONLINE);
            model::TestAddresses().g_strIPExternal = "127.0.0.1"; model::TestAddresses().g_nPortExternal = 1000;
            model::TestAddresses().g_strIPExternalHS = "127.0.0.1"; model::TestAddresses().g_nPortExternalHS = 1001;
        }
        m_rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [this](const uint8_t* d, size_t n, const sockaddr_in& to) {
            m_sent.push_back({std::vector<uint8_t>(d, d + n), to});
            return true;
        }; });
        net::EngineSettings s;
        s.peer.noticeGapMs = 0;
        m_rt.Configure(s);
        // Counts the offline messages per peer id. OfflinePosts runs the pending ones before it
        // reads a count.
        m_wnd = platform::RegisterWindow([this](platform::Message& m) {
            if (m.msg == platform::WM_CONTACTOFFLINE) ++m_offline[*m.Take<int64_t>()];
        });
        platform::Windows().g_hMainWnd = m_wnd;
    }
    void TearDown() override {
        // Messages still pending are handled while the window is registered. The window then has
        // to go, because its handler holds a pointer to this fixture.
        platform::RunPendingForTests();
        platform::UnregisterWindow(m_wnd);
        // Zero ends the frozen time, so the next test does not inherit kNow.
        model::SetNowForTesting(0);
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts.clear();
        model::TestLists().g_vecCreatedCrowds.clear();
        model::TestLists().g_vecAttendedCrowds.clear();
        model::TestLists().g_vecBlacklistIds.clear();
    }

    // The returned reference points into the global vector, so it holds only until another contact
    // is added or the list is cleared.
    model::ContactRecord& AddContact(model::ContactRecord r) {
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts.push_back(r);
        return model::TestLists().g_vecContacts.back();
    }
    model::ContactRecord ContactNow(int64_t id) { return model::GetContactCopy(id); }
    std::vector<Captured> SentTo(const sockaddr_in& a) {
        std::vector<Captured> out;
        for (auto& c : m_sent)
            if (Key(c.to) == Key(a)) out.push_back(c);
        return out;
    }
    // A peer that was never reported gives 0. Counts add up over the whole test and are not reset
    // between cases.
    int OfflinePosts(int64_t id) {
        platform::RunPendingForTests();
        return m_offline[id];
    }

    // The engine as the heartbeat thread sees it, this test's own.
    net::EngineRuntime m_rt;
    std::vector<Captured> m_sent;
    std::map<int64_t, int> m_offline;
    platform::HWND m_wnd = 0;
};

// A peer goes offline after more than 15 s of silence and loses its link after more than 180 s; an
// unlinked peer gets no heartbeat. A live time of 0 counts as endless silence, so peer 2003 loses
// both in one cycle. With my own network down, peer 2005 is shown offline after 181 s but keeps
// its link.
TEST_F(Heartbeats, SilentPeersGoOfflineThenLoseTheirLink) {
    struct Case {
        int64_t id;
        int64_t silentFor;  // seconds; -1: never heard (live time 0)
        bool networkAlive;
        bool online, linked, heartbeat;
    } cases[] = {
        {2001, 15, true, true, true, true},
        {2002, 16, true, false, true, true},
        {2003, -1, true, false, false, false},
        {2004, 181, true, false, false, false},
        {2005, 181, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        m_sent.clear();
        {
            std::lock_guard lock(model::g_csGlobal);
            model::TestLists().g_vecContacts.clear();
        }
        // The last two digits of the id pick the simulated address, so 2001 becomes peer 1 and
        // 2005 becomes peer 5.
        model::ContactRecord r = Peer(c.id, static_cast<int>(c.id % 100));
        r.m_n64LastLiveTime = c.silentFor < 0 ? 0 : kNow - c.silentFor;
        AddContact(r);
        model::Session().g_bNetworkAlive = c.networkAlive ? 1 : 0;
        net::HeartbeatCycle(m_rt);
        model::ContactRecord after = ContactNow(c.id);
        EXPECT_EQ(after.m_bOnline != 0, c.online);
        EXPECT_EQ(after.m_bLinked != 0, c.linked);
        EXPECT_EQ(OfflinePosts(c.id), c.online ? 0 : 1);
        // This has to be checked before the second cycle, which sends again to a peer that is
        // still linked.
        EXPECT_EQ(m_sent.size(), c.heartbeat ? 1u : 0u);
        // While my network is down the silence is not held against the peer: its live time moves
        // up to now, and the 180 s start afresh.
        if (!c.networkAlive) { EXPECT_EQ(after.m_n64LastLiveTime, kNow); }
        // A second cycle posts nothing new: the peer is already offline.
        net::HeartbeatCycle(m_rt);
        EXPECT_EQ(OfflinePosts(c.id), c.online ? 0 : 1);
    }
}

TEST_F(Heartbeats, DirectPeerGetsTheHeartbeatWithACheckableKey) {
    AddContact(Peer(2001, 1));
    ASSERT_EQ(net::HeartbeatCycle(m_rt), 1);
    auto sent = SentTo(Addr("127.0.1.1", 4000));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), 320u);
    auto hb = net::HeartbeatPacket::Read(sent[0].bytes.data(), 320);
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->type, net::TYPE_HEARTBEAT);
    EXPECT_EQ(hb->id, 1000);
    EXPECT_EQ(hb->status, model::ONLINE);
    // The peer's key here is mine, so I can read the block as the peer would.
    std::string text = net::DecipherKeyBlock(hb->keyBlock);
    EXPECT_EQ(text, model::Session().g_strSessionKey);
    // The checksum is tested against the deciphered text, so a receiver can tell a wrongly
    // deciphered key from a good one.
    EXPECT_TRUE(net::CheckKeyBlock(text, hb->keyCrc));
}

TEST_F(Heartbeats, RelayedPeerGetsAnEnvelopeThroughItsHsServer) {
    model::ContactRecord r = Peer(2001, 1);
    r.m_nLinkMode = 1;
    AddContact(r);
    net::HeartbeatCycle(m_rt);
    auto sent = SentTo(Addr("127.0.0.61", 5001));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), 416u);
    auto env = net::HsEnvelope::Read(sent[0].bytes.data(), 416);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->header.type, net::TYPE_HEARTBEATSERVER);
    EXPECT_EQ(env->header.receiverIp, "127.0.1.1");
    EXPECT_EQ(env->header.receiverPort, 4001);
    // This is the external port as seen by the HS server, 1001 in SetUp, not the 1000 that is set
    // for the other external address.
    EXPECT_EQ(env->header.senderPort, 1001);
    EXPECT_EQ(env->inner[0], net::TYPE_HEARTBEAT);
}

TEST_F(Heartbeats, EachUserOncePerCycleAndHiddenOnesSeeMeInvisible) {
    model::ContactRecord both = Peer(2001, 1);
    AddContact(both);
    model::ContactRecord black = Peer(2002, 2);
    AddContact(black);
    model::ContactRecord lan = Peer(2003, 3);
    lan.m_bLan = 1;
    AddContact(lan);
    {
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecBlacklistIds.push_back(2002);
        model::CrowdRecord a, b;
        a.m_n64CrowdID = 70;
        // User 2001 has a contact record and sits in both crowds. A cycle that did not remember
        // whom it had served would send to him three times.
        a.m_vecMembers = {both, Peer(2004, 4)};
        b.m_n64CrowdID = 71;
        b.m_vecMembers = {both, Peer(2005, 5)};
        model::TestLists().g_vecCreatedCrowds.push_back(a);
        model::TestLists().g_vecAttendedCrowds.push_back(b);
    }
    m_rt.Rewire([&](net::EngineWiring& w) { w.heartbeat = {.openScope = {}, .openCrowdWindows = [] { return std::set<int64_t>{71}; }}; });
    net::HeartbeatCycle(m_rt);
    std::map<std::string, int32_t> statusOf;
    for (auto& c : m_sent) {
        auto hb = net::HeartbeatPacket::Read(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(hb);
        std::string ip = net::SockAddrIp(c.to);
        // The simulated peers differ in IP, so the IP stands for the user here and a second packet
        // to the same one is a repeat.
        EXPECT_FALSE(statusOf.count(ip)) << ip << " got two heartbeats";
        statusOf[ip] = hb->status;
    }
    EXPECT_EQ(statusOf.size(), 4u);  // not the LAN peer
    // User 2001 sees me online although he is also in crowd 70, whose window is closed: his
    // contact record decides.
    EXPECT_EQ(statusOf["127.0.1.1"], model::ONLINE);
    EXPECT_EQ(statusOf["127.0.1.2"], model::OFFLINE);   // blacklisted
    EXPECT_EQ(statusOf["127.0.1.4"], model::OFFLINE);   // crowd window closed
    EXPECT_EQ(statusOf["127.0.1.5"], model::ONLINE);    // crowd window open
}

// A contact who is also a member of two crowds gets one heartbeat per cycle,
// but every record of the user ages: the crowd windows show, and the crowd
// sends choose by, the member's own record.
TEST_F(Heartbeats, AUserMetAgainAgesInEveryRecord) {
    struct Case {
        int64_t silentFor;
        bool online, linked;
        size_t heartbeats;
    } cases[] = {{3, true, true, 1}, {16, false, true, 1}, {181, false, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silentFor);
        m_sent.clear();
        model::ContactRecord both = Peer(2001, 1);
        both.m_bOnline = 1;
        both.m_n64LastLiveTime = kNow - c.silentFor;
        {
            std::lock_guard lock(model::g_csGlobal);
            // The lists hold copies, so the three records of this user age independently unless
            // the cycle touches each of them.
            model::TestLists().g_vecContacts = {both};
            model::CrowdRecord created, attended;
            created.m_n64CrowdID = 70;
            created.m_vecMembers = {both};
            attended.m_n64CrowdID = 71;
            attended.m_vecMembers = {both};
            model::TestLists().g_vecCreatedCrowds = {created};
            model::TestLists().g_vecAttendedCrowds = {attended};
        }
        net::HeartbeatCycle(m_rt);
        EXPECT_EQ(m_sent.size(), c.heartbeats);
        // The pointers below lead into the global lists, so the lock is held while they are in
        // use.
        std::lock_guard lock(model::g_csGlobal);
        const std::pair<const char*, const model::ContactRecord*> records[] = {
            {"contact", &model::TestLists().g_vecContacts[0]},
            {"created crowd's member", &model::TestLists().g_vecCreatedCrowds[0].m_vecMembers[0]},
            {"attended crowd's member", &model::TestLists().g_vecAttendedCrowds[0].m_vecMembers[0]}};
        for (const auto& [which, record] : records) {
            SCOPED_TRACE(which);
            const model::ContactRecord& r = *record;
            EXPECT_EQ(r.m_bOnline != 0, c.online);
            EXPECT_EQ(r.m_enumOnlineStatus, c.online ? model::ONLINE : model::OFFLINE);
            EXPECT_EQ(r.m_bLinked != 0, c.linked);
        }
    }
    // Only the contact's record tells the main window.
    EXPECT_EQ(OfflinePosts(2001), 2);
}

// The status menu and the login page set the status on the UI thread while
// the heartbeat thread reads it for its packets. Under ThreadSanitizer a write
// that bypasses g_csGlobal fails this test; each packet carries one of the
// two values, never anything else.
TEST_F(Heartbeats, StatusChangedDuringACycleIsReadWhole) {
    AddContact(Peer(2001, 1));
    std::atomic<bool> stop {false};
    std::thread ui([&] {
        // Even rounds set ONLINE and odd ones BUSY, so the status keeps changing for as long as
        // the cycles run.
        for (int i = 0; !stop.load(); ++i) model::SetOnlineStatus(i % 2 ? model::BUSY : model::ONLINE);
    });
    // The frozen clock keeps the contact from ageing, so each of the 50 cycles sends exactly one
    // packet.
    for (int i = 0; i < 50; ++i) net::HeartbeatCycle(m_rt);
    stop = true;
    // The join comes before the first ASSERT, which may leave the test early: destroying a
    // std::thread that is still joinable terminates the process.
    ui.join();
    ASSERT_EQ(m_sent.size(), 50u);
    for (auto& c : m_sent) {
        auto hb = net::HeartbeatPacket::Read(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(hb);
        EXPECT_TRUE(hb->status == model::ONLINE || hb->status == model::BUSY) << hb->status;
    }
}

TEST_F(Heartbeats, NothingIsSentWhileTheAddressChanges) {
    AddContact(Peer(2001, 1));
    m_rt.State().g_bAddrChanging = 1;
    EXPECT_EQ(net::HeartbeatCycle(m_rt), 0);
    EXPECT_TRUE(m_sent.empty());
    m_rt.State().g_bAddrChanging = 0;
    // The same contact is sent to again once the change is over.
    EXPECT_EQ(net::HeartbeatCycle(m_rt), 1);
    EXPECT_EQ(m_sent.size(), 1u);
}

TEST_F(Heartbeats, OldAddressNoticeOnlyWhenTheOldLoginLivesElsewhere) {
    struct Case { bool online; std::string ip; int32_t port; int sends; } cases[] = {
        {true, "127.0.0.9", 1000, 2}, {true, "127.0.0.1", 999, 2}, {true, "127.0.0.1", 1000, 0},
        {false, "127.0.0.9", 1000, 0},
    };
    for (const Case& c : cases) {
        m_sent.clear();
        net::OldLoginInfo old{c.online, "127.0.0.60", 5000, c.ip, c.port};
        EXPECT_EQ(net::SendOldAddressNotice(m_rt, old), c.sends);
        ASSERT_EQ(m_sent.size(), static_cast<size_t>(c.sends));
        for (auto& s : m_sent) {
            auto h = net::RelayHeader::Read(s.bytes.data(), s.bytes.size());
            ASSERT_TRUE(h);
            EXPECT_EQ(h->type, net::TYPE_HOLEPUNCHINGSERVER);
            // The receiver carries my own id, since the old login belongs to the same user.
            EXPECT_EQ(h->receiverId, "1000");
            EXPECT_EQ(h->receiverIp, c.ip);
            EXPECT_EQ(Key(s.to), Key(Addr("127.0.0.60", 5000)));
        }
    }
}

}  // namespace

namespace {

// The thread on the protocol's own clock: a cycle every 3 s, a silent peer
// shown offline at the first cycle after 15 s of silence and unlinked at the
// first after 180 s, and the stop signal ends the thread without waiting out
// its interval.
TEST_F(Heartbeats, ThreadAgesASilentPeerOnTheVirtualClock) {
    simnet::VirtualTime time(simnet::VirtualTime::Mode::Manual);
    model::SetNowForTesting(0);  // wall seconds from the virtual clock
    // Has to be read after the switch to the virtual clock. The kNow from SetUp would not match
    // the time the thread measures silence by.
    const int64_t start = model::Now();
    model::ContactRecord r = Peer(2001, 1);
    r.m_n64LastLiveTime = start;
    AddContact(r);
    std::atomic<int> sends{0};
    // Replaces the fixture's capture with an atomic counter, because the sends now happen on the
    // heartbeat thread while this thread reads the number.
    m_rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [&](const uint8_t*, size_t, const sockaddr_in&) {
        ++sends;
        return true;
    }; });
    platform::ThreadId thread = platform::StartThread("HeartBeat", [this] { net::ThreadHeartBeat(m_rt, {}); });
    // The first step expects the send of the cycle at 0 ms, so the thread must have got that far
    // before the loop begins.
    time.Settle(1);
    struct Step {
        int64_t atMs;
        bool online, linked;
        // Cycles run at 0, 3, 6 s and so on, so up to 15 s there are 15 / 3 + 1 = 6 sends, and up
        // to 180 s there are 61. At 183 s the link is dropped before sending, so the count stays
        // at 61.
        int sends;
    } steps[] = {
        {0, true, true, 1},
        {15000, true, true, 6},       // silent for exactly 15 s: still online
        {17999, true, true, 6},
        {18000, false, true, 7},      // offline, heartbeats go on
        {180000, false, true, 61},
        {183000, false, false, 61},   // unlinked: no more heartbeats
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.atMs);
        // Advance takes a distance, not a point in time: going from 15000 to 17999 moves the clock
        // by 2999 ms.
        time.Advance(s.atMs - time.ElapsedMs(), 1000, 1);
        model::ContactRecord now = ContactNow(2001);
        EXPECT_EQ(now.m_bOnline != 0, s.online);
        EXPECT_EQ(now.m_bLinked != 0, s.linked);
        EXPECT_EQ(sends.load(), s.sends);
        // The count stays at 1 from 18 s to the end, so losing the link at 183 s posts nothing
        // more.
        EXPECT_EQ(OfflinePosts(2001), s.online ? 0 : 1);
    }
    int64_t before = time.ElapsedMs();
    platform::AppStop().Raise();
    EXPECT_TRUE(platform::JoinThread(thread, std::chrono::seconds(10)));
    // Nothing moves the virtual clock between the signal and the join, so a thread that slept out
    // its 3 s would not finish. An unchanged time shows that the signal itself woke it.
    EXPECT_EQ(time.ElapsedMs(), before);
    // The stop signal is shared by the process; left raised, it would end the threads of later
    // tests too.
    platform::AppStop().ResetForTesting();
}

}  // namespace
