/*
 * Checks the events, the semaphore and the recursive lock for what a wait returns and how many
 * threads a signal lets through. Polling with Wait(0) reads the state without blocking; the other
 * tests start threads and count those whose wait succeeded. Each count is read after the joins, so
 * it is final.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(SyncTest, TimedWaitsTimeOutAfterTheirTime) {
    ManualResetEvent manual;
    AutoResetEvent automatic;
    Semaphore sem;
    struct Case {
        const char* name;
        std::function<bool(uint32_t)> wait;
    } cases[] = {
        {"manual", [&](uint32_t ms) { return manual.Wait(ms); }},
        {"auto", [&](uint32_t ms) { return automatic.Wait(ms); }},
        {"semaphore", [&](uint32_t ms) { return sem.Wait(ms); }},
    };
    for (auto& c : cases) {
        auto start = Clock::now();
        EXPECT_FALSE(c.wait(20)) << c.name;
        // The clock starts before the call, so a wait that returns early fails here; the upper end
        // is left open because a loaded machine may wake late.
        EXPECT_GE(Clock::now() - start, 20ms) << c.name;
        EXPECT_FALSE(c.wait(0)) << c.name;
    }
}

TEST(SyncTest, ManualResetEventReleasesEveryWaiterUntilReset) {
    ManualResetEvent ev;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (ev.Wait(5000)) ++released;
        });
    // Some waiters may not have reached Wait yet. The event stays set, so they pass as well and
    // the count is 4 either way.
    ev.Set();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released, 4);
    EXPECT_TRUE(ev.IsSet());
    EXPECT_TRUE(ev.Wait(0));
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
    EXPECT_TRUE(ManualResetEvent(true).Wait(0));
}

TEST(SyncTest, AutoResetEventReleasesOneWaiterPerSet) {
    AutoResetEvent ev;
    ev.Set();
    ev.Set();  // not counted: one signal
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0));

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            // The thread that gets no signal has to time out before the join can return, hence the
            // short wait.
            if (ev.Wait(150)) ++released;
        });
    ev.Set();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released, 1);

    ev.Set();
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
}

TEST(SyncTest, SemaphoreCountsAndKeepsItsMaximum) {
    Semaphore sem(2, 3);
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_FALSE(sem.Wait(0));
    // The count goes 2, 1, 0, the third wait fails, and releasing 3 fills it to the maximum. One
    // more would make 4, so that release is refused and the count stays 3.
    EXPECT_TRUE(sem.Release(3));
    EXPECT_FALSE(sem.Release(1));  // would pass the maximum
    EXPECT_EQ(sem.Count(), 3u);
    EXPECT_EQ(Semaphore(5, 2).Count(), 2u);

    Semaphore gate;
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (gate.Wait(5000)) ++passed;
        });
    EXPECT_TRUE(gate.Release(3));
    for (auto& w : waiters) w.join();
    EXPECT_EQ(passed, 3);
    EXPECT_EQ(gate.Count(), 0u);
}

TEST(SyncTest, RecursiveLockIsReentrantAndExcludesOtherThreads) {
    RecursiveLock lock;
    // Probes from a new thread, since the owner's own TryLock would succeed on a reentrant lock.
    // It unlocks what it got, leaving the lock as it was.
    auto other_gets_it = [&] {
        bool got = false;
        std::thread([&] {
            got = lock.TryLock();
            if (got) lock.Unlock();
        }).join();
        return got;
    };
    {
        ScopedLock outer(lock);
        {
            ScopedLock inner(lock);
            EXPECT_FALSE(other_gets_it());
        }
        EXPECT_FALSE(other_gets_it());  // still held once
    }
    EXPECT_TRUE(other_gets_it());

    // Works with the standard guards too.
    std::lock_guard<CriticalSection> guard(lock);
    EXPECT_FALSE(other_gets_it());
}

}  // namespace
}  // namespace platform
