/*
 * Computes call levels as sound server volumes, remembers them, and applies them to this process's
 * own streams. Setting a level stores it first, then opens a short-lived connection, lists the
 * streams in that direction, keeps those carrying our process id, and unmutes and sets each.
 * Requests are asynchronous: replies arrive on the PulseAudio loop's thread, while the caller
 * holds the loop lock and waits for a signal. The two stored volumes are atomics, so they can be
 * read from any thread without that lock.
 */
#include "media/devices/stream_levels.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace media::devices {

namespace {

std::atomic<uint32_t> g_captureVolume {PA_VOLUME_NORM};
std::atomic<uint32_t> g_speakerVolume {PA_VOLUME_NORM};

// A stream that does not state its process id counts as foreign and is left alone.
bool OwnedByUs(const pa_proplist* props) {
    const char* pid = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    return pid && std::to_string(getpid()) == pid;
}

}  // namespace

// Percent is held to 0 to 100, but the boost is not limited, so the result can exceed the normal
// volume. 50 percent at 0 dB gives 32768, half of PA_VOLUME_NORM.
uint32_t LevelVolume(float percent, float boostDb) {
    const float pct = std::clamp(percent, 0.0f, 100.0f);
    const pa_volume_t base = static_cast<pa_volume_t>(PA_VOLUME_NORM * (pct / 100.0f));
    return pa_sw_volume_multiply(base, pa_sw_volume_from_dB(boostDb));
}

struct SoundServer::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;

    // Stopping the loop ends its thread, so the context can then be released without the lock. The
    // loop goes last because the context uses its API. The lock must not be held here, since
    // stopping waits for that thread.
    ~Impl() {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (ctx) {
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    // Waits, with the loop locked, until the operation is done; the state
    // callback wakes us, so no wake-up is lost between callback and done.
    void Wait(pa_operation* op) {
        // A request that could not be issued gives null; there is nothing to wait for.
        if (!op) return;
        pa_operation_set_state_callback(
            op, [](pa_operation*, void* user) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0); },
            loop);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
    }

    struct Found {
        uint32_t index;
        pa_cvolume volume;
        bool muted;
    };

    // One template serves both stream kinds, whose info structures share these field names. It
    // runs on the loop's thread.
    template <typename Info>
    static void Collect(pa_context*, const Info* i, int eol, void* user) {
        // At the end of the list, or on an error, eol is non-zero and there is no entry to read,
        // so it has to be tested before i.
        if (eol || !OwnedByUs(i->proplist)) return;
        static_cast<std::vector<Found>*>(user)->push_back({i->index, i->volume, i->mute != 0});
    }

    // Call with the loop locked. The callbacks write into the local vector, so the wait must
    // finish before this returns.
    std::vector<Found> List(StreamDirection direction) {
        std::vector<Found> out;
        if (direction == StreamDirection::Capture)
            Wait(pa_context_get_source_output_info_list(ctx, Collect<pa_source_output_info>, &out));
        else
            Wait(pa_context_get_sink_input_info_list(ctx, Collect<pa_sink_input_info>, &out));
        return out;
    }
};

SoundServer::SoundServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SoundServer::~SoundServer() = default;

std::unique_ptr<SoundServer> SoundServer::Connect(std::string* why) {
    auto impl = std::make_unique<Impl>();
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) {
        if (why) *why = "no main loop";
        return nullptr;
    }
    impl->ctx = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "palvo");
    // Set before connecting and before the thread starts, so no state change goes by without a
    // wake-up.
    pa_context_set_state_callback(
        impl->ctx, [](pa_context*, void* user) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0); },
        impl->loop);
    // Never start a server of our own: without one there are no levels to set.
    if (pa_context_connect(impl->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(impl->loop) < 0) {
        if (why) *why = pa_strerror(pa_context_errno(impl->ctx));
        return nullptr;
    }
    pa_threaded_mainloop_lock(impl->loop);
    pa_context_state_t st;
    // Ends at ready, or when the context has failed or terminated; the signal may come for steps
    // in between, hence the loop.
    while ((st = pa_context_get_state(impl->ctx)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(st))
        pa_threaded_mainloop_wait(impl->loop);
    const bool ready = st == PA_CONTEXT_READY;
    if (!ready && why) *why = pa_strerror(pa_context_errno(impl->ctx));
    // Unlock before any return: on failure impl is destroyed, and its destructor stops the loop.
    pa_threaded_mainloop_unlock(impl->loop);
    if (!ready) return nullptr;
    return std::unique_ptr<SoundServer>(new SoundServer(std::move(impl)));
}

std::vector<StreamVolume> SoundServer::OwnStreams(StreamDirection direction) {
    std::vector<StreamVolume> out;
    pa_threaded_mainloop_lock(m_impl->loop);
    for (const auto& f : m_impl->List(direction)) out.push_back({f.index, pa_cvolume_max(&f.volume), f.muted});
    pa_threaded_mainloop_unlock(m_impl->loop);
    return out;
}

int SoundServer::SetOwnStreams(StreamDirection direction, uint32_t volume) {
    pa_threaded_mainloop_lock(m_impl->loop);
    const auto found = m_impl->List(direction);
    for (const auto& f : found) {
        pa_cvolume cv;
        // The volume needs as many channels as the stream has; the minimum of one keeps the
        // structure valid.
        pa_cvolume_set(&cv, std::max<uint8_t>(f.volume.channels, 1), volume);
        if (direction == StreamDirection::Capture) {
            m_impl->Wait(pa_context_set_source_output_mute(m_impl->ctx, f.index, 0, nullptr, nullptr));
            m_impl->Wait(pa_context_set_source_output_volume(m_impl->ctx, f.index, &cv, nullptr, nullptr));
        } else {
            m_impl->Wait(pa_context_set_sink_input_mute(m_impl->ctx, f.index, 0, nullptr, nullptr));
            m_impl->Wait(pa_context_set_sink_input_volume(m_impl->ctx, f.index, &cv, nullptr, nullptr));
        }
    }
    pa_threaded_mainloop_unlock(m_impl->loop);
    return static_cast<int>(found.size());
}

// Stored before connecting, so the level is kept when no server answers, and a stream starting
// meanwhile can already pick it up.
void SetCaptureLevel(float percent, float boostDb) {
    const uint32_t v = LevelVolume(percent, boostDb);
    g_captureVolume.store(v);
    if (auto server = SoundServer::Connect()) server->SetOwnStreams(StreamDirection::Capture, v);
}

void SetSpeakerVolume(float percent) {
    // A boost of 0 dB multiplies by the normal volume, so the speaker never goes above it.
    const uint32_t v = LevelVolume(percent, 0.0f);
    g_speakerVolume.store(v);
    if (auto server = SoundServer::Connect()) server->SetOwnStreams(StreamDirection::Playback, v);
}

uint32_t CaptureStreamVolume() { return g_captureVolume.load(); }
uint32_t SpeakerStreamVolume() { return g_speakerVolume.load(); }

}  // namespace media::devices
