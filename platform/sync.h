#pragma once
// Events, a counting semaphore and the recursive lock. Waits take a time-out
// in milliseconds on the clock in force (platform/clock.h); kInfinite waits
// for ever. Every wait returns true when it got what it waited for and false
// when the time ran out or the stop signal was raised.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Stays signalled until Reset; releases every waiter.
class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initially_set = false) : set_(initially_set) {}
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    bool Wait(uint32_t ms = kInfinite);

private:
    // Held only for the flag: a leaf, so Set is safe under any lock. Wait
    // lets it go while it sleeps; the clock's waiter list takes it to wake.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

// Releases one waiter per Set; a Set with nobody waiting stays until the next
// Wait consumes it. Several Sets without a wait count as one.
class AutoResetEvent {
public:
    explicit AutoResetEvent(bool initially_set = false) : set_(initially_set) {}
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    void Reset();
    bool Wait(uint32_t ms = kInfinite);

private:
    // As ManualResetEvent's: a leaf, held only for the flag.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

// Counting semaphore with an upper limit.
class Semaphore {
public:
    explicit Semaphore(uint32_t initial = 0, uint32_t maximum = 0x7FFFFFFF)
        : count_(initial < maximum ? initial : maximum), max_(maximum) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds `n` to the count. Refuses (returns false, count unchanged) when
    // the count would pass the maximum.
    bool Release(uint32_t n = 1);
    // Takes one from the count, waiting up to `ms` for it to become non-zero.
    bool Wait(uint32_t ms = kInfinite);
    uint32_t Count() const;

private:
    // As ManualResetEvent's: a leaf, held only for the count.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    uint32_t count_;
    uint32_t max_;
};

// A recursive lock: the owning thread may take it again. This is the type of
// g_csGlobal and the program's other critical sections. Meets Lockable, so
// std::lock_guard and std::unique_lock work with it too.
class RecursiveLock {
public:
    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Lock() { lock(); }
    void Unlock() { unlock(); }
    bool TryLock() { return try_lock(); }

    void lock() {
        mutex_.lock();
        Enter();
    }
    void unlock() {
        Leave();
        mutex_.unlock();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        Enter();
        return true;
    }

    // True when the calling thread holds the lock. Only the owner stores its
    // own id, so a thread never sees its id here unless it holds the lock.
    bool HeldByCurrentThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    void Enter() {
        if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void Leave() {
        if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    }

    // The lock itself; the order of each instance is given where it is
    // declared (net::g_csSwp before model::g_csGlobal).
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_ {};
    int depth_ = 0;  // under mutex_
};

using CriticalSection = RecursiveLock;

// Holds a RecursiveLock for its scope.
class ScopedLock {
public:
    explicit ScopedLock(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
    ~ScopedLock() { lock_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    RecursiveLock& lock_;
};

}  // namespace platform
