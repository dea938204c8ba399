// Received pictures on their way to a screen: decoded RGB24 rows from the
// bottom up become BGRx rows from the top down, and a sink detached by its
// closing screen never calls the screen again, whatever a player thread
// still delivers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "media/remote_frames.h"
#include "media/vp8_coder.h"

using namespace media;

namespace {

// A picture whose pixel (x, y), counted from the top, holds a colour made
// of its place, stored the way the receiver stores it (last row first).
VideoPicture Pattern(int32_t w, int32_t h) {
    VideoPicture p;
    p.width = w;
    p.height = h;
    p.bgr.resize(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = p.bgr.data() + (static_cast<size_t>(h - 1 - y) * w + x) * 3;
            px[0] = static_cast<uint8_t>(x * 7 + y);  // B
            px[1] = static_cast<uint8_t>(y * 3);      // G
            px[2] = static_cast<uint8_t>(x ^ y);      // R
        }
    return p;
}

TEST(RemoteFrames, PatternComesOutTopDownInBgrx) {
    const struct {
        int32_t w, h;
    } sizes[] = {{1, 1}, {2, 2}, {3, 5}, {45, 34}, {320, 240}, {421, 316}, {640, 480}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        std::vector<uint8_t> out {1, 2, 3};
        ASSERT_TRUE(PictureToBgrx(Pattern(s.w, s.h), out));
        ASSERT_EQ(out.size(), static_cast<size_t>(s.w) * s.h * 4);
        int wrong = 0;
        for (int32_t y = 0; y < s.h; ++y)
            for (int32_t x = 0; x < s.w; ++x) {
                const uint8_t* px = out.data() + (static_cast<size_t>(y) * s.w + x) * 4;
                wrong += px[0] != static_cast<uint8_t>(x * 7 + y) || px[1] != static_cast<uint8_t>(y * 3) ||
                         px[2] != static_cast<uint8_t>(x ^ y) || px[3] != 255;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(RemoteFrames, BadPicturesAreRefusedAndLeaveTheOutputAlone) {
    VideoPicture shortOne = Pattern(4, 4);
    shortOne.bgr.pop_back();
    VideoPicture noWidth = Pattern(4, 4);
    noWidth.width = 0;
    VideoPicture negative = Pattern(4, 4);
    negative.height = -4;
    for (const VideoPicture* p : {&shortOne, &noWidth, &negative}) {
        std::vector<uint8_t> out {9};
        EXPECT_FALSE(PictureToBgrx(*p, out));
        EXPECT_EQ(out, std::vector<uint8_t> {9});
    }
}

// The receiver's own conversion feeds the adapter: a picture white on top
// and black below must show white on top.
TEST(RemoteFrames, ReceiverConversionKeepsTopOnTop) {
    const int32_t w = 16, h = 8;
    std::vector<uint8_t> i420(w * h * 3 / 2, 128);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) i420[y * w + x] = y < h / 2 ? 255 : 0;
    VideoPicture p;
    p.width = w;
    p.height = h;
    p.bgr.resize(w * h * 3);
    ASSERT_TRUE(ConvertI420ToRgb24(i420.data(), i420.size(), w, h, p.bgr.data(), p.bgr.size()));
    std::vector<uint8_t> out;
    ASSERT_TRUE(PictureToBgrx(p, out));
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 255);
    const size_t last = (static_cast<size_t>(h - 1) * w) * 4;
    EXPECT_EQ(out[last], 0);
    EXPECT_EQ(out[last + 1], 0);
    EXPECT_EQ(out[last + 2], 0);
}

TEST(RemoteFrames, DetachedSinkNeverCallsTheScreenAgain) {
    std::atomic<int> fed {0};
    std::atomic<bool> detached {false}, lateCall {false};
    RemoteVideoSink sink([&](const uint8_t* data, size_t len, int32_t w, int32_t h) {
        if (detached) lateCall = true;
        EXPECT_EQ(len, static_cast<size_t>(w) * h * 4);
        EXPECT_EQ(data[3], 255);
        ++fed;
    });
    std::atomic<bool> stop {false};
    std::atomic<int> refused {0};
    std::thread player([&] {
        const VideoPicture p = Pattern(64, 48);
        while (!stop) {
            if (sink.OnVideoFrame(p) == SinkResult::Refused) ++refused;
        }
    });
    while (fed < 20) std::this_thread::yield();
    sink.Detach();
    detached = true;
    while (refused < 20) std::this_thread::yield();
    stop = true;
    player.join();
    EXPECT_FALSE(lateCall);
    EXPECT_EQ(sink.Frames(), static_cast<uint64_t>(fed.load()));
}

}  // namespace
