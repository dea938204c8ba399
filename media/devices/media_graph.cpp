#include "media/devices/media_graph.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/base/gstadapter.h>
#include <pulse/volume.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "media/devices/gst_setup.h"
#include "media/devices/stream_levels.h"
#include "media/audio_mix.h"
#include "media/capture_cut.h"
#include "media/playout_queue.h"
#include "platform/clock.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/message_queue.h"

namespace media::devices {

// ---- holder ----

bool MediaGraph::Create(GstElement* pipeline) {
    platform::AssertOnUiThread();
    if (m_pipeline || !pipeline) return false;
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    m_state = State::Stopped;
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, &MediaGraph::OnBus, this, nullptr);
    gst_object_unref(bus);
    return true;
}

GstElement* MediaGraph::Find(const char* name) const {
    if (!m_pipeline) return nullptr;
    // The pipeline holds the element while the graph exists.
    GstElement* e = gst_bin_get_by_name(GST_BIN(m_pipeline), name);
    if (e) gst_object_unref(e);
    return e;
}

bool MediaGraph::SetState(GstState target, State done) {
    platform::AssertOnUiThread();
    if (!m_pipeline) return false;
    if (m_state == done) return true;
    if (gst_element_set_state(m_pipeline, target) == GST_STATE_CHANGE_FAILURE) return false;
    m_state = done;
    return true;
}

bool MediaGraph::Run() {
    const bool ok = SetState(GST_STATE_PLAYING, State::Running);
    SealInheritableDescriptors();
    return ok;
}
bool MediaGraph::Pause() { return SetState(GST_STATE_PAUSED, State::Paused); }

void MediaGraph::TearDown() {
    platform::AssertOnUiThread();
    if (!m_pipeline) return;
    // NULL first: the streaming threads have stopped when this returns, so
    // no callback runs on a graph being freed.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_state = State::Stopped;
}

GstBusSyncReply MediaGraph::OnBus(GstBus*, GstMessage* msg, gpointer self) {
    auto* g = static_cast<MediaGraph*>(self);
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR && g->m_onError) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        g->m_onError(g->m_name + ": " + (err ? err->message : "error"));
        if (err) g_error_free(err);
    }
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

// ---- building blocks ----

namespace {

GstElement* Make(const char* factory, const char* name = nullptr) { return gst_element_factory_make(factory, name); }

GstCaps* VideoCaps(const char* format, int32_t w, int32_t h) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, "width", G_TYPE_INT, w, "height",
                               G_TYPE_INT, h, nullptr);
}

GstCaps* AudioCaps(const char* format, int32_t rate, int32_t channels) {
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "rate", G_TYPE_INT, rate, "channels",
                               G_TYPE_INT, channels, "layout", G_TYPE_STRING, "interleaved", nullptr);
}

GstElement* CapsFilter(GstCaps* caps) {
    GstElement* f = Make("capsfilter");
    if (f) g_object_set(f, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return f;
}

GstElement* LeakyQueue(guint buffers) {
    GstElement* q = Make("queue");
    if (q) g_object_set(q, "leaky", 2 /* downstream */, "max-size-buffers", buffers, "max-size-bytes", 0u,
                        "max-size-time", guint64 {0}, nullptr);
    return q;
}

// Adds the elements to the bin and links them in order. False (with the
// elements that were made given to the bin, or dropped) on any null.
bool AddChain(GstElement* bin, std::initializer_list<GstElement*> chain) {
    bool ok = true;
    for (GstElement* e : chain) ok = ok && e;
    for (GstElement* e : chain) {
        if (!e) continue;
        if (ok) gst_bin_add(GST_BIN(bin), e);
        else gst_object_unref(gst_object_ref_sink(e));
    }
    if (!ok) return false;
    GstElement* prev = nullptr;
    for (GstElement* e : chain) {
        if (prev && !gst_element_link(prev, e)) return false;
        prev = e;
    }
    return true;
}

bool IsFactory(GstElement* e, const char* factory) {
    GstElementFactory* f = gst_element_get_factory(e);
    return f && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), factory) == 0;
}

// Our own sound-server streams start at the call's level.
void ApplyLevel(GstElement* e, uint32_t volume) {
    if (IsFactory(e, "pulsesrc") || IsFactory(e, "pulsesink"))
        g_object_set(e, "volume", static_cast<double>(volume) / PA_VOLUME_NORM, "mute", FALSE, nullptr);
}

// A sound-server source hands over what it has whenever it has it, and a
// source of long latency (a fixed 2 s in PulseAudio's sine source; Bluetooth
// and network sources alike) hands over seconds at once. pulsesrc writes
// each handover into its ring as fast as it comes; its default ring of
// 200 ms wraps under such a block and all but the last 200 ms are dropped,
// so a second reached the sender only every ten or twenty. The ring holds
// the longest latency the server allows a source (10 s); a source that
// answers requests keeps its short latency, since the ring only bounds what
// can wait in it.
constexpr gint64 kCaptureRingUsec = 10500000;

// The speaker's ring at the sound server, and the pieces it is written in.
constexpr gint64 kSpeakerRingUsec = 80000;
constexpr gint64 kSpeakerPieceUsec = 20000;
// Mixed conference sound comes later anyway (the mixer's period): a longer
// ring keeps the speaker fed through a busy moment of the machine.
constexpr gint64 kMixedRingUsec = 200000;

void FitCaptureRing(GstElement* e) {
    if (IsFactory(e, "pulsesrc")) g_object_set(e, "buffer-time", kCaptureRingUsec, nullptr);
}

// An appsink that hands each buffer, or fixed-size cuts of the stream, to
// a callback on the streaming thread.
struct SinkHook {
    FrameFn onFrame;
    std::function<void(const uint8_t*, size_t)> onBytes;
    size_t cut = 0;
    platform::GObjectRef<GstAdapter> adapter;
    // The sender's seconds: cut with a backlog left out.
    std::unique_ptr<CaptureCut> seconds;
};

GstFlowReturn OnSample(GstAppSink* sink, gpointer user) {
    auto* hook = static_cast<SinkHook*>(user);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    if (hook->seconds) {
        GstMapInfo map;
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            hook->seconds->Push(map.data, map.size, platform::GetClock().NowMs());
            gst_buffer_unmap(buf, &map);
        }
    } else if (hook->cut) {
        gst_adapter_push(hook->adapter.get(), gst_buffer_ref(buf));
        std::vector<uint8_t> piece(hook->cut);
        while (gst_adapter_available(hook->adapter.get()) >= hook->cut) {
            gst_adapter_copy(hook->adapter.get(), piece.data(), 0, hook->cut);
            gst_adapter_flush(hook->adapter.get(), hook->cut);
            hook->onBytes(piece.data(), piece.size());
        }
    } else {
        GstMapInfo map;
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            int32_t w = 0, h = 0;
            if (GstCaps* caps = gst_sample_get_caps(sample)) {
                const GstStructure* s = gst_caps_get_structure(caps, 0);
                gst_structure_get_int(s, "width", &w);
                gst_structure_get_int(s, "height", &h);
            }
            hook->onFrame(map.data, map.size, w, h);
            gst_buffer_unmap(buf, &map);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstElement* AppSink(const char* name, std::unique_ptr<SinkHook> hook, guint maxBuffers) {
    GstElement* e = Make("appsink", name);
    if (!e) return nullptr;
    g_object_set(e, "sync", FALSE, "drop", TRUE, "max-buffers", maxBuffers, nullptr);
    GstAppSinkCallbacks cbs {};
    cbs.new_sample = OnSample;
    // The sink frees the hook when it is finalised, after its last callback.
    gst_app_sink_set_callbacks(GST_APP_SINK(e), &cbs, hook.release(),
                               [](gpointer p) { delete static_cast<SinkHook*>(p); });
    return e;
}

GstElement* FrameSink(const char* name, FrameFn fn) {
    auto hook = std::make_unique<SinkHook>();
    hook->onFrame = fn ? std::move(fn) : [](const uint8_t*, size_t, int32_t, int32_t) {};
    return AppSink(name, std::move(hook), 2);
}

GstElement* CutSink(const char* name, size_t cut, std::function<void(const uint8_t*, size_t)> fn) {
    auto hook = std::make_unique<SinkHook>();
    hook->onBytes = std::move(fn);
    hook->cut = cut;
    hook->adapter = platform::GObjectRef<GstAdapter>::Adopt(gst_adapter_new());
    // Sound is never dropped at the sink: a lost piece would shift every
    // later second.
    GstElement* e = AppSink(name, std::move(hook), 0);
    if (e) g_object_set(e, "drop", FALSE, nullptr);
    return e;
}

GstElement* SecondsSink(const char* name, AudioSecondFn fn) {
    auto hook = std::make_unique<SinkHook>();
    hook->seconds = std::make_unique<CaptureCut>(kAudioSecondBytes, kAudioSecondBytes, platform::GetClock().NowMs(),
                                                 std::move(fn));
    GstElement* e = AppSink(name, std::move(hook), 0);
    if (e) g_object_set(e, "drop", FALSE, nullptr);
    return e;
}

GstElement* Device(ISourceFactory& sources, DeviceCategory category, uint64_t preference) {
    auto dev = sources.Find(category, preference);
    if (!dev) return nullptr;
    return sources.MakeElement(category, *dev);
}

// A new pipeline into the holder, named as the holder; null when the
// holder has a graph already.
GstElement* NewGraph(MediaGraph& graph, const char* name) {
    graph.SetName(name);
    if (graph.Exists()) return nullptr;
    GstElement* p = gst_pipeline_new(name);
    graph.Create(p);
    SealInheritableDescriptors();
    return p;
}

// The playing end of received sound. Deliveries go into a playout queue;
// the speaker's graph pulls it a piece at a time at the speaker's own pace
// (silence while it is empty), so nothing waits anywhere else and the
// queue alone decides how far behind the speaker plays.
class AppSrcAudioSink : public IAudioSink {
public:
    // Holds its own reference: after the graph is torn down a delivery is
    // refused instead of reaching a freed element.
    AppSrcAudioSink(GstAppSrc* src, std::shared_ptr<PlayoutQueue> queue)
        : m_src(GST_APP_SRC(gst_object_ref(src))), m_queue(std::move(queue)) {}
    ~AppSrcAudioSink() override { gst_object_unref(m_src); }
    AppSrcAudioSink(const AppSrcAudioSink&) = delete;
    AppSrcAudioSink& operator=(const AppSrcAudioSink&) = delete;
    SinkResult OnAudio(const uint8_t* pcm, size_t len) override {
        if (!pcm || len == 0) return SinkResult::Refused;
        GstState state = GST_STATE_NULL;
        gst_element_get_state(GST_ELEMENT(m_src), &state, nullptr, 0);
        if (state == GST_STATE_NULL) return SinkResult::Refused;
        m_queue->Push(pcm, len);
        return SinkResult::Ok;
    }

private:
    GstAppSrc* m_src;
    std::shared_ptr<PlayoutQueue> m_queue;
};

// What the speaker's feed keeps between two requests.
struct SpeakerFeed {
    std::shared_ptr<PlayoutQueue> queue;
    gint64 lastUs = 0;
    // Requests so far: a sink still opening its stream at the sound server
    // asks late at first without anything having stood still.
    unsigned requests = 0;
    // Until the restart below: silence, so nothing queued goes to the old
    // stream, which would drop it.
    std::atomic<bool> restarting {false};
    gint64 restartAskedUs = 0;
};

struct SpeakerRestart {
    GstElement* pipeline;
    SpeakerFeed* feed;  // lives as long as the pipeline's appsrc
};

// The program stood still (stopped, suspended, hung) with the speaker
// open: the sound server's stream moved on without it, and the sink comes
// back writing seconds ahead of what the server plays, blocking until the
// server gets there. A fresh stream at the server plays the queue at once.
gboolean RestartSpeaker(gpointer data) {
    auto* r = static_cast<SpeakerRestart*>(data);
    GstState state = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(r->pipeline, &state, &pending, 0);
    // Only a graph that plays and is not on its way elsewhere (starting,
    // torn down) is restarted; any other goes on taking the queue as it is.
    if (state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING) {
        gst_element_set_state(r->pipeline, GST_STATE_READY);
        r->feed->restarting = false;
        gst_element_set_state(r->pipeline, GST_STATE_PLAYING);
        SealInheritableDescriptors();
    }
    r->feed->restarting = false;
    return G_SOURCE_REMOVE;
}

// Longer than any pause of a running program between two requests.
constexpr gint64 kSpeakerStoodStillUs = 1000000;
// A second of pieces: the stream at the sound server is open and playing.
constexpr unsigned kSpeakerSettledRequests = 50;

// appsrc asks for more on its streaming thread: one piece of the queue.
void FeedSpeaker(GstAppSrc* src, guint, gpointer user) {
    auto& feed = *static_cast<SpeakerFeed*>(user);
    auto& queue = feed.queue;
    const gint64 now = g_get_monotonic_time();
    // A restart the program's loop has no time for is not waited for: the
    // queue plays on the old stream rather than not at all.
    if (feed.restarting && now - feed.restartAskedUs > kSpeakerStoodStillUs) feed.restarting = false;
    if (feed.requests > kSpeakerSettledRequests && now - feed.lastUs > kSpeakerStoodStillUs && !feed.restarting) {
        // What it held is as old as the stand-still is long.
        queue->SpeakerStoodStill();
        if (GstObject* pipeline = gst_element_get_parent(GST_ELEMENT(src))) {
            feed.restarting = true;
            feed.restartAskedUs = now;
            g_idle_add_full(G_PRIORITY_HIGH, RestartSpeaker, new SpeakerRestart {GST_ELEMENT(pipeline), &feed},
                            [](gpointer p) {
                                auto* r = static_cast<SpeakerRestart*>(p);
                                gst_object_unref(r->pipeline);
                                delete r;
                            });
        }
    }
    feed.lastUs = now;
    if (feed.requests <= kSpeakerSettledRequests) ++feed.requests;
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, PlayoutQueue::kPieceBytes, nullptr);
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
        if (feed.restarting)
            std::memset(map.data, 0, map.size);
        else
            queue->Take(map.data, map.size);
        gst_buffer_unmap(buf, &map);
    }
    gst_app_src_push_buffer(src, buf);
}

}  // namespace

// ---- builders ----

namespace {

// tee -> leaky queue -> rest, as one branch.
bool AddBranch(GstElement* bin, GstElement* tee, std::initializer_list<GstElement*> rest, guint queued) {
    GstElement* q = LeakyQueue(queued);
    if (!q) return false;
    gst_bin_add(GST_BIN(bin), q);
    if (!gst_element_link(tee, q)) return false;
    bool ok = true;
    for (GstElement* e : rest) ok = ok && e;
    GstElement* prev = q;
    for (GstElement* e : rest) {
        if (!e) continue;
        if (!ok) {
            gst_object_unref(gst_object_ref_sink(e));
            continue;
        }
        gst_bin_add(GST_BIN(bin), e);
        if (!gst_element_link(prev, e)) return false;
        prev = e;
    }
    return ok;
}

}  // namespace

bool BuildLocalVideoGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t cameraPreference, bool small,
                          FrameFn onFrame, FrameFn onPreview, bool& deviceOk) {
    EnsureGst();
    deviceOk = false;
    GstElement* p = NewGraph(graph, "m_pLocalVideoGraph");
    if (!p) return false;
    GstElement* camera = Device(sources, DeviceCategory::Camera, cameraPreference);
    if (!camera) return false;
    deviceOk = true;
    // Peers decode exactly these sizes: scale whatever the camera gives.
    const int32_t w = small ? 320 : 640, h = small ? 240 : 480;
    GstElement* tee = Make("tee", "tee");
    if (!AddChain(p, {camera, Make("videoconvert"), Make("videoscale"), CapsFilter(VideoCaps("I420", w, h)), tee}))
        return false;
    if (!AddBranch(p, tee, {FrameSink("sender", std::move(onFrame))}, 2)) return false;
    if (!AddBranch(p, tee, {Make("videoconvert"), CapsFilter(VideoCaps("BGRx", w, h)),
                            FrameSink("selfview", std::move(onPreview))}, 1))
        return false;
    return graph.Run();
}

namespace {

// The microphone switch: an identity element whose output drops every buffer
// while the flag says off. Only buffers are dropped: a valve also asks the
// source to renegotiate on every flip, and one flipped while the source
// starts can leave the capture stalled for good.
constexpr char kMicOffKey[] = "mic-off";

GstElement* MicSwitch(bool on) {
    GstElement* e = Make("identity", "mic");
    if (!e) return nullptr;
    auto* off = new std::atomic<bool>(!on);
    g_object_set_data_full(G_OBJECT(e), kMicOffKey, off, [](gpointer p) { delete static_cast<std::atomic<bool>*>(p); });
    GstPad* pad = gst_element_get_static_pad(e, "src");
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      [](GstPad*, GstPadProbeInfo*, gpointer flag) {
                          return static_cast<std::atomic<bool>*>(flag)->load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
                      },
                      off, nullptr);
    gst_object_unref(pad);
    return e;
}

}  // namespace

bool BuildLocalAudioGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t micPreference, AudioSecondFn onSecond,
                          bool micOn) {
    EnsureGst();
    GstElement* p = NewGraph(graph, "m_pLocalAudioGraph");
    if (!p) return false;
    GstElement* mic = Device(sources, DeviceCategory::Microphone, micPreference);
    if (!mic) return false;
    ApplyLevel(mic, CaptureStreamVolume());
    FitCaptureRing(mic);
    if (!AddChain(p, {mic, Make("audioconvert"), Make("audioresample"), CapsFilter(AudioCaps("S16LE", kAudioRate, 2)),
                      MicSwitch(micOn), SecondsSink("sender", std::move(onSecond))}))
        return false;
    return graph.Run();
}

bool SetMicrophoneOn(MediaGraph& localAudio, bool on) {
    GstElement* mic = localAudio.Find("mic");
    auto* off = mic ? static_cast<std::atomic<bool>*>(g_object_get_data(G_OBJECT(mic), kMicOffKey)) : nullptr;
    if (!off) return false;
    off->store(!on);
    return true;
}

std::shared_ptr<IAudioSink> BuildRemoteAudioGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t speakerPreference,
                                                  bool mixed) {
    EnsureGst();
    GstElement* p = NewGraph(graph, "m_pRemoteAudioGraph");
    if (!p) return nullptr;
    GstElement* speaker = Device(sources, DeviceCategory::Speaker, speakerPreference);
    if (!speaker) return nullptr;
    ApplyLevel(speaker, SpeakerStreamVolume());
    // Played as delivered: no clock, no waiting for presentation times.
    g_object_set(speaker, "sync", FALSE, nullptr);
    // A short ring at the sound server: the playout queue is the only
    // place sound waits.
    if (IsFactory(speaker, "pulsesink"))
        g_object_set(speaker, "buffer-time", mixed ? kMixedRingUsec : kSpeakerRingUsec, "latency-time", kSpeakerPieceUsec,
                     nullptr);
    auto queue = std::make_shared<PlayoutQueue>(
        PlayoutQueue::kLeadBytes + (mixed ? static_cast<size_t>(AudioMixer::kGraceMs) * kAudioSecondBytes / 1000 : 0));
    GstElement* src = Make("appsrc", "receiver");
    if (src) {
        GstCaps* caps = AudioCaps("S16LE", kAudioRate, 2);
        g_object_set(src, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "caps", caps,
                     "max-bytes", guint64 {PlayoutQueue::kPieceBytes}, "block", FALSE, nullptr);
        gst_caps_unref(caps);
        GstAppSrcCallbacks cbs {};
        cbs.need_data = FeedSpeaker;
        gst_app_src_set_callbacks(GST_APP_SRC(src), &cbs, new SpeakerFeed {queue},
                                  [](gpointer p) { delete static_cast<SpeakerFeed*>(p); });
    }
    if (!AddChain(p, {src, Make("audioconvert"), Make("audioresample"), speaker})) return nullptr;
    if (!graph.Run()) return nullptr;
    return std::make_shared<AppSrcAudioSink>(GST_APP_SRC(src), std::move(queue));
}

bool BuildPreviewGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t cameraPreference, bool large,
                       FrameFn onPicture) {
    EnsureGst();
    GstElement* p = NewGraph(graph, "m_pLocalVideoGraph");
    if (!p) return false;
    GstElement* camera = Device(sources, DeviceCategory::Camera, cameraPreference);
    if (!camera) return false;
    const int32_t width = large ? 640 : 320, height = large ? 480 : 240;
    if (!AddChain(p, {camera, Make("videoconvert"), Make("videoscale"), CapsFilter(VideoCaps("BGRx", width, height)),
                      FrameSink("preview", std::move(onPicture))}))
        return false;
    return graph.Run();
}

bool BuildMeterGraph(MediaGraph& graph, ISourceFactory& sources, uint64_t micPreference, MeterFn onBlock) {
    EnsureGst();
    GstElement* p = NewGraph(graph, "LevelMeter");
    if (!p) return false;
    GstElement* mic = Device(sources, DeviceCategory::Microphone, micPreference);
    if (!mic) return false;
    FitCaptureRing(mic);
    if (!AddChain(p, {mic, Make("audioconvert"), Make("audioresample"), CapsFilter(AudioCaps("U8", kMeterRate, 1)),
                      CutSink("meter", kMeterBlockBytes, std::move(onBlock))}))
        return false;
    return graph.Run();
}

}  // namespace media::devices
