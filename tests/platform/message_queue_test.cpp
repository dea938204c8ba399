#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loop_helpers.h"
#include "platform/sync.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::QueueOnContext;
using testing::RunUntil;

constexpr uint32_t kTestMsg = WM_USER + 0x300;

// Counts live instances so every path can show it frees what it was given.
struct Counted : Payload {
    static inline std::atomic<int> live{0};
    int value;
    explicit Counted(int v = 0) : value(v) { ++live; }
    ~Counted() override { --live; }
};

// Waits, without handling anything, until `n` messages are queued.
bool QueuedWithin(size_t n, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (PendingMessageCount() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Stamp {
    int thread;
    int seq;
};

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { Counted::live = 0; }
    void TearDown() override { EXPECT_EQ(Counted::live, 0) << "a payload leaked"; }
    QueueOnContext queue;
};

TEST_F(MessageQueueTest, EightThreadsArriveCompleteAndInPerThreadOrder) {
    constexpr int kThreads = 8, kPerThread = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    int received = 0;
    HWND h = RegisterWindow([&](Message& m) {
        auto s = m.Take<Stamp>();
        ASSERT_TRUE(s);
        EXPECT_TRUE(IsUiThread());
        EXPECT_EQ(m.wParam, s->thread);
        EXPECT_EQ(m.lParam, s->seq);
        seen[s->thread].push_back(s->seq);
        ++received;
    });

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([=] {
            for (int i = 0; i < kPerThread; ++i)
                ASSERT_TRUE(PostMessage(h, kTestMsg, std::make_unique<Stamp>(Stamp{t, i}), t, i));
        });
    // Drained by the GSource while the posters still run.
    EXPECT_TRUE(RunUntil(queue.ctx, [&] { return received == kThreads * kPerThread; }));
    for (auto& p : posters) p.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(MessageQueueTest, OneOrderAcrossThreadsAndWindows) {
    // Posters take a ticket and post under one lock, so the posting order is
    // the ticket order; the queue must hand them out in that order, whatever
    // thread or window they came from.
    std::mutex order;
    int next_ticket = 0;
    std::vector<int64_t> got;
    auto record = [&](Message& m) { got.push_back(m.wParam); };
    HWND a = RegisterWindow(record), b = RegisterWindow(record);

    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                std::lock_guard lock(order);
                PostMessage((t + i) % 2 ? a : b, kTestMsg, {}, next_ticket++);
            }
        });
    for (auto& p : posters) p.join();
    RunPendingForTests();

    ASSERT_EQ(got.size(), 2000u);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], int64_t(i));
}

TEST_F(MessageQueueTest, EveryPayloadIsFreedExactlyOnce) {
    int handled = 0;
    HWND h = RegisterWindow([&](Message& m) {
        ++handled;
        if (m.wParam == 1) {
            auto p = m.Take<Counted>();  // taken: freed when p goes
            EXPECT_EQ(p->value, 7);
            EXPECT_EQ(m.payload, nullptr);
        }
        if (m.wParam == 2) {
            EXPECT_EQ(m.Take<Stamp>(), nullptr);  // wrong type: stays in m
            EXPECT_NE(m.payload, nullptr);
        }
        // wParam 0: not taken at all.
    });

    PostMessage(h, kTestMsg, std::make_unique<Counted>(7), 1);
    PostMessage(h, kTestMsg, std::make_unique<Counted>(), 2);
    PostMessage(h, kTestMsg, std::make_unique<Counted>(), 0);
    EXPECT_EQ(Counted::live, 3);
    EXPECT_EQ(RunPendingForTests(), 3u);
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(Counted::live, 0);

    // Refused posts free at once.
    EXPECT_FALSE(PostMessage(h + 1000, kTestMsg, std::make_unique<Counted>()));
    EXPECT_FALSE(PostMessage(kNoWindow, kTestMsg, std::make_unique<Counted>()));
    EXPECT_EQ(Counted::live, 0);

    // Queued for a window that closes before the drain: dropped with it.
    HWND gone = RegisterWindow([&](Message&) { ADD_FAILURE() << "closed window got a message"; });
    PostMessage(gone, kTestMsg, std::make_unique<Counted>());
    PostMessage(h, kTestMsg, std::make_unique<Counted>());
    UnregisterWindow(gone);
    EXPECT_EQ(Counted::live, 1);
    EXPECT_EQ(PendingMessageCount(), 1u);
    EXPECT_FALSE(PostMessage(gone, kTestMsg, std::make_unique<Counted>()));
    RunPendingForTests();
    EXPECT_EQ(handled, 4);

    // Still queued at shut-down: freed; afterwards every post is refused.
    for (int i = 0; i < 5; ++i) PostMessage(h, kTestMsg, std::make_unique<Counted>());
    EXPECT_EQ(Counted::live, 5);
    ShutdownQueue();
    EXPECT_EQ(Counted::live, 0);
    EXPECT_FALSE(IsWindow(h));
    HWND after = RegisterWindow([](Message&) {});
    EXPECT_FALSE(PostMessage(after, kTestMsg, std::make_unique<Counted>()));
    EXPECT_EQ(Counted::live, 0);
}

TEST_F(MessageQueueTest, AnyOwnedTypeTravelsBoxed) {
    std::unique_ptr<std::string> got;
    bool mismatch_was_null = false;
    HWND h = RegisterWindow([&](Message& m) {
        EXPECT_EQ(*m.Peek<std::string>(), "文本");
        mismatch_was_null = m.Take<int>() == nullptr;
        got = m.Take<std::string>();
    });
    PostMessage(h, kTestMsg, std::make_unique<std::string>("文本"));
    RunPendingForTests();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "文本");
    EXPECT_TRUE(mismatch_was_null);
}

TEST_F(MessageQueueTest, HandlerMayCloseItsOwnWindow) {
    int calls = 0;
    HWND h = 0;
    h = RegisterWindow([&](Message&) {
        ++calls;
        UnregisterWindow(h);
    });
    for (int i = 0; i < 3; ++i) PostMessage(h, kTestMsg, std::make_unique<Counted>());
    RunPendingForTests();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(MessageQueueTest, MessagesKeepFlowingInsideAModalLoop) {
    // A handler that runs a nested loop (a modal dialog does) must still see
    // what workers post meanwhile.
    bool inner_seen = false, outer_done = false;
    HWND h = RegisterWindow([&](Message& m) {
        if (m.wParam == 1) {
            std::thread([=] { PostMessage(h, kTestMsg, {}, 2); }).join();
            EXPECT_TRUE(RunUntil(queue.ctx, [&] { return inner_seen; }));
            outer_done = true;
        } else {
            inner_seen = true;
        }
    });
    PostMessage(h, kTestMsg, {}, 1);
    EXPECT_TRUE(RunUntil(queue.ctx, [&] { return outer_done; }));
}

TEST_F(MessageQueueTest, SendFromWorkerGetsTheAnswer) {
    HWND h = RegisterWindow([](Message& m) -> int64_t {
        EXPECT_TRUE(IsUiThread());
        auto c = m.Take<Counted>();
        return m.wParam * 2 + (c ? c->value : 0);
    });
    std::optional<int64_t> answer;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        EXPECT_FALSE(IsUiThread());
        answer = SendMessageTimeout(h, kTestMsg, std::make_unique<Counted>(1), 21, 0, 5s);
        finished = true;
    });
    EXPECT_TRUE(RunUntil(queue.ctx, [&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(answer, 43);

    // On the UI thread the handler runs at once, without the loop.
    EXPECT_EQ(SendMessage(h, kTestMsg, {}, 5), 10);
    EXPECT_EQ(SendMessageTimeout(h + 1000, kTestMsg), std::nullopt);
}

TEST_F(MessageQueueTest, SendTimesOutWhileTheUiThreadIsBusyAndIsNeverHandledLate) {
    int handled = 0;
    HWND h = RegisterWindow([&](Message&) -> int64_t { return ++handled; });
    std::optional<int64_t> answer = 99;
    // The UI thread does not iterate while the worker waits: it is busy.
    std::thread worker([&] { answer = SendMessageTimeout(h, kTestMsg, std::make_unique<Counted>(), 0, 0, 30ms); });
    worker.join();
    EXPECT_EQ(answer, std::nullopt);
    RunPendingForTests();
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(Counted::live, 0);
}

TEST_F(MessageQueueTest, SendWaitingOnAClosingWindowFailsAtOnce) {
    HWND h = RegisterWindow([](Message&) -> int64_t { return 1; });
    std::optional<int64_t> answer = 99;
    std::thread worker([&] { answer = SendMessageTimeout(h, kTestMsg, {}, 0, 0, 60s); });
    ASSERT_TRUE(QueuedWithin(1, 5s));
    auto start = std::chrono::steady_clock::now();
    UnregisterWindow(h);
    worker.join();
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(MessageQueueTest, SentMessagesGoAheadOfPostedOnes) {
    std::vector<int64_t> order;
    HWND h = RegisterWindow([&](Message& m) -> int64_t {
        order.push_back(m.wParam);
        return 0;
    });
    PostMessage(h, kTestMsg, {}, 1);
    std::thread worker([&] { SendMessageTimeout(h, kTestMsg, {}, 2, 0, 5s); });
    ASSERT_TRUE(QueuedWithin(2, 5s));
    RunPendingForTests();
    worker.join();
    EXPECT_EQ(order, (std::vector<int64_t>{2, 1}));
}

TEST_F(MessageQueueTest, UiThreadIsTheAttachingThread) {
    EXPECT_TRUE(IsUiThread());
    bool worker_is_ui = true;
    std::thread([&] { worker_is_ui = IsUiThread(); }).join();
    EXPECT_FALSE(worker_is_ui);
    EXPECT_EQ(AttachedContext(), queue.ctx);
}

// The check the "UI thread only" functions make: silent on the UI thread,
// fatal on any other, in the build the tests use.
TEST_F(MessageQueueTest, UiThreadCheckStopsAnotherThread) {
    AssertOnUiThread();
    ::setenv("PALVO_THREAD_CHECKS", "1", 1);
    EXPECT_DEATH(std::thread([] { AssertOnUiThread(); }).join(), "UI-thread code called from another thread");
}

}  // namespace
}  // namespace platform
