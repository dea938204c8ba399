#include "platform/timers.h"

#include <glib.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/queue_internal.h"

namespace platform {
namespace {

using Key = std::pair<HWND, uint32_t>;

struct Timer {
    GSource* source;  // a reference we hold
    uint64_t generation;
};

// Held to change the map and to attach a new source (GLib's context lock
// goes under it); ticks are delivered and old sources destroyed after it
// is let go.
struct TimerState {
    std::mutex mutex;
    std::map<Key, Timer> timers;
    uint64_t next_generation = 1;
};

TimerState& T() {
    static TimerState* state = new TimerState;
    return *state;
}

// What a GLib timeout knows about its timer. A replaced timer has a new
// generation, so a tick of the old source that raced with the replacement is
// recognised and dropped.
struct Tick {
    HWND hwnd;
    uint32_t id;
    uint64_t generation;
};

void Release(std::vector<GSource*>& sources) {
    for (GSource* s : sources) {
        g_source_destroy(s);
        g_source_unref(s);
    }
}

// Removes a timer whose window has gone. Returns its source for Release.
GSource* EraseIfCurrent(const Tick& t) {
    auto& ts = T();
    std::lock_guard lock(ts.mutex);
    auto it = ts.timers.find({t.hwnd, t.id});
    if (it == ts.timers.end() || it->second.generation != t.generation) return nullptr;
    GSource* s = it->second.source;
    ts.timers.erase(it);
    return s;
}

gboolean OnTick(gpointer data) {
    const Tick& t = *static_cast<Tick*>(data);
    // A tick inside a wait for a page is taken at the next period.
    if (InPageWait()) return G_SOURCE_CONTINUE;
    {
        auto& ts = T();
        std::lock_guard lock(ts.mutex);
        auto it = ts.timers.find({t.hwnd, t.id});
        if (it == ts.timers.end() || it->second.generation != t.generation) return G_SOURCE_REMOVE;
    }
    if (!detail::DeliverNow(t.hwnd, WM_TIMER, t.id, 0)) {
        if (GSource* s = EraseIfCurrent(t)) g_source_unref(s);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void FreeTick(gpointer data) { delete static_cast<Tick*>(data); }

}  // namespace

bool SetTimer(HWND hwnd, uint32_t id, uint32_t ms) {
    GMainContext* context = AttachedContext();
    if (!context || !IsWindow(hwnd)) return false;
    if (ms == 0) ms = 1;

    auto& ts = T();
    std::vector<GSource*> old;
    {
        std::lock_guard lock(ts.mutex);
        uint64_t generation = ts.next_generation++;
        GSource* source = g_timeout_source_new(ms);
        g_source_set_name(source, "palvo timer");
        g_source_set_callback(source, OnTick, new Tick{hwnd, id, generation}, FreeTick);
        // Attached under the lock so that a tick can never find the map
        // without this timer in it.
        g_source_attach(source, context);
        auto [it, inserted] = ts.timers.try_emplace({hwnd, id}, Timer{source, generation});
        if (!inserted) {
            old.push_back(it->second.source);
            it->second = Timer{source, generation};
        }
    }
    Release(old);
    return true;
}

bool KillTimer(HWND hwnd, uint32_t id) {
    auto& ts = T();
    std::vector<GSource*> old;
    {
        std::lock_guard lock(ts.mutex);
        auto it = ts.timers.find({hwnd, id});
        if (it == ts.timers.end()) return false;
        old.push_back(it->second.source);
        ts.timers.erase(it);
    }
    Release(old);
    return true;
}

size_t ActiveTimerCount() {
    auto& ts = T();
    std::lock_guard lock(ts.mutex);
    return ts.timers.size();
}

namespace detail {

void DropTimersOf(HWND hwnd) {
    auto& ts = T();
    std::vector<GSource*> old;
    {
        std::lock_guard lock(ts.mutex);
        auto it = ts.timers.lower_bound({hwnd, 0});
        while (it != ts.timers.end() && it->first.first == hwnd) {
            old.push_back(it->second.source);
            it = ts.timers.erase(it);
        }
    }
    Release(old);
}

void DropAllTimers() {
    auto& ts = T();
    std::vector<GSource*> old;
    {
        std::lock_guard lock(ts.mutex);
        for (auto& [key, timer] : ts.timers) old.push_back(timer.source);
        ts.timers.clear();
    }
    Release(old);
}

}  // namespace detail
}  // namespace platform
