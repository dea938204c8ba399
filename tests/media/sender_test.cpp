// The sender: which road each participant's fragments take and their exact
// bytes, the low-rate rule with a virtual clock, and the faults that must
// not spread (one bad destination, one slow participant).
#include <gtest/gtest.h>

#include "media/media_sender.h"
#include "media_fixture.h"

namespace media {
namespace {

using test::Env;
using test::Participant;

// Byte i is i * 31 + 7 modulo 256. As 31 is odd, the pattern repeats only after 256 bytes, so a
// fragment cut at a wrong offset shows up in a comparison: the byte at 0 is 7, the byte at 1,200
// is 87.
std::vector<uint8_t> Frame(size_t n) {
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>(i * 31 + 7);
    return f;
}

// Builds a router entry with its address twice, as text and as a parsed socket address, both on
// port 7000. The subscriber behind it gets port 7100, so a test can tell the hop's address from
// the final receiver's. The texts are cut to fit their 16 bytes, with the zero included.
model::ContactRouter Router(int32_t streamId, const char* routerIp, const char* subscriberIp) {
    model::ContactRouter r;
    r.m_nStreamID = streamId;
    std::snprintf(r.m_szRouterIP, 16, "%s", routerIp);
    r.m_nRouterPort = 7000;
    r.m_saRouter = util::SockAddrFromText(routerIp, 7000);
    r.m_bAllowed = 1;
    std::snprintf(r.m_szSubscriberIP, 16, "%s", subscriberIp);
    r.m_nSubscriberPort = 7100;
    return r;
}

TEST(MediaSender, RoadsAndExactBytes) {
    Env env;
    ASSERT_TRUE(env.peers.Join(Participant(11, 1)));                // direct
    ASSERT_TRUE(env.peers.Join(Participant(12, 2, 0, 1)));          // server only: RS
    ASSERT_TRUE(env.peers.Join(Participant(13, 3, 1, 1)));          // LAN beats link mode
    ASSERT_TRUE(env.peers.Join(Participant(14, 4, 0, 1)));          // through user routers
    // Participant 14 joined with the same kind of arguments as 12. The router list is what moves
    // it from the relay server to the user routers, so it must be set before the frame is sent.
    env.peers.Find(14)->SetRouters({Router(77, "10.9.0.1", "198.18.9.4"), Router(0, "10.9.0.2", "198.18.9.5")});
    MediaSender s(Medium::Video, env.Make(), 500);
    auto f = Frame(1300);  // two fragments: 1,200 and 100
    ASSERT_EQ(s.SendEncoded(f.data(), f.size(), true), MediaSender::Result::Ok);
    // The counter has already moved on to the next frame here, while the fragments just sent carry
    // the old value, 0.
    EXPECT_EQ(s.FrameSeq(), 1);

    auto direct = env.udp.To("10.1.0.1:5000");
    ASSERT_EQ(direct.size(), 2u);
    // A direct datagram is a 104-byte header plus the payload and is not padded, so the last
    // fragment is just 204 bytes long.
    EXPECT_EQ(direct[0].bytes.size(), 104u + 1200);
    EXPECT_EQ(direct[1].bytes.size(), 104u + 100);
    auto h = MediaFragmentHeader::Read(direct[1].bytes.data(), direct[1].bytes.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kind, net::TYPE_VIDEO);
    EXPECT_EQ(h->senderId, 1001u);
    EXPECT_EQ(h->seq, 0);
    EXPECT_EQ(h->flag, 1);
    EXPECT_EQ(h->count, 2);
    EXPECT_EQ(h->index, 1);
    // The length belongs to this fragment and the total to the whole frame: 1,300 - 1,200 = 100.
    EXPECT_EQ(h->length, 100);
    EXPECT_EQ(h->total, 1300);
    EXPECT_EQ(h->viaRelay, 0);
    EXPECT_EQ(h->rsIp, "10.0.0.1");
    EXPECT_EQ(h->portSeenByRs, 40005);
    EXPECT_TRUE(std::equal(f.begin() + 1200, f.end(), direct[1].bytes.begin() + 104));
    // Participant 13 asks for both LAN and link mode. Finding its two fragments at its own address
    // shows that LAN was tested first.
    EXPECT_EQ(env.udp.To("10.1.0.3:5000").size(), 2u);

    // A relayed datagram has a fixed size whatever its payload: a 76-byte envelope, the 104-byte
    // media header at 76, the payload at 180, then zeros. For the second fragment the payload ends
    // at 180 + 100 = 280.
    auto rs = env.udp.To("10.0.0.2:17031");
    ASSERT_EQ(rs.size(), 2u);
    for (const auto& d : rs) EXPECT_EQ(d.bytes.size(), kRelayedFragmentSize);
    auto env28 = net::RelayHeader::Read(rs[1].bytes.data(), rs[1].bytes.size());
    ASSERT_TRUE(env28);
    EXPECT_EQ(env28->type, net::TYPE_RELAYSERVER);
    EXPECT_EQ(env28->senderId, "1001");
    EXPECT_EQ(env28->receiverId, "12");
    // The envelope names the final receiver by its 198.18 address and port 6000, not by the 10.1
    // address that the direct road uses.
    EXPECT_EQ(env28->receiverIp, "198.18.1.2");
    EXPECT_EQ(env28->receiverPort, 6000);
    EXPECT_EQ(env28->senderIp, "198.18.0.5");
    EXPECT_EQ(env28->senderPort, 40005);
    // The inner header is the same structure as on the direct road, but viaRelay is 1 here and 0
    // there.
    auto inner = MediaFragmentHeader::Read(rs[1].bytes.data() + 76, 104);
    EXPECT_EQ(inner->viaRelay, 1);
    EXPECT_TRUE(std::equal(f.begin() + 1200, f.end(), rs[1].bytes.begin() + 180));
    EXPECT_TRUE(std::all_of(rs[1].bytes.begin() + 280, rs[1].bytes.end(), [](uint8_t b) { return b == 0; }));

    // Round robin over the routers: fragment 0 takes entry 0 (stream 77),
    // fragment 1 entry 1, whose stream id 0 lets nothing through.
    auto r1 = env.udp.To("10.9.0.1:7000");
    ASSERT_EQ(r1.size(), 1u);
    EXPECT_EQ(r1[0].bytes.size(), kRelayedFragmentSize);
    auto env42 = net::RelayHeader::Read(r1[0].bytes.data(), r1[0].bytes.size());
    EXPECT_EQ(env42->type, net::TYPE_RELAYUSER);
    EXPECT_EQ(env42->receiverIp, "198.18.9.4");
    EXPECT_EQ(env42->receiverPort, 7100);
    EXPECT_EQ(env42->senderIp, "198.18.0.5");
    // The sender's port depends on the road: 40001 in an envelope for a user router, 40005 in one
    // for the relay server.
    EXPECT_EQ(env42->senderPort, 40001);
    EXPECT_TRUE(env.udp.To("10.9.0.2:7000").empty());
}

// Width and height must both match: 640 by 360 is refused although its width is a supported one.
// The capture kind may differ, as I420 and YUY2 are both accepted. No participant is needed, since
// nothing is sent.
TEST(MediaSender, VideoOnlyAtTheTwoSizesReceiversDecode) {
    Env env;
    MediaSender s(Medium::Video, env.Make(), 500);
    EXPECT_TRUE(s.InitVideo(320, 240, CaptureKind::I420));
    EXPECT_TRUE(s.InitVideo(640, 480, CaptureKind::Yuy2));
    EXPECT_FALSE(s.InitVideo(352, 288, CaptureKind::I420));
    EXPECT_FALSE(s.InitVideo(640, 360, CaptureKind::I420));
}

// A null pointer is fine as long as the size is 0. Participant 11 is there so that the silence
// comes from the empty frame and not from a lack of receivers.
TEST(MediaSender, EmptyFrameSendsNothingAndAdvances) {
    Env env;
    ASSERT_TRUE(env.peers.Join(Participant(11, 1)));
    MediaSender s(Medium::Video, env.Make(), 500);
    EXPECT_EQ(s.SendEncoded(nullptr, 0, false), MediaSender::Result::Ok);
    EXPECT_EQ(s.FrameSeq(), 1);
    EXPECT_TRUE(env.udp.Take().empty());
}

TEST(MediaSender, EachFragmentChecksTheFreeRecords) {
    // A participant that left a running conference loses its buffers once
    // the senders have sent 102 fragments since, not at the next idle scan.
    Env env;
    // The clock is left alone throughout, so the release can come from nothing but the count of
    // fragments.
    ASSERT_TRUE(env.peers.Join(Participant(11, 1)));
    ASSERT_TRUE(env.peers.Join(Participant(12, 2)));
    env.peers.Leave(12);
    MediaSender s(Medium::Video, env.Make(), 500);
    auto f = Frame(1);  // one fragment a frame
    // One-byte frames make frames and fragments count alike. After 101 of them the buffers must
    // still exist, and the next frame sends number 102, which frees them.
    for (int i = 0; i < 101; ++i) ASSERT_EQ(s.SendEncoded(f.data(), f.size(), true), MediaSender::Result::Ok);
    EXPECT_TRUE(env.peers.HasBuffers(12));
    ASSERT_EQ(s.SendEncoded(f.data(), f.size(), true), MediaSender::Result::Ok);
    EXPECT_FALSE(env.peers.HasBuffers(12));
    // The participant that is still in the conference keeps its buffers, however many fragments
    // have gone out.
    EXPECT_TRUE(env.peers.HasBuffers(11));
}

// The gate is changed after the sender was built, so the sender has to look at it on each send and
// not keep the state it saw at the start. A network that is down skips the sample with Ok, so the
// caller carries on; stopped audio and video returns Stop.
TEST(MediaSender, GateStopsSkipsOrGoes) {
    Env env;
    ASSERT_TRUE(env.peers.Join(Participant(11, 1)));
    MediaSender s(Medium::Video, env.Make(), 500);
    auto f = Frame(10);
    env.gate.networkDown = true;
    EXPECT_EQ(s.SendEncoded(f.data(), f.size(), true), MediaSender::Result::Ok);
    EXPECT_EQ(s.FrameSeq(), 0);  // a skipped sample is no frame
    // Clears networkDown first, so that the Stop result below is due to avStopped alone.
    env.gate = {};
    env.gate.avStopped = true;
    EXPECT_EQ(s.SendEncoded(f.data(), f.size(), true), MediaSender::Result::Stop);
    EXPECT_TRUE(env.udp.Take().empty());
}

TEST(MediaSender, ASendErrorSkipsOnlyThatDestinationAndTheSequenceAdvances) {
    Env env;
    ASSERT_TRUE(env.peers.Join(Participant(11, 1)));
    ASSERT_TRUE(env.peers.Join(Participant(12, 2)));
    // Participant 11 joined first, so its failures would hold up participant 12 if an error ended
    // the loop over destinations.
    env.udp.failing.insert("10.1.0.1:5000");
    MediaSender s(Medium::Video, env.Make(), 500);
    // 2,500 bytes make three fragments: 1,200, 1,200 and 100.
    auto f = Frame(2500);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(s.SendEncoded(f.data(), f.size(), i == 0), MediaSender::Result::Ok);
    EXPECT_EQ(s.FrameSeq(), 2);
    // Two frames of three fragments give six errors. A failed fragment does not stop the later
    // ones from being tried at the same address.
    EXPECT_EQ(s.SendErrors(), 6u);
    auto good = env.udp.To("10.1.0.2:5000");
    ASSERT_EQ(good.size(), 6u);
    // The sixth datagram is the last fragment of the second frame, so its sequence is 1 despite
    // the errors of the first.
    EXPECT_EQ(MediaFragmentHeader::Read(good[5].bytes.data(), 104)->seq, 1);
}

struct LagCase {
    Medium medium;
    int32_t lag;
    bool switches;
};

// A lag of more than 8 frames switches video, and more than 1 switches audio. Each case gets its
// own Env, so that no earlier switch uses up the allowance or starts the waiting time.
TEST(MediaSender, LowRateSwitchThresholds) {
    LagCase cases[] = {{Medium::Video, 8, false}, {Medium::Video, 9, true}, {Medium::Audio, 1, false},
                       {Medium::Audio, 2, true}};
    for (const LagCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.medium == Medium::Video ? "video" : "audio") << " lag " << c.lag);
        Env env;
        ASSERT_TRUE(env.peers.Join(Participant(11, 1)));
        MediaSender s(c.medium, env.Make(), 500);
        auto f = Frame(10);
        for (int i = 0; i < c.lag; ++i) s.SendEncoded(f.data(), f.size(), false);  // acks stay at 0
        // For video with lag 9, the loop sends sequences 0 to 8, which trail the ack by at most 8.
        // This call sends sequence 9 against ack 0, which is the first difference over the limit.
        s.SendEncoded(f.data(), f.size(), false);  // sent at seq == lag
        EXPECT_EQ(env.peers.Find(11)->StateOf(c.medium).m_bViaRelay.load(), c.switches ? 1 : 0);
    }
}

TEST(MediaSender, SwitchesAreSpacedFiveSecondsAtMostTwoAndOnlyTheSlowParticipantStops) {
    Env env;
    ASSERT_TRUE(env.peers.Join(Participant(11, 1)));        // reached directly, lags
    ASSERT_TRUE(env.peers.Join(Participant(12, 2, 0, 1)));  // server only, lags
    ASSERT_TRUE(env.peers.Join(Participant(13, 3, 0, 1)));  // server only, keeps up
    MediaSender s(Medium::Video, env.Make(), 500);
    auto f = Frame(10);
    auto send = [&] {
        // Acknowledging the current sequence before each send keeps participant 13 at lag 0.
        // Participants 11 and 12 never acknowledge anything and fall further behind.
        env.peers.Find(13)->video.m_nAckSeq = s.FrameSeq();
        return s.SendEncoded(f.data(), f.size(), false);
    };
    // The tenth send has sequence 9, the first one that is over the video limit.
    for (int i = 0; i < 10; ++i) send();
    PeerRef slowDirect = env.peers.Find(11), slowServer = env.peers.Find(12);
    // The first lagging participant took the one switch these 5 s allow.
    EXPECT_EQ(slowDirect->video.m_bViaRelay.load(), 1);
    EXPECT_EQ(slowServer->video.m_bViaRelay.load(), 0);
    // At 4,000 ms the next switch is still refused; at exactly 5,000 ms it is allowed.
    env.clock.Advance(4000);
    send();
    EXPECT_EQ(slowServer->video.m_bViaRelay.load(), 0);
    env.clock.Advance(1000);
    send();
    EXPECT_EQ(slowDirect->video.m_bViaRelay.load(), 0);  // switched back
    // Six more rounds, each a full waiting time apart, leave room for both slow participants to
    // use up their switches.
    for (int k = 0; k < 6; ++k) {
        env.clock.Advance(5000);
        send();
    }
    // Both have spent their two switches. The direct one goes on as it is;
    // the server-only one is left out; everyone else still gets frames.
    EXPECT_EQ(slowDirect->video.m_nSwitchesLeft.load(), 0);
    EXPECT_EQ(slowDirect->video.m_bStopped.load(), 0);
    EXPECT_EQ(slowServer->video.m_bStopped.load(), 1);
    // Empties the record of sent datagrams, so that the counts below cover one frame. Ten bytes
    // fit one fragment, so each participant reached adds one datagram.
    env.udp.Take();
    EXPECT_EQ(send(), MediaSender::Result::Ok);
    EXPECT_EQ(env.udp.To("10.0.0.2:17031").size(), 1u);  // participant 13 through the RS
    EXPECT_EQ(env.udp.Take().size(), 2u);                 // and 11; 12 gets nothing
}

TEST(MediaSender, AudioEncodesOneStreamPerSecondAndLeasesRouters) {
    Env env;
    ASSERT_TRUE(env.peers.Join(Participant(11, 1)));
    std::vector<uint32_t> leases;
    MediaEnv e = env.Make();
    // The callback must be replaced before the sender is built from this environment. It receives
    // 321, the sender's third constructor argument.
    e.leaseUserRouters = [&](uint32_t id) { leases.push_back(id); };
    MediaSender s(Medium::Audio, e, 321);
    auto pcm = test::Sine(440, 10000, 22050);
    // The samples arrive at 0, 1,000 and 6,000 ms. Two leases from three samples show that a
    // sample does not renew the lease when the last renewal was too recent.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(s.OnAudioSample(pcm.data(), pcm.size()), MediaSender::Result::Ok);
        env.clock.Advance(i == 1 ? 5000 : 1000);
    }
    EXPECT_EQ(leases, (std::vector<uint32_t> {321, 321}));
    auto sent = env.udp.Take();
    ASSERT_FALSE(sent.empty());
    auto h = MediaFragmentHeader::Read(sent[0].bytes.data(), sent[0].bytes.size());
    EXPECT_EQ(h->kind, net::TYPE_AUDIO);
    EXPECT_EQ(h->flag, 1);  // seq 0
    // "OggS" is the mark that opens an Ogg page, so the payload right behind the 104-byte header
    // begins an Ogg stream.
    EXPECT_EQ(std::string(sent[0].bytes.begin() + 104, sent[0].bytes.begin() + 108), "OggS");
}

}  // namespace
}  // namespace media
