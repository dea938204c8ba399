// The players: the skip-ahead and hand-over rules, the sequence window,
// exact acknowledgements and where they go, and the close byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "media/media_player.h"
#include "media_fixture.h"

namespace media {
namespace {

using test::Env;
using test::Participant;

// One fragment of a frame of `count` x 1,200 bytes, as the engine forwards
// it (source address written in).
std::vector<uint8_t> Datagram(uint8_t kind, uint64_t sender, int32_t seq, int32_t flag, int32_t index = 0,
                              int32_t count = 1, int32_t viaRelay = 0) {
    MediaFragmentHeader h;
    h.kind = kind;
    h.senderId = sender;
    h.seq = seq;
    h.flag = flag;
    h.count = count;
    h.index = index;
    // Every fragment is full, the last one too, so a frame needs nothing but its `count` datagrams
    // to be whole.
    h.total = count * 1200;
    h.length = 1200;
    // Direct acks go to this address, which is also the one participant 11 joins with in
    // PlayerRig.
    WriteSourceAddress(h.source, util::SockAddrFromText("10.1.0.1", 5000));
    h.viaRelay = viaRelay;
    h.rsIp = "203.0.113.9";  // what the peer claims; never used as a destination
    h.rsPort = 9;
    h.ipSeenByRs = "198.18.1.1";
    h.portSeenByRs = 6000;
    std::vector<uint8_t> d(kMediaPacketSize);
    h.Write(d.data());
    // The first payload byte, right behind the 104-byte header, carries the low byte of the
    // sequence number. The rig's play callback checks it, so a frame handed over with another
    // frame's data is noticed.
    d[104] = static_cast<uint8_t>(seq);
    return d;
}

// The player holds pointers into `env` and its callback writes to `played`, so it is declared last
// and destroyed first.
struct PlayerRig {
    Env env;
    std::vector<int32_t> played;
    std::unique_ptr<MediaPlayer> player;
    explicit PlayerRig(Medium m = Medium::Video) {
        // The sender must be in the peer table before anything is fed: datagrams from an unknown
        // id are dropped without an ack.
        EXPECT_TRUE(env.peers.Join(Participant(11, 1)));
        player = std::make_unique<MediaPlayer>(m, env.Make(), [this](int64_t id, const MediaFrameSlot& s) {
            EXPECT_EQ(id, 11);
            EXPECT_EQ(s.m_abFrame[0], static_cast<uint8_t>(s.m_nRecvSeq));
            played.push_back(s.m_nRecvSeq);
        });
    }
    // Dropped datagrams return Continue as well, so tests tell a drop by the ack that does not
    // come.
    void Feed(const std::vector<uint8_t>& d) { EXPECT_EQ(player->ProcessDatagram(d.data(), d.size()), MediaPlayer::Step::Continue); }
    int32_t Next() { return env.peers.Find(11)->FramesOf(Medium::Video)->m_nNextSeq; }
    // Take empties the sink, so this sees just the acks since the last look, and -100 means there
    // were none. It reads from the first byte and so suits direct acks; a relayed one starts with
    // an envelope.
    int32_t LastAckSeq() {
        auto s = env.udp.Take();
        if (s.empty()) return -100;
        return MediaAck::Read(s.back().bytes.data(), s.back().bytes.size())->nextSeq;
    }
};

TEST(MediaPlayer, HandOverWaitsForMissingFramesUnlessAKeyFrameSkipsAhead) {
    PlayerRig rig;
    rig.env.peers.Find(11)->FramesOf(Medium::Video)->StartAt(8, false, rig.env.clock.NowMs());
    // 10 is whole but carries no flag, so it is kept while 8 and 9 are missing, and the ack goes
    // on asking for 8.
    rig.Feed(Datagram(23, 11, 10, 0));
    EXPECT_EQ(rig.LastAckSeq(), 8);
    rig.Feed(Datagram(23, 11, 8, 0));
    EXPECT_EQ(rig.played, (std::vector<int32_t> {8}));
    EXPECT_EQ(rig.LastAckSeq(), 9);
    rig.Feed(Datagram(23, 11, 9, 0, 0, 2));  // first of two fragments
    EXPECT_EQ(rig.LastAckSeq(), 9);
    // Completing 9 also releases the waiting 10, so one datagram moves the next sequence from 9 to
    // 11.
    rig.Feed(Datagram(23, 11, 9, 0, 1, 2));
    EXPECT_EQ(rig.played, (std::vector<int32_t> {8, 9, 10}));
    EXPECT_EQ(rig.LastAckSeq(), 11);
    // A key-frame fragment of 20 moves on at once, even unfinished.
    rig.Feed(Datagram(23, 11, 12, 0));
    // 12 was whole but waiting for 11; the skip to 20 passes it over, and it is absent from the
    // played list below.
    rig.Feed(Datagram(23, 11, 20, 1, 0, 2));
    EXPECT_EQ(rig.Next(), 20);
    EXPECT_EQ(rig.LastAckSeq(), 20);
    rig.Feed(Datagram(23, 11, 19, 0));  // older than the next: outside the window
    EXPECT_EQ(rig.LastAckSeq(), -100);
    rig.Feed(Datagram(23, 11, 20, 1, 1, 2));
    EXPECT_EQ(rig.played, (std::vector<int32_t> {8, 9, 10, 20}));
}

// Sound buffers skip ahead on every fourth (flagged) one, and on any later
// buffer that is whole: each decodes alone, so a lost one silences only its
// own second.
TEST(MediaPlayer, AudioSkipsAheadOnTheFourthBufferAndOnAnyWholeLaterOne) {
    PlayerRig rig(Medium::Audio);
    auto* buf = rig.env.peers.Find(11)->FramesOf(Medium::Audio);
    buf->StartAt(10, false, rig.env.clock.NowMs());
    // The steps share one rig and build on each other, so their order matters; `played` is the
    // whole list so far, not what the step added.
    struct Step {
        const char* what;
        std::vector<uint8_t> d;
        int32_t next;
        std::vector<int32_t> played;
    } steps[] = {
        {"half of 11 waits for 10", Datagram(24, 11, 11, 0, 0, 2), 10, {}},
        {"11 whole: 10 is lost", Datagram(24, 11, 11, 0, 1, 2), 12, {11}},
        {"a fragment of flagged 16 moves on at once", Datagram(24, 11, 16, 1, 0, 2), 16, {11}},
        {"16 whole", Datagram(24, 11, 16, 1, 1, 2), 17, {11, 16}},
        {"half of 18 waits for 17", Datagram(24, 11, 18, 0, 0, 2), 17, {11, 16}},
        {"17 whole", Datagram(24, 11, 17, 0), 18, {11, 16, 17}},
    };
    for (auto& st : steps) {
        rig.Feed(st.d);
        EXPECT_EQ(buf->m_nNextSeq, st.next) << st.what;
        EXPECT_EQ(rig.played, st.played) << st.what;
        auto sent = rig.env.udp.Take();
        ASSERT_FALSE(sent.empty()) << st.what;
        EXPECT_EQ(sent.back().bytes[0], net::TYPE_AUDIOREPORT) << st.what;
        EXPECT_EQ(MediaAck::Read(sent.back().bytes.data(), sent.back().bytes.size())->nextSeq, st.next) << st.what;
    }
}

TEST(MediaPlayer, WindowUnknownSenderWrongKindAndGates) {
    PlayerRig rig;
    // The window is counted from 8: 10,007 is taken and 10,008 is not. Taking 10,007 leaves 8 as
    // the next, so the later cases with 9 lie inside the window and are dropped for their own
    // reason.
    rig.env.peers.Find(11)->FramesOf(Medium::Video)->StartAt(8, false, rig.env.clock.NowMs());
    struct Case {
        const char* what;
        std::vector<uint8_t> d;
        bool acked;
    } cases[] = {
        {"+10,000 dropped", Datagram(23, 11, 8 + 10000, 0), false},
        {"+9,999 taken", Datagram(23, 11, 8 + 9999, 0), true},
        {"unknown sender", Datagram(23, 99, 9, 0), false},
        {"audio on the video player", Datagram(24, 11, 9, 0), false},
        {"count 51", Datagram(23, 11, 9, 0, 0, 51), false},
    };
    for (auto& c : cases) {
        rig.Feed(c.d);
        EXPECT_EQ(!rig.env.udp.Take().empty(), c.acked) << c.what;
    }
    auto shortDatagram = Datagram(23, 11, 9, 0);
    shortDatagram.resize(1000);  // length 1,200 claimed, 896 came
    rig.Feed(shortDatagram);
    EXPECT_TRUE(rig.env.udp.Take().empty());
    rig.env.callWindow = false;
    rig.Feed(Datagram(23, 11, 9, 0));
    // The call window is opened again so that the stopped gate alone must hold back the second
    // datagram. The sink is checked once for both, since it keeps whatever was sent.
    rig.env.callWindow = true;
    rig.env.gate.avStopped = true;
    rig.Feed(Datagram(23, 11, 9, 0));
    EXPECT_TRUE(rig.env.udp.Take().empty());
}

TEST(MediaPlayer, AcksGoToTheSourceOrOnlyToTheParticipantsKnownRelayServer) {
    PlayerRig rig;
    rig.Feed(Datagram(23, 11, 0, 1));
    auto direct = rig.env.udp.Take();
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(test::Sent::Endpoint(direct[0].to), "10.1.0.1:5000");
    // The ack is 24 bytes: type at 0, our own id at 8 with the low byte first (0x03E9 = 1001), and
    // the next sequence at 16, which is 1 after frame 0.
    std::vector<uint8_t> expect(24, 0);
    expect[0] = 151;
    expect[8] = 0xE9, expect[9] = 0x03;  // 1001
    expect[16] = 1;
    EXPECT_EQ(direct[0].bytes, expect);

    rig.Feed(Datagram(23, 11, 1, 0, 0, 1, 1));
    auto relayed = rig.env.udp.Take();
    ASSERT_EQ(relayed.size(), 1u);
    // The header named 203.0.113.9:9; the ack goes to the relay server we know.
    EXPECT_EQ(test::Sent::Endpoint(relayed[0].to), "10.0.0.2:17031");
    ASSERT_EQ(relayed[0].bytes.size(), kRelayedAckSize);
    auto env = net::RelayHeader::Read(relayed[0].bytes.data(), 100);
    EXPECT_EQ(env->type, net::TYPE_RELAYSERVER);
    EXPECT_EQ(env->senderId, "1001");
    EXPECT_EQ(env->receiverId, "11");
    EXPECT_EQ(env->receiverIp, "198.18.1.1");
    EXPECT_EQ(env->receiverPort, 6000);
    // Our side of the envelope is the address paired with the relay server (port 40005), not the
    // other external one (port 40001).
    EXPECT_EQ(env->senderIp, "198.18.0.5");
    EXPECT_EQ(env->senderPort, 40005);
    EXPECT_EQ(MediaAck::Read(relayed[0].bytes.data() + 76, 24)->nextSeq, 2);

    // Through a user router we leased (the header names it): back through
    // that router, to the address we subscribed to, never the header's.
    sockaddr_in leased = util::SockAddrFromText("198.18.7.3", 43003);
    // The new player works on the same peer table, where the sequence state lives, so the stream
    // goes on with 2. It gets no play callback, as only its ack matters here.
    rig.player = std::make_unique<MediaPlayer>(Medium::Video, [&] {
        MediaEnv e = rig.env.Make();
        e.leasedRouterAt = [leased](const std::string& ip, int32_t port) {
            // Answers only for the address the header claims, so the claim serves as a lookup key
            // and the ack's destination comes from the lease.
            return ip == "203.0.113.9" && port == 9 ? std::optional<sockaddr_in>(leased) : std::nullopt;
        };
        return e;
    }(), nullptr);
    rig.Feed(Datagram(23, 11, 2, 0, 0, 1, 1));
    auto routed = rig.env.udp.Take();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(test::Sent::Endpoint(routed[0].to), "198.18.7.3:43003");
    ASSERT_EQ(routed[0].bytes.size(), kRelayedAckSize);
    auto viaRouter = net::RelayHeader::Read(routed[0].bytes.data(), 100);
    EXPECT_EQ(viaRouter->type, net::TYPE_RELAYUSER);
    EXPECT_EQ(viaRouter->receiverId, "11");
    EXPECT_EQ(viaRouter->receiverIp, "198.18.1.1");
    EXPECT_EQ(viaRouter->receiverPort, 6000);
    EXPECT_EQ(routed[0].bytes[76], 151);
}

TEST(MediaPlayer, CloseByteEndsTheThreadAndClosesItsSocket) {
    PlayerRig rig;
    // A datagram pair keeps message boundaries and order, so the close byte arrives on its own,
    // after the two datagrams sent before it.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    std::thread t([&] { rig.player->Run(fds[0]); });
    auto d = Datagram(23, 11, 0, 1);
    ASSERT_EQ(send(fds[1], d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
    // One byte over the largest packet, though its type byte is valid. It must neither play nor be
    // acked, which the single ack counted below confirms.
    std::vector<uint8_t> tooLong(kMediaPacketSize + 1, 23);
    ASSERT_GT(send(fds[1], tooLong.data(), tooLong.size(), 0), 0);
    uint8_t close = net::TYPE_CLOSETHREAD;
    ASSERT_EQ(send(fds[1], &close, 1, 0), 1);
    // `played` is filled on the player's thread without a lock, so it may be read only after the
    // join.
    t.join();
    EXPECT_EQ(rig.played, (std::vector<int32_t> {0}));
    EXPECT_EQ(rig.player->Acks(), 1u);
    EXPECT_EQ(::close(fds[0]), -1);  // closed by the thread
    ::close(fds[1]);
}

}  // namespace
}  // namespace media
