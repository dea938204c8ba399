// Virtual time for the simulated-network tests. A VirtualTime installs a
// virtual clock for its lifetime. In the automatic mode a thread moves the
// clock to the earliest deadline any worker waits for, whenever the workers
// have settled (the set of waits stays the same for a moment) and the
// simulated network has nothing in flight; so a three-second wait of the
// protocol costs microseconds, and every wait ends in deadline order.
// Declare it before the objects whose threads wait on it, and join those
// threads before it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace simnet {

// Datagrams queued or being delivered by any SimNet.
inline std::atomic<int> g_inFlight{0};

class VirtualTime {
public:
    enum class Mode { Manual, Automatic };

    explicit VirtualTime(Mode mode = Mode::Automatic) {
        platform::SetClockForTesting(&m_clock);
        if (mode == Mode::Automatic) m_thread = std::thread([this] { Run(); });
    }
    ~VirtualTime() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        platform::SetClockForTesting(nullptr);
    }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    platform::VirtualClock& Clock() { return m_clock; }
    // Virtual milliseconds since the start.
    int64_t ElapsedMs() const { return m_clock.NowMs() - m_start; }

    // Manual mode: moves the clock by `ms` in steps of `stepMs`; after each
    // step waits until `workers` threads wait again, each for a deadline
    // still ahead.
    void Advance(int64_t ms, int64_t stepMs, size_t workers) {
        for (int64_t done = 0; done < ms; done += stepMs) {
            m_clock.Advance(std::min(stepMs, ms - done));
            Settle(workers);
        }
    }

    // Waits (real time, bounded) until `workers` threads wait on the clock,
    // none of them for a deadline already passed.
    void Settle(size_t workers) {
        for (int i = 0; i < 20000; ++i) {
            if (m_clock.Waiters() == workers && m_clock.NextDeadline() > m_clock.NowMs()) return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

private:
    struct Snapshot {
        size_t waiters;
        int64_t next;
        int inFlight;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() const { return {m_clock.Waiters(), m_clock.NextDeadline(), g_inFlight.load()}; }

    // True when the network is quiet, no waiter is past its deadline (a
    // thread the last advance woke is still listed until it runs), and
    // nothing changed for a millisecond.
    bool Settled() const {
        Snapshot first = Take();
        if (first.inFlight != 0 || (first.next >= 0 && first.next <= m_clock.NowMs())) return false;
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!(Take() == first)) return false;
        }
        return true;
    }

    void Run() {
        while (!m_stop.load()) {
            if (Settled() && m_clock.NextDeadline() >= 0) m_clock.AdvanceToNextDeadline();
        }
    }

    platform::VirtualClock m_clock;
    const int64_t m_start = m_clock.NowMs();
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace simnet
