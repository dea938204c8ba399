// Putting frames together: the table of arrivals a slot must survive, and
// the participant table's life cycle (snapshots, acks, the idle scan).
#include <gtest/gtest.h>

#include <thread>

#include "media/av_peers.h"
#include "media/frame_slot.h"
#include "media/media_hooks.h"
#include "media_fixture.h"
#include "net/engine_runtime.h"
#include "net/file_transfer.h"
#include "net/engine_wiring.h"

namespace media {
namespace {

MediaFragmentHeader Frag(int32_t seq, int32_t index, int32_t count, int32_t total, int32_t flag = 0) {
    MediaFragmentHeader h;
    h.kind = net::TYPE_VIDEO;
    h.seq = seq;
    h.index = index;
    h.count = count;
    h.total = total;
    h.flag = flag;
    h.length = std::min<int32_t>(1200, total - 1200 * index);
    return h;
}

TEST(Reassembly, ArrivalTable) {
    std::vector<uint8_t> payload(1200);
    struct Step {
        const char* what;
        MediaFragmentHeader h;
        int result;
        int32_t recvSeq;
        bool complete;
    };
    // A frame of 3 fragments (2,500 bytes) arrives out of order with a
    // duplicate; then 7 takes slot 2 over from an unfinished 2; older and
    // malformed fragments change nothing.
    Step steps[] = {
        {"fragment 2 first", Frag(2, 2, 3, 2500), 1, 2, false},
        {"fragment 0", Frag(2, 0, 3, 2500), 1, 2, false},
        {"fragment 0 again", Frag(2, 0, 3, 2500), 0, 2, false},
        {"index 60", Frag(2, 60, 3, 2500), 0, 2, false},
        {"count 0", Frag(2, 1, 0, 2500), 0, 2, false},
        {"count 51", Frag(2, 1, 51, 2500), 0, 2, false},
        {"same frame, other count", Frag(2, 1, 4, 2500), 0, 2, false},
        {"seq 7 evicts unfinished 2", Frag(7, 0, 1, 100, 1), 1, 7, true},
        {"late fragment of 2", Frag(2, 1, 3, 2500), 0, 7, true},
        {"duplicate of 7", Frag(7, 0, 1, 100, 1), 0, 7, true},
    };
    MediaFrameSlot slot;
    EXPECT_EQ(slot.m_nRecvSeq, -1);
    EXPECT_EQ(slot.m_bsMissing, (uint64_t {1} << 50) - 1);
    for (const Step& s : steps) {
        payload[0] = static_cast<uint8_t>(s.h.seq * 10 + s.h.index);
        EXPECT_EQ(ReassembleMediaFrame(slot, s.h, payload.data()), s.result) << s.what;
        EXPECT_EQ(slot.m_nRecvSeq, s.recvSeq) << s.what;
        EXPECT_EQ(slot.Complete(), s.complete) << s.what;
    }
    EXPECT_EQ(slot.m_nTotal, 100);
    EXPECT_EQ(slot.m_bFlag, 1);
    EXPECT_EQ(slot.m_abFrame[0], 70);

    // The completed three-fragment frame lands at 1,200 x index.
    MediaFrameSlot whole;
    for (int i : {1, 2, 0}) {
        payload[0] = static_cast<uint8_t>(i + 1);
        ASSERT_EQ(ReassembleMediaFrame(whole, Frag(3, i, 3, 2500), payload.data()), 1);
    }
    EXPECT_TRUE(whole.Complete());
    EXPECT_EQ(whole.m_abFrame[0], 1);
    EXPECT_EQ(whole.m_abFrame[1200], 2);
    EXPECT_EQ(whole.m_abFrame[2400], 3);
}

TEST(AvPeerTable, AcksReachOnlyKnownParticipants) {
    AvPeerTable peers;
    ASSERT_TRUE(peers.Join(test::Participant(5, 1)));
    net::EngineWiring wired;
    WireMedia(wired, peers);
    const net::DispatchHooks& hooks = wired.dispatch;
    hooks.onAvReport(net::TYPE_VIDEOREPORT, 5, 17);
    hooks.onAvReport(net::TYPE_AUDIOREPORT, 5, 4);
    hooks.onAvReport(net::TYPE_VIDEOREPORT, 6, 99);  // not a participant
    PeerRef p = peers.Find(5);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->video.m_nAckSeq.load(), 17);
    EXPECT_EQ(p->audio.m_nAckSeq.load(), 4);
    EXPECT_EQ(peers.Find(6), nullptr);
    EXPECT_EQ(p->addr.m_saDirect.sin_port, htons(5000));
    EXPECT_EQ(p->addr.m_saRelay.sin_port, htons(17031));
}

TEST(AvPeerTable, EightRecordsAndRefilling) {
    AvPeerTable peers;
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(peers.Join(test::Participant(i, i)));
    EXPECT_FALSE(peers.Join(test::Participant(9, 9)));
    EXPECT_FALSE(peers.Join(test::Participant(0, 9)));
    peers.Find(3)->video.m_nSwitchesLeft = 0;
    // A participant in the call keeps its state; only its addresses change.
    ASSERT_TRUE(peers.Join(test::Participant(3, 7)));
    EXPECT_EQ(peers.Find(3)->video.m_nSwitchesLeft.load(), 0);
    EXPECT_EQ(peers.Find(3)->addr.m_strIP, "10.1.0.7");
    EXPECT_EQ(peers.Snapshot().size(), 8u);
    peers.Leave(3);
    ASSERT_TRUE(peers.Join(test::Participant(3, 3)));  // refilled: counts restored
    EXPECT_EQ(peers.Find(3)->video.m_nSwitchesLeft.load(), 2);
    peers.Leave(4);
    EXPECT_TRUE(peers.Join(test::Participant(9, 9)));
    EXPECT_EQ(peers.Snapshot().size(), 8u);
}

TEST(AvPeerTable, FreeRecordKeepsBuffersFor101ChecksAndLosesThemOnThe102nd) {
    AvPeerTable peers;
    ASSERT_TRUE(peers.Join(test::Participant(5, 1)));
    peers.Leave(5);
    EXPECT_EQ(peers.Find(5), nullptr);
    for (int i = 0; i < 101; ++i) peers.ScanIdle();
    EXPECT_TRUE(peers.HasBuffers(5));
    peers.ScanIdle();
    EXPECT_FALSE(peers.HasBuffers(5));
}

TEST(AvPeerTable, TheEndOfACallReturnsEveryBuffer) {
    // Live and freed records alike: nothing stays allocated between calls.
    AvPeerTable peers;
    ASSERT_TRUE(peers.Join(test::Participant(5, 1)));
    ASSERT_TRUE(peers.Join(test::Participant(6, 2)));
    peers.Leave(6);
    peers.Clear();
    EXPECT_FALSE(peers.HasBuffers(5));
    EXPECT_FALSE(peers.HasBuffers(6));
    EXPECT_TRUE(peers.Snapshot().empty());
}

TEST(AvPeerTable, ASnapshotOutlivesLeaveAndScan) {
    // A sender or player holding the record while the UI thread frees it
    // keeps working on valid memory; the buffers go when it lets go.
    AvPeerTable peers;
    ASSERT_TRUE(peers.Join(test::Participant(5, 1)));
    std::atomic<bool> stop {false};
    std::thread user([&] {
        while (!stop) {
            for (const PeerRef& p : peers.Snapshot()) p->m_pVideoFrames->SlotOf(3).m_abFrame[0]++;
        }
    });
    for (int round = 0; round < 200; ++round) {
        peers.Leave(5);
        for (int i = 0; i < 102; ++i) peers.ScanIdle();
        ASSERT_TRUE(peers.Join(test::Participant(5, 1)));
    }
    stop = true;
    user.join();
}

// A participant's new addresses (its heartbeat, or link detection after my
// own address changed) reach the running call through UpdateTransferAddresses:
// new sends take them, a sender's snapshot keeps the old ones, and what the
// call learnt so far (buffers, acks, routers) stays, and a participant cut
// off by the low-rate rule while it was away gets media again.
TEST(AvPeerTable, NewAddressesReplaceTheRecordAndKeepTheCallsState) {
    AvPeerTable peers;
    ASSERT_TRUE(peers.Join(test::Participant(5, 1)));
    net::EngineRuntime rt;
    rt.Rewire([&](net::EngineWiring& w) { WireMedia(w, peers); });
    PeerRef old = peers.Find(5);
    old->audio.m_nAckSeq = 17;
    old->audio.m_bViaRelay = 1;
    old->video.m_nSwitchesLeft = 0;
    old->video.m_bStopped = 1;  // it lagged while it was away
    model::ContactRouter router;
    router.m_nStreamID = 3;
    old->SetRouters({router});

    model::ContactRecord c;
    c.m_n64ContactID = 5;
    c.m_strIP = "10.1.0.9";
    c.m_nPort = 5009;
    std::snprintf(c.m_szRSIP, sizeof(c.m_szRSIP), "10.0.0.2");
    c.m_nRSPort = 17031;
    c.m_strIPRS = "198.18.1.9";
    c.m_nPortRS = 6009;
    c.m_nLinkMode = 1;
    c.m_bOnline = 1;
    c.m_bLinked = 1;
    net::UpdateTransferAddresses(rt, c);
    model::ContactRecord stranger = c;
    stranger.m_n64ContactID = 6;
    net::UpdateTransferAddresses(rt, stranger);

    PeerRef now = peers.Find(5);
    ASSERT_TRUE(now);
    EXPECT_EQ(peers.Find(6), nullptr);
    EXPECT_EQ(now->addr.m_saDirect.sin_port, htons(5009));
    EXPECT_EQ(now->addr.m_strIPRS, "198.18.1.9");
    EXPECT_EQ(now->addr.m_nPortRS, 6009);
    EXPECT_EQ(now->addr.m_nLinkMode, 1);
    EXPECT_EQ(old->addr.m_saDirect.sin_port, htons(5000));
    EXPECT_EQ(now->FramesOf(Medium::Audio), old->FramesOf(Medium::Audio));
    EXPECT_EQ(now->FramesOf(Medium::Video), old->FramesOf(Medium::Video));
    EXPECT_EQ(now->audio.m_nAckSeq.load(), 17);
    EXPECT_EQ(now->audio.m_bViaRelay.load(), 0);
    EXPECT_EQ(now->video.m_nSwitchesLeft.load(), 2);
    EXPECT_EQ(now->video.m_bStopped.load(), 0);
    EXPECT_EQ(now->GetRouterCount(), 1u);

    // My own address changed: unlinked, no routers, until the contact is
    // linked again.
    peers.ForgetLinks();
    EXPECT_EQ(now->m_bLinked.load(), 0);
    EXPECT_EQ(now->GetRouterCount(), 0u);
    net::UpdateTransferAddresses(rt, c);
    EXPECT_EQ(peers.Find(5)->m_bLinked.load(), 1);
}

}  // namespace
}  // namespace media
