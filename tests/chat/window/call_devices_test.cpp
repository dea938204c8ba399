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
#include "chat/core/call_state.h"
#include "net/engine_runtime.h"
#include "media/av_peers.h"
#include "media/media_player.h"
#include "media/media_sender.h"
#include "media/media_wire.h"
#include "media_fixture.h"
#include "devices_test_support.h"
#include "media/devices/device_list.h"
#include "media/devices/media_graph.h"

using namespace std::chrono_literals;
using media::devices::DevicePreference;
using media::devices::kAudioRate;
using media::devices::kAudioSecondBytes;

namespace {

// One second of a stereo tone, as the receiver hands it to the speaker.
std::vector<uint8_t> ToneSecond(double hz) { return devtest::StereoTone(hz, kAudioRate); }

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
    // The routes find the running call for a device change.
    net::EngineRuntime rt;
    const auto wiring = std::make_shared<const chat::CallWiring>(chat::CallWiring {
        .devicePrefs = [&] { return prefs; }, .routes = std::make_shared<chat::CallRoutes>(), .runtime = rt});
    chat::CallMedia call(4242, wiring);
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
    EXPECT_TRUE(devtest::WaitPlayedOut(oldSpeaker)) << "the first second is heard to its end";

    prefs = {0, DevicePreference("test_mic2"), DevicePreference("test_spk2")};
    chat::OnCallDevicePrefsChanged(*wiring);
    EXPECT_TRUE(call.Running());
    EXPECT_EQ(call.UsedDevices(), prefs);
    // The receiver keeps the sink it was given: the new speaker plays through it.
    const auto after = ToneSecond(600);
    EXPECT_EQ(speaker->OnAudio(after.data(), after.size()), media::SinkResult::Ok);
    EXPECT_TRUE(devtest::WaitPlayedOut(newSpeaker)) << "the second second is heard to its end";
    oldSpeaker.Stop();
    newSpeaker.Stop();
    EXPECT_NEAR(devtest::ToneHz(oldSpeaker.Samples()), 1000, 30) << "the old speaker played only what came before";
    EXPECT_NEAR(devtest::ToneHz(newSpeaker.Samples()), 600, 18) << "the new speaker plays what comes after";
    EXPECT_EQ(SettledRecordingSources({SourceIndex("test_mic2")}), std::vector<std::string> {SourceIndex("test_mic2")});

    // The microphone stays off across a change, and nothing plays once the
    // call has stopped.
    call.SetMicrophoneOn(false);
    prefs.microphone = DevicePreference("test_mic");
    chat::OnCallDevicePrefsChanged(*wiring);
    EXPECT_FALSE(call.MicrophoneOn());
    EXPECT_EQ(SettledRecordingSources({SourceIndex("test_mic")}), std::vector<std::string> {SourceIndex("test_mic")});
    call.Stop();
    EXPECT_EQ(speaker->OnAudio(after.data(), after.size()), media::SinkResult::Refused);
    EXPECT_TRUE(SettledRecordingSources({}).empty());
}

// The caller is ready for the peer's media the moment its request goes out:
// a peer that sends its first second at once, before its acceptance, has
// every fragment acknowledged and its sound played. The caller's actions
// are carried out in the machine's order with the program's own gates,
// participant table and routing; the peer's fragments arrive while the
// request is being sent.
TEST(CallEarlyMedia, APeersSoundBeforeItsAcceptanceIsAcknowledgedAndPlayed) {
    NEED_PRIVATE_PULSE();
    auto& pulse = devtest::Pulse();
    const auto routes = std::make_shared<chat::CallRoutes>();
    net::EngineRuntime rt;
    const auto wiring = std::make_shared<const chat::CallWiring>(chat::CallWiring {
        .devicePrefs = [] { return chat::CallDevicePrefs {0, 0, DevicePreference("test_spk")}; },
        .routes = routes,
        .runtime = rt});
    devtest::MonitorRecorder speaker(pulse.Dir() + "/early.raw", "test_spk");

    // The peer (id 1001 in the fixture) sends one second of a tone to us.
    media::test::Env peerSide;
    ASSERT_TRUE(peerSide.peers.Join(media::test::Participant(2002, 1)));
    media::MediaSender peerSender(media::Medium::Audio, peerSide.Make(), 77);
    // Our player: the program's gates, participant table and routing; only
    // the acknowledgements go to a fake socket.
    media::test::FakeUdp acks;
    media::MediaEnv ours = media::DefaultMediaEnv(rt);
    ours.udp = &acks;
    ours.self = [] { return media::test::Me(); };
    media::MediaPlayer player(media::Medium::Audio, ours, [routes](int64_t sender, const media::MediaFrameSlot& slot) {
        routes->PlayAudioFrame(sender, slot);
    });
    int host = 0;
    chat::CallMachine caller(chat::TheAvSession(), &host);
    std::unique_ptr<chat::CallMedia> call;
    size_t fragments = 0;
    for (const chat::CallAction& a : caller.Start(true).actions) {
        if (a.effect == chat::CallEffect::BuildRemote) {
            call = std::make_unique<chat::CallMedia>(1001, wiring);
            ASSERT_TRUE(call->OpenPlay(media::test::Participant(1001, 1), true));
        }
        if (a.effect != chat::CallEffect::SendRequest) continue;
        const auto pcm = devtest::StereoTone(500, kAudioRate);
        ASSERT_EQ(peerSender.OnAudioSample(pcm.data(), pcm.size()), media::MediaSender::Result::Ok);
        for (auto& d : peerSide.udp.Take()) {
            // The engine writes where the datagram came from before it
            // forwards it to the player.
            media::WriteSourceAddress(d.bytes.data() + 40, util::SockAddrFromText("10.1.0.1", 5000));
            player.ProcessDatagram(d.bytes.data(), d.bytes.size());
            ++fragments;
        }
    }
    ASSERT_GT(fragments, 1u);
    EXPECT_EQ(player.Acks(), fragments) << "every fragment acknowledged";
    const auto sent = acks.Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(media::MediaAck::Read(sent.back().bytes.data(), sent.back().bytes.size())->nextSeq, 1)
        << "the first second is taken";
    EXPECT_EQ(routes->RoutedAudioFrames(), 1u) << "the second reaches the call";
    // Played as it comes: wait until the second is heard to its end.
    EXPECT_TRUE(devtest::WaitPlayedOut(speaker));
    speaker.Stop();
    EXPECT_NEAR(devtest::ToneHz(speaker.Samples()), 500, 15) << "the peer's first second is heard";

    call->Stop();
    chat::TheAvSession().Release(&host);
    media::AvPeers().Clear();
    chat::SyncMediaGates(*wiring);
}
