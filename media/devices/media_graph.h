// The call's media graphs on GStreamer: a holder per graph and the builders
// of the capture, play, preview and level-meter graphs. Graphs are built,
// run, paused and torn down on one thread (the UI thread); frames and
// errors arrive on GStreamer's streaming threads through the callbacks, and
// the window side posts them on to the UI thread.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/devices/source_factory.h"
#include "media/media_io.h"

namespace media::devices {

// A captured picture: I420 for the senders, BGRx for the views.
using FrameFn = std::function<void(const uint8_t* data, size_t len, int32_t width, int32_t height)>;
// One second of 16-bit stereo at 22,050 Hz (88,200 bytes).
using AudioSecondFn = std::function<void(const uint8_t* pcm, size_t len)>;
// 512 unsigned 8-bit mono samples at 4,096 Hz (an eighth of a second).
using MeterFn = std::function<void(const uint8_t* samples, size_t len)>;
using ErrorFn = std::function<void(const std::string& what)>;

inline constexpr int32_t kAudioRate = 22050;
inline constexpr size_t kAudioSecondBytes = 88200;
inline constexpr int32_t kMeterRate = 4096;
inline constexpr size_t kMeterBlockBytes = 512;

class MediaGraph {
public:
    enum class State { Stopped = 0, Paused = 1, Running = 2 };

    MediaGraph() = default;
    ~MediaGraph() { TearDown(); }
    MediaGraph(const MediaGraph&) = delete;
    MediaGraph& operator=(const MediaGraph&) = delete;

    bool Exists() const { return m_pipeline != nullptr; }
    State GetState() const { return m_state; }
    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    // Called from a streaming thread when the graph reports an error.
    void SetOnError(ErrorFn fn) { m_onError = std::move(fn); }

    // Takes the (floating) pipeline; false, leaving it unowned for the
    // caller to drop, when the holder has a graph already.
    bool Create(GstElement* pipeline);
    GstElement* Pipeline() const { return m_pipeline; }
    GstElement* Find(const char* name) const;

    bool Run();
    bool Pause();
    // Stops the graph and frees it; the holder is empty again.
    void TearDown();

private:
    static GstBusSyncReply OnBus(GstBus*, GstMessage* msg, gpointer self);
    bool SetState(GstState target, State done);

    GstElement* m_pipeline = nullptr;
    State m_state = State::Stopped;
    std::string m_name;
    ErrorFn m_onError;
};

// Camera -> I420 at 640 x 480 (or 320 x 240 when `small`, a conference) ->
// `onFrame` (the video sender), and BGRx of the same picture to `onPreview`
// (the self view). `deviceOk` tells a camera that could not be opened
// (false) from a later graph failure (true). Runs the graph.
bool BuildLocalVideoGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t cameraPreference, bool small,
                          FrameFn onFrame, FrameFn onPreview, bool& deviceOk);

// Microphone -> one-second 22,050 Hz stereo 16-bit buffers -> `onSecond`.
// `micOn` false builds it switched off: the switch is set before the graph
// runs, since one flipped while the source starts can leave it stalled.
bool BuildLocalAudioGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t micPreference, AudioSecondFn onSecond,
                          bool micOn = true);
// The microphone switch: off drops the samples (the sender gets none).
bool SetMicrophoneOn(MediaGraph& localAudio, bool on);

// Received sound -> the speaker. The returned sink takes the receiver's
// deliveries (any thread); once the graph is torn down it refuses them.
// Null on failure.
// `mixed`: the sound comes from the conference mixer, which may hold a second
// back a moment for a late attender; the speaker keeps that much more lead.
std::shared_ptr<IAudioSink> BuildRemoteAudioGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t speakerPreference,
                                                  bool mixed = false);

// Camera -> BGRx 320 x 240 (640 x 480 when `large`: the portrait's
// preview, whose crop and snapshot want the camera's whole picture) ->
// `onPicture` (the device setup preview).
bool BuildPreviewGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t cameraPreference, bool large,
                       FrameFn onPicture);

// Microphone -> 8-bit mono at 4,096 Hz in blocks of 512 -> `onBlock`.
bool BuildMeterGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t micPreference, MeterFn onBlock);

// The meter's trace height of one sample in the 32-pixel meter: 255 -> 30,
// silence (128) -> 15.
inline int32_t MeterTraceY(uint8_t sample) { return static_cast<int32_t>(sample * 0.12); }

}  // namespace media::devices
