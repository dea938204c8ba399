// The media core's costs: VP8 realtime encoding and decoding of 640 x 480
// test video at the call's settings (CPU per frame and the share of one
// core at 15 frames a second; the goal for encoding is at most 25%), Vorbis
// encoding and decoding per second of sound, and fragments per second
// through the player (checks, reassembly, hand-over, acknowledgement).
//
// Usage: media_bench [frames]
//
// Figures of one run (300 frames; 8 shared cores under load from other
// builds, so single runs vary):
//   vp8 encode 640x480 realtime: 6.16 ms CPU per frame, 9.2% of one core
//     at 15 fps, mean frame 3819 bytes
//   vp8 decode 640x480: 0.98 ms CPU per frame, 1.5% of one core; I420 to
//     RGB24 0.97 ms per frame
//   vorbis 22050 Hz stereo q0: encode 9.53 ms, decode 1.01 ms CPU per
//     second of sound, 5415 bytes per second
//   player: 317752 fragments per second
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/av_peers.h"
#include "media/media_player.h"
#include "media/vorbis_coder.h"
#include "media/vp8_coder.h"

namespace {

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Moving test video: a bright box over a checker pattern that drifts.
std::vector<uint8_t> TestFrame(int i) {
    const int w = 640, h = 480;
    std::vector<uint8_t> f(w * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[y * w + x] = (std::abs(x - (i * 9) % w) < 48 && std::abs(y - 240) < 48)
                               ? 235
                               : static_cast<uint8_t>(16 + (((x + i) / 32 + y / 32) % 2) * 160 + (x * y + i) % 7);
    return f;
}

class NullSend final : public media::IUdpSend {
public:
    bool SendTo(const uint8_t*, size_t, const sockaddr_in&) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    std::vector<std::vector<uint8_t>> video;
    for (int i = 0; i < frames; ++i) video.push_back(TestFrame(i));

    media::VP8EncoderState enc;
    if (!enc.Init(640, 480, media::CaptureKind::I420)) return 1;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> out(media::kFrameMax);
    size_t bytes = 0;
    double t0 = CpuSeconds();
    for (const auto& f : video) {
        size_t len = 0;
        bool key = false;
        if (!enc.Encode(f.data(), f.size(), out.data(), out.size(), len, key)) return 2;
        packets.emplace_back(out.begin(), out.begin() + static_cast<long>(len));
        bytes += len;
    }
    double encodeMs = (CpuSeconds() - t0) * 1000 / frames;
    std::printf("vp8 encode 640x480 realtime: %.2f ms CPU per frame, %.1f%% of one core at 15 fps (goal <= 25%%), "
                "mean frame %zu bytes\n",
                encodeMs, encodeMs * 15 / 10, bytes / static_cast<size_t>(frames));

    media::VP8Decoder dec;
    std::vector<uint8_t> pic(640 * 480 * 3 / 2), bgr(640 * 480 * 3);
    t0 = CpuSeconds();
    for (const auto& p : packets) {
        size_t len = 0;
        int32_t w, h;
        if (!dec.Decode(p.data(), p.size(), pic.data(), pic.size(), len, w, h)) return 3;
    }
    double decodeMs = (CpuSeconds() - t0) * 1000 / frames;
    t0 = CpuSeconds();
    for (int i = 0; i < frames; ++i) media::ConvertI420ToRgb24(pic.data(), pic.size(), 640, 480, bgr.data(), bgr.size());
    double convertMs = (CpuSeconds() - t0) * 1000 / frames;
    std::printf("vp8 decode 640x480: %.2f ms CPU per frame, %.1f%% of one core at 15 fps; "
                "I420 to RGB24 %.2f ms per frame\n",
                decodeMs, decodeMs * 15 / 10, convertMs);

    std::vector<uint8_t> pcm(media::kAudioBytesPerSecond);
    for (size_t i = 0; i < pcm.size() / 4; ++i) {
        auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 22050));
        for (int c = 0; c < 2; ++c) {
            pcm[4 * i + 2 * c] = static_cast<uint8_t>(v);
            pcm[4 * i + 2 * c + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    }
    const int seconds = 20;
    size_t oggLen = 0;
    t0 = CpuSeconds();
    for (int i = 0; i < seconds; ++i)
        if (!media::EncodeOggVorbis(pcm.data(), pcm.size(), out.data(), out.size(), oggLen)) return 4;
    double vorbisEnc = (CpuSeconds() - t0) * 1000 / seconds;
    std::vector<uint8_t> back(media::kAudioBytesPerSecond);
    t0 = CpuSeconds();
    for (int i = 0; i < seconds; ++i) {
        size_t n = 0;
        if (!media::DecodeOggVorbis(out.data(), oggLen, back.data(), back.size(), n)) return 5;
    }
    double vorbisDec = (CpuSeconds() - t0) * 1000 / seconds;
    std::printf("vorbis 22050 Hz stereo q0: encode %.2f ms, decode %.2f ms CPU per second of sound, "
                "%zu bytes per second\n",
                vorbisEnc, vorbisDec, oggLen);

    // Fragments through the player: every frame of the encoded video cut
    // into its fragments and fed in order.
    NullSend send;
    platform::RealClock clock;
    media::AvPeerTable peers;
    util::PeerLinkRecord who;
    who.m_n64ID = 7;
    who.m_strIP = "10.0.0.7";
    who.m_nPort = 5000;
    peers.Join(who);
    media::MediaEnv env;
    env.udp = &send;
    env.clock = &clock;
    env.peers = &peers;
    env.self = [] {
        media::SelfAddresses s;
        s.id = 8;
        return s;
    };
    size_t handed = 0;
    media::MediaPlayer player(media::Medium::Video, env, [&](int64_t, const media::MediaFrameSlot&) { ++handed; });
    std::vector<std::vector<uint8_t>> datagrams;
    auto slot = std::make_unique<media::MediaSendSlot>();
    for (size_t f = 0; f < packets.size(); ++f) {
        std::copy(packets[f].begin(), packets[f].end(), slot->Frame());
        slot->m_nTotal = static_cast<int32_t>(packets[f].size());
        slot->m_bFlag = f % 4 == 0;
        media::FillMediaHeaderTemplate(*slot, net::TYPE_VIDEO, static_cast<int32_t>(f), 7);
        for (int32_t i = 0; i < slot->m_nCount; ++i) {
            int32_t len = 0;
            uint8_t* d = media::PlaceFragmentHeader(*slot, i, len);
            media::WriteSourceAddress(d + 40, util::SockAddrFromText("10.0.0.7", 5000));
            datagrams.emplace_back(d, d + media::MediaFragmentHeader::kSize + static_cast<size_t>(len));
        }
    }
    const int rounds = 20;
    auto w0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        peers.Join(who);  // a fresh record: sequences from 0 again
        for (const auto& d : datagrams) player.ProcessDatagram(d.data(), d.size());
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    std::printf("player: %.0f fragments per second (%zu fragments per round of %d frames, %zu frames handed over)\n",
                static_cast<double>(datagrams.size()) * rounds / secs, datagrams.size(), frames, handed);
    return 0;
}
