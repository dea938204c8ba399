// Without a choice of the user's, calls capture from and play to the sound
// server's default source and sink, also when other devices are listed
// before them; with a choice, the chosen device. Against the private sound
// server with two sinks and two sources (sine sources of two pitches, so
// the captured sound tells which source it came from).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices_test_support.h"
#include "media/devices/device_list.h"
#include "media/devices/media_graph.h"
#include "media/devices/source_factory.h"

using namespace media::devices;
using namespace std::chrono_literals;

namespace {

constexpr double kToneA = 300, kToneB = 700;

// The usable devices of a category in the monitor's order, by key.
std::vector<std::string> UsableKeys(DeviceCategory category, const std::vector<std::string>& among) {
    std::vector<std::string> out;
    for (const auto& d : ListDevices(category))
        for (const auto& k : among)
            if (d.kind != DeviceKind::Unusable && d.displayName == k) out.push_back(k);
    return out;
}

// The sound server with sinks spk_a, spk_b and sources mic_a, mic_b, and its
// defaults set to the one of each pair the monitor lists last, so the
// default is never merely the first listed.
struct TwoOfEach {
    std::string spkDefault, spkOther, micDefault, micOther;

    bool Load() {
        auto& pulse = devtest::Pulse();
        pulse.Run("pactl load-module module-null-sink sink_name=spk_a >/dev/null; "
                  "pactl load-module module-null-sink sink_name=spk_b >/dev/null; "
                  "pactl load-module module-sine-source source_name=mic_a rate=22050 frequency=300 >/dev/null; "
                  "pactl load-module module-sine-source source_name=mic_b rate=22050 frequency=700 >/dev/null");
        const auto spk = UsableKeys(DeviceCategory::Speaker, {"spk_a", "spk_b"});
        const auto mic = UsableKeys(DeviceCategory::Microphone, {"mic_a", "mic_b"});
        if (spk.size() != 2 || mic.size() != 2) return false;
        spkOther = spk[0];
        spkDefault = spk[1];
        micOther = mic[0];
        micDefault = mic[1];
        pulse.Run("pactl set-default-sink " + spkDefault + "; pactl set-default-source " + micDefault);
        return true;
    }
    double ToneOf(const std::string& mic) const { return mic == "mic_a" ? kToneA : kToneB; }
};

// The pitch of the second second a capture graph delivers.
double CapturedTone(uint64_t preference) {
    DeviceSourceFactory real;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> seconds;
    MediaGraph graph;
    const bool built = BuildLocalAudioGraph(graph, real, preference, [&](const uint8_t* pcm, size_t len) {
        std::lock_guard lock(m);
        seconds.emplace_back(pcm, pcm + len);
        cv.notify_all();
    });
    if (!built) return -1;
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, 15s, [&] { return seconds.size() >= 2; })) return -2;
    return devtest::ToneHz(devtest::LeftChannel(seconds[1]));
}

// The pitch heard on each sink's monitor while a play graph built for the
// preference plays two seconds of a 1 kHz tone.
std::pair<double, double> PlayedTone(uint64_t preference, const std::string& sinkA, const std::string& sinkB) {
    auto& pulse = devtest::Pulse();
    devtest::MonitorRecorder a(pulse.Dir() + "/a.raw", sinkA);
    devtest::MonitorRecorder b(pulse.Dir() + "/b.raw", sinkB);
    DeviceSourceFactory real;
    MediaGraph graph;
    std::shared_ptr<media::IAudioSink> sink = BuildRemoteAudioGraph(graph, real, preference);
    if (!sink) return {-1, -1};
    for (int second = 0; second < 2; ++second) {
        const auto pcm = devtest::StereoTone(1000, kAudioRate, size_t(second) * kAudioRate);
        sink->OnAudio(pcm.data(), pcm.size());
    }
    // The sound is played as it comes: wait until one device has played it
    // to its end (the other one stays silent).
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end &&
           !devtest::PlayedOut(a, 2s) && !devtest::PlayedOut(b, 2s))
        std::this_thread::sleep_for(50ms);
    graph.TearDown();
    a.Stop();
    b.Stop();
    return {devtest::ToneHz(a.Samples()), devtest::ToneHz(b.Samples())};
}

TEST(DefaultDevices, TheFactoryFollowsTheServersDefaultUnlessADeviceIsChosen) {
    NEED_PRIVATE_PULSE();
    TwoOfEach devs;
    ASSERT_TRUE(devs.Load());
    DeviceSourceFactory real;
    EXPECT_EQ(real.Find(DeviceCategory::Speaker, 0)->displayName, devs.spkDefault);
    EXPECT_EQ(real.Find(DeviceCategory::Microphone, 0)->displayName, devs.micDefault);
    EXPECT_EQ(real.Find(DeviceCategory::Speaker, DevicePreference(devs.spkOther))->displayName, devs.spkOther);
    EXPECT_EQ(real.Find(DeviceCategory::Microphone, DevicePreference(devs.micOther))->displayName, devs.micOther);
    // The set-up page shows the default as selected.
    EXPECT_NE(BuildDeviceOptionList(ListDevices(DeviceCategory::Speaker), 0, {})
                  .find("value=\"" + devs.spkDefault + "\" selected"),
              std::string::npos);

    // The default moves: so does the device a call opens.
    devtest::Pulse().Run("pactl set-default-sink " + devs.spkOther + "; pactl set-default-source " + devs.micOther);
    EXPECT_EQ(real.Find(DeviceCategory::Speaker, 0)->displayName, devs.spkOther);
    EXPECT_EQ(real.Find(DeviceCategory::Microphone, 0)->displayName, devs.micOther);
}

TEST(DefaultDevices, SoundIsPlayedToTheDefaultSinkOrTheChosenOne) {
    NEED_PRIVATE_PULSE();
    TwoOfEach devs;
    ASSERT_TRUE(devs.Load());
    const auto [heardDefault, heardOther] = PlayedTone(0, devs.spkDefault, devs.spkOther);
    EXPECT_NEAR(heardDefault, 1000, 30) << "the default sink plays the call";
    EXPECT_EQ(heardOther, 0) << "the other sink stays silent";

    const auto [chosen, notChosen] = PlayedTone(DevicePreference(devs.spkOther), devs.spkOther, devs.spkDefault);
    EXPECT_NEAR(chosen, 1000, 30) << "the chosen sink plays the call";
    EXPECT_EQ(notChosen, 0);
}

TEST(DefaultDevices, SoundIsCapturedFromTheDefaultSourceOrTheChosenOne) {
    NEED_PRIVATE_PULSE();
    TwoOfEach devs;
    ASSERT_TRUE(devs.Load());
    EXPECT_NEAR(CapturedTone(0), devs.ToneOf(devs.micDefault), 10) << "captured from the default source";
    EXPECT_NEAR(CapturedTone(DevicePreference(devs.micOther)), devs.ToneOf(devs.micOther), 10)
        << "captured from the chosen source";
}

}  // namespace

TEST(DefaultDevices, ASinksMonitorIsCapturedOnlyWhenItIsTheDefaultSource) {
    NEED_PRIVATE_PULSE();
    devtest::Pulse().Run("pactl load-module module-null-sink sink_name=tone_spk >/dev/null; "
                         "pactl load-module module-sine sink=tone_spk frequency=500 >/dev/null; "
                         "pactl load-module module-sine-source source_name=mic_c rate=22050 frequency=300 >/dev/null; "
                         "pactl set-default-source mic_c");
    EXPECT_EQ(UsableKeys(DeviceCategory::Microphone, {"tone_spk.monitor"}).size(), 0u) << "a monitor is no microphone";
    devtest::Pulse().Run("pactl set-default-source tone_spk.monitor");
    EXPECT_EQ(UsableKeys(DeviceCategory::Microphone, {"tone_spk.monitor"}).size(), 1u);
    EXPECT_NEAR(CapturedTone(0), 500, 10) << "captured from the monitor the user made the default";
}
