// The clock in force and the stop signal: waits of the sync objects follow a
// virtual clock to the millisecond, and the stop signal ends every wait.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/sync.h"

namespace {

using platform::AppStop;
using platform::VirtualClock;

// Runs `wait` on a thread; `done` tells whether it came back and `result`
// what it returned.
struct Waiter {
    explicit Waiter(std::function<bool()> wait) : thread([this, wait] {
        result = wait();
        done = true;
    }) {}
    ~Waiter() { thread.join(); }
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread thread;
};

// Waits in real time (bounded) until `n` threads wait on the clock.
void AwaitWaiters(const VirtualClock& c, size_t n) {
    for (int i = 0; i < 5000 && c.Waiters() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits in real time (bounded) for a flag.
bool Eventually(const std::atomic<bool>& flag) {
    for (int i = 0; i < 5000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetClockForTesting(&m_clock); }
    void TearDown() override {
        platform::SetClockForTesting(nullptr);
        AppStop().ResetForTesting();
    }
    VirtualClock m_clock;
};

// Each sync object's timed wait ends when the virtual clock reaches its
// deadline, not a millisecond before, and reports the time-out.
TEST_F(ClockTest, TimedWaitsEndExactlyAtTheVirtualDeadline) {
    platform::ManualResetEvent manual;
    platform::AutoResetEvent autoEv;
    platform::Semaphore sem(0);
    struct Case {
        const char* name;
        std::function<bool()> wait;
        bool result;  // what the wait returns at its time-out
    } cases[] = {
        {"manual event", [&] { return manual.Wait(3000); }, false},
        {"auto event", [&] { return autoEv.Wait(3000); }, false},
        {"semaphore", [&] { return sem.Wait(3000); }, false},
        {"pause", [] { return platform::PauseOrStop(3000); }, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Waiter w(c.wait);
        AwaitWaiters(m_clock, 1);
        EXPECT_EQ(m_clock.NextDeadline(), m_clock.NowMs() + 3000);
        m_clock.Advance(2999);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(w.done.load());
        m_clock.Advance(1);
        ASSERT_TRUE(Eventually(w.done));
        EXPECT_EQ(w.result.load(), c.result);
    }
}

// A signal before the deadline ends the wait with success and leaves the
// clock where it was.
TEST_F(ClockTest, SignalEndsAVirtualWaitWithoutTimePassing) {
    platform::Semaphore sem(0);
    int64_t start = m_clock.NowMs();
    Waiter w([&] { return sem.Wait(60000); });
    AwaitWaiters(m_clock, 1);
    sem.Release();
    ASSERT_TRUE(Eventually(w.done));
    EXPECT_TRUE(w.result.load());
    EXPECT_EQ(m_clock.NowMs(), start);
    EXPECT_EQ(m_clock.Waiters(), 0u);
}

TEST_F(ClockTest, WallSecondsFollowTheVirtualMilliseconds) {
    int64_t wall = m_clock.WallSeconds();
    m_clock.Advance(15999);
    EXPECT_EQ(m_clock.WallSeconds(), wall + 15);
    m_clock.Advance(1);
    EXPECT_EQ(m_clock.WallSeconds(), wall + 16);
}

// Raising the stop signal ends every wait at once, also those without a
// time-out, on the real clock; later waits do not wait at all.
TEST(StopSignal, EndsEveryWaitAtOnce) {
    platform::ManualResetEvent manual;
    platform::AutoResetEvent autoEv;
    platform::Semaphore sem(0);
    {
        Waiter a([&] { return manual.Wait(); });
        Waiter b([&] { return autoEv.Wait(); });
        Waiter c([&] { return sem.Wait(); });
        Waiter d([] { return platform::PauseOrStop(-1); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(a.done || b.done || c.done || d.done);
        AppStop().Raise();
        EXPECT_TRUE(Eventually(a.done) && Eventually(b.done) && Eventually(c.done) && Eventually(d.done));
        EXPECT_FALSE(a.result || b.result || c.result);
        EXPECT_TRUE(d.result);
        // Lets a wait that missed the signal end, so that a failure does not hang.
        if (!a.done) manual.Set();
        if (!b.done) autoEv.Set();
        if (!c.done) sem.Release();
    }
    EXPECT_FALSE(sem.Wait());
    EXPECT_TRUE(AppStop().IsRaised());
    AppStop().ResetForTesting();
    EXPECT_FALSE(AppStop().IsRaised());
    EXPECT_FALSE(platform::PauseOrStop(1));
}

}  // namespace
