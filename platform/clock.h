#pragma once
// The program's one clock and its one stop signal.
//
// Every worker reads time from GetClock() and waits through it, so that a
// test can install a VirtualClock and move time by hand: a wait of three
// seconds then ends when the test advances the clock by three seconds, not
// after three real seconds. The sync objects of sync.h wait through it too.
//
// The stop signal is raised once, at exit (and by tests); every worker's
// pause ends at once when it is raised.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds of a monotonic clock.
    virtual int64_t NowMs() const = 0;
    // Seconds since the epoch.
    virtual int64_t WallSeconds() const = 0;
    // With `lock` held (it locks the mutex `cv` is used with): waits until
    // `ready` holds or NowMs() reaches `deadlineMs`. Returns ready().
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs,
                           const std::function<bool()>& ready) = 0;

    // The deadline `ms` from now: a wait until it lasts at least `ms`.
    virtual int64_t DeadlineAfter(int64_t ms) const { return NowMs() + ms; }

    // The same for a time-out in milliseconds from now.
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t ms,
                 const std::function<bool()>& ready) {
        return WaitUntil(lock, cv, DeadlineAfter(ms), ready);
    }
};

class RealClock final : public Clock {
public:
    int64_t NowMs() const override;
    int64_t WallSeconds() const override;
    // Rounded up: NowMs() cuts the part of the millisecond already gone.
    int64_t DeadlineAfter(int64_t ms) const override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs,
                   const std::function<bool()>& ready) override;
};

// Time that moves only when the test moves it. Each waiter is woken when the
// clock passes its deadline; the test can ask for the earliest deadline any
// thread waits for, and jump there.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t startMs = 1'000'000, int64_t wallStartSeconds = 1'800'000'000)
        : now_(startMs), start_(startMs), wallStart_(wallStartSeconds) {}

    int64_t NowMs() const override;
    int64_t WallSeconds() const override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineMs,
                   const std::function<bool()>& ready) override;

    void Advance(int64_t ms);
    // Number of threads waiting on this clock right now, and the earliest
    // deadline among them (-1 for none).
    size_t Waiters() const;
    int64_t NextDeadline() const;
    // Moves the clock to the earliest deadline any thread waits for. False
    // when nobody waits.
    bool AdvanceToNextDeadline();

private:
    struct Waiter {
        int64_t deadline;
        std::condition_variable* cv;
        bool operator<(const Waiter& o) const { return deadline != o.deadline ? deadline < o.deadline : cv < o.cv; }
    };
    // A leaf, held only to read or move now_: waiters read the time under
    // their own locks, and Advance wakes them after letting it go.
    mutable std::mutex mutex_;
    int64_t now_;
    const int64_t start_;
    const int64_t wallStart_;
    std::multiset<Waiter> waiters_;
};

// The clock in force: the real one unless a test installed another.
Clock& GetClock();
// Installs `clock` (nullptr puts the real one back). The caller keeps it alive
// until it puts the real one back, with no worker running.
void SetClockForTesting(Clock* clock);

// Pauses the calling thread for `ms` on the clock in force. Ends early and
// returns true when the stop signal is raised.
bool PauseOrStop(int64_t ms);

// The process-wide stop signal (one per process: AppStop()). Raising it also
// ends every wait of the sync objects in sync.h at once (they return false),
// so a worker blocked in any of them comes back to see it.
class StopSignal {
public:
    void Raise();
    bool IsRaised() const;
    // Waits up to `ms` (negative: for ever) on the clock in force; true once
    // raised.
    bool Wait(int64_t ms);
    // A descriptor that polls readable once raised, for threads that block
    // in poll() on sockets.
    int WakeFd() const { return wakeFd_; }
    // Tests only: lowers it again for the next case.
    void ResetForTesting();

    StopSignal();

private:
    // Held for the flag and the eventfd write; Raise wakes every clock
    // waiter after letting it go, so it must be called holding no lock a
    // waiter waits with.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
    int wakeFd_ = -1;
};

StopSignal& AppStop();

}  // namespace platform
