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

    // `cut` bytes per buffer, `bytesPerSecond` of the captured format.
    CaptureCut(size_t cut, size_t bytesPerSecond, SecondFn out);

    // Captured bytes handed over at `nowMs` (a monotonic clock).
    void Push(const uint8_t* data, size_t len, int64_t nowMs);

    uint64_t DroppedBytes() const { return m_nDropped; }

private:
    const size_t m_nCut, m_nRate;
    SecondFn m_out;
    std::vector<uint8_t> m_pending;
    bool m_bStarted = false;
    int64_t m_tStart = 0;
    uint64_t m_nHanded = 0;  // bytes handed out since m_tStart
    uint64_t m_nDropped = 0;
};

}  // namespace media
