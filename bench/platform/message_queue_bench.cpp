// Prints how fast the UI thread's queue moves messages: posted messages per
// second from several workers, drained by the GLib main loop, and the round
// trip of a SendMessage from a worker.

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/message_queue.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

struct Block : Payload {
    char bytes[256] = {};
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The calling thread runs the loop while the workers post, so posting and draining overlap in the
// measured time.
void BenchPosts(GMainContext* ctx, int threads, int per_thread) {
    std::atomic<int> received{0};
    HWND h = RegisterWindow([&](Message& m) {
        auto b = m.Take<Block>();
        // Relaxed order is enough because the counter publishes no other data; only its total
        // matters.
        received.fetch_add(1, std::memory_order_relaxed);
    });
    const int total = threads * per_thread;
    // The clock starts before the threads exist, so their start-up cost counts too.
    auto start = Clock::now();
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([=] {
            for (int i = 0; i < per_thread; ++i) PostMessage(h, WM_USER + 0x300, std::make_unique<Block>());
        });
    while (received.load() < total) g_main_context_iteration(ctx, TRUE);
    // Read before the joins, so waiting for the workers to exit is left out.
    auto took = Clock::now() - start;
    for (auto& p : posters) p.join();
    // The handler holds a reference to the local counter, so it is unregistered before this
    // function returns.
    UnregisterWindow(h);
    std::printf("post+drain, %d threads, 256-byte payloads: %.0f messages/s (%d in %.3f s)\n", threads,
                total / Seconds(took), total, Seconds(took));
}

void BenchSends(GMainContext* ctx, int rounds) {
    HWND h = RegisterWindow([](Message& m) -> int64_t { return m.wParam + 1; });
    std::atomic<bool> done{false};
    Clock::duration took{};
    std::thread worker([&] {
        auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) SendMessage(h, WM_USER + 0x301, {}, i);
        // Plain write, read only after the join.
        took = Clock::now() - start;
        done = true;
        // The loop may be blocked with no message left to come; without this wakeup it might never
        // see done.
        g_main_context_wakeup(ctx);
    });
    while (!done.load()) g_main_context_iteration(ctx, TRUE);
    worker.join();
    UnregisterWindow(h);
    // For example, 0.5 s over 20000 rounds prints 25.0 us.
    std::printf("SendMessage round trip from a worker: %.1f us (%d rounds)\n",
                Seconds(took) * 1e6 / rounds, rounds);
}

}  // namespace

int main() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    AttachToMainContext(ctx);
    BenchPosts(ctx, 1, 200000);
    // Eight workers with 50000 each make 400000 messages, twice the single-worker run.
    BenchPosts(ctx, 8, 50000);
    BenchSends(ctx, 20000);
    ShutdownQueue();
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return 0;
}
