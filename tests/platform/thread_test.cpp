/*
 * Starts named threads and follows them through joining, timing out, throwing and the start hook.
 * The running count is shared by the whole process, so each test joins or lets go of its threads
 * before it ends. Results captured by reference are read after the join.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "platform/sync.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ThreadTest, ThreadsRunNamedAndAreJoined) {
    std::string seen_name, seen_os_name;
    ThreadId id = StartThread("ThreadHeartBeatLong", [&] {
        seen_name = CurrentThreadName();
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        seen_os_name = buf;
    });
    ASSERT_NE(id, kNoThread);
    EXPECT_TRUE(JoinThread(id, 5s));
    EXPECT_FALSE(IsThreadRunning(id));
    EXPECT_EQ(seen_name, "ThreadHeartBeatLong");
    EXPECT_EQ(seen_os_name, "ThreadHeartBeat");  // the system keeps 15 bytes
    EXPECT_TRUE(JoinThread(id, 0ms));             // joined already: nothing to wait for
}

TEST(ThreadTest, JoinAllWaitsForEveryWorker) {
    // Holds the workers back, so that all six are still running when they are counted.
    ManualResetEvent go;
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i)
        StartThread("worker", [&] {
            go.Wait();
            ++done;
        });
    EXPECT_EQ(RunningThreadCount(), 6u);
    go.Set();
    EXPECT_TRUE(JoinAllThreads(5s));
    EXPECT_EQ(done, 6);
    EXPECT_EQ(RunningThreadCount(), 0u);
}

TEST(ThreadTest, JoinAllGivesUpOnAStuckWorker) {
    // The worker outlives the failed joins and may still be inside Set when the test returns.
    // Shared ownership, captured by value, keeps both events alive until the last user is done.
    auto release = std::make_shared<ManualResetEvent>();
    auto finished = std::make_shared<ManualResetEvent>();
    ThreadId id = StartThread("stuck", [release, finished] {
        release->Wait();
        finished->Set();
    });
    EXPECT_FALSE(JoinThread(id, 10ms));
    EXPECT_FALSE(JoinAllThreads(20ms));
    EXPECT_EQ(RunningThreadCount(), 0u);  // let go, no longer ours to join
    release->Set();
    EXPECT_TRUE(finished->Wait(5000));
}

TEST(ThreadTest, AnExceptionEndsOnlyItsThread) {
    // An exception leaving a plain std::thread would end the process through std::terminate; here
    // the thread must still finish and be joinable.
    ThreadId id = StartThread("thrower", [] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(JoinThread(id, 5s));
    EXPECT_TRUE(JoinAllThreads(1s));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// One copy per thread, false at its start, so the body sees true only if the hook already ran on
// that same thread.
thread_local bool t_hookRan = false;
void MarkHook() { t_hookRan = true; }

TEST(ThreadTest, StartHookRunsFirstOnEveryThread) {
    SetThreadStartHook(&MarkHook);
    bool seen = false;
    ThreadId id = StartThread("hooked", [&] { seen = t_hookRan; });
    ASSERT_NE(id, kNoThread);
    EXPECT_TRUE(JoinThread(id, std::chrono::seconds(5)));
    // The hook is global, so it is cleared to keep later tests' threads from running it.
    SetThreadStartHook(nullptr);
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace platform
