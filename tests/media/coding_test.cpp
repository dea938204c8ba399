// VP8 and Vorbis as the call drives them: the encoder's fixed settings,
// round trips measured by PSNR and by a sine's frequency and level, and
// decoders that refuse what does not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/frame_slot.h"
#include "media/vorbis_coder.h"
#include "media/vp8_coder.h"
#include "media_fixture.h"

namespace media {
namespace {

// A moving test picture (I420): gradients and a bright square that moves.
std::vector<uint8_t> TestPicture(int w, int h, int frame) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool box = std::abs(x - (frame * 8) % w) < 40 && std::abs(y - h / 2) < 40;
            f[static_cast<size_t>(y) * w + x] = box ? 235 : static_cast<uint8_t>(16 + (x + y) * 200 / (w + h));
        }
    uint8_t* u = f.data() + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w) * h / 4;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            u[y * (w / 2) + x] = static_cast<uint8_t>(64 + x * 128 / (w / 2));
            v[y * (w / 2) + x] = static_cast<uint8_t>(192 - y * 128 / (h / 2));
        }
    return f;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

TEST(Vp8, EncoderSettingsAreSetExplicitly) {
    EXPECT_EQ(Vp8TargetBitrate(320, 240), 256u);
    EXPECT_EQ(Vp8TargetBitrate(640, 480), 1024u);
    vpx_codec_enc_cfg_t c = Vp8EncoderConfig(640, 480);
    EXPECT_EQ(c.g_w, 640u);
    EXPECT_EQ(c.g_h, 480u);
    EXPECT_EQ(c.rc_target_bitrate, 1024u);
    EXPECT_EQ(c.kf_min_dist, 4u);
    EXPECT_EQ(c.kf_max_dist, 4u);
    EXPECT_EQ(c.rc_end_usage, VPX_VBR);
    EXPECT_EQ(c.rc_min_quantizer, 4u);
    EXPECT_EQ(c.rc_max_quantizer, 63u);
    EXPECT_EQ(c.rc_undershoot_pct, 100u);
    EXPECT_EQ(c.rc_overshoot_pct, 100u);
    EXPECT_EQ(c.rc_buf_sz, 6000u);
    EXPECT_EQ(c.rc_buf_initial_sz, 4000u);
    EXPECT_EQ(c.rc_buf_optimal_sz, 5000u);
    EXPECT_EQ(c.g_lag_in_frames, 0u);
    EXPECT_EQ(c.g_error_resilient, 0u);
    EXPECT_EQ(c.g_timebase.den, 30);
}

TEST(Vp8, RoundTripKeyEveryFourFramesAndPsnrAtBothSizes) {
    for (auto [w, h] : {std::pair {640, 480}, std::pair {320, 240}}) {
        SCOPED_TRACE(w);
        VP8EncoderState enc;
        ASSERT_TRUE(enc.Init(w, h, CaptureKind::I420));
        VP8Decoder dec;
        std::vector<uint8_t> out(kFrameMax), pic(static_cast<size_t>(w) * h * 3 / 2);
        double worst = 99;
        for (int i = 0; i < 16; ++i) {
            auto f = TestPicture(w, h, i);
            size_t len = 0;
            bool key = false;
            ASSERT_TRUE(enc.Encode(f.data(), f.size(), out.data(), out.size(), len, key));
            ASSERT_GT(len, 0u);
            EXPECT_LE(len, kFrameMax);
            EXPECT_EQ(key, i % 4 == 0) << "frame " << i;
            size_t plen = 0;
            int32_t dw = 0, dh = 0;
            ASSERT_TRUE(dec.Decode(out.data(), len, pic.data(), pic.size(), plen, dw, dh));
            EXPECT_EQ(dw, w);
            EXPECT_EQ(dh, h);
            ASSERT_EQ(plen, pic.size());
            worst = std::min(worst, Psnr(f.data(), pic.data(), static_cast<size_t>(w) * h));
        }
        EXPECT_GT(worst, 30.0);
    }
}

TEST(Vp8, RefusesWhatDoesNotFit) {
    VP8EncoderState enc;
    EXPECT_FALSE(enc.Init(641, 480, CaptureKind::I420));
    ASSERT_TRUE(enc.Init(640, 480, CaptureKind::I420));
    auto f = TestPicture(640, 480, 0);
    std::vector<uint8_t> out(kFrameMax);
    size_t len = 0;
    bool key = false;
    EXPECT_FALSE(enc.Encode(f.data(), f.size() - 1, out.data(), out.size(), len, key));  // short capture
    EXPECT_FALSE(enc.Encode(f.data(), f.size(), out.data(), 10, len, key));             // overlong packet
    ASSERT_TRUE(enc.Encode(f.data(), f.size(), out.data(), out.size(), len, key));
    // A 640 x 480 picture does not fit a 320 x 240 picture buffer.
    VP8Decoder dec;
    std::vector<uint8_t> small(320 * 240 * 3 / 2);
    size_t plen = 0;
    int32_t dw, dh;
    EXPECT_FALSE(dec.Decode(out.data(), len, small.data(), small.size(), plen, dw, dh));
    std::vector<uint8_t> junk(500, 0x5A);
    VP8Decoder dec2;
    std::vector<uint8_t> pic(640 * 480 * 3 / 2);
    EXPECT_FALSE(dec2.Decode(junk.data(), junk.size(), pic.data(), pic.size(), plen, dw, dh));
}

TEST(Convert, I420ToRgb24GreySaturationAndBottomUpRows) {
    // 2 x 2: grey on top, pure luma 255 / chroma extremes below (one block,
    // so chroma is shared: use grey chroma and vary luma by row).
    const int w = 2, h = 4;
    std::vector<uint8_t> in = {128, 128, 128, 128, 255, 255, 0, 0, 128, 128, 128, 128};
    std::vector<uint8_t> out(w * h * 3);
    ASSERT_TRUE(ConvertI420ToRgb24(in.data(), in.size(), w, h, out.data(), out.size()));
    // Picture row 0 (grey) is the last row in memory.
    EXPECT_EQ(std::vector<uint8_t>(out.end() - 6, out.end()), std::vector<uint8_t>(6, 128));
    // Picture row 2 (luma 255) is the second row in memory.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.begin() + 12), std::vector<uint8_t>(6, 255));
    // Saturated colour: U = 0, V = 255 at Y = 128 gives B 0, R 255.
    std::vector<uint8_t> red = {128, 128, 128, 128, 0, 255};
    std::vector<uint8_t> px(12);
    ASSERT_TRUE(ConvertI420ToRgb24(red.data(), red.size(), 2, 2, px.data(), px.size()));
    EXPECT_EQ(px[0], 0);    // B = 128 + (-128 x 454 >> 8) clamped
    EXPECT_EQ(px[1], 128 - ((-128 * 88) >> 8) - ((127 * 183) >> 8));
    EXPECT_EQ(px[2], 255);  // R clamped
    EXPECT_FALSE(ConvertI420ToRgb24(in.data(), in.size(), 1, 4, out.data(), out.size()));
    EXPECT_FALSE(ConvertI420ToRgb24(in.data(), in.size(), w, h, out.data(), out.size() - 1));
}

TEST(Convert, CaptureFormatsToYv12) {
    vpx_image_t img;
    ASSERT_TRUE(vpx_img_alloc(&img, VPX_IMG_FMT_YV12, 4, 2, 1));
    // YUY2: Y0 U Y1 V; chroma from the first row of each pair.
    std::vector<uint8_t> yuy2 = {10, 100, 11, 200, 12, 101, 13, 201, 20, 0, 21, 0, 22, 0, 23, 0};
    ASSERT_TRUE(ConvertYuy2ToYv12(&img, yuy2.data(), yuy2.size(), 4, 2));
    EXPECT_EQ(img.planes[VPX_PLANE_Y][0], 10);
    EXPECT_EQ(img.planes[VPX_PLANE_Y][img.stride[0] + 3], 23);
    EXPECT_EQ(img.planes[VPX_PLANE_U][0], 100);
    EXPECT_EQ(img.planes[VPX_PLANE_U][1], 101);
    EXPECT_EQ(img.planes[VPX_PLANE_V][0], 200);
    EXPECT_FALSE(ConvertYuy2ToYv12(&img, yuy2.data(), yuy2.size() - 1, 4, 2));
    // RGB24 white everywhere gives Y 16 + trunc(218.9998) = 234, chroma 128.
    std::vector<uint8_t> rgb(4 * 2 * 3, 255);
    ASSERT_TRUE(ConvertRgb24ToYv12(rgb.data(), rgb.size(), &img, 4, 2));
    EXPECT_EQ(img.planes[VPX_PLANE_Y][0], 234);
    EXPECT_EQ(img.planes[VPX_PLANE_U][0], 128);
    EXPECT_EQ(img.planes[VPX_PLANE_V][0], 128);
    // Mirrored and upright: the buffer's last pixel becomes the picture's first.
    std::fill(rgb.begin(), rgb.end(), 0);
    rgb[rgb.size() - 1] = 255;  // R of the last pixel
    ASSERT_TRUE(ConvertRgb24ToYv12(rgb.data(), rgb.size(), &img, 4, 2));
    EXPECT_EQ(img.planes[VPX_PLANE_Y][0], 16 + static_cast<int>(0.256788 * 255));
    EXPECT_EQ(img.planes[VPX_PLANE_Y][1], 16);
    vpx_img_free(&img);
}

TEST(Vorbis, OneSecondOfSineIsOneSelfContainedStreamThatDecodesToTheSameTone) {
    auto pcm = test::Sine(440, 16384, kAudioRate);
    ASSERT_EQ(pcm.size(), kAudioBytesPerSecond);
    std::vector<uint8_t> ogg(kFrameMax);
    size_t len = 0;
    ASSERT_TRUE(EncodeOggVorbis(pcm.data(), pcm.size(), ogg.data(), ogg.size(), len));
    ASSERT_GT(len, 100u);
    EXPECT_EQ(std::string(ogg.begin(), ogg.begin() + 4), "OggS");
    std::vector<uint8_t> out(kAudioBytesPerSecond);
    size_t outLen = 0;
    ASSERT_TRUE(DecodeOggVorbis(ogg.data(), len, out.data(), out.size(), outLen));
    EXPECT_EQ(outLen, kAudioBytesPerSecond);
    test::Tone in = test::Analyse(pcm.data(), pcm.size(), 300, 600);
    test::Tone got = test::Analyse(out.data(), outLen, 300, 600);
    EXPECT_NEAR(got.hz, 440, 2);
    EXPECT_NEAR(got.rms, in.rms, in.rms * 0.1);
    // Two seconds back to back are a chain of two streams.
    std::vector<uint8_t> two(ogg.begin(), ogg.begin() + static_cast<long>(len));
    two.insert(two.end(), ogg.begin(), ogg.begin() + static_cast<long>(len));
    std::vector<uint8_t> both(2 * kAudioBytesPerSecond);
    ASSERT_TRUE(DecodeOggVorbis(two.data(), two.size(), both.data(), both.size(), outLen));
    EXPECT_EQ(outLen, 2 * kAudioBytesPerSecond);
}

TEST(Vorbis, RefusalsCutsAndBounds) {
    auto pcm = test::Sine(1000, 8000, kAudioRate);
    std::vector<uint8_t> ogg(kFrameMax);
    size_t len = 0;
    ASSERT_TRUE(EncodeOggVorbis(pcm.data(), pcm.size(), ogg.data(), ogg.size(), len));
    std::vector<uint8_t> big(kVorbisChunk, 0);
    size_t n = 0;
    EXPECT_FALSE(EncodeOggVorbis(big.data(), 0, ogg.data(), ogg.size(), n));
    EXPECT_FALSE(EncodeOggVorbis(big.data(), kVorbisChunk, ogg.data(), ogg.size(), n));
    EXPECT_FALSE(EncodeOggVorbis(pcm.data(), pcm.size(), ogg.data(), 200, n));  // overlong stream

    // Nearly three seconds of noise fill several audio pages.
    std::vector<uint8_t> noise(kVorbisChunk - 4);
    uint32_t r = 1;
    for (auto& b : noise) b = static_cast<uint8_t>((r = r * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> loud(kFrameMax);
    size_t loudLen = 0;
    ASSERT_TRUE(EncodeOggVorbis(noise.data(), noise.size(), loud.data(), loud.size(), loudLen));
    size_t lastPage = 0;
    for (size_t i = 0; i + 4 < loudLen; ++i)
        if (std::memcmp(&loud[i], "OggS", 4) == 0) lastPage = i;

    std::vector<uint8_t> out(kVorbisChunk);
    struct Case {
        const char* name;
        size_t cut;
        bool ok;
        bool someAudio;
    } cases[] = {
        {"cut inside the headers", 60, false, false},
        {"cut after some audio pages", lastPage + 10, true, true},
        {"no page at all", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>& src = c.someAudio ? loud : ogg;
        std::vector<uint8_t> in(src.begin(), src.begin() + static_cast<long>(c.cut));
        if (c.cut == 0) in.assign(300, 0x11);
        size_t outLen = 123;
        EXPECT_EQ(DecodeOggVorbis(in.data(), in.size(), out.data(), out.size(), outLen), c.ok);
        if (c.ok) {
            EXPECT_EQ(outLen > 0, c.someAudio);
        }
        if (c.someAudio) {
            EXPECT_LT(outLen, noise.size());
        }
    }
    // More PCM than the destination holds is a failure, not an overrun; so
    // is a whole chunk of input without a page.
    size_t outLen = 0;
    EXPECT_FALSE(DecodeOggVorbis(big.data(), big.size(), out.data(), out.size(), outLen));
    EXPECT_FALSE(DecodeOggVorbis(ogg.data(), len, out.data(), kAudioBytesPerSecond / 2, outLen));
}

}  // namespace
}  // namespace media
