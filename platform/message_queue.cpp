#include "platform/message_queue.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/queue_internal.h"

namespace platform {
namespace {

// The answer channel of one SendMessage from a worker.
struct SendState {
    // A leaf, held only for the flags and the result; the handler runs
    // outside it.
    std::mutex mutex;
    std::condition_variable cv;
    bool abandoned = false;  // the sender gave up waiting
    bool done = false;
    std::optional<int64_t> result;

    void Finish(std::optional<int64_t> r) {
        {
            std::lock_guard lock(mutex);
            done = true;
            result = r;
        }
        cv.notify_all();
    }
};

struct Entry {
    Message msg;
    std::shared_ptr<SendState> send;  // null for a posted message
};

using HandlerPtr = std::shared_ptr<Handler>;

struct QueueState {
    // Held to queue, take or look up; only GLib's context lock (the
    // wake-up) is taken under it. Handlers run and payloads are freed after
    // it is let go, so PostMessage is safe under any lock.
    std::mutex mutex;
    std::deque<Entry> sent;    // handled before anything posted
    std::deque<Entry> posted;
    std::atomic<size_t> pending{0};
    std::unordered_map<HWND, HandlerPtr> windows;
    HWND next_hwnd = 1;
    bool closed = false;
    GMainContext* context = nullptr;  // a reference we hold
    GSource* source = nullptr;        // a reference we hold
    std::atomic<std::thread::id> ui_thread{};
};

// Never destroyed: a worker let go at exit may still post. ShutdownQueue
// frees what is queued.
QueueState& Q() {
    static QueueState* state = new QueueState;
    return *state;
}

void FailSends(std::vector<Entry>& entries) {
    for (auto& e : entries)
        if (e.send) e.send->Finish(std::nullopt);
}

// Takes the next entry and its window's handler (null when the window is
// gone). False when the queue is empty.
bool PopNext(Entry& out, HandlerPtr& handler) {
    auto& q = Q();
    std::lock_guard lock(q.mutex);
    std::deque<Entry>* from = !q.sent.empty() ? &q.sent : !q.posted.empty() ? &q.posted : nullptr;
    if (!from) return false;
    out = std::move(from->front());
    from->pop_front();
    q.pending.fetch_sub(1, std::memory_order_relaxed);
    auto it = q.windows.find(out.msg.hwnd);
    handler = it != q.windows.end() ? it->second : nullptr;
    return true;
}

// Runs a handler; an exception must not unwind through GLib's C frames.
std::optional<int64_t> Invoke(Handler& handler, Message& msg) {
    try {
        return handler(msg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "palvo: handler of message 0x%x threw: %s\n", msg.msg, e.what());
    } catch (...) {
        std::fprintf(stderr, "palvo: handler of message 0x%x threw\n", msg.msg);
    }
    return std::nullopt;
}

void Deliver(Entry& e, const HandlerPtr& handler) {
    if (!e.send) {
        if (handler) Invoke(*handler, e.msg);
        return;
    }
    if (!handler) {
        e.send->Finish(std::nullopt);
        return;
    }
    {
        // Past this check the handler runs even if the sender gives up now.
        std::lock_guard lock(e.send->mutex);
        if (e.send->abandoned) return;
    }
    e.send->Finish(Invoke(*handler, e.msg));
}

// Handles at most `limit` entries; entries posted meanwhile wait for the next
// round so timers and I/O on the same context keep their turn.
size_t DispatchSome(size_t limit) {
    size_t n = 0;
    while (n < limit) {
        Entry e;
        HandlerPtr handler;
        if (!PopNext(e, handler)) break;
        Deliver(e, handler);
        ++n;
    }
    return n;
}

int g_pageWaits = 0;

gboolean SourcePrepare(GSource*, gint* timeout) {
    *timeout = -1;
    return g_pageWaits == 0 && Q().pending.load() > 0;
}

gboolean SourceCheck(GSource*) { return g_pageWaits == 0 && Q().pending.load() > 0; }

gboolean SourceDispatch(GSource*, GSourceFunc, gpointer) {
    DispatchSome(Q().pending.load());
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kSourceFuncs = {SourcePrepare, SourceCheck, SourceDispatch, nullptr, nullptr, nullptr};

void WakeLocked(QueueState& q) {
    if (q.context) g_main_context_wakeup(q.context);
}

}  // namespace

HWND RegisterWindow(Handler handler) {
    auto& q = Q();
    auto ptr = std::make_shared<Handler>(std::move(handler));
    std::lock_guard lock(q.mutex);
    HWND h = q.next_hwnd++;
    if (q.next_hwnd == kNoWindow) q.next_hwnd = 1;
    q.windows.emplace(h, std::move(ptr));
    return h;
}

void UnregisterWindow(HWND hwnd) {
    auto& q = Q();
    HandlerPtr handler;
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(q.mutex);
        auto it = q.windows.find(hwnd);
        if (it == q.windows.end()) return;
        handler = std::move(it->second);
        q.windows.erase(it);
        for (auto* dq : {&q.sent, &q.posted}) {
            std::deque<Entry> keep;
            for (auto& e : *dq)
                (e.msg.hwnd == hwnd ? dropped.emplace_back(std::move(e)) : keep.emplace_back(std::move(e)));
            dq->swap(keep);
        }
        q.pending.fetch_sub(dropped.size());
    }
    detail::DropTimersOf(hwnd);
    FailSends(dropped);
    // Payloads and the handler (which may be running right now: it is kept
    // alive by the dispatcher's own reference) are released here, unlocked.
}

bool IsWindow(HWND hwnd) {
    auto& q = Q();
    std::lock_guard lock(q.mutex);
    return q.windows.count(hwnd) != 0;
}

bool PostMessage(HWND hwnd, uint32_t msg, std::unique_ptr<Payload> payload, int64_t wParam,
                 int64_t lParam) {
    auto& q = Q();
    Entry e{Message{hwnd, msg, std::move(payload), wParam, lParam}, nullptr};
    std::lock_guard lock(q.mutex);
    if (q.closed || !q.windows.count(hwnd)) return false;  // e frees the payload after unlock
    q.posted.push_back(std::move(e));
    // Only the first message needs a wake-up: the loop drains until empty.
    if (q.pending.fetch_add(1) == 0) WakeLocked(q);
    return true;
}

std::optional<int64_t> SendMessageTimeout(HWND hwnd, uint32_t msg, std::unique_ptr<Payload> payload,
                                          int64_t wParam, int64_t lParam,
                                          std::chrono::milliseconds timeout) {
    auto& q = Q();
    Message m{hwnd, msg, std::move(payload), wParam, lParam};
    if (IsUiThread()) {
        HandlerPtr handler;
        {
            std::lock_guard lock(q.mutex);
            auto it = q.windows.find(hwnd);
            if (q.closed || it == q.windows.end()) return std::nullopt;
            handler = it->second;
        }
        return Invoke(*handler, m);
    }

    auto state = std::make_shared<SendState>();
    {
        Entry e{std::move(m), state};
        std::lock_guard lock(q.mutex);
        if (q.closed || !q.windows.count(hwnd)) return std::nullopt;
        q.sent.push_back(std::move(e));
        if (q.pending.fetch_add(1) == 0) WakeLocked(q);
    }
    std::unique_lock lock(state->mutex);
    auto done = [&] { return state->done; };
    // Waits longer than a day count as for ever; wait_for would overflow.
    if (timeout > std::chrono::hours(24)) {
        state->cv.wait(lock, done);
    } else if (!state->cv.wait_for(lock, timeout, done)) {
        state->abandoned = true;
        return std::nullopt;
    }
    return state->result;
}

int64_t SendMessage(HWND hwnd, uint32_t msg, std::unique_ptr<Payload> payload, int64_t wParam,
                    int64_t lParam, std::chrono::milliseconds timeout) {
    return SendMessageTimeout(hwnd, msg, std::move(payload), wParam, lParam, timeout).value_or(0);
}

void AttachToMainContext(GMainContext* context) {
    auto& q = Q();
    if (!context) context = g_main_context_default();
    GSource* source = g_source_new(&kSourceFuncs, sizeof(GSource));
    g_source_set_name(source, "palvo message queue");
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, context);

    GSource* old_source = nullptr;
    GMainContext* old_context = nullptr;
    {
        std::lock_guard lock(q.mutex);
        old_source = q.source;
        old_context = q.context;
        q.source = source;
        q.context = g_main_context_ref(context);
        q.closed = false;
        q.ui_thread = std::this_thread::get_id();
        WakeLocked(q);
    }
    if (old_source) {
        g_source_destroy(old_source);
        g_source_unref(old_source);
    }
    if (old_context) g_main_context_unref(old_context);
}

namespace {

std::vector<std::function<void()>>& WaitEndHooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

void PageWaitsEnded() {
    for (auto& fn : WaitEndHooks()) fn();
    if (Q().pending.load() > 0) {
        std::lock_guard lock(Q().mutex);
        WakeLocked(Q());
    }
}

}  // namespace

void OnPageWaitsEnded(std::function<void()> fn) { WaitEndHooks().push_back(std::move(fn)); }

PageWaitScope::PageWaitScope() {
    AssertOnUiThread();
    ++g_pageWaits;
}

PageWaitScope::~PageWaitScope() {
    // Whatever queued up meanwhile is due now.
    if (--g_pageWaits == 0) PageWaitsEnded();
}

bool InPageWait() { return g_pageWaits > 0; }

ModalLoopScope::ModalLoopScope() : m_nSavedWaits(g_pageWaits) {
    AssertOnUiThread();
    g_pageWaits = 0;
    if (m_nSavedWaits) PageWaitsEnded();
}

ModalLoopScope::~ModalLoopScope() { g_pageWaits = m_nSavedWaits; }

GMainContext* AttachedContext() {
    auto& q = Q();
    std::lock_guard lock(q.mutex);
    return q.context;
}

void ShutdownQueue() {
    auto& q = Q();
    std::vector<Entry> dropped;
    std::unordered_map<HWND, HandlerPtr> windows;
    GSource* source = nullptr;
    GMainContext* context = nullptr;
    {
        std::lock_guard lock(q.mutex);
        q.closed = true;
        for (auto* dq : {&q.sent, &q.posted}) {
            for (auto& e : *dq) dropped.emplace_back(std::move(e));
            dq->clear();
        }
        q.pending = 0;
        windows.swap(q.windows);
        std::swap(source, q.source);
        std::swap(context, q.context);
        q.ui_thread = std::thread::id{};
    }
    detail::DropAllTimers();
    FailSends(dropped);
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    if (context) g_main_context_unref(context);
}

size_t RunPendingForTests() {
    auto& q = Q();
    if (q.ui_thread.load() == std::thread::id{}) q.ui_thread = std::this_thread::get_id();
    size_t total = 0;
    while (size_t n = DispatchSome(SIZE_MAX)) total += n;
    return total;
}

size_t PendingMessageCount() { return Q().pending.load(); }

bool IsUiThread() { return Q().ui_thread.load() == std::this_thread::get_id(); }

void AssertOnUiThread() {
#ifdef PALVO_THREAD_CHECKS
    // Before a UI thread exists (display-free tests) there is no other thread to tell apart.
    const std::thread::id ui = Q().ui_thread.load();
    if (ui != std::thread::id{} && ui != std::this_thread::get_id()) {
        std::fprintf(stderr, "palvo: UI-thread code called from another thread\n");
        // The tests stop there; a user's program says so and goes on.
        if (std::getenv("PALVO_THREAD_CHECKS")) std::abort();
    }
#endif
}

namespace detail {

bool DeliverNow(HWND hwnd, uint32_t msg, int64_t wParam, int64_t lParam) {
    AssertOnUiThread();
    auto& q = Q();
    HandlerPtr handler;
    {
        std::lock_guard lock(q.mutex);
        auto it = q.windows.find(hwnd);
        if (q.closed || it == q.windows.end()) return false;
        handler = it->second;
    }
    Message m{hwnd, msg, nullptr, wParam, lParam};
    Invoke(*handler, m);
    return true;
}

}  // namespace detail
}  // namespace platform
