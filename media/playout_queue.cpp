#include "media/playout_queue.h"

#include <algorithm>
#include <cstdlib>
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
    // A second late by less than a second: the spread is not yet known.
    if (m_bPlaying && m_bDry && m_nSilence < kLateBytes) m_nJitter = kJitterBytes;
    m_nSilence = 0;
    bool cushionSet = false;
    if (m_bDry) {
        // The speaker had nothing left: start this second a cushion behind,
        // so the next one may come that much late without a gap.
        m_pcm.insert(m_pcm.end(), Cushion(), uint8_t {0});
        if (m_bPlaying) m_nGap += Cushion();
        m_bDry = false;
        cushionSet = true;
    } else if (m_pcm.size() > m_nLead + kMarginBytes) {
        const bool backlog = m_pcm.size() > m_nLead + kMarginBytes + kBurstBytes;
        const bool sameBurst = m_nTaken - m_nPushedAt < kBurstGapBytes;
        // The first second after a backlog's burst: what the burst left
        // queued is behind the speaker, not a hand-over in progress.
        if (backlog || (m_bBacklog && !sameBurst) || m_nTaken - m_nLowAt > kStandingBytes) {
            // Back to the cushion, not the lead: this second may have come
            // early in a source's block pattern.
            const size_t drop = m_pcm.size() - std::min(m_pcm.size(), Cushion());
            m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(drop));
            m_nDropped += drop;
            m_nHeldAtTake -= std::min(m_nHeldAtTake, drop);
            cushionSet = true;
        }
        m_bBacklog = backlog || (m_bBacklog && sameBurst);
    } else {
        m_bBacklog = false;
    }
    if (cushionSet) {
        m_nLevels = 0;
        m_nGiveBack = 0;
    } else {
        // The level now, just before this second, is the lowest since the
        // last. What stays above the lead at every watched arrival, less the
        // part of the spread not yet seen, the call does not need.
        m_aLevels[m_nLevels++ % kWatchedArrivals] = m_pcm.size() + m_nGiven;
        const auto watched = m_aLevels.begin() + static_cast<std::ptrdiff_t>(std::min(m_nLevels, kWatchedArrivals));
        const auto [lo, hi] = std::minmax_element(m_aLevels.begin(), watched);
        const uint64_t spread = *hi - *lo;
        if (m_nLevels >= kWatchedArrivals) m_nJitter = static_cast<size_t>(std::min<uint64_t>(spread, kJitterBytes));
        const uint64_t unseen = m_nJitter > spread ? m_nJitter - spread : 0;
        const uint64_t lowest = *lo - m_nGiven;
        m_nGiveBack = lowest > m_nLead + unseen ? lowest - m_nLead - unseen : 0;
    }
    if (m_pcm.size() <= m_nLead + kMarginBytes) m_nLowAt = m_nTaken;
    m_pcm.insert(m_pcm.end(), pcm, pcm + len);
    m_nPushedAt = m_nTaken;
    m_bPlaying = true;
}

bool PlayoutQueue::QuietAhead(size_t len) const {
    for (size_t i = 0; i + 1 < len; i += 2) {
        const int v = static_cast<int16_t>(m_pcm[i] | (m_pcm[i + 1] << 8));
        if (std::abs(v) >= kQuietLevel) return false;
    }
    return true;
}

size_t PlayoutQueue::Take(uint8_t* out, size_t len) {
    std::lock_guard lock(m_mutex);
    // Cushion not needed goes where nobody hears it.
    while (m_nGiveBack >= len && m_pcm.size() >= 2 * len && QuietAhead(len)) {
        m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(len));
        m_nGiveBack -= len;
        m_nGiven += len;
    }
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
    m_nHeldAtTake = m_pcm.size();
    return n;
}

void PlayoutQueue::SpeakerStoodStill() {
    std::lock_guard lock(m_mutex);
    const size_t drop = std::min(m_nHeldAtTake, m_pcm.size());
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(drop));
    m_nDropped += drop;
    m_nHeldAtTake = 0;
    // The silence of the stand-still is no gap between seconds.
    m_nSilence = 0;
    if (m_pcm.empty()) {
        m_bDry = true;
        m_bPlaying = false;
    }
    m_nLevels = 0;
    m_nGiveBack = 0;
}

void PlayoutQueue::Clear() {
    std::lock_guard lock(m_mutex);
    m_pcm.clear();
    m_bDry = true;
    m_bPlaying = false;
    m_nSilence = 0;
    m_nLowAt = m_nTaken;
    m_bBacklog = false;
    m_nLevels = 0;
    m_nGiveBack = 0;
    m_nHeldAtTake = 0;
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
