// Received sound on its way to the speaker. Seconds arrive whole (one Ogg
// stream each) and at the network's pace; the speaker takes small pieces
// at its own. The queue keeps a cushion over the speaker so that a second
// arriving a little late plays without a gap: a second that finds the
// speaker run dry starts behind a cushion as wide as the spread this
// source's seconds have shown (or may have, until they have shown it), and
// the queue gives back, where the sound is quiet, what the arrivals show
// this call does not need. A source of long latency (a
// Bluetooth or network microphone, PulseAudio's sine source) hands its sound
// over two seconds at once, and the two arrive together: the second of them
// waits its turn. More than that, or a queue that stays long (after a stall
// or a backlog), loses its oldest sound, so one hitch never leaves the call
// behind for good.
#pragma once

#include <array>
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
    // The least the queue holds when a second arrives: the arrival jitter of
    // seconds on loopback and on a loaded machine.
    static constexpr size_t kLeadBytes = 50 * 882 / 10;
    // A source that hands its sound over in blocks (a pipe or network
    // microphone: up to a tenth of a second) sends each second with the
    // block that completes it, up to a block late, in a pattern that repeats
    // every few seconds. A second that finds the speaker dry starts this
    // much further behind, or as much as the arrivals showed this source's
    // seconds spread; where the sound is quiet the queue gives back what
    // the arrivals show it does not need.
    static constexpr size_t kJitterBytes = 100 * 882 / 10;
    // The queue may run this far above the lead: arrival jitter.
    static constexpr size_t kMarginBytes = 150 * 882 / 10;
    // A second that arrives with the one before it still waiting: sound a
    // source handed over together. Beyond the lead, the margin and this one
    // second, a second that arrives finds a backlog (after a stall): the
    // oldest goes, back to the cushion. What the backlog's burst leaves
    // queued is behind too: the first second to come after it goes back to
    // the cushion as well.
    static constexpr size_t kBurstBytes = 88200;
    // Seconds pushed closer together than this much played sound came in
    // one burst.
    static constexpr size_t kBurstGapBytes = 250 * 882 / 10;
    // A queue above lead and margin for longer than this much played sound
    // stands (a source of 2 s latency drains its pair within about 2 s):
    // at the next second the oldest goes, back to the cushion.
    static constexpr size_t kStandingBytes = 2500 * 882 / 10;
    // Arrivals whose levels show the cushion a call needs: enough to see a
    // block pattern through.
    static constexpr size_t kWatchedArrivals = 6;
    // The queue ran dry for less than this before a second came: the second
    // was late, and the spread learned from the arrivals was too small. A
    // longer silence is the sender's (it stood still or stopped).
    static constexpr size_t kLateBytes = 88200;
    // A piece whose every sample stays below this (of 32,767) is quiet: a
    // person does not miss it.
    static constexpr int kQuietLevel = 512;

    // `leadBytes`: more for sound that comes with jitter of its own (the
    // conference mixer waits a moment for a late attender).
    explicit PlayoutQueue(size_t leadBytes = kLeadBytes) : m_nLead(leadBytes - leadBytes % 4) {}

    // Queues one decoded second (16-bit stereo); a piece that is no whole
    // number of frames is cut to whole frames.
    void Push(const uint8_t* pcm, size_t len);
    // Fills `out` with the next `len` bytes: queued sound, then silence when
    // the queue has run dry. Returns the bytes of sound given.
    size_t Take(uint8_t* out, size_t len);
    // The speaker stood still (its program stopped, suspended or hung):
    // what it held when it last took is as old as the stand-still is long
    // and goes; what came since stays.
    void SpeakerStoodStill();
    void Clear();

    size_t Queued() const;
    uint64_t DroppedBytes() const;
    // Bytes of silence played while sound was expected (the speaker ran dry
    // between two seconds, and the cushion put ahead of the next): a gap a
    // person hears.
    uint64_t GapBytes() const;

private:
    size_t Cushion() const { return m_nLead + m_nJitter; }
    bool QuietAhead(size_t len) const;

    const size_t m_nLead;
    mutable std::mutex m_mutex;
    std::deque<uint8_t> m_pcm;
    // The queue ran dry since the last push (or nothing came yet).
    bool m_bDry = true;
    bool m_bPlaying = false;
    uint64_t m_nDropped = 0, m_nGap = 0;
    uint64_t m_nSilence = 0;  // given since the queue last ran dry
    uint64_t m_nTaken = 0;    // bytes the speaker took: its clock
    uint64_t m_nLowAt = 0;    // m_nTaken when the queue was last within lead and margin
    uint64_t m_nPushedAt = 0; // m_nTaken at the last push
    // The last push found a backlog; until the queue is low again.
    bool m_bBacklog = false;
    // The level at the last arrivals since the cushion was last set, each
    // plus m_nGiven at the time, so that what is given back later counts.
    std::array<uint64_t, kWatchedArrivals> m_aLevels {};
    size_t m_nLevels = 0;
    // How far this source's seconds spread in their arrival, as far as
    // known.
    size_t m_nJitter = kJitterBytes;
    uint64_t m_nGiven = 0;     // quiet sound given back so far
    uint64_t m_nGiveBack = 0;  // cushion still to give back
    // Of what is queued, the bytes that were there when the speaker last took.
    size_t m_nHeldAtTake = 0;
};

}  // namespace media
