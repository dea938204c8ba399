/*
 * Checks how the link to the four servers is kept alive and what is forgotten when the external
 * address changes. The sequence number in the engine state ties probes and answers together: a
 * round stores a fresh number and stamps it on its probes, and an answer counts only while it
 * carries the current one. Probes are caught by a send function and answers go through a
 * Dispatcher, so no socket is used, and a recording window shows whether an address change was
 * posted.
 */
#include "net/keep_alive.h"

#include <gtest/gtest.h>

#include <mutex>

#include "model/globals.h"
#include "net/dispatch.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/port_mapper.h"
#include "net/wire.h"
#include "net_fixture.h"
#include "util/peer_addr.h"
#include "tests/support/test_lists.h"

namespace net {
namespace {

struct Sent {
    std::vector<uint8_t> bytes;
    sockaddr_in to;
};

class KeepAliveTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard l(model::g_csGlobal);
        model::EngineAddresses& a = model::TestAddresses();
        // The servers share one IP, so the tests tell them apart by port alone.
        a.g_strIPPS = a.g_strIPHS = a.g_strIPMS = a.g_strIPRS = "127.0.0.1";
        a.g_nPortPS = 17001;
        a.g_nPortHS = 17011;
        a.g_nPortMS = 17021;
        a.g_nPortRS = 17031;
        a.g_strIPExternal = "127.0.0.1";
        a.g_nPortExternal = 6000;
        rt.State().g_bAddrChanging = 0;
        rt.State().g_skMsgEngine = 99;  // never used: the sends go to `send`
    }

    // Records the datagram before it reports the result, so sends that are made to fail show up in
    // the list as well. The function refers to this fixture and must not outlive it.
    KeepAliveSendFn Recorder(bool ok = true) {
        return [this, ok](const uint8_t* d, size_t n, const sockaddr_in& to) {
            sent.push_back({std::vector<uint8_t>(d, d + n), to});
            return ok;
        };
    }
    Dispatcher::Verdict Answer(uint16_t port, uint32_t seq) {
        std::vector<uint8_t> d(AddressProbeReply::kSize);
        AddressProbeReply r;
        r.ip = "127.0.0.1";
        r.port = port;
        r.serverPort = 17001;
        r.seq = seq;
        r.Write(d.data(), kDefaultProbeAddressOffset);
        Dispatcher disp(rt, [](const uint8_t*, size_t, const sockaddr_in&) { return true; }, {}, hooks);
        return disp.Dispatch(d.data(), d.size(), util::SockAddrFromText("127.0.0.1", 17001));
    }

    EngineRuntime rt;
    std::vector<Sent> sent;
    DispatchHooks hooks;
    testing::RecordingWindow window;
};

TEST_F(KeepAliveTest, RoundProbesTheFourServersInOrderWithAFreshSequence) {
    ASSERT_EQ(KeepServerLinkAlive(rt, Recorder()), 4);
    const uint32_t first = rt.State().g_nKeepAliveSeq.load();
    ASSERT_EQ(sent.size(), 4u);
    const int32_t ports[] = {17001, 17011, 17021, 17031};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(sent[i].bytes.size(), AddressProbe::kSize);
        EXPECT_EQ(sent[i].bytes[0], TYPE_ADDRESSPROBE);
        EXPECT_EQ(GetU32(sent[i].bytes.data(), AddressProbe::kSeqOffset), first);
        EXPECT_EQ(SockAddrPort(sent[i].to), ports[i]);
    }
    // A failed send is only traced: the round goes on to the next server.
    sent.clear();
    // The result counts the servers tried, not the sends that succeeded, so it is 4 even when each
    // send fails.
    EXPECT_EQ(KeepServerLinkAlive(rt, Recorder(false)), 4);
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_NE(rt.State().g_nKeepAliveSeq.load(), first);
}

TEST_F(KeepAliveTest, NoRoundWhileTheAddressChangesOrWithoutSocket) {
    rt.State().g_bAddrChanging = 1;
    EXPECT_EQ(KeepServerLinkAlive(rt, Recorder()), 0);
    // The flag is cleared before the socket is taken away, so the second 0 can come only from the
    // missing socket.
    rt.State().g_bAddrChanging = 0;
    rt.State().g_skMsgEngine = INVALID_SOCKET;
    EXPECT_EQ(KeepServerLinkAlive(rt, Recorder()), 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(KeepAliveTest, AnswerOfAnEarlierRoundNeverChangesTheAddress) {
    KeepServerLinkAlive(rt, Recorder());
    const uint32_t stale = rt.State().g_nKeepAliveSeq.load();
    KeepServerLinkAlive(rt, Recorder());
    const uint32_t current = rt.State().g_nKeepAliveSeq.load();
    ASSERT_NE(stale, current);
    // Starting from zero makes a wrongly accepted answer visible, since it would set this time.
    rt.State().g_n64LastServerAnswerTime = 0;
    // A late (or replayed) answer reporting another port changes nothing.
    EXPECT_EQ(Answer(6001, stale), Dispatcher::Verdict::Continue);
    EXPECT_EQ(window.Count(platform::WM_EXTERNALADDRCHANGED), 0u);
    EXPECT_EQ(rt.State().g_n64LastServerAnswerTime.load(), 0);
    // The same answer in the current round is the change.
    EXPECT_EQ(Answer(6001, current), Dispatcher::Verdict::End);
    EXPECT_EQ(window.Count(platform::WM_EXTERNALADDRCHANGED), 1u);
}

TEST(ServerLinkAlive, YoungerThanThirtySeconds) {
    // The first argument is the current time, the second that of the last answer. The limit itself
    // is out: 1029 - 1000 = 29 is alive, 30 is not.
    EXPECT_TRUE(IsServerLinkAlive(1000, 1000));
    EXPECT_TRUE(IsServerLinkAlive(1029, 1000));
    EXPECT_FALSE(IsServerLinkAlive(1030, 1000));
    EXPECT_FALSE(IsServerLinkAlive(5000, 0));
}

TEST(ResetOnAddrChanged, ForgetsAddressesAndLinksAndKeepsThePsSeenAddress) {
    EngineRuntime rt;
    {
        std::lock_guard l(model::g_csGlobal);
        model::EngineAddresses& a = model::TestAddresses();
        a.g_strIPPS = "10.0.0.1";
        a.g_nPortPS = 17001;
        a.g_strIPExternal = "10.0.0.9";
        a.g_nPortExternal = 6000;
        a.g_strIPLocal = "192.168.1.5";
        a.g_bHasPublicAddress = 1;
        std::memcpy(rt.State().g_szIPPS, "10.0.0.1", 8);
        model::SessionLists& lists = model::TestLists();
        lists.g_vecContacts.clear();
        // This contact has both a LAN address and a public one to go back to; the next one has no
        // public address, so its only address must survive.
        model::ContactRecord lan;
        lan.m_n64ContactID = 11;
        lan.m_strIP = "192.168.1.7";
        lan.m_nPort = 5100;
        lan.m_strPublicIP = "10.0.0.7";
        lan.m_nPublicPort = 7100;
        lan.m_bLan = lan.m_bLinked = 1;
        model::ContactRecord wan;
        wan.m_n64ContactID = 12;
        wan.m_strIP = "10.0.0.8";
        wan.m_nPort = 7200;
        wan.m_bLinked = 1;
        lists.g_vecContacts = {lan, wan};
        model::CrowdRecord crowd;
        crowd.m_vecMembers = {lan};
        lists.g_vecAttendedCrowds = {crowd};
        lists.g_vecLanUsers = {lan};
        lists.g_vecStrangersIn = {wan};
        lists.g_vecStrangersOut = {wan};
    }
    // These start out set, so the zeros found afterwards are the work of the reset.
    rt.State().g_nKeepAliveSeq = 7;
    rt.State().g_bReadyForLoginPosted = 1;
    PortMapping().g_bPortMapped = 1;
    rt.State().g_hLinkDetectEvent.Set();

    ResetOnAddrChanged(rt);

    // The reset leaves this flag raised, and while it is raised KeepServerLinkAlive sends no
    // probes.
    EXPECT_EQ(rt.State().g_bAddrChanging.load(), 1);
    EXPECT_EQ(rt.State().g_nKeepAliveSeq.load(), 0u);
    EXPECT_EQ(rt.State().g_bReadyForLoginPosted.load(), 0);
    EXPECT_EQ(PortMapping().g_bPortMapped.load(), 0);
    EXPECT_FALSE(rt.State().g_hLinkDetectEvent.IsSet());
    std::lock_guard l(model::g_csGlobal);
    const model::EngineAddresses& a = model::TestAddresses();
    EXPECT_TRUE(a.g_strIPPS.empty());
    EXPECT_EQ(a.g_nPortPS, 0);
    EXPECT_TRUE(a.g_strIPExternal.empty());
    EXPECT_EQ(a.g_nPortExternal, 0);
    EXPECT_TRUE(a.g_strIPLocal.empty());
    EXPECT_EQ(a.g_bHasPublicAddress, 0);
    EXPECT_EQ(rt.State().g_szIPPS[0], 0);
    const model::SessionLists& lists = model::TestLists();
    // Back to the PS-seen address; a contact without one keeps its own.
    EXPECT_EQ(lists.g_vecContacts[0].m_strIP, "10.0.0.7");
    EXPECT_EQ(lists.g_vecContacts[0].m_nPort, 7100);
    // The address is stored twice, as a string and as a character array, and both must change
    // together.
    EXPECT_STREQ(lists.g_vecContacts[0].m_szIP, "10.0.0.7");
    EXPECT_EQ(lists.g_vecContacts[1].m_strIP, "10.0.0.8");
    EXPECT_EQ(lists.g_vecContacts[1].m_nPort, 7200);
    for (const model::ContactRecord& c : lists.g_vecContacts) {
        EXPECT_EQ(c.m_bLan, 0);
        EXPECT_EQ(c.m_bLinked, 0);
    }
    // A crowd member is a separate copy of the record, so resetting the contact alone would leave
    // the old LAN address here.
    EXPECT_EQ(lists.g_vecAttendedCrowds[0].m_vecMembers[0].m_strIP, "10.0.0.7");
    EXPECT_EQ(lists.g_vecAttendedCrowds[0].m_vecMembers[0].m_bLinked, 0);
    EXPECT_TRUE(lists.g_vecLanUsers.empty());
    EXPECT_TRUE(lists.g_vecStrangersIn.empty());
    EXPECT_TRUE(lists.g_vecStrangersOut.empty());
}

}  // namespace
}  // namespace net
