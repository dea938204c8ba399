// Feeds arbitrary datagrams to the media receive path: the player's checks
// and reassembly for two participants, the hand-over of complete frames to
// the receiver's VP8 and Vorbis decoders, and the acknowledgements. Input:
// records of [player byte, length u16 LE, datagram]; each datagram lives in a
// buffer of exactly its own length, so a read past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/av_peers.h"
#include "media/media_player.h"
#include "media/media_receiver.h"
#include "media/vorbis_coder.h"

namespace {

class Sink final : public media::IUdpSend, public media::IVideoSink, public media::IAudioSink {
public:
    bool SendTo(const uint8_t* d, size_t len, const sockaddr_in&) override {
        // Only the fixed answers leave: a 24-byte ack or its 100-byte relayed form.
        if (len != media::MediaAck::kSize && len != media::kRelayedAckSize) __builtin_trap();
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + d[i]);
        return true;
    }
    media::SinkResult OnVideoFrame(const media::VideoPicture& p) override {
        if (p.bgr.size() != static_cast<size_t>(p.width) * p.height * 3) __builtin_trap();
        return media::SinkResult::Ok;
    }
    media::SinkResult OnAudio(const uint8_t*, size_t len) override {
        if (len > media::kAudioBytesPerSecond) __builtin_trap();
        return media::SinkResult::Ok;
    }
};

struct Rig {
    Sink sink;
    platform::RealClock clock;
    media::AvPeerTable peers;
    media::MediaEnv Env() {
        media::MediaEnv e;
        e.udp = &sink;
        e.clock = &clock;
        e.peers = &peers;
        e.self = [] {
            media::SelfAddresses s;
            s.id = 5001;
            s.idText = "5001";
            s.extRsIp = "127.0.0.1";
            s.extRsPort = 6001;
            return s;
        };
        return e;
    }
};

util::PeerLinkRecord Participant(int64_t id) {
    util::PeerLinkRecord r;
    r.m_n64ID = id;
    r.m_strIP = "10.1.2.3";
    r.m_nPort = 40000;
    std::strcpy(r.m_szRSIP, "127.0.0.1");
    r.m_nRSPort = 17031;
    r.m_strIPRS = "10.1.2.3";
    r.m_nPortRS = 40001;
    return r;
}

// Every input starts a call afresh: empty slots, next frames 0. The table
// and the receiver are made once (a new decoder per input costs a hundred
// times the rest); the VP8 decoder may keep reference frames from an
// earlier input, which a call's decoder meets as well.
void Reset(media::ReassemblyBuffer& b) {
    for (media::MediaFrameSlot& s : b.slots) s = media::MediaFrameSlot {};
    b.m_nNextSeq = 0;
    b.m_bStarted = b.m_bWaitKey = false;
    b.m_tLastTaken = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    static bool joined = rig.peers.Join(Participant(1)) && rig.peers.Join(Participant(2));
    (void)joined;
    for (const media::PeerRef& p : rig.peers.Snapshot()) {
        Reset(*p->m_pVideoFrames);
        Reset(*p->m_pAudioFrames);
    }
    static media::MediaReceiver receiver(false, &rig.sink, &rig.sink, [] { return false; });
    media::MediaPlayer video(media::Medium::Video, rig.Env(), [&](int64_t, const media::MediaFrameSlot& s) {
        receiver.DeliverVideoFrame(s);
    });
    media::MediaPlayer audio(media::Medium::Audio, rig.Env(), [&](int64_t, const media::MediaFrameSlot& s) {
        receiver.DeliverAudioFrame(s);
    });
    while (size >= 3) {
        bool toVideo = (data[0] & 1) == 0;
        size_t len = static_cast<size_t>(data[1] | (data[2] << 8));
        data += 3;
        size -= 3;
        if (len > size) len = size;
        std::vector<uint8_t> d(data, data + len);
        (toVideo ? video : audio).ProcessDatagram(d.data(), d.size());
        if (auto h = media::MediaFragmentHeader::Read(d.data(), d.size())) {
            // Once its texts are in their read-back form, a header survives
            // write and read unchanged.
            uint8_t out[media::MediaFragmentHeader::kSize];
            if (h->Write(out)) {
                auto again = media::MediaFragmentHeader::Read(out, sizeof(out));
                uint8_t out2[media::MediaFragmentHeader::kSize];
                if (again->Write(out2) && !(media::MediaFragmentHeader::Read(out2, sizeof(out2)) == again))
                    __builtin_trap();
            }
        }
        data += len;
        size -= len;
    }
    return 0;
}
