/*
 * Tests the stream levels first as plain arithmetic, from percent and decibels to a PulseAudio
 * volume, then on a private sound server. The second test runs a recording and a playback pipeline
 * in this process next to a pacat child, sets both levels, and reads the outcome back two ways:
 * through SoundServer for this process's own streams, and through pactl for the streams of every
 * process and for the devices.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <pulse/volume.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "devices_test_support.h"
#include "media/devices/gst_setup.h"
#include "media/devices/stream_levels.h"

using namespace media::devices;

namespace {

TEST(StreamLevels, LevelVolumeArithmetic) {
    // Expected volumes are cut to whole numbers, not rounded: 30 % of PA_VOLUME_NORM (65536) is
    // 19660.8, and the cast gives 19660. The boost cannot lift silence: 0 % with 10 dB stays 0.
    struct Case {
        float pct, boost;
        uint32_t expected;
    } cases[] = {
        {100, 0, PA_VOLUME_NORM},
        {50, 0, PA_VOLUME_NORM / 2},
        {30, 0, static_cast<uint32_t>(PA_VOLUME_NORM * 0.3f)},
        {0, 10, 0},
        {150, 0, PA_VOLUME_NORM},  // above 100 % is held at 100 %
        {-5, 0, 0},
        {100, 10, pa_sw_volume_from_dB(10)},
    };
    for (const auto& c : cases) EXPECT_EQ(LevelVolume(c.pct, c.boost), c.expected) << c.pct << "% +" << c.boost << " dB";
}

// "pid volume" per stream of a direction, every process's, from pactl.
std::multimap<std::string, uint32_t> AllStreams(const char* what) {
    // Each stream gives one line such as "4711 65536": its process id and the loudest of its
    // channels. The shell holds the script in single quotes, so the Python code may use double
    // quotes only.
    const std::string out = devtest::Pulse().Run(
        std::string("pactl --format=json list ") + what +
        " | python3 -c 'import json,sys\n"
        "for s in json.load(sys.stdin): print(s[\"properties\"][\"application.process.id\"], "
        "max(c[\"value\"] for c in s[\"volume\"].values()))'");
    // One process can own several streams, so its id may occur more than once; a plain map would
    // drop the later ones.
    std::multimap<std::string, uint32_t> m;
    std::istringstream in(out);
    std::string pid;
    uint32_t v;
    while (in >> pid >> v) m.emplace(pid, v);
    return m;
}

std::string DeviceVolumes() {
    return devtest::Pulse().Run("pactl get-source-volume test_mic; pactl get-sink-volume test_spk; "
                                "pactl get-source-mute test_mic; pactl get-sink-mute test_spk");
}

GstElement* Launch(const char* description) {
    EnsureGst();
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(description, &err);
    // The parser can report an error and still return a pipeline, so the pointer alone decides
    // whether the launch worked.
    if (err) g_error_free(err);
    if (p) gst_element_set_state(p, GST_STATE_PLAYING);
    return p;
}

void Stop(GstElement* p) {
    // GStreamer wants an element back in the NULL state before its last reference goes.
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
}

// The call levels reach this program's own recording and playback streams
// and nothing else: another program's stream and the devices keep the
// volumes and mute switches the user gave them.
TEST(StreamLevels, OnlyOurOwnStreamsChange) {
    NEED_PRIVATE_PULSE();
    auto& pulse = devtest::Pulse();
    pulse.Run("pactl set-sink-volume test_spk 80%; pactl set-source-volume test_mic 70%; pactl set-source-mute test_mic 1");
    const std::string devicesBefore = DeviceVolumes();
    // The redirection matters: a background pacat that kept the pipe of Run() open would make
    // Run() read on until pacat ended. The shell prints only the child's process id.
    const std::string otherPid = pulse.Run("pacat -r -d test_mic >/dev/null 2>&1 & echo $!");
    GstElement* rec = Launch("pulsesrc device=test_mic ! fakesink sync=false");
    GstElement* play = Launch("audiotestsrc is-live=true ! pulsesink device=test_spk");
    ASSERT_TRUE(rec && play);
    auto server = SoundServer::Connect();
    ASSERT_TRUE(server);
    // Streams appear some time after the pipelines start, so this polls for up to 5 s (100 times
    // 50 ms). The two source outputs are our recorder and pacat.
    for (int i = 0; i < 100 && (server->OwnStreams(StreamDirection::Capture).empty() ||
                                server->OwnStreams(StreamDirection::Playback).empty() ||
                                AllStreams("source-outputs").size() < 2);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    SetCaptureLevel(50, 0);
    SetSpeakerVolume(30);

    const auto capture = server->OwnStreams(StreamDirection::Capture);
    const auto playback = server->OwnStreams(StreamDirection::Playback);
    ASSERT_EQ(capture.size(), 1u);
    ASSERT_EQ(playback.size(), 1u);
    EXPECT_EQ(capture[0].volume, LevelVolume(50, 0));
    EXPECT_FALSE(capture[0].muted);
    EXPECT_EQ(playback[0].volume, LevelVolume(30, 0));
    EXPECT_EQ(CaptureStreamVolume(), LevelVolume(50, 0));
    EXPECT_EQ(SpeakerStreamVolume(), LevelVolume(30, 0));

    const auto all = AllStreams("source-outputs");
    // Without the cut, the newline from echo would stay in the id and the lookup below would find
    // nothing.
    const std::string other = otherPid.substr(0, otherPid.find('\n'));
    ASSERT_EQ(all.count(other), 1u) << "the other program's stream is missing";
    EXPECT_EQ(all.find(other)->second, PA_VOLUME_NORM);
    EXPECT_EQ(DeviceVolumes(), devicesBefore);

    Stop(rec);
    Stop(play);
    pulse.Run("kill " + other);
}

}  // namespace
