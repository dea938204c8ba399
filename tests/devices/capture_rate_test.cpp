// The microphone's graph delivers one second of sound per second from any
// source the sound server offers, whatever latency the source runs at: a
// pipe fed in real time, PulseAudio's sine source (a fixed 2 s latency, so
// it hands over two seconds at a time), a null source and a sink's monitor.
// Time itself is under test here: the seconds are counted over a fixed
// stretch of wall time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devices_test_support.h"
#include "media/devices/media_graph.h"
#include "media/devices/source_factory.h"

using namespace media::devices;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The real devices, with the microphone named outright.
class NamedMicrophone : public DeviceSourceFactory {
public:
    explicit NamedMicrophone(std::string name) : m_name(std::move(name)) {}
    std::optional<DeviceInfo> Find(DeviceCategory category, uint64_t preference) override {
        if (category != DeviceCategory::Microphone) return DeviceSourceFactory::Find(category, preference);
        return DeviceInfo {DeviceKind::AudioInput, m_name, m_name, nullptr};
    }

private:
    std::string m_name;
};

// The seconds a graph delivered and when.
struct SecondLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Clock::time_point> at;
    std::vector<uint8_t> last;

    AudioSecondFn Fn() {
        return [this](const uint8_t* pcm, size_t len) {
            std::lock_guard lock(m);
            at.push_back(Clock::now());
            last.assign(pcm, pcm + len);
            cv.notify_all();
        };
    }
    bool WaitFirst(std::chrono::seconds limit) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return !at.empty(); });
    }
    size_t Within(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(m);
        size_t n = 0;
        for (auto t : at) n += t > from && t <= to;
        return n;
    }
    double LastToneHz() {
        std::lock_guard lock(m);
        return devtest::ToneHz(devtest::LeftChannel(last), kAudioRate);
    }
};

// Writes a 22,050 Hz stereo tone into the pipe source's file at the pace of
// the clock, as a microphone would.
class PipeFeeder {
public:
    PipeFeeder(const std::string& path, double hz) {
        m_thread = std::thread([this, path, hz] {
            const int fd = open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            constexpr size_t kChunk = kAudioRate / 20;  // 50 ms
            size_t n = 0;
            auto next = Clock::now();
            while (!m_stop) {
                const std::vector<uint8_t> pcm = devtest::StereoTone(hz, kChunk, n);
                n += kChunk;
                if (write(fd, pcm.data(), pcm.size()) < 0) break;
                next += 50ms;
                std::this_thread::sleep_until(next);
            }
            close(fd);
        });
    }
    ~PipeFeeder() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

struct SourceCase {
    const char* label;
    const char* load;    // pactl load-module arguments ("" for a source already there)
    const char* source;  // what the graph opens
    double toneHz;       // 0: no tone to check
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.label; }

class CaptureRate : public testing::TestWithParam<SourceCase> {};

TEST_P(CaptureRate, DeliversASecondPerSecond) {
    NEED_PRIVATE_PULSE();
    auto& pulse = devtest::Pulse();
    const SourceCase& c = GetParam();
    const std::string fifo = pulse.Dir() + "/mic.fifo";
    if (*c.load) {
        std::string args = c.load;
        if (const size_t at = args.find("@FIFO@"); at != std::string::npos) args.replace(at, 6, fifo);
        ASSERT_NE(pulse.Run("pactl load-module " + args), "") << args;
    }
    std::unique_ptr<PipeFeeder> feeder;
    if (std::string(c.label) == "pipe") feeder = std::make_unique<PipeFeeder>(fifo, c.toneHz);

    NamedMicrophone sources(c.source);
    SecondLog log;
    MediaGraph graph;
    ASSERT_TRUE(BuildLocalAudioGraph(graph, sources, 0, log.Fn()));
    ASSERT_TRUE(log.WaitFirst(15s)) << "no second from " << c.source;
    // The first handover may hold what the source had gathered before:
    // count from it on. A 2 s source delivers in pairs, hence the margin.
    const auto from = Clock::now();
    // Time is under test: how many seconds the source delivers in ten.
    std::this_thread::sleep_for(10s);
    const size_t seconds = log.Within(from, from + 10s);
    EXPECT_GE(seconds, 8u) << c.label;
    EXPECT_LE(seconds, 13u) << c.label;
    if (c.toneHz > 0) {
        EXPECT_NEAR(log.LastToneHz(), c.toneHz, c.toneHz * 0.03) << c.label;
    }
    graph.TearDown();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CaptureRate,
    testing::Values(
        SourceCase {"pipe", "module-pipe-source source_name=pipe_mic file=@FIFO@ format=s16le rate=22050 channels=2",
                    "pipe_mic", 500},
        // PulseAudio 16's sine source runs at its fixed latency of 2 s; once
        // at the server's own rate and once at the call's.
        SourceCase {"sine", "module-sine-source source_name=sine_mic frequency=700", "sine_mic", 700},
        SourceCase {"sine22050", "module-sine-source source_name=sine_mic rate=22050 frequency=300", "sine_mic", 300},
        SourceCase {"null", "", "test_mic", 0},
        SourceCase {"monitor", "", "test_spk.monitor", 0}),
    [](const testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.label); });

}  // namespace
