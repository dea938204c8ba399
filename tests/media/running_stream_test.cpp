// A receiver meets a sender that is far into its stream: a conference that
// has run for minutes (its frame counters past 10,000), a participant whose
// record the conference's media start fills again, a path that lost
// everything for minutes. Real datagrams on loopback between a sender and a
// player, the test doing the engine's part (the source address written in,
// the reports stored) one frame at a time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "media/media_player.h"
#include "media/media_sender.h"
#include "media_fixture.h"

namespace media {
namespace {

using test::Env;

// A UDP socket on loopback, and sends from it.
class LoopbackUdp final : public IUdpSend {
public:
    LoopbackUdp() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = util::SockAddrFromText("127.0.0.1", 0);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackUdp() override { ::close(m_fd); }
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;
    bool SendTo(const uint8_t* d, size_t len, const sockaddr_in& to) override {
        return sendto(m_fd, d, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == static_cast<ssize_t>(len);
    }
    // Every datagram waiting now (the sends before this call are in).
    std::vector<std::pair<std::vector<uint8_t>, sockaddr_in>> Drain() {
        std::vector<std::pair<std::vector<uint8_t>, sockaddr_in>> out;
        for (;;) {
            uint8_t buf[2048];
            sockaddr_in from {};
            socklen_t n = sizeof(from);
            ssize_t got = recvfrom(m_fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 0) return out;
            out.emplace_back(std::vector<uint8_t>(buf, buf + got), from);
        }
    }
    int32_t Port() const { return m_port; }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    int32_t m_port = 0;
};

constexpr int64_t kA = 7001, kB = 7002, kC = 7003;

// A participant on loopback whose relay server is on loopback too.
util::PeerLinkRecord At(int64_t id, int32_t port, int32_t relayPort) {
    util::PeerLinkRecord r = test::Participant(id, 1);
    r.m_strIP = "127.0.0.1";
    r.m_nPort = port;
    std::snprintf(r.m_szRSIP, sizeof(r.m_szRSIP), "127.0.0.1");
    r.m_nRSPort = relayPort;
    r.m_strIPRS = "127.0.0.1";
    r.m_nPortRS = port;
    return r;
}

// A sends video to B; B's player hands frames to `played`.
struct Road {
    Env a, b;
    // A's and B's engine sockets, and one that stands for the relay server
    // and for the attenders other than B (nothing reads it).
    LoopbackUdp aSock, bSock, others;
    std::vector<int32_t> played;
    std::unique_ptr<MediaSender> sender;
    std::unique_ptr<MediaPlayer> player;
    bool lost = false;  // the path carries nothing

    Road() {
        // A sends to the conference's other attenders from its start.
        EXPECT_TRUE(a.peers.Join(At(kC, others.Port(), others.Port())));
        MediaEnv ae = a.Make();
        ae.udp = &aSock;
        ae.self = [] {
            SelfAddresses s = test::Me();
            s.id = kA;
            return s;
        };
        sender = std::make_unique<MediaSender>(Medium::Video, ae, 1);
        MediaEnv be = b.Make();
        be.udp = &bSock;
        be.self = [] {
            SelfAddresses s = test::Me();
            s.id = kB;
            return s;
        };
        player = std::make_unique<MediaPlayer>(Medium::Video, be, [this](int64_t id, const MediaFrameSlot& s) {
            if (id == kA) played.push_back(s.m_nRecvSeq);
        });
    }

    // One frame (a key frame every 4th, as the encoder makes them), through
    // both engines; a frame every 33 ms.
    void Frame() {
        const int32_t seq = sender->FrameSeq();
        std::vector<uint8_t> f(1500, static_cast<uint8_t>(seq));
        sender->SendEncoded(f.data(), f.size(), seq % 4 == 0);
        a.clock.Advance(33);
        b.clock.Advance(33);
        // What A sends B directly is in B's socket before it is read.
        PeerRef toB = a.peers.Find(kB);
        if (toB && !toB->video.m_bViaRelay.load() && !lost) {
            ASSERT_TRUE(WaitReadable(bSock));
        }
        for (auto& [d, from] : bSock.Drain()) {
            if (lost) continue;
            WriteSourceAddress(d.data() + 40, from);
            player->ProcessDatagram(d.data(), d.size());
        }
        // B's reports reach A's engine, which stores them.
        others.Drain();
        for (auto& [d, from] : aSock.Drain())
            if (auto ack = MediaAck::Read(d.data(), d.size()))
                a.peers.SetAckSeq(ack->type, static_cast<int64_t>(ack->id), ack->nextSeq);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    static bool WaitReadable(LoopbackUdp& s) {
        pollfd p {s.Fd(), POLLIN, 0};
        return poll(&p, 1, 2000) == 1;
    }
    // B's participant record of A, as the conference's media start fills it.
    bool JoinA() { return b.peers.Join(At(kA, aSock.Port(), others.Port())); }
    // A's record of B (B's presence came).
    bool JoinB() { return a.peers.Join(At(kB, bSock.Port(), others.Port())); }
    // B takes part.
    bool Join() { return JoinB() && JoinA(); }
    // The frames played from `since` on.
    std::vector<int32_t> PlayedFrom(int32_t since) const {
        std::vector<int32_t> out;
        for (int32_t s : played)
            if (s >= since) out.push_back(s);
        return out;
    }
};

std::vector<int32_t> Frames(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t s = from; s < to; ++s) v.push_back(s);
    return v;
}

TEST(RunningStream, ALateJoinerPlaysFromTheSendersNextKeyFrame) {
    Road r;
    // Six minutes of a conference before B takes part.
    r.Frames(12001);
    ASSERT_TRUE(r.Join());
    r.Frames(40);
    // 12,001 to 12,003 are no key frames: a picture starts at 12,004.
    EXPECT_EQ(r.played, Frames(12004, 12041));
    // B's reports came back, and A keeps sending to it directly.
    PeerRef b = r.a.peers.Find(kB);
    EXPECT_EQ(b->video.m_nAckSeq.load(), 12041);
    EXPECT_EQ(b->video.m_bViaRelay.load(), 0);
    EXPECT_EQ(b->video.m_nSwitchesLeft.load(), 2);
}

TEST(RunningStream, TheMediaStartRunAgainKeepsAParticipantPlaying) {
    Road r;
    ASSERT_TRUE(r.Join());
    // A user router that relays for A (a pushed link) is part of the record.
    model::ContactRouter router;
    router.m_nStreamID = 5;
    router.m_nRouterPort = 43003;
    r.b.peers.Find(kA)->SetRouters({router});
    r.Frames(12002);
    ASSERT_EQ(r.played.size(), 12002u);
    // The conference's media start runs again (a pending attender's first
    // heartbeat, an accepted invitation) in the middle of a key frame's run.
    ASSERT_TRUE(r.JoinA());
    r.Frames(40);
    EXPECT_EQ(r.PlayedFrom(12002), Frames(12002, 12042));
    EXPECT_EQ(r.b.peers.Find(kA)->GetRouterCount(), 1u);
}

TEST(RunningStream, AfterALongTotalLossThePlayerStartsAgainAtTheNextKeyFrame) {
    Road r;
    ASSERT_TRUE(r.Join());
    r.Frames(101);
    ASSERT_EQ(r.played, Frames(0, 101));
    // Nearly six minutes of nothing on the path: the sender is now more
    // than the window ahead of where the player stopped.
    r.lost = true;
    r.Frames(10500);
    r.lost = false;
    r.Frames(40);
    EXPECT_EQ(r.PlayedFrom(101), Frames(10604, 10641));
}

}  // namespace

}  // namespace media
