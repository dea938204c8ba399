// Link detection over the simulated network: direct, hole punching through
// PS, relay through HS, and the bookkeeping around a run.
#include "net/link_detect.h"
#include "net/engine_wiring.h"

#include <gtest/gtest.h>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/peer_io.h"
#include "net/session_key.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "sim_net.h"
#include "virtual_time.h"
#include "util/session_globals.h"
#include "tests/support/test_lists.h"

namespace {

using simnet::Addr;

const sockaddr_in kSelf = Addr("127.0.0.1", 1000);
const sockaddr_in kPs = Addr("127.0.0.60", 5000);
const sockaddr_in kHs = Addr("127.0.0.61", 5001);

model::ContactRecord Candidate(int64_t id, int i) {
    model::ContactRecord r = simnet::PeerAt(id, i);
    r.m_n64LastLiveTime = model::Now();
    return r;
}

// Runs link detection on the test's own thread and on virtual time, and counts its two visible
// effects: heartbeat starts through the wiring, and finish messages through a registered window.
class LinkDetect : public ::testing::Test {
protected:
    void SetUp() override {
        net::MakeSessionKey();
        model::Session().g_n64UserID = 1000;
        util::Process().g_strUserID = "1000";
        model::Session().g_bNetworkAlive = 1;
        {
            std::lock_guard lock(model::g_csGlobal);
            model::TestLists().g_vecContacts.clear();
            model::TestAddresses().g_strIPExternal = "127.0.0.1"; model::TestAddresses().g_nPortExternal = 1000;
            model::TestAddresses().g_strIPExternalHS = "127.0.0.1"; model::TestAddresses().g_nPortExternalHS = 1001;
            model::TestAddresses().g_strIPPS = "127.0.0.60"; model::TestAddresses().g_nPortPS = 5000;
            model::TestAddresses().g_strIPHS = "127.0.0.61"; model::TestAddresses().g_nPortHS = 5001;
        }
        // The runtime keeps the protocol's own waits, on virtual time.
        m_wnd = platform::RegisterWindow([this](platform::Message& m) {
            if (m.msg == platform::WM_LINKDETECTFINISHED) ++m_finished;
        });
        platform::Windows().g_hMainWnd = m_wnd;
        // Assigning the whole linkDetect group replaces both hooks, so a test that wires its own,
        // as the address change test does, no longer counts in m_heartbeatStarts.
        m_rt.Rewire([&](net::EngineWiring& w) { w.linkDetect = {.startHeartBeat = [this] { ++m_heartbeatStarts; }, .updateTransferAddresses = {}}; });
        // The retry queue is built once and later runs find it built, so each test has to begin
        // with an unbuilt one.
        net::ResetLinkDetectQueueForTesting(m_rt);
    }
    void TearDown() override {
        // Pending messages are handled while the window still exists, because its handler captures
        // this fixture. This also happens before g_csGlobal is taken, so the handler never runs
        // under that lock.
        platform::RunPendingForTests();
        platform::UnregisterWindow(m_wnd);
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts.clear();
        model::TestLists().g_vecStrangersIn.clear();
    }
    // Stores a copy: later changes to r do not reach the list, and a run's results have to be read
    // back with GetContactCopy.
    void AddContact(const model::ContactRecord& r) {
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts.push_back(r);
    }

    net::EngineRuntime m_rt;
    simnet::VirtualTime m_time;
    platform::HWND m_wnd = 0;
    // A posted message counts only once it is handled, so call RunPendingForTests before reading
    // this.
    int m_finished = 0;
    int m_heartbeatStarts = 0;
};

// Each case blocks one more path, and the run must fall through to the next phase. One probing
// phase gives 1,100 + 1,000 + 1,000 = 3,100 ms, and a second adds 2,000 for 5,100. The HS case
// ends 1,000 ms after that, at 6,100.
TEST_F(LinkDetect, FindsTheFirstPathThatWorks) {
    enum Block { None, DirectProbes, AllDirect };
    // linkMode is 0 for hole punching as well, since the peer is then reached directly; only the
    // path through HS gives 1. usedPs is true in the HS case too, because the PS phase is tried
    // first and fails.
    struct Case {
        const char* name;
        Block block;
        int linkMode;
        bool usedPs, usedHs;
        int64_t runMs;  // the start's 1.1 s, then five passes of 200 ms and a second for each phase that probed
    } cases[] = {
        {"direct", None, 0, false, false, 3100},
        {"hole punching", DirectProbes, 0, true, false, 5100},
        {"through HS", AllDirect, 1, true, true, 6100},
    };
    int64_t id = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case keeps anything remembered about the previous contact from
        // matching this one.
        ++id;
        simnet::SimNet net(m_rt, kSelf);
        net.AddPsServer(kPs);
        net.AddRelay(kHs);
        sockaddr_in direct = Addr("127.0.1.1", 4000);
        net.AddUser(direct, id);
        // The same user also listens on port 4001. AllDirect blocks only port 4000, so this second
        // address stays open when nothing gets through directly.
        net.AddUser(Addr("127.0.1.1", 4001), id);
        // The peer's NAT drops my unsolicited probes, but lets in what the PS
        // server passes on; or nothing reaches it directly at all.
        if (c.block == DirectProbes) net.BlackholeType(direct, net::TYPE_LINKDETECTDIRECTLY);
        if (c.block == AllDirect) net.Blackhole(direct);
        AddContact(Candidate(id, 1));
        std::atomic<bool> stop{false};
        const int64_t start = m_time.ElapsedMs();
        net::LinkDetectReport report = net::ThreadLinkDetect(m_rt, {net::LinkDetectParams::OneContact, id}, stop);
        EXPECT_TRUE(report.ended);
        // An exact comparison works because the clock is virtual: a slow machine adds nothing to
        // the elapsed time.
        EXPECT_EQ(m_time.ElapsedMs() - start, c.runMs);
        model::ContactRecord after = model::GetContactCopy(id);
        EXPECT_EQ(after.m_bLinked, 1);
        EXPECT_EQ(after.m_nLinkMode, c.linkMode);
        // The report counts probes by phase: index 0 is direct, 1 goes through PS and 2 through
        // HS.
        EXPECT_EQ(report.sent[1] > 0, c.usedPs);
        EXPECT_EQ(report.sent[2] > 0, c.usedHs);
        EXPECT_EQ(net.SizesTo(kPs).empty(), !c.usedPs);
        // The guard is the last local of the loop body, so the lock is released before the
        // simulated network is torn down.
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts.clear();
    }
}

// With every path blocked no phase can succeed, so all three spend their five probes. Blackholed
// datagrams are still recorded, which is how SizesTo can show five of 416 bytes to HS. The end
// steps run even though nobody was linked: the heartbeat starts once.
TEST_F(LinkDetect, UnreachablePeerGetsFiveProbesPerPhaseAndStaysUnlinked) {
    simnet::SimNet net(m_rt, kSelf);
    net.Blackhole(Addr("127.0.1.1", 4000));
    net.Blackhole(kPs);
    net.Blackhole(kHs);
    AddContact(Candidate(2001, 1));
    std::atomic<bool> stop{false};
    net::LinkDetectReport report = net::ThreadLinkDetect(m_rt, {}, stop);
    EXPECT_EQ(report.sent[0], 5);
    EXPECT_EQ(report.sent[1], 5);
    EXPECT_EQ(report.sent[2], 5);
    EXPECT_EQ(net.SizesTo(kHs), std::vector<size_t>(5, 416));
    EXPECT_EQ(model::GetContactCopy(2001).m_bLinked, 0);
    EXPECT_EQ(m_heartbeatStarts, 1);
}

// The silence limit for offline contacts lies between 100 and 200 seconds and is waived while the
// network is down. Being linked, on the LAN or without complete addresses rules a contact out even
// when it is online.
TEST_F(LinkDetect, CandidateFilter) {
    struct Case { const char* name; int64_t silentFor; bool online, linked, lan, networkAlive, complete, needs; } cases[] = {
        {"online, unlinked", 1, true, false, false, true, true, true},
        {"offline, heard 100 s ago", 100, false, false, false, true, true, true},
        {"offline, heard 200 s ago", 200, false, false, false, true, true, false},
        {"offline, heard 200 s ago, network down", 200, false, false, false, false, true, true},
        {"offline, never heard", -1, false, false, false, true, true, false},
        {"linked", 1, true, true, false, true, true, false},
        {"LAN", 1, true, false, true, true, true, false},
        {"incomplete addresses", 1, true, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        model::ContactRecord r = Candidate(2001, 1);
        // A silentFor of -1 becomes a last live time of 0, which stands for never heard.
        r.m_n64LastLiveTime = c.silentFor < 0 ? 0 : model::Now() - c.silentFor;
        r.m_bOnline = c.online;
        r.m_bLinked = c.linked;
        r.m_bLan = c.lan;
        // One missing port is enough to make the addresses incomplete.
        if (!c.complete) r.m_nRSPort = 0;
        model::Session().g_bNetworkAlive = c.networkAlive;
        EXPECT_EQ(net::NeedsLink(r), c.needs) << c.name;
    }
    model::Session().g_bNetworkAlive = 1;
}

TEST_F(LinkDetect, AllLinkedRunSendsNothingAndRetryQueueIsBuiltOnce) {
    simnet::SimNet net(m_rt, kSelf);
    model::ContactRecord linked = Candidate(2001, 1);
    linked.m_bLinked = 1;
    AddContact(linked);
    std::atomic<bool> stop{false};
    net::LinkDetectReport report = net::ThreadLinkDetect(m_rt, {}, stop);
    EXPECT_EQ(report.sent[0] + report.sent[1] + report.sent[2], 0);
    EXPECT_EQ(m_heartbeatStarts, 1);
    platform::RunPendingForTests();
    EXPECT_EQ(m_finished, 0);  // nobody to retry

    // A later run finds the queue built and posts nothing either.
    AddContact(Candidate(2002, 2));
    // With all three paths blocked, contact 2002 stays unlinked through the second run. The count
    // of 0 below therefore comes from the queue already being built, not from a lack of unlinked
    // contacts.
    net.Blackhole(Addr("127.0.1.2", 4000));
    net.Blackhole(kPs);
    net.Blackhole(kHs);
    net::ThreadLinkDetect(m_rt, {}, stop);
    platform::RunPendingForTests();
    EXPECT_EQ(m_finished, 0);
}

// Only a run started during an address change ends it: one started before
// (here: the change begins as it ends) leaves the change to the new run,
// pushes no addresses and builds no retry queue.
TEST_F(LinkDetect, OnlyARunStartedDuringTheAddressChangeEndsIt) {
    simnet::SimNet net(m_rt, kSelf);
    model::ContactRecord linked = Candidate(2001, 1);
    linked.m_bLinked = 1;
    AddContact(linked);
    // This contact cannot be reached and stays unlinked, so there is somebody to retry. Without
    // it, m_finished staying 0 would not show that the first run built no queue.
    AddContact(Candidate(2002, 2));
    net.Blackhole(Addr("127.0.1.2", 4000));
    net.Blackhole(kPs);
    net.Blackhole(kHs);
    int pushed = 0;
    m_rt.Rewire([&](net::EngineWiring& w) {
        // The heartbeat start is one of the run's end steps, so the flag goes up after the run
        // began with it clear. That is the case in which the run must leave the flag alone.
        w.linkDetect = {.startHeartBeat = [this] { m_rt.State().g_bAddrChanging = 1; },
                        .updateTransferAddresses = [&](const model::ContactRecord&) { ++pushed; }};
    });
    std::atomic<bool> stop{false};
    EXPECT_TRUE(net::ThreadLinkDetect(m_rt, {}, stop).ended);
    EXPECT_EQ(m_rt.State().g_bAddrChanging.load(), 1);
    EXPECT_EQ(pushed, 0);
    platform::RunPendingForTests();
    EXPECT_EQ(m_finished, 0);

    // The new engine's run, started during the change, ends it.
    m_rt.State().g_hLinkDetectEvent.Set();
    EXPECT_TRUE(net::ThreadLinkDetect(m_rt, {}, stop).ended);
    EXPECT_EQ(m_rt.State().g_bAddrChanging.load(), 0);
    // One push, for the linked contact 2001; the unreachable 2002 gets none.
    EXPECT_EQ(pushed, 1);
}

// The stop flag is already set when the run begins. The report must say that it did not end
// properly, and the heartbeat must not start.
TEST_F(LinkDetect, StopRequestEndsTheRunWithoutItsEndSteps) {
    simnet::SimNet net(m_rt, kSelf);
    net.Blackhole(Addr("127.0.1.1", 4000));
    AddContact(Candidate(2001, 1));
    std::atomic<bool> stop{true};
    net::LinkDetectReport report = net::ThreadLinkDetect(m_rt, {}, stop);
    EXPECT_FALSE(report.ended);
    EXPECT_EQ(m_heartbeatStarts, 0);
}

}  // namespace
