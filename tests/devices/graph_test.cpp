#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "devices_test_support.h"
#include "media/devices/device_list.h"
#include "media/devices/media_graph.h"
#include "media/devices/source_factory.h"
#include "media/devices/sound_file.h"
#include "media/vp8_coder.h"

using namespace media::devices;
using namespace std::chrono_literals;

namespace {

// Collects what a graph delivers until a count is reached or time is up.
struct Collector {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> items;
    int32_t width = 0, height = 0;

    void Add(const uint8_t* d, size_t n, int32_t w = 0, int32_t h = 0) {
        std::lock_guard<std::mutex> lock(m);
        items.emplace_back(d, d + n);
        width = w;
        height = h;
        cv.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [&] { return items.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return items.size();
    }
    FrameFn Frames() {
        return [this](const uint8_t* d, size_t n, int32_t w, int32_t h) { Add(d, n, w, h); };
    }
    std::function<void(const uint8_t*, size_t)> Bytes() {
        return [this](const uint8_t* d, size_t n) { Add(d, n); };
    }
};

// The capture graph hands the video sender whole I420 pictures of exactly
// the size peers decode (call and conference), the media core's encoder
// takes them, the self view gets the same picture, and a holder never
// builds twice.
TEST(CaptureGraph, DeliversI420AtTheCallAndConferenceSizes) {
    struct Case {
        bool small;
        int32_t w, h;
    } cases[] = {{false, 640, 480}, {true, 320, 240}};
    for (const auto& c : cases) {
        TestSourceFactory sources;
        Collector sent, shown;
        MediaGraph graph;
        bool deviceOk = false;
        ASSERT_TRUE(BuildLocalVideoGraph(graph, sources, 0, c.small, sent.Frames(), shown.Frames(), deviceOk)) << c.w;
        EXPECT_TRUE(deviceOk);
        EXPECT_EQ(graph.Name(), "m_pLocalVideoGraph");
        EXPECT_EQ(graph.GetState(), MediaGraph::State::Running);
        ASSERT_TRUE(sent.WaitFor(3, 5s)) << c.w;
        ASSERT_TRUE(shown.WaitFor(1, 5s)) << c.w;

        bool again = true;
        EXPECT_FALSE(BuildLocalVideoGraph(graph, sources, 0, c.small, nullptr, nullptr, again));
        graph.TearDown();

        const size_t i420 = static_cast<size_t>(c.w) * c.h * 3 / 2;
        for (const auto& f : sent.items) EXPECT_EQ(f.size(), i420);
        EXPECT_EQ(sent.width, c.w);
        EXPECT_EQ(sent.height, c.h);
        EXPECT_EQ(shown.items[0].size(), static_cast<size_t>(c.w) * c.h * 4);

        media::VP8EncoderState enc;
        ASSERT_TRUE(enc.Init(c.w, c.h, media::CaptureKind::I420));
        std::vector<uint8_t> out(512 * 1024);
        size_t outLen = 0;
        bool key = false;
        ASSERT_TRUE(enc.Encode(sent.items[0].data(), sent.items[0].size(), out.data(), out.size(), outLen, key));
        EXPECT_GT(outLen, 0u);
        EXPECT_TRUE(key);
    }
}

// Without a camera the graph fails with the device flag clear (the call
// shows its device prompt); with the real device monitor on this machine,
// which has no camera, the same.
TEST(CaptureGraph, MissingCameraClearsTheDeviceFlag) {
    unsetenv(kTestCameraVariable);
    TestSourceFactory none;
    none.hasCamera = false;
    MediaGraph graph;
    bool deviceOk = true;
    EXPECT_FALSE(BuildLocalVideoGraph(graph, none, 0, false, nullptr, nullptr, deviceOk));
    EXPECT_FALSE(deviceOk);

    DeviceSourceFactory real;
    if (real.Find(DeviceCategory::Camera, 0)) GTEST_SKIP() << "this machine has a camera";
    MediaGraph realGraph;
    deviceOk = true;
    EXPECT_FALSE(BuildLocalVideoGraph(realGraph, real, 0, false, nullptr, nullptr, deviceOk));
    EXPECT_FALSE(deviceOk);
}

// The test camera's graph: the frames it sends and its self-view pictures.
struct TestCameraGraph {
    DeviceSourceFactory real;
    MediaGraph graph;
    Collector frames, preview;
    bool deviceOk = false;
    bool Build() {
        return BuildLocalVideoGraph(graph, real, DevicePreference(kTestCameraKey), false, frames.Frames(),
                                    preview.Frames(), deviceOk);
    }
};

// The tests' camera stand-in: only with the variable set, the camera list
// gains "palvo test camera", which the real factory opens like a camera and
// whose picture moves from frame to frame.
TEST(CaptureGraph, TestCameraOnlyWithItsVariableAndItsPictureMoves) {
    auto named = [](const std::vector<DeviceInfo>& list) {
        for (const auto& d : list)
            if (d.friendlyName == kTestCameraName) return true;
        return false;
    };
    unsetenv(kTestCameraVariable);
    EXPECT_FALSE(named(ListDevices(DeviceCategory::Camera)));
    setenv(kTestCameraVariable, "", 1);
    EXPECT_FALSE(named(ListDevices(DeviceCategory::Camera))) << "an empty variable changes nothing";
    setenv(kTestCameraVariable, "1", 1);
    const auto cams = ListDevices(DeviceCategory::Camera);
    ASSERT_TRUE(named(cams));
    EXPECT_NE(BuildDeviceOptionList(cams, 0, {}).find(">palvo test camera</option>"), std::string::npos);

    TestCameraGraph cam;
    ASSERT_TRUE(cam.Build());
    EXPECT_TRUE(cam.deviceOk);
    Collector& frames = cam.frames;
    ASSERT_TRUE(frames.WaitFor(12, 10s));
    cam.graph.TearDown();
    unsetenv(kTestCameraVariable);
    EXPECT_EQ(frames.width, 640);
    EXPECT_EQ(frames.height, 480);
    const auto& first = frames.items[1];
    const auto& later = frames.items[11];
    ASSERT_EQ(first.size(), later.size());
    EXPECT_NE(first, later) << "the picture moves";
    // Not a uniform picture: the luma plane has more than one value.
    const size_t luma = 640 * 480;
    EXPECT_NE(std::count(later.begin(), later.begin() + luma, later[0]), static_cast<long>(luma));
}

// The test camera's named kinds: a ball on a field of the named colour, and
// the clock, whose cells (4 x 5, row by row) spell 16 bits of the capture's
// monotonic milliseconds and the parity of each nibble.
TEST(CaptureGraph, TestCameraKindsPaintTheirFieldAndTheCaptureTime) {
    struct Case {
        const char* kind;
        uint8_t b, g, r;  // the field (a corner of the self-view picture, BGRx)
    };
    for (const Case& c : {Case {"red", 0, 0, 255}, Case {"green", 0, 255, 0}, Case {"blue", 255, 0, 0},
                          Case {"1", 0, 0, 0}}) {
        setenv(kTestCameraVariable, c.kind, 1);
        TestCameraGraph cam;
        ASSERT_TRUE(cam.Build()) << c.kind;
        ASSERT_TRUE(cam.preview.WaitFor(3, 10s)) << c.kind;
        cam.graph.TearDown();
        const auto& px = cam.preview.items[2];
        ASSERT_GE(px.size(), 4u) << c.kind;
        EXPECT_NEAR(px[0], c.b, 30) << c.kind;
        EXPECT_NEAR(px[1], c.g, 30) << c.kind;
        EXPECT_NEAR(px[2], c.r, 30) << c.kind;
    }

    setenv(kTestCameraVariable, "clock", 1);
    TestCameraGraph cam;
    ASSERT_TRUE(cam.Build());
    Collector& preview = cam.preview;
    ASSERT_TRUE(preview.WaitFor(6, 10s));
    const uint32_t now = static_cast<uint32_t>(g_get_monotonic_time() / 1000);
    cam.graph.TearDown();
    unsetenv(kTestCameraVariable);
    const int32_t w = preview.width, h = preview.height;
    std::vector<uint32_t> codes;
    for (size_t f = 2; f < 6; ++f) {
        const auto& px = preview.items[f];
        ASSERT_EQ(px.size(), static_cast<size_t>(w) * h * 4);
        uint32_t bits = 0;
        for (int cell = 0; cell < 20; ++cell) {
            const int x = (2 * (cell % 4) + 1) * w / 8, y = (2 * (cell / 4) + 1) * h / 10;
            const uint8_t v = px[(static_cast<size_t>(y) * w + x) * 4 + 1];
            ASSERT_TRUE(v < 40 || v > 215) << "cell " << cell << " is neither black nor white: " << int(v);
            bits |= static_cast<uint32_t>(v > 128) << cell;
        }
        const uint32_t ms = bits & 0xffff;
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(__builtin_parity((ms >> (4 * n)) & 15), static_cast<int>((bits >> (16 + n)) & 1)) << "nibble " << n;
        // Taken a moment before it was read here.
        EXPECT_LT((now - ms) & 0xffff, 3000u) << "frame " << f << " says " << ms << ", now " << (now & 0xffff);
        codes.push_back(ms);
    }
    // A new time on every picture.
    EXPECT_TRUE(std::adjacent_find(codes.begin(), codes.end()) == codes.end());
}

int16_t Sample(const std::vector<uint8_t>& pcm, size_t i) {
    return static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
}

// One-second 22,050 Hz stereo buffers carry the tone; the microphone
// switch stops them and starts them again.
TEST(CaptureGraph, DeliversOneSecondSoundBuffersAndTheMicSwitchStopsThem) {
    TestSourceFactory sources;
    Collector seconds;
    MediaGraph graph;
    ASSERT_TRUE(BuildLocalAudioGraph(graph, sources, 0, seconds.Bytes()));
    ASSERT_TRUE(seconds.WaitFor(2, 5s));
    for (const auto& s : seconds.items) ASSERT_EQ(s.size(), kAudioSecondBytes);
    int peak = 0;
    for (size_t i = 0; i < kAudioSecondBytes / 2; ++i) peak = std::max(peak, std::abs(int(Sample(seconds.items[1], i))));
    EXPECT_GT(peak, 8000);

    ASSERT_TRUE(SetMicrophoneOn(graph, false));
    std::this_thread::sleep_for(1200ms);  // a second in flight may still come
    const size_t off = seconds.Count();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(seconds.Count(), off);
    ASSERT_TRUE(SetMicrophoneOn(graph, true));
    EXPECT_TRUE(seconds.WaitFor(off + 1, 3s));

    // Built switched off: nothing comes until it is switched on.
    Collector later;
    MediaGraph offGraph;
    ASSERT_TRUE(BuildLocalAudioGraph(offGraph, sources, 0, later.Bytes(), false));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(later.Count(), 0u);
    ASSERT_TRUE(SetMicrophoneOn(offGraph, true));
    EXPECT_TRUE(later.WaitFor(1, 3s));
}

// Received sound played by the play graph is heard on the sound server:
// recorded from the null sink's monitor, it is the tone that was sent.
TEST(PlayGraph, ReceivedSoundIsAudibleOnTheSpeaker) {
    NEED_PRIVATE_PULSE();
    auto& pulse = devtest::Pulse();
    devtest::MonitorRecorder recorder(pulse.Dir() + "/heard.raw");

    DeviceSourceFactory real;
    MediaGraph graph;
    std::shared_ptr<media::IAudioSink> sink = BuildRemoteAudioGraph(graph, real, DevicePreference("test_spk"));
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(graph.Name(), "m_pRemoteAudioGraph");
    constexpr double kHz = 1000.0;
    for (int second = 0; second < 2; ++second) {
        const std::vector<uint8_t> pcm = devtest::StereoTone(kHz, kAudioRate);
        EXPECT_EQ(sink->OnAudio(pcm.data(), pcm.size()), media::SinkResult::Ok);
    }
    std::this_thread::sleep_for(2500ms);
    graph.TearDown();
    std::vector<uint8_t> late(kAudioSecondBytes);
    EXPECT_EQ(sink->OnAudio(late.data(), late.size()), media::SinkResult::Refused);
    recorder.Stop();
    const auto mono = recorder.Samples();
    ASSERT_GT(mono.size(), size_t(kAudioRate)) << "nothing recorded";
    EXPECT_NEAR(devtest::ToneHz(mono, kAudioRate), kHz, kHz * 0.03);
}

// A speaker graph that stood still (its program stopped, or as here paused)
// asks the program's loop for a fresh stream at the sound server; a loop
// that does not answer (none runs here) must not leave the speaker silent.
TEST(PlayGraph, SoundAfterTheSpeakerStoodStillIsHeard) {
    NEED_PRIVATE_PULSE();
    DeviceSourceFactory real;
    MediaGraph graph;
    std::shared_ptr<media::IAudioSink> sink = BuildRemoteAudioGraph(graph, real, DevicePreference("test_spk"));
    ASSERT_NE(sink, nullptr);
    const std::vector<uint8_t> pcm = devtest::StereoTone(1000.0, kAudioRate);
    {
        // The stream has played (the first second heard to its end).
        devtest::MonitorRecorder first(devtest::Pulse().Dir() + "/before.raw");
        EXPECT_EQ(sink->OnAudio(pcm.data(), pcm.size()), media::SinkResult::Ok);
        ASSERT_TRUE(devtest::WaitPlayedOut(first));
        first.Stop();
    }
    ASSERT_TRUE(graph.Pause());
    std::this_thread::sleep_for(1500ms);  // how long it stands still is what is tested
    ASSERT_TRUE(graph.Run());
    devtest::MonitorRecorder recorder(devtest::Pulse().Dir() + "/after.raw");
    EXPECT_EQ(sink->OnAudio(pcm.data(), pcm.size()), media::SinkResult::Ok);
    EXPECT_TRUE(devtest::WaitPlayedOut(recorder)) << "the second after the stand-still is heard";
    recorder.Stop();
    EXPECT_NEAR(devtest::ToneHz(recorder.Samples(), kAudioRate), 1000.0, 30.0);
    graph.TearDown();
}

// A speaker that stood still with sound still queued (its program stopped
// mid-sentence) does not play it when it goes on: it is as old as the
// stand-still is long. What comes after plays.
TEST(PlayGraph, WhatTheSpeakerHeldWhenItStoodStillIsNotHeardAfter) {
    NEED_PRIVATE_PULSE();
    DeviceSourceFactory real;
    MediaGraph graph;
    std::shared_ptr<media::IAudioSink> sink = BuildRemoteAudioGraph(graph, real, DevicePreference("test_spk"));
    ASSERT_NE(sink, nullptr);
    constexpr double kBefore = 1000.0, kAfter = 500.0;
    {
        // The stream has played (a first second heard to its end).
        devtest::MonitorRecorder first(devtest::Pulse().Dir() + "/settle.raw");
        const std::vector<uint8_t> pcm = devtest::StereoTone(kAfter, kAudioRate);
        EXPECT_EQ(sink->OnAudio(pcm.data(), pcm.size()), media::SinkResult::Ok);
        ASSERT_TRUE(devtest::WaitPlayedOut(first));
    }
    {
        // Two seconds (a source's pair) start playing...
        devtest::MonitorRecorder started(devtest::Pulse().Dir() + "/started.raw");
        for (size_t k = 0; k < 2; ++k) {
            const std::vector<uint8_t> pcm = devtest::StereoTone(kBefore, kAudioRate, k * kAudioRate);
            EXPECT_EQ(sink->OnAudio(pcm.data(), pcm.size()), media::SinkResult::Ok);
        }
        const auto heard = [&] {
            const std::vector<int16_t> mono = started.Samples();
            return std::count_if(mono.begin(), mono.end(), [](int16_t v) { return std::abs(int(v)) > 2000; });
        };
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (heard() < kAudioRate / 10 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        ASSERT_GE(heard(), kAudioRate / 10) << "the sound before the stand-still was not heard starting";
    }
    // ...and the speaker stands still with most of them queued.
    ASSERT_TRUE(graph.Pause());
    devtest::MonitorRecorder after(devtest::Pulse().Dir() + "/after.raw");
    std::this_thread::sleep_for(1500ms);  // how long it stands still is what is tested
    ASSERT_TRUE(graph.Run());
    const std::vector<uint8_t> next = devtest::StereoTone(kAfter, kAudioRate);
    EXPECT_EQ(sink->OnAudio(next.data(), next.size()), media::SinkResult::Ok);
    // 20 ms pieces heard after the stand-still: of the second before it, of
    // the one after.
    int old = 0, fresh = 0;
    const auto count = [&] {
        const std::vector<int16_t> mono = after.Samples();
        old = fresh = 0;
        for (size_t b = 0; b + kAudioRate / 50 <= mono.size(); b += kAudioRate / 50) {
            const double hz = devtest::ToneHz({mono.begin() + b, mono.begin() + b + kAudioRate / 50}, kAudioRate);
            if (hz > (kBefore + kAfter) / 2) ++old;
            else if (hz > 0) ++fresh;
        }
        return fresh >= 45 && devtest::PlayedOut(after);
    };
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!count() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    after.Stop();
    count();
    EXPECT_GE(fresh, 45) << "the second after the stand-still is heard";
    // What the sound server's ring held (80 ms, counted in pieces that need
    // not line up with it) may still come.
    EXPECT_LE(old, 6) << "20 ms pieces of the sound from before the stand-still heard after it";
    graph.TearDown();
}

// The device setup meter: 512 samples an eighth of a second, swinging with
// the test tone, resting at the middle line with the null source's silence.
TEST(MeterGraph, MovesWithTheToneAndRestsWithSilence) {
    TestSourceFactory tone;
    tone.toneVolume = 0.8;
    Collector loud;
    MediaGraph toneGraph;
    ASSERT_TRUE(BuildMeterGraph(toneGraph, tone, 0, loud.Bytes()));
    ASSERT_TRUE(loud.WaitFor(4, 5s));
    toneGraph.TearDown();
    int swing = 0;
    for (const auto& b : loud.items) {
        ASSERT_EQ(b.size(), kMeterBlockBytes);
        for (uint8_t s : b) swing = std::max(swing, std::abs(int(s) - 128));
    }
    EXPECT_GT(swing, 80);

    NEED_PRIVATE_PULSE();
    DeviceSourceFactory real;
    Collector quiet;
    MediaGraph silentGraph;
    ASSERT_TRUE(BuildMeterGraph(silentGraph, real, DevicePreference("test_mic"), quiet.Bytes()));
    ASSERT_TRUE(quiet.WaitFor(4, 5s));
    silentGraph.TearDown();
    for (const auto& b : quiet.items)
        for (uint8_t s : b) ASSERT_LE(std::abs(int(s) - 128), 1);
    EXPECT_EQ(MeterTraceY(128), 15);
}

TEST(MeterGraph, TraceHeights) {
    const std::pair<uint8_t, int32_t> cases[] = {{255, 30}, {128, 15}, {0, 0}, {9, 1}, {8, 0}};
    for (const auto& [s, y] : cases) EXPECT_EQ(MeterTraceY(s), y) << int(s);
}

}  // namespace

namespace {

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The sound file is a plain PCM WAVE whose header a reader takes at its
// offsets, and playing it twice replaces the first file with a fresh one;
// the sound is heard on the speaker; the last file goes with its screen.
TEST(SoundFile, PlaysFromAFreshFileEachTimeAndIsHeard) {
    // The sound the program carries as its resource 1436.
    std::ifstream in(std::string(PALVO_SOURCE_DIR) + "/pages/sound/1436.wav", std::ios::binary);
    const std::vector<uint8_t> w((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(w.size(), 44u);
    auto u32 = [&](size_t at) { return uint32_t(w[at]) | uint32_t(w[at + 1]) << 8 | uint32_t(w[at + 2]) << 16 | uint32_t(w[at + 3]) << 24; };
    auto u16 = [&](size_t at) { return uint32_t(w[at]) | uint32_t(w[at + 1]) << 8; };
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(u32(4), w.size() - 8);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1u);       // PCM
    EXPECT_EQ(u16(22), 1u);       // mono
    EXPECT_EQ(u32(24), 22050u);
    EXPECT_EQ(u32(40), w.size() - 44);

    NEED_PRIVATE_PULSE();
    auto& pulse = devtest::Pulse();
    devtest::MonitorRecorder recorder(pulse.Dir() + "/chime.raw");

    DeviceSourceFactory real;
    MediaGraph graph;
    graph.SetOnError([](const std::string& what) { ADD_FAILURE() << what; });
    std::string file;
    const SoundWriter write = [&](const std::string& path) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size()));
        return static_cast<bool>(out.flush());
    };
    ASSERT_TRUE(AudioPlayFile(graph, real, DevicePreference("test_spk"), write, file));
    EXPECT_EQ(graph.Name(), "AudioPlayFile");
    const std::string first = file;
    // The source holds the file open; its name is gone while the sound plays,
    // so no end of the program leaves it behind.
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(Exists(first));
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(AudioPlayFile(graph, real, DevicePreference("test_spk"), write, file));
    EXPECT_NE(file, first);
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(file));
    std::this_thread::sleep_for(900ms);
    graph.TearDown();
    DeleteSoundFile(file);
    EXPECT_TRUE(file.empty());
    recorder.Stop();
    const auto heard = recorder.Samples();
    ASSERT_GT(heard.size(), 11025u) << "nothing recorded";
    int peak = 0;
    for (int16_t s : heard) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 5000) << "the chime was not heard";
}

}  // namespace

namespace {

// Processes the program starts later (web processes, the browser) must not
// inherit the graphs' wake-up sockets.
TEST(GraphDescriptors, NoSocketOfAGraphIsInheritedByChildren) {
    TestSourceFactory sources;
    MediaGraph graph;
    ASSERT_TRUE(BuildMeterGraph(graph, sources, 0, [](const uint8_t*, size_t) {}));
    std::this_thread::sleep_for(200ms);
    int sockets = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0 || std::string(target, n).rfind("socket:", 0) != 0) continue;
        ++sockets;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd << " " << target;
    }
    EXPECT_GT(sockets, 0) << "the graph's bus has its socket pair";
    graph.TearDown();
}

}  // namespace
