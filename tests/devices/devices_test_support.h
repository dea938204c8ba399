// Shared by the device tests: one private sound server per test process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "private_pulse.h"

namespace devtest {

// The process's private server, started on first use.
inline PrivatePulse& Pulse() {
    static PrivatePulse pulse;
    return pulse;
}

// The frequency of the loud parts of a mono 16-bit recording at `rate`, by
// the spacing of its zero crossings; 0 when it is silent. Measured block by
// block between each block's first and last crossing, so a gap in the
// playback (a busy machine) does not read as a lower tone.
inline double ToneHz(const std::vector<int16_t>& mono, int rate = 22050) {
    const size_t block = static_cast<size_t>(rate / 50);
    double halfPeriods = 0, span = 0;
    for (size_t b = 0; b + 1 < mono.size(); b += block) {
        const size_t e = std::min(mono.size(), b + block);
        int peak = 0;
        for (size_t i = b; i < e; ++i) peak = std::max(peak, std::abs(int(mono[i])));
        if (peak <= 2000) continue;
        size_t first = 0, last = 0;
        int crossings = 0;
        for (size_t i = b + 1; i < e; ++i)
            if ((mono[i - 1] < 0) != (mono[i] < 0)) {
                if (!crossings++) first = i;
                last = i;
            }
        if (crossings < 2) continue;
        halfPeriods += crossings - 1;
        span += double(last - first);
    }
    return span > 0 ? halfPeriods / 2.0 / (span / rate) : 0;
}

// The left channel of 16-bit stereo PCM.
inline std::vector<int16_t> LeftChannel(const std::vector<uint8_t>& pcm) {
    std::vector<int16_t> mono(pcm.size() / 4);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(pcm[4 * i] | (pcm[4 * i + 1] << 8));
    return mono;
}

// `samples` frames of a 16-bit stereo tone at 22,050 Hz, from frame `from` on.
inline std::vector<uint8_t> StereoTone(double hz, size_t samples, size_t from = 0, double amplitude = 12000) {
    std::vector<uint8_t> pcm(samples * 4);
    for (size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * double(from + i) / 22050));
        for (int ch = 0; ch < 2; ++ch) {
            pcm[4 * i + 2 * ch] = static_cast<uint8_t>(v & 0xFF);
            pcm[4 * i + 2 * ch + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
    }
    return pcm;
}

// Records a null sink's monitor (what the speaker plays) into a file,
// mono 16-bit at 22,050 Hz, from construction until Stop.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& path, const std::string& sink = "test_spk") : m_path(path) {
        const std::string out = Pulse().Run("parec --latency-msec=50 -d " + sink + ".monitor --raw --format=s16le "
                                            "--rate=22050 --channels=1 > " + path + " 2>/dev/null & echo $!");
        m_pid = out.substr(0, out.find('\n'));
        // Recording runs once the first bytes are written; a busy machine
        // may take seconds to start the recorder, and a sound played before
        // it runs is not heard.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Size() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GT(Size(), 0) << "the recorder of " << sink << " never started";
    }
    ~MonitorRecorder() { Stop(); }

    // Ends the recording and waits until the recorder has written its last bytes.
    void Stop() {
        if (m_pid.empty()) return;
        Pulse().Run("kill " + m_pid + "; for i in $(seq 100); do kill -0 " + m_pid + " 2>/dev/null || break; sleep 0.02; done");
        m_pid.clear();
    }

    long Size() const {
        std::ifstream f(m_path, std::ios::binary | std::ios::ate);
        return f ? static_cast<long>(f.tellg()) : 0;
    }

    std::vector<int16_t> Samples() const {
        std::ifstream in(m_path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> mono(bytes.size() / 2);
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return mono;
    }

private:
    std::string m_path, m_pid;
};

// True when the recording holds `played` of loud sound (all but a tenth: a
// busy machine may drop a moment) and after it `quiet` of silence: what was
// played has been heard to its end. A stall in the middle of the sound is no
// end: stopping the recording there would cut the sound short.
inline bool PlayedOut(const MonitorRecorder& r, std::chrono::milliseconds played = std::chrono::seconds(1),
                      std::chrono::milliseconds quiet = std::chrono::milliseconds(250), int rate = 22050) {
    const std::vector<int16_t> mono = r.Samples();
    // Loudness by 10 ms pieces: a tone's samples near its zero crossings are quiet.
    const size_t piece = static_cast<size_t>(rate / 100);
    long loudPieces = 0;
    for (size_t b = 0; b + piece <= mono.size(); b += piece)
        if (std::any_of(mono.begin() + b, mono.begin() + b + piece, [](int16_t v) { return std::abs(int(v)) > 2000; }))
            ++loudPieces;
    if (loudPieces * 10 * 10 < played.count() * 9) return false;
    const size_t quietSamples = static_cast<size_t>(quiet.count()) * rate / 1000;
    for (size_t i = mono.size(); i-- > 0;)
        if (std::abs(int(mono[i])) > 2000) return mono.size() - i > quietSamples;
    return false;
}

// Waits until PlayedOut (the `played` sound heard to its end); false after `timeout`.
inline bool WaitPlayedOut(const MonitorRecorder& r, std::chrono::milliseconds played = std::chrono::seconds(1),
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!PlayedOut(r, played)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace devtest

// Skips the test with the reason when the private sound server cannot run.
#define NEED_PRIVATE_PULSE()                                                                   \
    do {                                                                                       \
        if (!devtest::Pulse().Ok()) GTEST_SKIP() << "no private sound server: " << devtest::Pulse().Why(); \
    } while (0)
