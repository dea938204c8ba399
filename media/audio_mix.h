// Conference sound: every attender's latest second is decoded into one of
// eight mix slots, and once a second the filled slots are mixed into one
// buffer that goes out through the call window's single audio receiver.
//
// Threads: the UI thread registers and clears slots, the audio player thread
// decodes into them (its PlayAudioFrame), the mixer thread mixes. Every slot
// operation runs under the slots' one lock; decoding itself runs before the
// lock is taken, so the mixer never waits for a decoder.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "media/frame_slot.h"
#include "media/media_io.h"
#include "media/vorbis_coder.h"
#include "platform/thread.h"

namespace media {

inline constexpr size_t kAudioMixSlots = 8;
inline constexpr size_t kMixSamples = kAudioBytesPerSecond / 2;  // 44,100 sample values
// Seconds of one attender's sound kept while they cannot be mixed yet: sent
// before the attender has a slot, and played in order once it has one.
inline constexpr size_t kEarlySeconds = 2;
// Live seconds that may wait behind a slot not yet mixed.
inline constexpr size_t kLiveQueued = 2;

// One attender's decoded second.
struct AudioMixSlot {
    int64_t m_n64ID = 0;      // the attender; 0 = free
    int32_t m_bFilled = 0;    // a decoded second waits to be mixed
    int32_t m_nDecodedLen = 0;  // bytes the last decode produced
    // 22,050 Hz, 2 channels, signed 16-bit little-endian; zero past the
    // last decode.
    std::array<uint8_t, kAudioBytesPerSecond> m_abPcm {};
};

// Sums of voices to 16 bits: as they are when none exceeds 16 bits, else all
// scaled by the same factor so that the loudest just fits (no clipping, and
// no products of the voices as a compressing formula would make).
void MixWithHeadroom(const int32_t* sums, size_t count, int16_t* out);
// Two samples mixed alone (a second holding just this pair).
int16_t MixSamplePair(int16_t a, int16_t b);

// The eight slots and their lock (the program's one set: TheAudioMixSlots).
class AudioMixSlots {
public:
    // True when `id` got a free slot; false when it has one already, when
    // all eight are taken (a ninth attender is not heard) or for id 0. Sound
    // kept for the id before (KeepEarlySound) waits in the slot's queue.
    bool RegisterAudioMixSlot(int64_t id);
    // Empties the id's slot and drops what is kept or queued for it; false
    // when no slot has the id.
    bool ClearAudioMixSlot(int64_t id);
    void ClearAllAudioMixSlots();
    // Decodes one second of Ogg Vorbis into the id's slot and marks it
    // filled; the rest of the slot after a shorter decode is zeroed. While
    // the slot waits to be mixed, or seconds wait in its queue, the second
    // goes behind them instead (at most kLiveQueued live ones, the oldest
    // making way), so the attender is heard in order and nothing is lost. False (the slot unchanged) when no slot has the id,
    // when the stream does not decode, or when it decodes to more than one
    // second.
    bool DecodeToAudioMixSlot(int64_t id, const uint8_t* stream, size_t len);
    bool DecodeToAudioMixSlot(int64_t id, const MediaFrameSlot& frame);
    // Keeps a second of an attender that has no slot yet (its sound came
    // before it was ready), at most kEarlySeconds of it (the newest) and for
    // at most kAudioMixSlots attenders. False for id 0, an id with a slot, a
    // stream longer than a frame, or when eight others are kept already.
    bool KeepEarlySound(int64_t id, const uint8_t* stream, size_t len);
    bool KeepEarlySound(int64_t id, const MediaFrameSlot& frame);
    // Seconds kept or queued for the id and not yet in its slot.
    size_t WaitingSeconds(int64_t id) const;
    // Each slot whose second was mixed takes the next of its queue (the
    // mixer, before each mix). Returns the seconds taken.
    size_t TakeQueuedSeconds();
    // Mixes every filled slot into the first filled one (each one's flag
    // cleared) and copies that second to `dest`, at most `size` bytes. True
    // when at least one slot was filled; false (nothing written, no flag
    // touched) for a null or empty destination.
    bool MixAudioSlots(uint8_t* dest, size_t size);

    // Whether an attender mixed last time has nothing waiting now (its next
    // second is late).
    bool Awaited() const;

    // A copy of the id's slot (tests and diagnostics).
    std::optional<AudioMixSlot> SlotOf(int64_t id) const;
    // Slots in use.
    size_t Registered() const;

private:
    using Seconds = std::deque<std::vector<uint8_t>>;
    AudioMixSlot* Find(int64_t id);

    // g_csAudioMix. A leaf: held to queue, store or mix a second; decoding
    // runs outside it, and nothing is delivered under it.
    mutable std::mutex m_mutex;
    std::array<AudioMixSlot, kAudioMixSlots> m_slots {};
    // Beside the slots, by slot index: seconds waiting to be decoded into it.
    std::array<Seconds, kAudioMixSlots> m_queued;
    // How many of each queue's first seconds are early ones.
    std::array<size_t, kAudioMixSlots> m_earlyQueued {};
    // By slot index: the slot was in the last mix.
    std::array<bool, kAudioMixSlots> m_bMixedLast {};
    // Attenders without a slot and their early seconds.
    std::vector<std::pair<int64_t, Seconds>> m_early;
};

// The program's slots.
AudioMixSlots& TheAudioMixSlots();

// Where the mixer puts each mixed second: the call window's audio receiver.
class IMixDelivery {
public:
    virtual ~IMixDelivery() = default;
    // A buffer for one mixed second (its size one second for a fresh one);
    // false when there is no window, screen or receiver to take it now.
    virtual bool GetDeliverySample(uint8_t*& data, size_t& len) = 0;
    // Sends the held buffer, filled with `len` bytes, downstream.
    virtual bool DeliverMixedAudio(size_t len) = 0;
    // Gives the held buffer back unused.
    virtual void ReleaseDeliverySample() = 0;
};

// An IMixDelivery with a buffer of its own: `present` tells whether a
// receiver is there, `deliver` hands it the mixed second (for example
// MediaReceiver::DeliverMixedAudio). Used by the mixer thread only.
class MixDeliveryBuffer final : public IMixDelivery {
public:
    MixDeliveryBuffer(std::function<bool()> present, std::function<bool(const uint8_t*, size_t)> deliver);
    bool GetDeliverySample(uint8_t*& data, size_t& len) override;
    bool DeliverMixedAudio(size_t len) override;
    void ReleaseDeliverySample() override;

private:
    std::function<bool()> m_present;
    std::function<bool(const uint8_t*, size_t)> m_deliver;
    std::array<uint8_t, kAudioBytesPerSecond> m_abBuffer {};
    bool m_bHeld = false;
};

// The mixer thread: once a second it takes a buffer from the delivery,
// mixes into it and delivers it, or releases it when nothing was mixed. It
// ends by itself when the program closes or the call stops (`gate`), and
// Stop ends it at once. Start it after the call runs (avStopped clear).
class AudioMixer {
public:
    static constexpr int64_t kPeriodMs = 1000;
    // How long a mix waits for an attender's late second, and in what steps.
    static constexpr int64_t kGraceMs = 250;
    static constexpr int64_t kGraceStepMs = 10;

    // `slots` and `delivery` outlive the mixer.
    AudioMixer(AudioMixSlots& slots, IMixDelivery& delivery, std::function<MediaGate()> gate);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Starts ThreadAudioMixer; false while it runs already.
    bool Start();
    // Ends the thread and joins it; nothing is delivered after it returns.
    void Stop();
    bool Running() const;

    enum class Step { Continue, Exit };
    // One second's work of the thread (its loop body without the pause).
    Step MixOnce();

    uint64_t Delivered() const;
    uint64_t Released() const;

private:
    int ThreadAudioMixer();
    bool Gated() const;

    AudioMixSlots& m_slots;
    IMixDelivery& m_delivery;
    std::function<MediaGate()> m_gate;
    // The thread's flags and counts. Only the thread registry's lock (a
    // start), the clock's (the pause) and the slots' (a leaf) are taken
    // under it; the join, the
    // mix and the delivery run outside it.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bStop = false;
    bool m_bRunning = false;
    uint64_t m_nDelivered = 0, m_nReleased = 0;
    platform::ThreadId m_thread = platform::kNoThread;
};

// A conference's attender list: up to eight ids, an id possibly kept
// negated (an attender that announced itself). Ids are compared by their
// absolute values.
inline constexpr size_t kMaxAttenders = 8;
struct ConferenceAttenders {
    uint32_t m_nAttenderCnt = 0;
    std::array<int64_t, kMaxAttenders> m_an64Attenders {};
};

// Appends `id` as given; false when eight are listed or an id of the same
// absolute value is.
bool AddIdToList(ConferenceAttenders& list, int64_t id);
// Removes every id of the same absolute value, keeping the others in their
// order; the count becomes the number kept and the unused entries are 0.
void RemoveIdFromList(ConferenceAttenders& list, int64_t id);

// The same on any record that carries the list under these names (the
// conference record).
template <class Record>
    requires(!std::is_same_v<Record, ConferenceAttenders>)
bool AddIdToList(Record& record, int64_t id);
template <class Record>
    requires(!std::is_same_v<Record, ConferenceAttenders>)
void RemoveIdFromList(Record& record, int64_t id);

namespace detail {
template <class Record>
ConferenceAttenders AttendersOf(const Record& r) {
    ConferenceAttenders a;
    a.m_nAttenderCnt = static_cast<uint32_t>(r.m_nAttenderCnt);
    static_assert(sizeof(r.m_an64Attenders) == kMaxAttenders * sizeof(int64_t));
    for (size_t i = 0; i < kMaxAttenders; ++i) a.m_an64Attenders[i] = r.m_an64Attenders[i];
    return a;
}
template <class Record>
void StoreAttenders(Record& r, const ConferenceAttenders& a) {
    r.m_nAttenderCnt = static_cast<std::remove_reference_t<decltype(r.m_nAttenderCnt)>>(a.m_nAttenderCnt);
    for (size_t i = 0; i < kMaxAttenders; ++i) r.m_an64Attenders[i] = a.m_an64Attenders[i];
}
}  // namespace detail

template <class Record>
    requires(!std::is_same_v<Record, ConferenceAttenders>)
bool AddIdToList(Record& record, int64_t id) {
    ConferenceAttenders a = detail::AttendersOf(record);
    if (!AddIdToList(a, id)) return false;
    detail::StoreAttenders(record, a);
    return true;
}

template <class Record>
    requires(!std::is_same_v<Record, ConferenceAttenders>)
void RemoveIdFromList(Record& record, int64_t id) {
    ConferenceAttenders a = detail::AttendersOf(record);
    RemoveIdFromList(a, id);
    detail::StoreAttenders(record, a);
}

}  // namespace media
