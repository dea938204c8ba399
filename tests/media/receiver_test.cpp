// The receiver: decoded pictures and seconds reach the sinks, sizes that do
// not fit are refused, one refused frame does not silence the call, and the
// player and the mixer can deliver at the same time.
#include <gtest/gtest.h>

#include <thread>

#include "media/media_receiver.h"
#include "media/vorbis_coder.h"
#include "media/vp8_coder.h"
#include "media_fixture.h"

namespace media {
namespace {

// Stands in for both outputs of a receiver and records what reaches them. The mutex is needed
// because the player and mixer test delivers from two threads. Each call is recorded before
// `answer` is returned, so a delivery the sink turns down still adds an entry.
struct Sinks : IVideoSink, IAudioSink {
    std::mutex m;
    std::vector<VideoPicture> pictures;
    std::vector<size_t> seconds;
    SinkResult answer = SinkResult::Ok;
    SinkResult OnVideoFrame(const VideoPicture& p) override {
        std::lock_guard l(m);
        pictures.push_back(p);
        return answer;
    }
    SinkResult OnAudio(const uint8_t*, size_t len) override {
        std::lock_guard l(m);
        seconds.push_back(len);
        return answer;
    }
};

// Fills a slot by hand instead of through fragments. An I420 picture takes w * h * 3 / 2 bytes,
// 460,800 for 640 x 480, and 128 in all three planes is a neutral mid grey. A failed ASSERT here
// leaves only this helper, not the calling test.
void EncodeGrey(int w, int h, MediaFrameSlot& slot) {
    VP8EncoderState enc;
    ASSERT_TRUE(enc.Init(w, h, CaptureKind::I420));
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h * 3 / 2, 128);
    size_t len = 0;
    bool key = false;
    ASSERT_TRUE(enc.Encode(grey.data(), grey.size(), slot.m_abFrame.data(), kFrameMax, len, key));
    slot.m_nTotal = static_cast<int32_t>(len);
    slot.m_bFlag = key;
    slot.m_nRecvSeq = 0;
    // No fragment is outstanding, so the slot looks like a fully received frame.
    slot.m_bsMissing = 0;
}

TEST(MediaReceiver, GreyPictureArrivesAsGreyAndOtherSizesAreRefused) {
    Sinks sinks;
    bool stopped = false;
    // `stopped` is captured by reference, so setting it later in the test ends the call for this
    // receiver.
    MediaReceiver large(true, &sinks, &sinks, [&] { return stopped; });
    auto slot = std::make_unique<MediaFrameSlot>();
    EncodeGrey(640, 480, *slot);
    ASSERT_TRUE(large.DeliverVideoFrame(*slot));
    ASSERT_EQ(sinks.pictures.size(), 1u);
    const VideoPicture& p = sinks.pictures[0];
    EXPECT_EQ(p.width, 640);
    EXPECT_TRUE(p.key);
    ASSERT_EQ(p.bgr.size(), 640u * 480 * 3);
    // First, middle and last byte; the tolerance of 2 allows for lossy coding and colour
    // conversion.
    for (size_t i : {size_t {0}, p.bgr.size() / 2, p.bgr.size() - 1}) EXPECT_NEAR(p.bgr[i], 128, 2);

    // A conference receiver (320 x 240) refuses a 640 x 480 picture.
    MediaReceiver small(false, &sinks, &sinks, [&] { return stopped; });
    EXPECT_FALSE(small.DeliverVideoFrame(*slot));
    EXPECT_EQ(sinks.pictures.size(), 1u);
    // After the call has ended nothing is decoded.
    stopped = true;
    EXPECT_FALSE(large.DeliverVideoFrame(*slot));
    EXPECT_EQ(sinks.pictures.size(), 1u);
}

TEST(MediaReceiver, AudioOfOneSecondAndNoMore) {
    Sinks sinks;
    MediaReceiver r(true, &sinks, &sinks, [] { return false; });
    auto slot = std::make_unique<MediaFrameSlot>();
    auto pcm = test::Sine(440, 9000, 22050);
    size_t len = 0;
    ASSERT_TRUE(EncodeOggVorbis(pcm.data(), pcm.size(), slot->m_abFrame.data(), kFrameMax, len));
    // The slot is reused below for a longer stream, so the length has to be set again after each
    // encode.
    slot->m_nTotal = static_cast<int32_t>(len);
    ASSERT_TRUE(r.DeliverAudioFrame(*slot));
    // Two seconds in one stream would overrun a one-second sample.
    auto two = test::Sine(440, 9000, 2 * 22050);
    ASSERT_TRUE(EncodeOggVorbis(two.data(), two.size(), slot->m_abFrame.data(), kFrameMax, len));
    slot->m_nTotal = static_cast<int32_t>(len);
    EXPECT_FALSE(r.DeliverAudioFrame(*slot));
    // Still one entry: the two-second stream was refused before anything reached the sink.
    EXPECT_EQ(sinks.seconds, (std::vector<size_t> {kAudioBytesPerSecond}));
    // One byte over the limit, the smallest block that must be refused.
    std::vector<uint8_t> mixed(kAudioBytesPerSecond + 1);
    EXPECT_FALSE(r.DeliverMixedAudio(mixed.data(), mixed.size()));
}

TEST(MediaReceiver, OnlyAFatalSinkErrorSilencesTheReceiver) {
    Sinks sinks;
    MediaReceiver r(false, &sinks, &sinks, [] { return false; });
    auto slot = std::make_unique<MediaFrameSlot>();
    EncodeGrey(320, 240, *slot);
    sinks.answer = SinkResult::Refused;
    EXPECT_FALSE(r.DeliverVideoFrame(*slot));
    sinks.answer = SinkResult::Ok;
    EXPECT_TRUE(r.DeliverVideoFrame(*slot));
    sinks.answer = SinkResult::Fatal;
    EXPECT_FALSE(r.DeliverVideoFrame(*slot));
    sinks.answer = SinkResult::Ok;
    EXPECT_FALSE(r.DeliverVideoFrame(*slot));
    EXPECT_TRUE(r.Failed());
    // Refused, Ok and Fatal each reached the sink; the fourth delivery did not, although the sink
    // would have accepted it.
    EXPECT_EQ(sinks.pictures.size(), 3u);
}

TEST(MediaReceiver, PlayerAndMixerDeliverAtOnce) {
    Sinks sinks;
    MediaReceiver r(true, &sinks, &sinks, [] { return false; });
    auto slot = std::make_unique<MediaFrameSlot>();
    auto pcm = test::Sine(440, 9000, 22050);
    size_t len = 0;
    ASSERT_TRUE(EncodeOggVorbis(pcm.data(), pcm.size(), slot->m_abFrame.data(), kFrameMax, len));
    slot->m_nTotal = static_cast<int32_t>(len);
    std::thread mixer([&] {
        for (int i = 0; i < 20; ++i) r.DeliverMixedAudio(pcm.data(), pcm.size());
    });
    // EXPECT rather than ASSERT: an early return would destroy the still joinable thread and
    // terminate the program.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.DeliverAudioFrame(*slot));
    mixer.join();
    // 20 mixed blocks and 5 decoded ones. The thread ignores its results, so this count is what
    // shows that none was dropped.
    EXPECT_EQ(sinks.seconds.size(), 25u);
    for (size_t n : sinks.seconds) EXPECT_EQ(n, kAudioBytesPerSecond);
}

}  // namespace
}  // namespace media
