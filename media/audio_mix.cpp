#include "media/audio_mix.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "util/log.h"

namespace media {

namespace {

int16_t SampleAt(const uint8_t* pcm, size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
}

void PutSample(uint8_t* pcm, size_t i, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    pcm[2 * i] = static_cast<uint8_t>(u);
    pcm[2 * i + 1] = static_cast<uint8_t>(u >> 8);
}

void Empty(AudioMixSlot& s) {
    s.m_n64ID = 0;
    s.m_bFilled = 0;
    s.m_nDecodedLen = 0;
    s.m_abPcm.fill(0);
}

// A fresh decoder per second, bounded to one second: a longer stream is
// refused as a whole rather than cut or written past the slot.
bool DecodeSecond(const uint8_t* stream, size_t len, std::vector<uint8_t>& pcm) {
    pcm.resize(kAudioBytesPerSecond);
    size_t got = 0;
    if (!DecodeOggVorbis(stream, len, pcm.data(), pcm.size(), got)) {
        util::WriteLog("audio mix decode failed");
        return false;
    }
    pcm.resize(got);
    return true;
}

void Store(AudioMixSlot& s, const std::vector<uint8_t>& pcm) {
    std::memcpy(s.m_abPcm.data(), pcm.data(), pcm.size());
    // No tail of an older, longer second may replay behind a shorter one.
    std::fill(s.m_abPcm.begin() + static_cast<std::ptrdiff_t>(pcm.size()), s.m_abPcm.end(), uint8_t {0});
    s.m_nDecodedLen = static_cast<int32_t>(pcm.size());
    s.m_bFilled = 1;
}

// |v| without the overflow of std::abs at the smallest value.
uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t {0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

int16_t MixSamplePair(int16_t a, int16_t b) {
    int32_t sum[1] = {int32_t {a} + b};
    int16_t out[1];
    MixWithHeadroom(sum, 1, out);
    return out[0];
}

void MixWithHeadroom(const int32_t* sums, size_t count, int16_t* out) {
    int64_t peak = 0;
    for (size_t i = 0; i < count; ++i) peak = std::max<int64_t>(peak, sums[i] < 0 ? -int64_t {sums[i]} : sums[i]);
    // A plain sum carries no products of the voices; a second that would
    // clip is turned down as a whole, so it stays a sum.
    if (peak <= 32767) {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(sums[i]);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::clamp<int64_t>(int64_t {sums[i]} * 32767 / peak, -32767, 32767));
}

// ---- the slots ----

AudioMixSlot* AudioMixSlots::Find(int64_t id) {
    for (auto& s : m_slots)
        if (s.m_n64ID == id) return &s;
    return nullptr;
}

bool AudioMixSlots::RegisterAudioMixSlot(int64_t id) {
    // 0 marks a free slot; as an id it would claim one that stays free.
    if (id == 0) return false;
    std::lock_guard lock(m_mutex);
    if (Find(id)) return false;
    AudioMixSlot* free = Find(0);
    if (!free) return false;
    Empty(*free);
    m_bMixedLast[static_cast<size_t>(free - m_slots.data())] = false;
    free->m_n64ID = id;
    Seconds& queue = m_queued[static_cast<size_t>(free - m_slots.data())];
    queue.clear();
    auto early = std::find_if(m_early.begin(), m_early.end(), [id](const auto& e) { return e.first == id; });
    m_earlyQueued[static_cast<size_t>(free - m_slots.data())] = 0;
    if (early != m_early.end()) {
        queue = std::move(early->second);
        m_earlyQueued[static_cast<size_t>(free - m_slots.data())] = queue.size();
        m_early.erase(early);
    }
    return true;
}

bool AudioMixSlots::ClearAudioMixSlot(int64_t id) {
    if (id == 0) return false;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_early, [id](const auto& e) { return e.first == id; });
    AudioMixSlot* s = Find(id);
    if (!s) return false;
    Empty(*s);
    m_queued[static_cast<size_t>(s - m_slots.data())].clear();
    return true;
}

void AudioMixSlots::ClearAllAudioMixSlots() {
    std::lock_guard lock(m_mutex);
    for (auto& s : m_slots) Empty(s);
    m_bMixedLast.fill(false);
    for (auto& q : m_queued) q.clear();
    m_early.clear();
}

bool AudioMixSlots::DecodeToAudioMixSlot(int64_t id, const uint8_t* stream, size_t len) {
    // Id 0 would decode into the free slots and have them mixed.
    if (id == 0 || !stream) return false;
    {
        std::lock_guard lock(m_mutex);
        if (!Find(id)) return false;
    }
    // Decoded first, outside the lock: a stream that does not decode is
    // refused whether it would wait or go straight into the slot.
    std::vector<uint8_t> pcm;
    if (!DecodeSecond(stream, len, pcm)) return false;
    std::lock_guard lock(m_mutex);
    // The attender may have left while the second was decoded.
    AudioMixSlot* s = Find(id);
    if (!s) return false;
    const size_t i = static_cast<size_t>(s - m_slots.data());
    Seconds& queue = m_queued[i];
    // A second that finds the slot still waiting to be mixed (it came early
    // in the mixer's period, or two came close together) waits behind it
    // instead of replacing it. Only the newest kLiveQueued wait, behind any
    // early ones: more would be a standing queue.
    if (!queue.empty() || s->m_bFilled) {
        if (len > kFrameMax) return false;
        if (queue.size() - m_earlyQueued[i] >= kLiveQueued)
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(m_earlyQueued[i]));
        queue.emplace_back(stream, stream + len);
        return true;
    }
    Store(*s, pcm);
    return true;
}

bool AudioMixSlots::DecodeToAudioMixSlot(int64_t id, const MediaFrameSlot& frame) {
    if (frame.m_nTotal < 0 || static_cast<size_t>(frame.m_nTotal) > kFrameMax) return false;
    return DecodeToAudioMixSlot(id, frame.m_abFrame.data(), static_cast<size_t>(frame.m_nTotal));
}

bool AudioMixSlots::KeepEarlySound(int64_t id, const uint8_t* stream, size_t len) {
    if (id == 0 || !stream || len > kFrameMax) return false;
    std::lock_guard lock(m_mutex);
    if (Find(id)) return false;
    auto early = std::find_if(m_early.begin(), m_early.end(), [id](const auto& e) { return e.first == id; });
    if (early == m_early.end()) {
        // Only attenders the table knows send here, and it holds eight.
        if (m_early.size() >= kAudioMixSlots) return false;
        early = m_early.insert(m_early.end(), {id, {}});
    }
    early->second.emplace_back(stream, stream + len);
    while (early->second.size() > kEarlySeconds) early->second.pop_front();
    return true;
}

bool AudioMixSlots::KeepEarlySound(int64_t id, const MediaFrameSlot& frame) {
    if (frame.m_nTotal < 0 || static_cast<size_t>(frame.m_nTotal) > kFrameMax) return false;
    return KeepEarlySound(id, frame.m_abFrame.data(), static_cast<size_t>(frame.m_nTotal));
}

size_t AudioMixSlots::WaitingSeconds(int64_t id) const {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (id != 0 && m_slots[i].m_n64ID == id) return m_queued[i].size();
    for (const auto& e : m_early)
        if (e.first == id) return e.second.size();
    return 0;
}

size_t AudioMixSlots::TakeQueuedSeconds() {
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> next;
    {
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].m_n64ID != 0 && !m_slots[i].m_bFilled && !m_queued[i].empty())
                next.emplace_back(m_slots[i].m_n64ID, m_queued[i].front());
    }
    size_t taken = 0;
    for (auto& [id, stream] : next) {
        // Decoded outside the lock, as the player's seconds are. The second
        // stays queued meanwhile, so one arriving now goes behind it.
        std::vector<uint8_t> pcm;
        const bool decoded = DecodeSecond(stream.data(), stream.size(), pcm);
        std::lock_guard lock(m_mutex);
        AudioMixSlot* s = Find(id);
        if (!s) continue;
        Seconds& queue = m_queued[static_cast<size_t>(s - m_slots.data())];
        if (queue.empty()) continue;
        queue.pop_front();
        size_t& early = m_earlyQueued[static_cast<size_t>(s - m_slots.data())];
        if (early > 0) --early;
        if (!decoded) continue;
        Store(*s, pcm);
        ++taken;
    }
    return taken;
}

bool AudioMixSlots::MixAudioSlots(uint8_t* dest, size_t size) {
    if (!dest || size == 0) return false;
    std::lock_guard lock(m_mutex);
    AudioMixSlot* first = nullptr;
    std::vector<int32_t> sums(kMixSamples, 0);
    for (size_t k = 0; k < m_slots.size(); ++k) {
        AudioMixSlot& s = m_slots[k];
        m_bMixedLast[k] = s.m_bFilled != 0;
        if (!s.m_bFilled) continue;
        s.m_bFilled = 0;
        if (!first) first = &s;
        for (size_t i = 0; i < kMixSamples; ++i) sums[i] += SampleAt(s.m_abPcm.data(), i);
    }
    if (!first) return false;
    std::vector<int16_t> mixed(kMixSamples);
    MixWithHeadroom(sums.data(), sums.size(), mixed.data());
    for (size_t i = 0; i < kMixSamples; ++i) PutSample(first->m_abPcm.data(), i, mixed[i]);
    std::memcpy(dest, first->m_abPcm.data(), std::min(size, first->m_abPcm.size()));
    return true;
}

bool AudioMixSlots::Awaited() const {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].m_n64ID != 0 && m_bMixedLast[i] && !m_slots[i].m_bFilled && m_queued[i].empty()) return true;
    return false;
}

std::optional<AudioMixSlot> AudioMixSlots::SlotOf(int64_t id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& s : m_slots)
        if (s.m_n64ID == id) return s;
    return std::nullopt;
}

size_t AudioMixSlots::Registered() const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_slots.begin(), m_slots.end(), [](const AudioMixSlot& s) { return s.m_n64ID != 0; }));
}

AudioMixSlots& TheAudioMixSlots() {
    static AudioMixSlots slots;
    return slots;
}

// ---- delivery through a buffer of its own ----

MixDeliveryBuffer::MixDeliveryBuffer(std::function<bool()> present,
                                     std::function<bool(const uint8_t*, size_t)> deliver)
    : m_present(std::move(present)), m_deliver(std::move(deliver)) {}

bool MixDeliveryBuffer::GetDeliverySample(uint8_t*& data, size_t& len) {
    m_bHeld = false;
    if (!m_deliver || (m_present && !m_present())) return false;
    m_bHeld = true;
    data = m_abBuffer.data();
    len = m_abBuffer.size();
    return true;
}

bool MixDeliveryBuffer::DeliverMixedAudio(size_t len) {
    if (!m_bHeld) return false;
    m_bHeld = false;
    return m_deliver(m_abBuffer.data(), std::min(len, m_abBuffer.size()));
}

void MixDeliveryBuffer::ReleaseDeliverySample() { m_bHeld = false; }

// ---- the mixer thread ----

AudioMixer::AudioMixer(AudioMixSlots& slots, IMixDelivery& delivery, std::function<MediaGate()> gate)
    : m_slots(slots), m_delivery(delivery), m_gate(std::move(gate)) {}

AudioMixer::~AudioMixer() { Stop(); }

bool AudioMixer::Start() {
    std::unique_lock lock(m_mutex);
    if (m_bRunning) return false;
    // A thread that ended by itself (the call stopped) is joined first.
    if (m_thread != platform::kNoThread) {
        const platform::ThreadId old = std::exchange(m_thread, platform::kNoThread);
        lock.unlock();
        platform::JoinThread(old);
        lock.lock();
    }
    m_bStop = false;
    m_bRunning = true;
    // The benchmarks find the thread by this name.
    m_thread = platform::StartThread("audio mixer", [this] { ThreadAudioMixer(); });
    if (m_thread == platform::kNoThread) m_bRunning = false;
    return m_bRunning;
}

void AudioMixer::Stop() {
    platform::ThreadId t = platform::kNoThread;
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        t = std::exchange(m_thread, platform::kNoThread);
    }
    m_cv.notify_all();
    if (t != platform::kNoThread) platform::JoinThread(t);
}

bool AudioMixer::Running() const {
    std::lock_guard lock(m_mutex);
    return m_bRunning;
}

uint64_t AudioMixer::Delivered() const {
    std::lock_guard lock(m_mutex);
    return m_nDelivered;
}

uint64_t AudioMixer::Released() const {
    std::lock_guard lock(m_mutex);
    return m_nReleased;
}

bool AudioMixer::Gated() const {
    if (!m_gate) return false;
    const MediaGate g = m_gate();
    return g.appClosing || g.avStopped;
}

AudioMixer::Step AudioMixer::MixOnce() {
    if (m_gate) {
        const MediaGate g = m_gate();
        if (g.appClosing) {
            util::WriteLog("app will close, exit from ThreadAudioMixer");
            return Step::Exit;
        }
        if (g.avStopped) {
            util::WriteLog("av over, exit from ThreadAudioMixer");
            return Step::Exit;
        }
    }
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!m_delivery.GetDeliverySample(data, len)) return Step::Continue;
    m_slots.TakeQueuedSeconds();
    const bool mixed = m_slots.MixAudioSlots(data, len);
    // The call may have ended while the slots were mixed: nothing is heard
    // after its hang-up.
    if (mixed && !Gated()) {
        m_delivery.DeliverMixedAudio(len);
        std::lock_guard lock(m_mutex);
        ++m_nDelivered;
    } else {
        m_delivery.ReleaseDeliverySample();
        std::lock_guard lock(m_mutex);
        ++m_nReleased;
    }
    return Step::Continue;
}

int AudioMixer::ThreadAudioMixer() {
    util::WriteLog("enter ThreadAudioMixer");
    platform::Clock& clock = platform::GetClock();
    // Mixed on a schedule of its own, not a pause after each mix, so the
    // mixer does not drift against the attenders' seconds.
    int64_t due = clock.NowMs();
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_bStop) break;
            // An attender heard last time whose next second is a moment late
            // is waited for, not left out of this mix.
            const int64_t grace = due + kGraceMs;
            while (m_slots.Awaited() && clock.NowMs() < grace)
                if (clock.WaitUntil(lock, m_cv, std::min(grace, clock.NowMs() + kGraceStepMs), [this] { return m_bStop; }))
                    break;
            if (m_bStop) break;
        }
        if (MixOnce() == Step::Exit) break;
        due += kPeriodMs;
        // After a long hold-up (the program stood still) start afresh.
        if (clock.NowMs() > due + kPeriodMs) due = clock.NowMs() + kPeriodMs;
        std::unique_lock lock(m_mutex);
        if (clock.WaitUntil(lock, m_cv, due, [this] { return m_bStop; })) break;
    }
    std::lock_guard lock(m_mutex);
    m_bRunning = false;
    return 0;
}

// ---- the attender list ----

bool AddIdToList(ConferenceAttenders& list, int64_t id) {
    if (list.m_nAttenderCnt >= kMaxAttenders) return false;
    for (uint32_t i = 0; i < list.m_nAttenderCnt; ++i)
        if (Magnitude(list.m_an64Attenders[i]) == Magnitude(id)) return false;
    list.m_an64Attenders[list.m_nAttenderCnt++] = id;
    return true;
}

void RemoveIdFromList(ConferenceAttenders& list, int64_t id) {
    // A count above eight (a damaged record) reads only the eight entries.
    const uint32_t count = std::min<uint32_t>(list.m_nAttenderCnt, kMaxAttenders);
    std::array<int64_t, kMaxAttenders> kept {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (Magnitude(list.m_an64Attenders[i]) != Magnitude(id)) kept[n++] = list.m_an64Attenders[i];
    list.m_an64Attenders = kept;
    list.m_nAttenderCnt = n;
}

}  // namespace media
