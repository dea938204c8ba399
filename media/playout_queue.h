// Received sound on its way to the speaker. Seconds arrive whole (one Ogg
// stream each) and at the network's pace; the speaker takes small pieces
// at its own. The queue keeps a short lead over the speaker so that a
// second arriving a little late plays without a gap, and never more than
// a margin: after a stall, a burst or a backlog the oldest sound is dropped,
// so one hitch never leaves the call behind for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace media {

class PlayoutQueue {
public:
    // Sizes in bytes of 22,050 Hz 16-bit stereo: 88.2 a millisecond.
    // What the speaker takes at a time.
    static constexpr size_t kPieceBytes = 20 * 882 / 10;
    // Sound put ahead of a second that finds the speaker run dry: the
    // arrival jitter of seconds on loopback and on a loaded machine.
    static constexpr size_t kLeadBytes = 50 * 882 / 10;
    // More than this above the lead still queued when a second arrives is
    // a standing queue (a stall, a burst): the oldest goes, back to the lead.
    static constexpr size_t kMarginBytes = 150 * 882 / 10;

    // `leadBytes`: more for sound that comes with jitter of its own (the
    // conference mixer waits a moment for a late attender).
    explicit PlayoutQueue(size_t leadBytes = kLeadBytes) : m_nLead(leadBytes - leadBytes % 4) {}

    // Queues one decoded second (16-bit stereo); a piece that is no whole
    // number of frames is cut to whole frames.
    void Push(const uint8_t* pcm, size_t len);
    // Fills `out` with the next `len` bytes: queued sound, then silence when
    // the queue has run dry. Returns the bytes of sound given.
    size_t Take(uint8_t* out, size_t len);
    void Clear();

    size_t Queued() const;
    uint64_t DroppedBytes() const;
    // Bytes of silence given while sound was expected (the speaker ran dry
    // between two seconds): a gap a person hears.
    uint64_t GapBytes() const;

private:
    const size_t m_nLead;
    mutable std::mutex m_mutex;
    std::deque<uint8_t> m_pcm;
    // The queue ran dry since the last push (or nothing came yet).
    bool m_bDry = true;
    bool m_bPlaying = false;
    uint64_t m_nDropped = 0, m_nGap = 0;
    uint64_t m_nSilence = 0;  // given since the queue last ran dry
};

}  // namespace media
