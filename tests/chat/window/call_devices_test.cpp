// A running call moves to other devices when the chosen ones change: the
// received sound comes out of the new speaker (and no longer out of the old
// one), the microphone's capture reads from the new source, and the call
// goes on. Against the private sound server with a second sink and source.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chat/call_media.h"
#include "devices_test_support.h"
#include "media/devices/device_list.h"
#include "media/devices/media_graph.h"

using namespace std::chrono_literals;
using media::devices::DevicePreference;
using media::devices::kAudioRate;
using media::devices::kAudioSecondBytes;

namespace {

// The frequency of the loud part of a recording by its zero crossings; 0
// when it is silent.
double ToneHz(const std::vector<int16_t>& mono) {
    size_t first = mono.size(), last = 0;
    for (size_t i = 0; i < mono.size(); ++i)
        if (std::abs(int(mono[i])) > 2000) {
            first = std::min(first, i);
            last = i;
        }
    if (first >= last) return 0;
    int crossings = 0;
    for (size_t i = first + 1; i <= last; ++i)
        if ((mono[i - 1] < 0) != (mono[i] < 0)) ++crossings;
    return crossings / 2.0 / (double(last - first) / kAudioRate);
}

// One second of a stereo tone, as the receiver hands it to the speaker.
std::vector<uint8_t> ToneSecond(double hz) {
    std::vector<uint8_t> pcm(kAudioSecondBytes);
    for (size_t i = 0; i < kAudioSecondBytes / 4; ++i) {
        const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / kAudioRate));
        for (int ch = 0; ch < 2; ++ch) {
            pcm[4 * i + 2 * ch] = static_cast<uint8_t>(v & 0xFF);
            pcm[4 * i + 2 * ch + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
    }
    return pcm;
}

// The index the server gives a source of that name, as text.
std::string SourceIndex(const std::string& name) {
    std::istringstream lines(devtest::Pulse().Run("pactl list short sources"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, n;
        fields >> index >> n;
        if (n == name) return index;
    }
    return "?";
}

// The sources the server's recording streams read from (second column).
std::vector<std::string> RecordingSources() {
    std::vector<std::string> out;
    std::istringstream lines(devtest::Pulse().Run("pactl list short source-outputs"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, source;
        if (fields >> index >> source) out.push_back(source);
    }
    return out;
}

// The recording streams once they have settled (a capture connects to the
// server a moment after its graph runs, and leaves a moment after it stops;
// on a loaded machine that moment can take seconds).
std::vector<std::string> SettledRecordingSources(const std::vector<std::string>& want) {
    std::vector<std::string> now = RecordingSources();
    for (const auto end = std::chrono::steady_clock::now() + 20s; now != want && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        now = RecordingSources();
    }
    return now;
}

}  // namespace

TEST(CallDevices, TheRunningCallMovesToTheChosenSpeakerAndMicrophone) {
    NEED_PRIVATE_PULSE();
    auto& pulse = devtest::Pulse();
    pulse.Run("pactl load-module module-null-sink sink_name=test_spk2 >/dev/null; "
              "pactl load-module module-null-source source_name=test_mic2 >/dev/null");
    ASSERT_NE(SourceIndex("test_mic2"), "?");

    chat::CallDevicePrefs prefs {0, DevicePreference("test_mic"), DevicePreference("test_spk")};
    chat::SetCallDevicePrefs([&] { return prefs; });
    chat::CallMedia call(4242);
    ASSERT_TRUE(call.BuildRemote(true));
    bool failed = false;
    ASSERT_TRUE(call.BuildLocal(true, failed));
    // Switched off the moment the call starts, the capture still comes up
    // (a switch flipped while the source starts once left it stalled).
    call.SetMicrophoneOn(false);
    EXPECT_EQ(call.UsedDevices(), prefs);
    EXPECT_EQ(SettledRecordingSources({SourceIndex("test_mic")}), std::vector<std::string> {SourceIndex("test_mic")});
    call.SetMicrophoneOn(true);
    EXPECT_TRUE(call.MicrophoneOn());
    const std::shared_ptr<media::IAudioSink> speaker = call.SpeakerSink();
    ASSERT_TRUE(speaker);

    devtest::MonitorRecorder oldSpeaker(pulse.Dir() + "/old.raw", "test_spk");
    devtest::MonitorRecorder newSpeaker(pulse.Dir() + "/new.raw", "test_spk2");
    const auto before = ToneSecond(1000);
    EXPECT_EQ(speaker->OnAudio(before.data(), before.size()), media::SinkResult::Ok);
    std::this_thread::sleep_for(1500ms);

    prefs = {0, DevicePreference("test_mic2"), DevicePreference("test_spk2")};
    chat::OnCallDevicePrefsChanged();
    EXPECT_TRUE(call.Running());
    EXPECT_EQ(call.UsedDevices(), prefs);
    // The receiver keeps the sink it was given: the new speaker plays through it.
    const auto after = ToneSecond(600);
    EXPECT_EQ(speaker->OnAudio(after.data(), after.size()), media::SinkResult::Ok);
    std::this_thread::sleep_for(1500ms);
    oldSpeaker.Stop();
    newSpeaker.Stop();
    EXPECT_NEAR(ToneHz(oldSpeaker.Samples()), 1000, 30) << "the old speaker played only what came before";
    EXPECT_NEAR(ToneHz(newSpeaker.Samples()), 600, 18) << "the new speaker plays what comes after";
    EXPECT_EQ(SettledRecordingSources({SourceIndex("test_mic2")}), std::vector<std::string> {SourceIndex("test_mic2")});

    // The microphone stays off across a change, and nothing plays once the
    // call has stopped.
    call.SetMicrophoneOn(false);
    prefs.microphone = DevicePreference("test_mic");
    chat::OnCallDevicePrefsChanged();
    EXPECT_FALSE(call.MicrophoneOn());
    EXPECT_EQ(SettledRecordingSources({SourceIndex("test_mic")}), std::vector<std::string> {SourceIndex("test_mic")});
    call.Stop();
    EXPECT_EQ(speaker->OnAudio(after.data(), after.size()), media::SinkResult::Refused);
    EXPECT_TRUE(SettledRecordingSources({}).empty());
    chat::SetCallDevicePrefs(nullptr);
}
