// Conference sound: the mix formula, the eight slots fed by real Vorbis
// seconds from our own encoder (bounded decodes, no old tail, small
// destinations), the mixer thread's second, and the attender list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "media/audio_mix.h"
#include "media/vorbis_coder.h"
#include "media_fixture.h"
#include "platform/clock.h"

namespace media {
namespace {

using test::Analyse;
using test::Sine;

std::vector<uint8_t> Ogg(const std::vector<uint8_t>& pcm) {
    std::vector<uint8_t> ogg(kFrameMax);
    size_t len = 0;
    EXPECT_TRUE(EncodeOggVorbis(pcm.data(), pcm.size(), ogg.data(), ogg.size(), len));
    ogg.resize(len);
    return ogg;
}

// One second (or `frames`) of a tone as the sender pin sends it.
std::vector<uint8_t> ToneSecond(double hz, double amplitude = 8000, size_t frames = 22050) {
    return Ogg(Sine(hz, amplitude, frames));
}

// What our decoder makes of a stream on its own, padded with silence to one
// second.
std::vector<uint8_t> Decoded(const std::vector<uint8_t>& ogg) {
    std::vector<uint8_t> pcm(kAudioBytesPerSecond, 0);
    size_t len = 0;
    EXPECT_TRUE(DecodeOggVorbis(ogg.data(), ogg.size(), pcm.data(), pcm.size(), len));
    return pcm;
}

int16_t At(const std::vector<uint8_t>& pcm, size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
}

// The power of the left channel at `hz` (one DFT bin over the whole second).
double PowerAt(const std::vector<uint8_t>& pcm, double hz) {
    double re = 0, im = 0;
    const double w = 2 * M_PI * hz / 22050.0;
    for (size_t i = 0; i < pcm.size() / 4; ++i) {
        re += At(pcm, 2 * i) * std::cos(w * static_cast<double>(i));
        im += At(pcm, 2 * i) * std::sin(w * static_cast<double>(i));
    }
    return re * re + im * im;
}

TEST(AudioMix, SumsAreKeptAsTheyAreOrTurnedDownWholeNeverClipped) {
    struct Case {
        std::vector<int32_t> sums, mixed;
    } cases[] = {
        {{16000, -16000, 300, 0}, {16000, -16000, 300, 0}},  // fits: a plain sum
        {{32767, -32767}, {32767, -32767}},
        {{65534, 16000, -32767}, {32767, 8000, -16383}},     // twice too loud: all halved
        {{-65536, 32768}, {-32767, 16383}},
        {{40000, 20000, -10000}, {32767, 16383, -8191}},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> out(c.sums.size());
        MixWithHeadroom(c.sums.data(), c.sums.size(), out.data());
        EXPECT_EQ(std::vector<int32_t>(out.begin(), out.end()), c.mixed) << c.sums[0];
    }
    EXPECT_EQ(MixSamplePair(16384, 16384), 32767);
    EXPECT_EQ(MixSamplePair(-16384, 16384), 0);
    EXPECT_EQ(MixSamplePair(1000, 0), 1000);
}

// Two tones mixed carry nothing but the two tones: no product of them
// (660 and 880 Hz make 220, 440 and 1,540 Hz under a compressing formula)
// comes within 50 dB of them, even when the sum must be turned down.
TEST(AudioMix, TwoTonesMixWithoutProductsOfThem) {
    for (double amplitude : {8000.0, 24000.0}) {
        AudioMixSlots slots;
        ASSERT_TRUE(slots.RegisterAudioMixSlot(1));
        ASSERT_TRUE(slots.RegisterAudioMixSlot(2));
        const auto a = ToneSecond(660, amplitude), b = ToneSecond(880, amplitude);
        ASSERT_TRUE(slots.DecodeToAudioMixSlot(1, a.data(), a.size()));
        ASSERT_TRUE(slots.DecodeToAudioMixSlot(2, b.data(), b.size()));
        std::vector<uint8_t> out(kAudioBytesPerSecond);
        ASSERT_TRUE(slots.MixAudioSlots(out.data(), out.size()));
        size_t atTheTop = 0;
        for (size_t i = 0; i < kMixSamples; ++i) atTheTop += std::abs(int {At(out, i)}) >= 32767;
        EXPECT_LE(atTheTop, 2u) << amplitude << ": clipped";
        const double tone = std::min(PowerAt(out, 660), PowerAt(out, 880));
        for (double hz : {220.0, 440.0, 1540.0})
            EXPECT_LT(PowerAt(out, hz), tone * 1e-5) << amplitude << ": product at " << hz;
    }
}

TEST(AudioMix, SlotsRegisterOncePerAttenderAndEightAtMost) {
    AudioMixSlots slots;
    EXPECT_FALSE(slots.RegisterAudioMixSlot(0));  // 0 marks a free slot
    for (int64_t id = 1; id <= 8; ++id) EXPECT_TRUE(slots.RegisterAudioMixSlot(id * 1000)) << id;
    EXPECT_FALSE(slots.RegisterAudioMixSlot(9000));  // the ninth is not heard
    EXPECT_FALSE(slots.RegisterAudioMixSlot(3000));  // twice keeps one slot
    EXPECT_EQ(slots.Registered(), 8u);

    const auto ogg = ToneSecond(440);
    EXPECT_FALSE(slots.DecodeToAudioMixSlot(9000, ogg.data(), ogg.size()));
    EXPECT_FALSE(slots.ClearAudioMixSlot(9000));
    EXPECT_TRUE(slots.ClearAudioMixSlot(3000));
    EXPECT_FALSE(slots.ClearAudioMixSlot(3000));
    EXPECT_TRUE(slots.RegisterAudioMixSlot(9000));  // the freed slot is taken again
    EXPECT_FALSE(slots.RegisterAudioMixSlot(-3000));  // eight again; ids are exact, so -3000 would be new

    slots.ClearAllAudioMixSlots();
    EXPECT_EQ(slots.Registered(), 0u);
    EXPECT_TRUE(slots.RegisterAudioMixSlot(-3000));
}

TEST(AudioMix, OneFilledSlotIsDeliveredUnchangedAndOnlyOnce) {
    AudioMixSlots slots;
    std::vector<uint8_t> out(kAudioBytesPerSecond, 0x55);
    EXPECT_FALSE(slots.MixAudioSlots(out.data(), out.size()));  // a one-to-one call: nothing filled
    EXPECT_EQ(out[0], 0x55);

    ASSERT_TRUE(slots.RegisterAudioMixSlot(123456));
    const auto ogg = ToneSecond(440);
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(123456, ogg.data(), ogg.size()));
    EXPECT_EQ(slots.SlotOf(123456)->m_nDecodedLen, static_cast<int32_t>(kAudioBytesPerSecond));
    EXPECT_FALSE(slots.MixAudioSlots(nullptr, out.size()));
    EXPECT_FALSE(slots.MixAudioSlots(out.data(), 0));
    ASSERT_TRUE(slots.MixAudioSlots(out.data(), out.size()));  // the refusals above kept the flag
    EXPECT_EQ(out, Decoded(ogg));
    // The flag is used up: the same second is not played twice.
    EXPECT_FALSE(slots.MixAudioSlots(out.data(), out.size()));

    // Id 0 never decodes into the free slots.
    EXPECT_FALSE(slots.DecodeToAudioMixSlot(0, ogg.data(), ogg.size()));
    EXPECT_FALSE(slots.MixAudioSlots(out.data(), out.size()));
}

TEST(AudioMix, FilledSlotsMixSampleBySampleInSlotOrder) {
    AudioMixSlots slots;
    const std::vector<uint8_t> a = ToneSecond(440, 20000), b = ToneSecond(550, 20000), c = ToneSecond(660, 20000);
    for (int64_t id : {11, 22, 33, 44}) ASSERT_TRUE(slots.RegisterAudioMixSlot(id));
    // 22 stays unfilled; 44 sends twice before the mix: the second waits for
    // the next mix instead of replacing the first.
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(11, a.data(), a.size()));
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(33, b.data(), b.size()));
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(44, a.data(), a.size()));
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(44, c.data(), c.size()));

    std::vector<uint8_t> out(kAudioBytesPerSecond);
    ASSERT_TRUE(slots.MixAudioSlots(out.data(), out.size()));
    const auto pa = Decoded(a), pb = Decoded(b), pc = Decoded(c);
    // 11, 33 and 44's first second: three loud tones, summed and turned down.
    std::vector<int32_t> sums(kMixSamples);
    for (size_t i = 0; i < kMixSamples; ++i) sums[i] = At(pa, i) + At(pb, i) + At(pa, i);
    std::vector<int16_t> want16(kMixSamples);
    MixWithHeadroom(sums.data(), sums.size(), want16.data());
    size_t wrong = 0;
    for (size_t i = 0; i < kMixSamples; ++i) {
        const int16_t want = want16[i];
        if (At(out, i) != want && ++wrong < 5) ADD_FAILURE() << "sample " << i << ": " << At(out, i) << " != " << want;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(slots.MixAudioSlots(out.data(), out.size()));  // every flag was cleared
    EXPECT_EQ(slots.TakeQueuedSeconds(), 1u);
    ASSERT_TRUE(slots.MixAudioSlots(out.data(), out.size()));
    EXPECT_EQ(out, pc) << "44's second second, alone";
}

TEST(AudioMix, DecodesStayInsideTheSlot) {
    AudioMixSlots slots;
    ASSERT_TRUE(slots.RegisterAudioMixSlot(7));
    const auto loud = ToneSecond(440, 20000);
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(7, loud.data(), loud.size()));
    const auto before = *slots.SlotOf(7);

    // A second and a half (a stream longer than the slot) is refused as a
    // whole: the waiting second stays as it was.
    const auto longer = ToneSecond(660, 20000, 22050 * 3 / 2);
    EXPECT_FALSE(slots.DecodeToAudioMixSlot(7, longer.data(), longer.size()));
    // So is a stream cut inside its headers.
    EXPECT_FALSE(slots.DecodeToAudioMixSlot(7, loud.data(), 100));
    const auto after = *slots.SlotOf(7);
    EXPECT_EQ(after.m_abPcm, before.m_abPcm);
    EXPECT_EQ(after.m_nDecodedLen, before.m_nDecodedLen);
    EXPECT_EQ(after.m_bFilled, 1);

    // A frame slot's length is checked before its stream is read.
    MediaFrameSlot frame;
    frame.m_nTotal = static_cast<int32_t>(kFrameMax) + 1;
    EXPECT_FALSE(slots.DecodeToAudioMixSlot(7, frame));
    std::memcpy(frame.m_abFrame.data(), loud.data(), loud.size());
    frame.m_nTotal = static_cast<int32_t>(loud.size());
    EXPECT_TRUE(slots.DecodeToAudioMixSlot(7, frame));
}

TEST(AudioMix, AShortSecondAfterALongOneLeavesNoOldTail) {
    AudioMixSlots slots;
    ASSERT_TRUE(slots.RegisterAudioMixSlot(7));
    const auto full = ToneSecond(440, 20000);
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(7, full.data(), full.size()));
    std::vector<uint8_t> out(kAudioBytesPerSecond);
    ASSERT_TRUE(slots.MixAudioSlots(out.data(), out.size()));

    const auto half = ToneSecond(660, 20000, 22050 / 2);
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(7, half.data(), half.size()));
    EXPECT_EQ(slots.SlotOf(7)->m_nDecodedLen, static_cast<int32_t>(kAudioBytesPerSecond / 2));
    ASSERT_TRUE(slots.MixAudioSlots(out.data(), out.size()));
    const size_t halfBytes = kAudioBytesPerSecond / 2;
    EXPECT_NEAR(Analyse(out.data(), halfBytes).hz, 660, 2);
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(halfBytes), out.end(),
                            [](uint8_t v) { return v == 0; }));
}

TEST(AudioMix, ASmallDestinationIsNotWrittenPastItsSize) {
    AudioMixSlots slots;
    ASSERT_TRUE(slots.RegisterAudioMixSlot(7));
    const auto ogg = ToneSecond(440, 20000);
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(7, ogg.data(), ogg.size()));
    constexpr size_t kSmall = 1000, kGuard = 64;
    std::vector<uint8_t> buf(kSmall + kGuard, 0xAB);
    ASSERT_TRUE(slots.MixAudioSlots(buf.data(), kSmall));
    const auto want = Decoded(ogg);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + kSmall, want.begin()));
    EXPECT_TRUE(std::all_of(buf.begin() + kSmall, buf.end(), [](uint8_t v) { return v == 0xAB; }));
}

// ---- the mixer thread ----

// A receiver that counts what the mixer does with its buffer.
class FakeDelivery : public IMixDelivery {
public:
    bool GetDeliverySample(uint8_t*& data, size_t& len) override {
        ++gets;
        if (onGet) onGet();
        if (!present) return false;
        data = buffer.data();
        len = buffer.size();
        return true;
    }
    bool DeliverMixedAudio(size_t len) override {
        ++delivered;
        lastLen = len;
        return true;
    }
    void ReleaseDeliverySample() override { ++released; }

    std::atomic<bool> present {true};
    std::atomic<int> gets {0}, delivered {0}, released {0};
    size_t lastLen = 0;
    std::function<void()> onGet;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kAudioBytesPerSecond);
};

struct Gate {
    std::atomic<bool> closing {false}, stopped {false};
    std::function<MediaGate()> Fn() {
        return [this] {
            MediaGate g;
            g.appClosing = closing;
            g.avStopped = stopped;
            return g;
        };
    }
};

TEST(AudioMixer, EachSecondDeliversTheMixOrReleasesTheBuffer) {
    AudioMixSlots slots;
    FakeDelivery d;
    Gate gate;
    AudioMixer mixer(slots, d, gate.Fn());

    // Nothing filled (a one-to-one call): the buffer goes back unused.
    EXPECT_EQ(mixer.MixOnce(), AudioMixer::Step::Continue);
    EXPECT_EQ(d.gets, 1);
    EXPECT_EQ(d.released, 1);
    EXPECT_EQ(d.delivered, 0);

    ASSERT_TRUE(slots.RegisterAudioMixSlot(5));
    const auto ogg = ToneSecond(440);
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(5, ogg.data(), ogg.size()));
    // No receiver this second: the waiting second stays for the next.
    d.present = false;
    EXPECT_EQ(mixer.MixOnce(), AudioMixer::Step::Continue);
    EXPECT_EQ(d.delivered + d.released, 1);
    d.present = true;
    EXPECT_EQ(mixer.MixOnce(), AudioMixer::Step::Continue);
    EXPECT_EQ(d.delivered, 1);
    EXPECT_EQ(d.lastLen, kAudioBytesPerSecond);
    EXPECT_EQ(d.buffer, Decoded(ogg));

    // A hang-up while the slots were mixed: nothing is heard after it.
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(5, ogg.data(), ogg.size()));
    d.onGet = [&] { gate.stopped = true; };
    EXPECT_EQ(mixer.MixOnce(), AudioMixer::Step::Continue);
    EXPECT_EQ(d.delivered, 1);
    EXPECT_EQ(d.released, 2);
    d.onGet = nullptr;

    // A stopped call or a closing program ends the thread before a buffer
    // is taken.
    const int gets = d.gets;
    EXPECT_EQ(mixer.MixOnce(), AudioMixer::Step::Exit);
    gate.stopped = false;
    gate.closing = true;
    EXPECT_EQ(mixer.MixOnce(), AudioMixer::Step::Exit);
    EXPECT_EQ(d.gets, gets);
}

// An attender whose sound comes before it has a slot (it spoke before its
// presence reached us): its newest kEarlySeconds wait, and once it has a
// slot the mixer plays them in order, one a second, with the live seconds
// behind them; nothing of it outlives its slot.
TEST(AudioMixer, SoundBeforeTheSlotIsPlayedInOrderOnceItExists) {
    AudioMixSlots slots;
    FakeDelivery d;
    AudioMixer mixer(slots, d, nullptr);
    const auto t300 = ToneSecond(300), t500 = ToneSecond(500), t700 = ToneSecond(700), t900 = ToneSecond(900);
    auto heard = [&] {
        const int before = d.delivered;
        mixer.MixOnce();
        return d.delivered > before ? Analyse(d.buffer.data(), d.buffer.size()).hz : 0.0;
    };

    ASSERT_TRUE(slots.KeepEarlySound(5, t300.data(), t300.size()));
    ASSERT_TRUE(slots.KeepEarlySound(5, t500.data(), t500.size()));
    ASSERT_TRUE(slots.KeepEarlySound(5, t700.data(), t700.size()));  // the oldest goes
    EXPECT_EQ(slots.WaitingSeconds(5), kEarlySeconds);
    EXPECT_FALSE(slots.DecodeToAudioMixSlot(5, t900.data(), t900.size())) << "no slot yet";
    EXPECT_EQ(heard(), 0.0);

    ASSERT_TRUE(slots.RegisterAudioMixSlot(5));
    EXPECT_FALSE(slots.KeepEarlySound(5, t300.data(), t300.size())) << "with a slot nothing is kept aside";
    // Live seconds while the early ones wait go behind them, the newest
    // kLiveQueued of them, so a burst never pushes the early ones out.
    const auto t100 = ToneSecond(100);
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(5, t100.data(), t100.size()));
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(5, t300.data(), t300.size()));
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(5, t900.data(), t900.size()));
    EXPECT_EQ(slots.WaitingSeconds(5), kEarlySeconds + kLiveQueued);
    EXPECT_NEAR(heard(), 500, 10);
    EXPECT_NEAR(heard(), 700, 10);
    EXPECT_NEAR(heard(), 300, 10);
    EXPECT_NEAR(heard(), 900, 10);
    EXPECT_EQ(heard(), 0.0);
    // Once the queue is empty a live second goes straight into the slot.
    ASSERT_TRUE(slots.DecodeToAudioMixSlot(5, t300.data(), t300.size()));
    EXPECT_EQ(slots.WaitingSeconds(5), 0u);
    EXPECT_NEAR(heard(), 300, 10);

    // A leave, an end, or id 0 and oversized streams keep nothing.
    ASSERT_TRUE(slots.KeepEarlySound(6, t300.data(), t300.size()));
    ASSERT_TRUE(slots.ClearAudioMixSlot(5));
    EXPECT_EQ(slots.WaitingSeconds(6), 1u);
    EXPECT_FALSE(slots.ClearAudioMixSlot(6));
    EXPECT_EQ(slots.WaitingSeconds(6), 0u) << "a leave drops what was kept for it";
    ASSERT_TRUE(slots.KeepEarlySound(7, t300.data(), t300.size()));
    slots.ClearAllAudioMixSlots();
    ASSERT_TRUE(slots.RegisterAudioMixSlot(7));
    EXPECT_EQ(heard(), 0.0) << "kept sound outlived the conference";
    EXPECT_FALSE(slots.KeepEarlySound(0, t300.data(), t300.size()));
    std::vector<uint8_t> huge(kFrameMax + 1);
    EXPECT_FALSE(slots.KeepEarlySound(8, huge.data(), huge.size()));
    // Eight attenders kept at most (the participant table holds eight).
    for (int64_t id = 100; id < 108; ++id) EXPECT_TRUE(slots.KeepEarlySound(id, t300.data(), t300.size())) << id;
    EXPECT_FALSE(slots.KeepEarlySound(108, t300.data(), t300.size()));
}

// Waits (in real time) until `done` holds; false after five seconds.
bool Eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(AudioMixer, ThreadMixesOnceASecondAndJoinsOnStop) {
    platform::VirtualClock clock;
    platform::SetClockForTesting(&clock);
    AudioMixSlots slots;
    FakeDelivery d;
    Gate gate;
    {
        AudioMixer mixer(slots, d, gate.Fn());
        ASSERT_TRUE(mixer.Start());
        EXPECT_FALSE(mixer.Start());
        ASSERT_TRUE(Eventually([&] { return d.gets == 1 && clock.Waiters() == 1; }));
        clock.Advance(999);
        EXPECT_EQ(d.gets, 1);
        clock.Advance(1);
        ASSERT_TRUE(Eventually([&] { return d.gets == 2 && clock.Waiters() == 1; }));
        mixer.Stop();  // wakes the pause at once
        EXPECT_FALSE(mixer.Running());
        EXPECT_EQ(d.released, 2);

        // A stopped call ends the thread by itself; a new call starts it again.
        gate.stopped = true;
        ASSERT_TRUE(mixer.Start());
        ASSERT_TRUE(Eventually([&] { return !mixer.Running(); }));
        EXPECT_EQ(d.gets, 2);
        gate.stopped = false;
        ASSERT_TRUE(mixer.Start());
        ASSERT_TRUE(Eventually([&] { return d.gets == 3; }));
    }  // the destructor joins
    platform::SetClockForTesting(nullptr);
}

// The UI thread registering and clearing, the player decoding and the mixer
// mixing, all at once on the same slots: every mixed second is whole (one
// attender's tone, or a clean mix), and nothing races (the ThreadSanitizer
// build runs this too).
TEST(AudioMixer, UiPlayerAndMixerShareTheSlots) {
    AudioMixSlots slots;
    const auto ogg = ToneSecond(440, 8000);
    std::atomic<bool> done {false};
    std::thread ui([&] {
        for (int i = 0; i < 200; ++i) {
            slots.RegisterAudioMixSlot(1 + i % 3);
            if (i % 5 == 4) slots.ClearAudioMixSlot(1 + i % 3);
        }
        slots.ClearAllAudioMixSlots();
        done = true;
    });
    std::thread player([&] {
        for (int i = 0; !done && i < 40; ++i) slots.DecodeToAudioMixSlot(1 + i % 3, ogg.data(), ogg.size());
    });
    FakeDelivery d;
    Gate gate;
    AudioMixer mixer(slots, d, gate.Fn());
    while (!done) mixer.MixOnce();
    ui.join();
    player.join();
    EXPECT_EQ(d.gets, d.delivered + d.released);
    EXPECT_EQ(slots.Registered(), 0u);
}

// ---- the attender list ----

TEST(ConferenceAttenders, AddAndRemoveCompareAbsoluteValues) {
    using Ids = std::vector<int64_t>;
    auto make = [](const Ids& ids) {
        ConferenceAttenders l;
        for (int64_t id : ids) l.m_an64Attenders[l.m_nAttenderCnt++] = id;
        return l;
    };
    auto ids = [](const ConferenceAttenders& l) {
        return Ids(l.m_an64Attenders.begin(), l.m_an64Attenders.begin() + l.m_nAttenderCnt);
    };
    struct Case {
        const char* what;
        Ids before;
        bool add;
        int64_t id;
        bool added;
        Ids after;
    } cases[] = {
        {"add to an empty list", {}, true, 123456, true, {123456}},
        {"add keeps the sign", {1}, true, -2, true, {1, -2}},
        {"add refused while the negated id is listed", {1, -123456}, true, 123456, false, {1, -123456}},
        {"add refused for a listed id", {1, 2}, true, -2, false, {1, 2}},
        {"add refused at eight", {1, 2, 3, 4, 5, 6, 7, 8}, true, 9, false, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"add takes the smallest id", {1}, true, INT64_MIN, true, {1, INT64_MIN}},
        {"remove an id not listed", {1, 2, 3}, false, 4, false, {1, 2, 3}},
        {"remove the middle of three", {1, 2, 3}, false, 2, false, {1, 3}},
        {"remove by the positive id", {1, -123456, 3}, false, 123456, false, {1, 3}},
        {"remove by the negated id", {1, 123456}, false, -123456, false, {1}},
        {"remove every copy", {5, 1, -5, 2, 5}, false, 5, false, {1, 2}},
        {"remove the last", {7}, false, 7, false, {}},
    };
    for (const auto& c : cases) {
        ConferenceAttenders l = make(c.before);
        if (c.add)
            EXPECT_EQ(AddIdToList(l, c.id), c.added) << c.what;
        else
            RemoveIdFromList(l, c.id);
        EXPECT_EQ(ids(l), c.after) << c.what;
        // Entries past the count are zero.
        for (size_t i = l.m_nAttenderCnt; i < kMaxAttenders; ++i) EXPECT_EQ(l.m_an64Attenders[i], 0) << c.what;
    }
}

TEST(ConferenceAttenders, WorkOnAnyRecordCarryingTheList) {
    struct Record {
        uint32_t m_nMedia = 1;
        int32_t m_nAttenderCnt = 0;
        int64_t m_an64Attenders[8] = {};
    } r;
    EXPECT_TRUE(AddIdToList(r, 8888888));
    EXPECT_TRUE(AddIdToList(r, -123456));
    EXPECT_FALSE(AddIdToList(r, -8888888));
    RemoveIdFromList(r, 8888888);
    EXPECT_EQ(r.m_nAttenderCnt, 1);
    EXPECT_EQ(r.m_an64Attenders[0], -123456);
    EXPECT_EQ(r.m_an64Attenders[1], 0);

    // A damaged count (from outside) reads only the eight entries.
    r.m_nAttenderCnt = 200;
    EXPECT_FALSE(AddIdToList(r, 1));
    RemoveIdFromList(r, 42);
    EXPECT_EQ(r.m_nAttenderCnt, 8);
}

}  // namespace
}  // namespace media
