// Seconds of a tone as a call sends them, for tests that speak the media
// wire themselves: `ogg_seconds HZ COUNT` writes COUNT one-second Ogg Vorbis
// streams of a sine at HZ (22,050 Hz stereo, amplitude 8,000), each as a
// 4-byte little-endian length and the stream.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/media_wire.h"
#include "media/vorbis_coder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ogg_seconds HZ COUNT\n");
        return 2;
    }
    const double hz = std::atof(argv[1]);
    const int count = std::atoi(argv[2]);
    std::vector<uint8_t> pcm(media::kAudioBytesPerSecond), ogg(media::kFrameMax);
    long n = 0;
    for (int s = 0; s < count; ++s) {
        for (size_t i = 0; i < pcm.size() / 4; ++i, ++n) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(n) / media::kAudioRate));
            for (size_t c = 0; c < 2; ++c) {
                pcm[4 * i + 2 * c] = static_cast<uint8_t>(static_cast<uint16_t>(v));
                pcm[4 * i + 2 * c + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
            }
        }
        size_t len = 0;
        if (!media::EncodeOggVorbis(pcm.data(), pcm.size(), ogg.data(), ogg.size(), len)) return 1;
        const uint8_t head[4] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len >> 16),
                                 static_cast<uint8_t>(len >> 24)};
        std::fwrite(head, 1, 4, stdout);
        std::fwrite(ogg.data(), 1, len, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
