// The conference mixer's cost for one second of sound with 2, 4 and 8
// filled slots: decoding every attender's Vorbis second into its slot (the
// audio player thread's share) and mixing the slots into one delivered
// second (the mixer thread's share), in CPU time, and the share of one core
// that is, since both run once per second of sound.
//
// Usage: conference_mix [seconds] [filled slots...]   (default 2 4 8)
//
// Figures of one run (20 seconds per line; 8 shared cores under load from
// other builds, so single runs vary):
//   2 filled slots: decode 3.17 ms, mix 0.219 ms, together 3.39 ms CPU per
//     second of sound (0.34% of one core)
//   4 filled slots: decode 5.95 ms, mix 0.606 ms, together 6.56 ms (0.66%)
//   8 filled slots: decode 11.42 ms, mix 1.501 ms, together 12.92 ms (1.29%)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/audio_mix.h"
#include "media/vorbis_coder.h"

namespace {

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One second of an attender's voice stand-in: two tones and a little noise,
// encoded as the sender pin does.
std::vector<uint8_t> AttenderSecond(int n, int second) {
    std::vector<uint8_t> pcm(media::kAudioBytesPerSecond);
    uint32_t noise = 12345u + static_cast<uint32_t>(n * 7919 + second);
    for (size_t i = 0; i < pcm.size() / 4; ++i) {
        const double t = static_cast<double>(i) / media::kAudioRate;
        noise = noise * 1664525u + 1013904223u;
        const double v = 6000 * std::sin(2 * M_PI * (220 + 55 * n) * t) + 3000 * std::sin(2 * M_PI * (1300 + 70 * n) * t) +
                         static_cast<double>(static_cast<int32_t>(noise >> 16) - 32768) / 32;
        const auto s = static_cast<int16_t>(std::lround(v));
        for (int c = 0; c < 2; ++c) {
            pcm[4 * i + 2 * c] = static_cast<uint8_t>(s);
            pcm[4 * i + 2 * c + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
        }
    }
    std::vector<uint8_t> ogg(media::kFrameMax);
    size_t len = 0;
    if (!media::EncodeOggVorbis(pcm.data(), pcm.size(), ogg.data(), ogg.size(), len)) std::exit(2);
    ogg.resize(len);
    return ogg;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::clamp(std::atoi(argv[i]), 1, static_cast<int>(media::kAudioMixSlots)));
    if (counts.empty()) counts = {2, 4, 8};
    constexpr int kVariants = 4;  // different seconds per attender, reused in turn
    std::vector<std::vector<std::vector<uint8_t>>> streams(media::kAudioMixSlots);
    for (int n = 0; n < static_cast<int>(media::kAudioMixSlots); ++n)
        for (int v = 0; v < kVariants; ++v) streams[n].push_back(AttenderSecond(n, v));

    std::vector<uint8_t> out(media::kAudioBytesPerSecond);
    for (int filled : counts) {
        media::AudioMixSlots slots;
        for (int n = 0; n < filled; ++n) slots.RegisterAudioMixSlot(1000 + n);
        double decode = 0, mix = 0;
        for (int s = 0; s < seconds; ++s) {
            double t0 = CpuSeconds();
            for (int n = 0; n < filled; ++n) {
                const auto& ogg = streams[n][s % kVariants];
                if (!slots.DecodeToAudioMixSlot(1000 + n, ogg.data(), ogg.size())) return 3;
            }
            double t1 = CpuSeconds();
            if (!slots.MixAudioSlots(out.data(), out.size())) return 4;
            double t2 = CpuSeconds();
            decode += t1 - t0;
            mix += t2 - t1;
        }
        const double decodeMs = decode * 1000 / seconds, mixMs = mix * 1000 / seconds;
        // Per second of sound, so milliseconds per second / 10 is percent of one core.
        std::printf("%d filled slots: decode %.2f ms, mix %.3f ms, together %.2f ms CPU per second of sound "
                    "(%.2f%% of one core)\n",
                    filled, decodeMs, mixMs, decodeMs + mixMs, (decodeMs + mixMs) / 10);
    }
    return 0;
}
