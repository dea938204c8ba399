#include "platform/sync.h"

namespace platform {
namespace {

// Waits on `cv` until `ready` holds or `ms` has passed.
template <class Lock, class Pred>
bool WaitFor(std::condition_variable& cv, Lock& lock, uint32_t ms, Pred ready) {
    if (ms == kInfinite) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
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
    set_ = false;
    return true;
}

bool Semaphore::Release(uint32_t n) {
    {
        std::lock_guard lock(mutex_);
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
