// Cuts captured sound into the sender's one-second buffers. A source cannot
// give more sound than time passes; what it hands over beyond that is a
// backlog (sound it kept before the capture started, or while the program
// stood still). Of a backlog only the newest second goes out: a train of old
// seconds would only be heard late.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace media {

class CaptureCut {
public:
    using SecondFn = std::function<void(const uint8_t* pcm, size_t len)>;

    static constexpr int64_t kSlackMs = 100;  // a source's hand-over jitter
    // The longest a source may keep sound and still be on time (a source of
    // 2 s latency hands over 2 s at once); more is a backlog.
    static constexpr int64_t kMaxAheadMs = 2200;
    // A pause between hand-overs this much longer than the source's longest
    // so far (once it has shown its pace) is no way of the source's: the
    // program stood still, and what comes now is what the source kept
    // meanwhile. Of it only the newest second goes, once it has come.
    static constexpr int64_t kStandStillMs = 500;

    // `cut` bytes per buffer, `bytesPerSecond` of the captured format;
    // `startMs`: when the capture was built (no sound from before it goes).
    CaptureCut(size_t cut, size_t bytesPerSecond, int64_t startMs, SecondFn out);

    // Captured bytes handed over at `nowMs` (a monotonic clock).
    void Push(const uint8_t* data, size_t len, int64_t nowMs);

    uint64_t DroppedBytes() const { return m_nDropped; }

private:
    const size_t m_nCut, m_nRate;
    SecondFn m_out;
    std::vector<uint8_t> m_pending;
    const int64_t m_tBuilt;
    uint64_t m_nReceived = 0, m_nBeforeStart = 0;  // of it dropped as older than the start
    // Time from which sound may have been handed out; m_nHanded since then.
    int64_t m_tStart;
    uint64_t m_nHanded = 0;
    uint64_t m_nDropped = 0;
    bool m_bStarted = false;    // a hand-over came
    int64_t m_tFirst = 0;       // the first hand-over
    // After a stand-still, while what the source kept comes at once.
    bool m_bCatchingUp = false;
    int64_t m_tResumed = 0;
    int64_t m_tLast;            // the last hand-over (or the start)
    int64_t m_nLongestPause = 0;  // the source's longest pause between hand-overs
};

}  // namespace media
