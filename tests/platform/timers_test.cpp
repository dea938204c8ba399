/*
 * Sets timers on a window and counts the WM_TIMER messages its handler receives, by timer id.
 * Ticks arrive while RunUntil or RunFor iterates the context, so nothing is counted between those
 * calls. The counts are touched on the test's thread alone and need no lock, even where a worker
 * sets or kills the timer.
 */
#include "platform/timers.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "loop_helpers.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::QueueOnContext;
using testing::RunFor;
using testing::RunUntil;

class TimersTest : public ::testing::Test {
protected:
    // Declared first, so the queue is attached before the window below is registered.
    QueueOnContext queue;
    std::map<int64_t, int> ticks;  // timer id -> WM_TIMER count
    std::function<void(Message&)> on_tick;
    HWND h = RegisterWindow([this](Message& m) {
        ASSERT_EQ(m.msg, WM_TIMER);
        EXPECT_EQ(m.payload, nullptr);
        ++ticks[m.wParam];
        if (on_tick) on_tick(m);
    });
};

TEST_F(TimersTest, TimersFireByIdUntilKilled) {
    ASSERT_TRUE(SetTimer(h, 7, 3));
    ASSERT_TRUE(SetTimer(h, 11, 3));
    EXPECT_EQ(ActiveTimerCount(), 2u);
    EXPECT_TRUE(RunUntil(queue.ctx, [&] { return ticks[7] >= 3 && ticks[11] >= 3; }));

    EXPECT_TRUE(KillTimer(h, 7));
    EXPECT_FALSE(KillTimer(h, 7));
    int seven = ticks[7], eleven = ticks[11];
    // Timer 11 has the same period, so three more of its ticks give timer 7 time to show itself if
    // it were still alive.
    EXPECT_TRUE(RunUntil(queue.ctx, [&] { return ticks[11] >= eleven + 3; }));
    EXPECT_EQ(ticks[7], seven);
}

TEST_F(TimersTest, SettingAnIdAgainReplacesIt) {
    ASSERT_TRUE(SetTimer(h, 5, 2));
    ASSERT_TRUE(SetTimer(h, 5, 60000));
    EXPECT_EQ(ActiveTimerCount(), 1u);
    // At the first period of 2 ms this span would hold about 20 ticks; with 60000 ms in its place
    // there must be none.
    RunFor(queue.ctx, 40ms);
    EXPECT_EQ(ticks[5], 0);

    ASSERT_TRUE(SetTimer(h, 5, 2));
    EXPECT_TRUE(RunUntil(queue.ctx, [&] { return ticks[5] >= 2; }));
}

TEST_F(TimersTest, AHandlerMayKillItsOwnTimer) {
    on_tick = [](Message& m) { KillTimer(m.hwnd, uint32_t(m.wParam)); };
    ASSERT_TRUE(SetTimer(h, 3, 2));
    EXPECT_TRUE(RunUntil(queue.ctx, [&] { return ticks[3] == 1; }));
    // Room for about fifteen more periods, had the kill from inside the handler not taken.
    RunFor(queue.ctx, 30ms);
    EXPECT_EQ(ticks[3], 1);
    EXPECT_EQ(ActiveTimerCount(), 0u);
}

TEST_F(TimersTest, TimersDieWithTheirWindow) {
    HWND other = RegisterWindow([](Message&) { ADD_FAILURE() << "closed window ticked"; });
    ASSERT_TRUE(SetTimer(other, 1, 2));
    ASSERT_TRUE(SetTimer(h, 1, 2));  // same id, other window: a separate timer
    EXPECT_EQ(ActiveTimerCount(), 2u);
    UnregisterWindow(other);
    EXPECT_EQ(ActiveTimerCount(), 1u);
    EXPECT_TRUE(RunUntil(queue.ctx, [&] { return ticks[1] >= 3; }));

    EXPECT_FALSE(SetTimer(other, 1, 2));
    EXPECT_FALSE(KillTimer(other, 1));
    // The fixture's destructor shuts the queue down again, so a second call has to be harmless.
    ShutdownQueue();
    EXPECT_EQ(ActiveTimerCount(), 0u);
}

TEST_F(TimersTest, WorkerMaySetAndKillTimers) {
    std::thread([&] { ASSERT_TRUE(SetTimer(h, 9, 2)); }).join();
    EXPECT_TRUE(RunUntil(queue.ctx, [&] { return ticks[9] >= 2; }));
    std::thread([&] { EXPECT_TRUE(KillTimer(h, 9)); }).join();
    int n = ticks[9];
    RunFor(queue.ctx, 20ms);
    EXPECT_EQ(ticks[9], n);
}

}  // namespace
}  // namespace platform
