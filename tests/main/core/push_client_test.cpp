// The mobile push client against the push server of the test service.
#include "main/core/push_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/http_service.h"

namespace mainwnd {
namespace {

TEST(PushFrames, EveryTwoByteFrameStartingWithNIsOneNotice) {
    // Strings that contain a zero byte are built with an explicit length, because a plain literal
    // would end at the zero. In the last case the stream X N X N is cut into two frames that both
    // start with X; a search for N would wrongly find a notice.
    struct Case {
        std::vector<std::string> reads;
        int notices;
    } cases[] = {
        {{std::string("N\0", 2)}, 1},
        {{std::string("N\0N\x01", 4)}, 2},           // two in one read
        {{"N", std::string("\0", 1)}, 1},            // one over two reads
        {{std::string("X\0", 2)}, 0},
        {{"N"}, 0},                                  // half a frame waits
        {{std::string("N\0N", 3), std::string("\0", 1)}, 2},
        {{"XN", "XN"}, 0},                           // frames are cut by position, not by content
    };
    for (const Case& c : cases) {
        // Each case gets a new object, because half a frame is carried over from one Feed to the
        // next. Feed returns the notices completed by that call, so the sum is the total for the
        // stream.
        PushFrames f;
        int n = 0;
        for (const auto& r : c.reads) n += f.Feed(r.data(), r.size());
        EXPECT_EQ(n, c.notices) << ::testing::PrintToString(c.reads);
    }
}

template <class F>
bool WaitUntil(F f) {
    // Waits up to 500 times 10 ms, about five seconds, and returns as soon as the condition holds.
    // The final call gives the result after a timeout.
    for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

TEST(PushClient, RegistersCountsNoticesAndComesBackAfterTheServerRestarts) {
    palvo_test::HttpService svc;
    ASSERT_TRUE(svc.ready());
    platform::StopSignal stop;
    // The counters are raised on the client thread and read on the test thread, so they must be
    // atomic.
    std::atomic<int> notices{0}, connects{0};
    PushClientEnv env;
    env.host = "127.0.0.1";
    env.port = svc.pushPort();
    env.userId = 123456;
    env.retryMs = 200;
    env.stop = &stop;
    env.notice = [&] { ++notices; };
    env.connected = [&] { ++connects; };
    std::thread client([&] { RunPushClient(env); });

    ASSERT_TRUE(svc.Command("push_wait 123456"));
    // The hex text is two frames, N with 0 and N with 1; the second byte does not matter.
    ASSERT_TRUE(svc.Command("push_raw 123456 4e004e01"));
    EXPECT_TRUE(WaitUntil([&] { return notices == 2; }));
    ASSERT_TRUE(svc.Command("push_raw 123456 4e"));
    // An event that must not happen cannot be waited for, so the test gives it 100 ms and then
    // looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(notices, 2) << "half a notice is no notice yet";
    ASSERT_TRUE(svc.Command("push_raw 123456 00"));
    EXPECT_TRUE(WaitUntil([&] { return notices == 3; }));
    ASSERT_TRUE(svc.Command("push_raw 123456 5800"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(notices, 3);

    ASSERT_TRUE(svc.Command("push_restart"));
    // The first connection counted one, so two means the client has come back by itself after its
    // 200 ms pause.
    EXPECT_TRUE(WaitUntil([&] { return connects >= 2; }));
    ASSERT_TRUE(svc.Command("push_wait 123456"));
    ASSERT_TRUE(svc.Command("push_raw 123456 4e00"));
    EXPECT_TRUE(WaitUntil([&] { return notices == 4; }));

    // The stop signal ends the client while it waits in a read.
    auto t0 = std::chrono::steady_clock::now();
    stop.Raise();
    // The thread uses env, stop and the counters by reference, so it has to end before they go out
    // of scope.
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
}  // namespace mainwnd
