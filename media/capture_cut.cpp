#include "media/capture_cut.h"

#include <algorithm>

namespace media {

namespace {
constexpr size_t kFrameBytes = 4;
}

CaptureCut::CaptureCut(size_t cut, size_t bytesPerSecond, SecondFn out)
    : m_nCut(cut), m_nRate(bytesPerSecond), m_out(std::move(out)) {}

void CaptureCut::Push(const uint8_t* data, size_t len, int64_t nowMs) {
    if (!data || len == 0 || m_nCut == 0) return;
    if (!m_bStarted) {
        // The first hand-over may carry as much as an on-time source keeps.
        m_bStarted = true;
        m_tStart = nowMs - kMaxAheadMs;
    }
    m_pending.insert(m_pending.end(), data, data + len);
    // Sound the time passed allows. After the program stood still, the time
    // it stood counts only up to the longest on-time hand-over.
    const auto allowed = [&] {
        return static_cast<int64_t>(static_cast<uint64_t>(nowMs - m_tStart + kSlackMs) * m_nRate / 1000) -
               static_cast<int64_t>(m_nHanded);
    };
    const auto maxAhead = static_cast<int64_t>(static_cast<uint64_t>(kMaxAheadMs + kSlackMs) * m_nRate / 1000);
    if (allowed() > maxAhead) {
        const int64_t over = allowed() - maxAhead;
        m_tStart += over * 1000 / static_cast<int64_t>(m_nRate) + 1;
    }
    while (m_pending.size() >= m_nCut && allowed() >= static_cast<int64_t>(m_nCut)) {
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
