/*
 * Keeps a flag or a count under a mutex and lets threads sleep on a condition variable until it
 * changes, through the clock in force. Set and Release change the state under the lock and notify
 * after letting it go; Wait tests and consumes under the same lock.
 */
#include "platform/sync.h"

#include <limits>

#include "platform/clock.h"

namespace platform {
namespace {

// Waits on `cv` until `ready` holds, `ms` has passed on the clock in force,
// or the stop signal is raised.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms, Pred ready) {
    Clock& clock = GetClock();
    // Taken as a plain number, kInfinite would run out after about 49.7 days; the largest deadline
    // stands for no limit.
    int64_t deadline = ms == kInfinite ? std::numeric_limits<int64_t>::max() : clock.DeadlineAfter(ms);
    return clock.WaitUntil(lock, cv, deadline, ready);
}

}  // namespace

void ManualResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool ManualResetEvent::Wait(uint32_t ms) {
    std::unique_lock lock(mutex_);
    return WaitFor(cv_, lock, ms, [this] { return set_; });
}

void AutoResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_one();
}

void AutoResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool AutoResetEvent::Wait(uint32_t ms) {
    std::unique_lock lock(mutex_);
    if (!WaitFor(cv_, lock, ms, [this] { return set_; })) return false;
    // Cleared under the lock that saw it set, so two waiters cannot both take one Set.
    set_ = false;
    return true;
}

bool Semaphore::Release(uint32_t n) {
    {
        std::lock_guard lock(mutex_);
        // Written as a subtraction because count_ + n could wrap; count_ never passes max_. With
        // max_ 5 and count_ 3, n = 3 is refused.
        if (n > max_ - count_) return false;
        count_ += n;
    }
    if (n == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
    return true;
}

bool Semaphore::Wait(uint32_t ms) {
    std::unique_lock lock(mutex_);
    if (!WaitFor(cv_, lock, ms, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
}

uint32_t Semaphore::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace platform
