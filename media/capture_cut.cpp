#include "media/capture_cut.h"

#include <algorithm>

namespace media {

namespace {
constexpr size_t kFrameBytes = 4;
}

CaptureCut::CaptureCut(size_t cut, size_t bytesPerSecond, int64_t startMs, SecondFn out)
    : m_nCut(cut), m_nRate(bytesPerSecond), m_out(std::move(out)), m_tBuilt(startMs), m_tStart(startMs),
      m_tLast(startMs) {}

void CaptureCut::Push(const uint8_t* data, size_t len, int64_t nowMs) {
    if (!data || len == 0 || m_nCut == 0) return;
    const int64_t pause = nowMs - m_tLast;
    if (!m_bStarted) m_tFirst = nowMs;
    // A source shows its pace in its first hand-overs (the first pause, from
    // the start, is its first latency); a pause well beyond it later on is
    // the program standing still.
    const bool stoodStill =
        m_bStarted && nowMs - m_tFirst > kMaxAheadMs + kStandStillMs && pause > m_nLongestPause + kStandStillMs;
    if (!stoodStill) m_nLongestPause = std::max(m_nLongestPause, pause);
    m_bStarted = true;
    m_tLast = nowMs;
    if (stoodStill) {
        m_bCatchingUp = true;
        m_tResumed = nowMs;
    } else if (m_bCatchingUp) {
        // What the source kept comes at once; the first hand-over that
        // comes at its pace again follows the newest sound.
        const auto duration = static_cast<int64_t>(len * 1000 / m_nRate);
        if (pause * 4 >= duration * 3 || nowMs - m_tResumed >= kSlackMs) m_bCatchingUp = false;
    }
    m_pending.insert(m_pending.end(), data, data + len);
    m_nReceived += len;
    // No source captures more than time passes: sound beyond that was kept
    // from before the start (a source's ring or pipe) and is not ours to
    // send.
    const auto since = static_cast<int64_t>(static_cast<uint64_t>(nowMs - m_tBuilt + kSlackMs) * m_nRate / 1000);
    const int64_t early = static_cast<int64_t>(m_nReceived - m_nBeforeStart) - since;
    if (early > 0) {
        size_t drop = std::min(m_pending.size(), static_cast<size_t>(early));
        drop -= drop % kFrameBytes;
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(drop));
        m_nBeforeStart += drop;
        m_nDropped += drop;
    }
    // Sound the time passed allows.
    const auto allowed = [&] {
        return static_cast<int64_t>(static_cast<uint64_t>(nowMs - m_tStart + kSlackMs) * m_nRate / 1000) -
               static_cast<int64_t>(m_nHanded);
    };
    // The time counts only up to the longest on-time hand-over; after a
    // stand-still only up to one buffer: the newest.
    const auto maxAhead = static_cast<int64_t>(
        stoodStill ? m_nCut + static_cast<uint64_t>(kSlackMs) * m_nRate / 1000
                   : static_cast<uint64_t>(kMaxAheadMs + kSlackMs) * m_nRate / 1000);
    if (allowed() > maxAhead) {
        const int64_t over = allowed() - maxAhead;
        m_tStart += over * 1000 / static_cast<int64_t>(m_nRate) + 1;
    }
    while (!m_bCatchingUp && m_pending.size() >= m_nCut && allowed() >= static_cast<int64_t>(m_nCut)) {
        m_out(m_pending.data(), m_nCut);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_nCut));
        m_nHanded += m_nCut;
    }
    // What may not go yet waits, but only its newest second.
    if (m_pending.size() > m_nCut) {
        size_t drop = m_pending.size() - m_nCut;
        drop -= drop % kFrameBytes;
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(drop));
        m_nDropped += drop;
    }
}

}  // namespace media
