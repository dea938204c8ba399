#include "media/media_player.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/engine_runtime.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "util/log.h"

namespace media {

MediaPlayer::MediaPlayer(Medium medium, MediaEnv env, PlayFn play)
    : m_medium(medium), m_env(std::move(env)), m_play(std::move(play)) {}

MediaPlayer::Step MediaPlayer::ProcessDatagram(const uint8_t* d, size_t len) {
    if (len == 0) return Step::Continue;
    MediaGate g = m_env.gate ? m_env.gate() : MediaGate {};
    if (g.appClosing || d[0] == net::TYPE_CLOSETHREAD) return Step::Exit;
    if (g.avStopped || (m_env.hasCallWindow && !m_env.hasCallWindow())) return Step::Continue;
    if (len > kMediaPacketSize) return Step::Continue;
    const uint8_t kind = m_medium == Medium::Video ? net::TYPE_VIDEO : net::TYPE_AUDIO;
    std::optional<MediaFragmentHeader> h = MediaFragmentHeader::Read(d, len);
    if (!h || h->kind != kind || !FragmentFits(*h, len)) return Step::Continue;

    PeerRef peer = m_env.peers->Find(static_cast<int64_t>(h->senderId));
    if (!peer) return Step::Continue;
    ReassemblyBuffer* buf = peer->FramesOf(m_medium);
    if (!buf) return Step::Continue;
    const int64_t now = (m_env.clock ? *m_env.clock : platform::GetClock()).NowMs();
    // A sound buffer decodes alone; a picture needs a key frame first.
    const bool waitKey = m_medium == Medium::Video;
    const auto outside = [&] { return static_cast<uint32_t>(h->seq) - static_cast<uint32_t>(buf->m_nNextSeq) > kSeqWindow; };
    if (!buf->m_bStarted) {
        buf->StartAt(h->seq, waitKey, now);
    } else if (outside() && now - buf->m_tLastTaken >= kRestartAfterMs) {
        buf->StartAt(h->seq, waitKey, now);
        for (MediaFrameSlot& s : buf->slots) s.m_nRecvSeq = -1;
    }
    if (outside()) return Step::Continue;
    buf->m_tLastTaken = now;
    if (!ReassembleMediaFrame(buf->SlotOf(h->seq), *h, d + MediaFragmentHeader::kSize)) return Step::Continue;
    // A key frame (or every fourth sound buffer) lets the player skip ahead.
    if (h->flag) {
        buf->m_nNextSeq = h->seq;
        buf->m_bWaitKey = false;
    }
    // Each sound buffer is an Ogg stream of its own, and nothing is sent
    // twice: once a later one is whole, those before it are lost, and
    // waiting for the fourth would only silence the good seconds between.
    else if (m_medium == Medium::Audio && buf->SlotOf(h->seq).Complete()) buf->m_nNextSeq = h->seq;
    while (!buf->m_bWaitKey) {
        MediaFrameSlot& s = buf->SlotOf(buf->m_nNextSeq);
        if (s.m_nRecvSeq != buf->m_nNextSeq || !s.Complete()) break;
        if (m_play) m_play(peer->Id(), s);
        ++buf->m_nNextSeq;
    }
    Acknowledge(*peer, *h, buf->m_nNextSeq);
    return Step::Continue;
}

bool MediaPlayer::Acknowledge(PeerLinkRecord& peer, const MediaFragmentHeader& h, int32_t next) {
    SelfAddresses me = m_env.self ? m_env.self() : SelfAddresses {};
    MediaAck ack {AckTypeOf(h.kind), me.id, next};
    bool ok;
    if (h.viaRelay) {
        // The header names a relay server, but that is the peer's word: the
        // ack goes only to the relay server we know for this participant,
        // or, when the fragment came through a user router we leased, back
        // through that router (it passes our acks only in its own envelope;
        // a relay server's envelope would end at the router).
        uint8_t out[kRelayedAckSize];
        std::optional<sockaddr_in> router =
            m_env.leasedRouterAt ? m_env.leasedRouterAt(h.rsIp, h.rsPort) : std::nullopt;
        RelayTarget t {me.idText, peer.Id(), h.ipSeenByRs, h.portSeenByRs, me.extRsIp, me.extRsPort};
        if (!WriteRelayEnvelope(out, router ? net::TYPE_RELAYUSER : net::TYPE_RELAYSERVER, t)) return false;
        ack.Write(out + net::RelayHeader::kSize);
        ok = m_env.udp->SendTo(out, sizeof(out), router ? *router : peer.addr.m_saRelay);
    } else {
        std::optional<sockaddr_in> to = ReadSourceAddress(h.source);
        if (!to) return false;
        uint8_t out[MediaAck::kSize];
        ack.Write(out);
        ok = m_env.udp->SendTo(out, sizeof(out), *to);
    }
    if (ok)
        ++m_nAcks;
    else
        util::WriteLogF(m_medium == Medium::Video ? "ThreadVideoPlayer socket error %d" : "ThreadAudioPlayer socket error %d",
                        errno);
    return ok;
}

int MediaPlayer::Run(int sock) {
    const bool video = m_medium == Medium::Video;
    util::WriteLog(video ? "enter ThreadVideoPlayer" : "enter ThreadAudioPlayer");
    uint8_t buf[kMediaPacketSize];
    for (;;) {
        MediaGate g = m_env.gate ? m_env.gate() : MediaGate {};
        if (g.appClosing) break;
        // MSG_TRUNC gives the real length, so an overlong datagram is seen
        // as such and dropped.
        ssize_t n = ::recv(sock, buf, sizeof(buf), MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            util::WriteLogF(video ? "ThreadVideoPlayer socket error %d" : "ThreadAudioPlayer socket error %d", errno);
            if (errno == EBADF || errno == ENOTSOCK) break;
            continue;
        }
        if (n == 0) continue;
        if (static_cast<size_t>(n) > sizeof(buf)) {
            if (buf[0] == net::TYPE_CLOSETHREAD) break;
            continue;
        }
        if (ProcessDatagram(buf, static_cast<size_t>(n)) == Step::Exit) break;
    }
    util::WriteLog(video ? "app will close, exit from ThreadVideoPlayer" : "app will close, exit from ThreadAudioPlayer");
    ::close(sock);
    return 0;
}

int ThreadVideoPlayer(net::EngineRuntime& rt, MediaPlayer::PlayFn play) {
    // The socket stays the engine's while the thread runs, so a second
    // binding is still refused; it is marked invalid once closed.
    int sock = rt.State().g_skVideoPlayer.load();
    if (sock < 0) return 0;
    MediaPlayer p(Medium::Video, DefaultMediaEnv(rt), std::move(play));
    p.Run(sock);
    rt.State().g_skVideoPlayer.compare_exchange_strong(sock, net::INVALID_SOCKET);
    return 0;
}

int ThreadAudioPlayer(net::EngineRuntime& rt, MediaPlayer::PlayFn play) {
    // The socket stays the engine's while the thread runs, so a second
    // binding is still refused; it is marked invalid once closed.
    int sock = rt.State().g_skAudioPlayer.load();
    if (sock < 0) return 0;
    MediaPlayer p(Medium::Audio, DefaultMediaEnv(rt), std::move(play));
    p.Run(sock);
    rt.State().g_skAudioPlayer.compare_exchange_strong(sock, net::INVALID_SOCKET);
    return 0;
}

bool StartPlayerThreads(net::EngineRuntime& rt, MediaPlayer::PlayFn playVideo, MediaPlayer::PlayFn playAudio) {
    bool ok = platform::StartThread("video player", [&rt, f = std::move(playVideo)] { ThreadVideoPlayer(rt, f); }) !=
              platform::kNoThread;
    ok &= platform::StartThread("audio player", [&rt, f = std::move(playAudio)] { ThreadAudioPlayer(rt, f); }) !=
          platform::kNoThread;
    return ok;
}

}  // namespace media
