#include "platform/clock.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>

namespace platform {

namespace {

// Every thread inside a timed wait is listed here, so that the stop signal
// and a virtual clock can wake it. A node lives on the waiter's stack; the
// registry's lock is never taken while a waiter's own mutex is held, and the
// notifier takes the waiter's mutex before notifying, so no wake-up is lost.
struct WaitNode {
    const Clock* clock;  // the clock the deadline is on
    std::condition_variable* cv;
    std::mutex* mutex;
    int64_t deadline;
    WaitNode* prev = nullptr;
    WaitNode* next = nullptr;
};

// Every wait on a clock. Wake takes each waiter's own lock under this one,
// so a waiter lets its lock go before it adds or removes itself, and
// nobody may hold a waiter's lock while calling Advance or Raise.
struct Registry {
    std::mutex mutex;
    WaitNode head{nullptr, nullptr, nullptr, 0};
    Registry() { head.prev = head.next = &head; }

    void Add(WaitNode& n) {
        std::lock_guard lock(mutex);
        n.prev = head.prev;
        n.next = &head;
        head.prev->next = &n;
        head.prev = &n;
    }
    void Remove(WaitNode& n) {
        std::lock_guard lock(mutex);
        n.prev->next = n.next;
        n.next->prev = n.prev;
    }
    // Wakes every waiter on `clock` (any clock for null) whose deadline is
    // at most `upTo`.
    void Wake(const Clock* clock, int64_t upTo) {
        std::lock_guard lock(mutex);
        for (WaitNode* n = head.next; n != &head; n = n->next) {
            if ((clock && n->clock != clock) || n->deadline > upTo) continue;
            { std::lock_guard l(*n->mutex); }
            n->cv->notify_all();
        }
    }
};

Registry& Waits() {
    static Registry* r = new Registry;  // outlives every thread
    return *r;
}

RealClock g_realClock;
std::atomic<Clock*> g_clock{&g_realClock};
std::atomic<bool> g_stopRaised{false};

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// The common wait: `block` sleeps once (until a notify or the deadline).
template <class Block>
bool WaitLoop(const Clock& clock, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
              int64_t deadline, const std::function<bool()>& ready, Block block) {
    for (;;) {
        if (ready()) return true;
        if (g_stopRaised.load() || clock.NowMs() >= deadline) return false;
        WaitNode node{&clock, &cv, lock.mutex(), deadline};
        lock.unlock();
        Waits().Add(node);
        lock.lock();
        // Checked again under the waiter's lock after it is listed: a raise
        // or an advance from now on has to take this lock to notify.
        if (!ready() && !g_stopRaised.load() && clock.NowMs() < deadline) block();
        lock.unlock();
        Waits().Remove(node);
        lock.lock();
    }
}

}  // namespace

int64_t RealClock::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t RealClock::DeadlineAfter(int64_t ms) const {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return (us + 999) / 1000 + ms;
}

int64_t RealClock::WallSeconds() const { return static_cast<int64_t>(std::time(nullptr)); }

bool RealClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs,
                          const std::function<bool()>& ready) {
    return WaitLoop(*this, lock, cv, deadlineMs, ready, [&] {
        if (deadlineMs == kNever)
            cv.wait(lock);
        else
            cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs)));
    });
}

int64_t VirtualClock::NowMs() const {
    std::lock_guard lock(mutex_);
    return now_;
}

int64_t VirtualClock::WallSeconds() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + (now_ - start_) / 1000;
}

bool VirtualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs,
                             const std::function<bool()>& ready) {
    return WaitLoop(*this, lock, cv, deadlineMs, ready, [&] { cv.wait(lock); });
}

void VirtualClock::Advance(int64_t ms) {
    int64_t now;
    {
        std::lock_guard lock(mutex_);
        now_ += ms;
        now = now_;
    }
    Waits().Wake(this, now);
}

size_t VirtualClock::Waiters() const {
    auto& r = Waits();
    std::lock_guard lock(r.mutex);
    size_t n = 0;
    for (WaitNode* w = r.head.next; w != &r.head; w = w->next) n += w->clock == this;
    return n;
}

int64_t VirtualClock::NextDeadline() const {
    auto& r = Waits();
    std::lock_guard lock(r.mutex);
    int64_t best = -1;
    for (WaitNode* n = r.head.next; n != &r.head; n = n->next)
        if (n->clock == this && n->deadline != kNever && (best < 0 || n->deadline < best)) best = n->deadline;
    return best;
}

bool VirtualClock::AdvanceToNextDeadline() {
    int64_t next = NextDeadline();
    if (next < 0) return false;
    int64_t now = NowMs();
    Advance(next > now ? next - now : 0);
    return true;
}

Clock& GetClock() { return *g_clock.load(); }

void SetClockForTesting(Clock* clock) { g_clock.store(clock ? clock : &g_realClock); }

bool PauseOrStop(int64_t ms) { return AppStop().Wait(ms); }

StopSignal::StopSignal() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::Raise() {
    {
        std::lock_guard lock(mutex_);
        if (!raised_ && wakeFd_ >= 0) {
            uint64_t one = 1;
            (void)!::write(wakeFd_, &one, sizeof(one));
        }
        raised_ = true;
    }
    g_stopRaised.store(true);
    cv_.notify_all();
    Waits().Wake(nullptr, kNever);
}

bool StopSignal::IsRaised() const { return g_stopRaised.load(); }

bool StopSignal::Wait(int64_t ms) {
    std::unique_lock lock(mutex_);
    Clock& c = GetClock();
    int64_t deadline = ms < 0 ? kNever : c.DeadlineAfter(ms);
    c.WaitUntil(lock, cv_, deadline, [] { return false; });
    return raised_;
}

void StopSignal::ResetForTesting() {
    std::lock_guard lock(mutex_);
    if (raised_ && wakeFd_ >= 0) {
        uint64_t n;
        (void)!::read(wakeFd_, &n, sizeof(n));
    }
    raised_ = false;
    g_stopRaised.store(false);
}

StopSignal& AppStop() {
    static StopSignal* s = new StopSignal;
    return *s;
}

}  // namespace platform
