#include "media/playout_queue.h"

#include <algorithm>
#include <cstring>

namespace media {

namespace {
constexpr size_t kFrameBytes = 4;
}

void PlayoutQueue::Push(const uint8_t* pcm, size_t len) {
    len -= len % kFrameBytes;
    if (!pcm || len == 0) return;
    std::lock_guard lock(m_mutex);
    // Silence between two seconds was a gap; after the last it is the end.
    if (m_bPlaying) m_nGap += m_nSilence;
    m_nSilence = 0;
    if (m_bDry) {
        // The speaker had nothing left: start this second a lead behind, so
        // the next one may come that much late without a gap.
        m_pcm.insert(m_pcm.end(), m_nLead, uint8_t {0});
        m_bDry = false;
    } else if (m_pcm.size() > m_nLead + kMarginBytes) {
        const bool backlog = m_pcm.size() > m_nLead + kMarginBytes + kBurstBytes;
        const bool sameBurst = m_nTaken - m_nPushedAt < kBurstGapBytes;
        // The first second after a backlog's burst: what the burst left
        // queued is behind the speaker, not a hand-over in progress.
        if (backlog || (m_bBacklog && !sameBurst) || m_nTaken - m_nLowAt > kStandingBytes) {
            const size_t drop = m_pcm.size() - m_nLead;
            m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(drop));
            m_nDropped += drop;
        }
        m_bBacklog = backlog || (m_bBacklog && sameBurst);
    } else {
        m_bBacklog = false;
    }
    if (m_pcm.size() <= m_nLead + kMarginBytes) m_nLowAt = m_nTaken;
    m_pcm.insert(m_pcm.end(), pcm, pcm + len);
    m_nPushedAt = m_nTaken;
    m_bPlaying = true;
}

size_t PlayoutQueue::Take(uint8_t* out, size_t len) {
    std::lock_guard lock(m_mutex);
    const size_t n = std::min(len, m_pcm.size());
    std::copy_n(m_pcm.begin(), n, out);
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(n));
    m_nTaken += len;
    if (m_pcm.size() <= m_nLead + kMarginBytes) {
        m_nLowAt = m_nTaken;
        m_bBacklog = false;
    }
    if (n < len) {
        std::memset(out + n, 0, len - n);
        if (m_bPlaying) m_nSilence += len - n;
        m_bDry = true;
    }
    return n;
}

void PlayoutQueue::Clear() {
    std::lock_guard lock(m_mutex);
    m_pcm.clear();
    m_bDry = true;
    m_bPlaying = false;
    m_nSilence = 0;
    m_nLowAt = m_nTaken;
    m_bBacklog = false;
}

size_t PlayoutQueue::Queued() const {
    std::lock_guard lock(m_mutex);
    return m_pcm.size();
}

uint64_t PlayoutQueue::DroppedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_nDropped;
}

uint64_t PlayoutQueue::GapBytes() const {
    std::lock_guard lock(m_mutex);
    return m_nGap;
}

}  // namespace media
