#pragma once
// Runs a private GMainContext in the test's own thread, as the UI thread does.

#include <glib.h>

#include <chrono>
#include <functional>

#include "platform/message_queue.h"

namespace platform::testing {

// Iterates `ctx` until `done` holds or `timeout` passes. A short wake-up
// source keeps each blocking iteration brief. Returns whether `done` holds.
inline bool RunUntil(GMainContext* ctx, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    GSource* tick = g_timeout_source_new(2);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, ctx);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(ctx, TRUE);
        ok = done();
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    return ok;
}

// Iterates `ctx` for `span`, to show that something does not happen.
inline void RunFor(GMainContext* ctx, std::chrono::milliseconds span) {
    RunUntil(ctx, [] { return false; }, span);
}

// A fresh context with the queue attached to it; shut down afterwards.
struct QueueOnContext {
    GMainContext* ctx = g_main_context_new();
    QueueOnContext() {
        g_main_context_push_thread_default(ctx);
        AttachToMainContext(ctx);
    }
    ~QueueOnContext() {
        ShutdownQueue();
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }
};

}  // namespace platform::testing
