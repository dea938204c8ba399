/*
 * Builds, reroutes and stops the sound and pictures of a call or conference. On the UI thread
 * CallMedia builds a play side and publishes it in CallRoutes, where player threads look it up for
 * each frame and keep a reference while delivering. A call's frames go straight to its receiver;
 * conference sound goes through the mix slots and the mixer, and conference pictures to a receiver
 * per tile. The capture graphs feed the senders, so senders are made before their graphs and freed
 * after them. SpeakerOut and CallVideoOut stay in place as fixed sinks while the speaker or screen
 * behind them changes.
 */
#include "chat/call_media.h"

#include <map>
#include <mutex>

#include "chat/core/call_state.h"
#include "media/audio_mix.h"
#include "media/av_peers.h"
#include "media/devices/media_graph.h"
#include "media/devices/sender_feed.h"
#include "media/devices/source_factory.h"
#include "media/media_receiver.h"
#include "media/media_sender.h"
#include "net/engine_runtime.h"
#include "net/user_routers.h"
#include "net/wire.h"

namespace chat {

using media::devices::MediaGraph;
using media::devices::Sources;

// The receiver's sound: handed on to the speaker's graph of the moment, so
// the speaker can change under a running receiver.
class SpeakerOut : public media::IAudioSink {
public:
    media::SinkResult OnAudio(const uint8_t* pcm, size_t len) override {
        // This copy keeps the old speaker's sink alive through the push, even if Attach swaps it
        // meanwhile.
        std::shared_ptr<media::IAudioSink> to;
        {
            std::lock_guard lock(m_mutex);
            to = m_to;
        }
        return to ? to->OnAudio(pcm, len) : media::SinkResult::Refused;
    }
    void Attach(std::shared_ptr<media::IAudioSink> to) {
        std::lock_guard lock(m_mutex);
        m_to = std::move(to);
    }

private:
    // A leaf, held only to copy or swap m_to; the sound goes out after it
    // is let go, so a speaker change never waits for a push.
    std::mutex m_mutex;
    std::shared_ptr<media::IAudioSink> m_to;
};

namespace {

// Asked afresh at each build or change, so the current choice counts; without a callback the
// default preferences apply.
CallDevicePrefs Prefs(const CallWiring& wiring) {
    return wiring.devicePrefs ? wiring.devicePrefs() : CallDevicePrefs {};
}

}  // namespace

// What the player threads deliver into; shared with them through the routes.
struct CallRoutes::PlaySide {
    int64_t peer = 0;
    bool conference = false;
    std::shared_ptr<SpeakerOut> speaker;
    std::shared_ptr<CallVideoOut> video;
    // Built on plain pointers to `speaker` and `video`, and declared after them so that it is
    // destroyed first.
    std::unique_ptr<media::MediaReceiver> receiver;
};

// A video conference attender's receive graph.
struct CallRoutes::TileGraph {
    explicit TileGraph(std::shared_ptr<media::IVideoSink> tile)
        : receiver(false, out.get(), nullptr, [] { return TheAvSession().Stopped(); }) {
        out->Attach(std::move(tile));
    }
    // Must stay declared before `receiver`: members are initialised in this order, and the
    // receiver's constructor is given out.get().
    std::shared_ptr<CallVideoOut> out = std::make_shared<CallVideoOut>();
    media::MediaReceiver receiver;
};

CallRoutes::CallRoutes() = default;
CallRoutes::~CallRoutes() = default;

std::shared_ptr<CallRoutes::TileGraph> CallRoutes::FindTile(int64_t id) {
    std::lock_guard lock(m_tilesMutex);
    auto it = m_tiles.find(id);
    return it == m_tiles.end() ? nullptr : it->second;
}

// Null means the frame is to be dropped. Otherwise the caller gets its own reference, and delivers
// after the lock is released.
std::shared_ptr<CallRoutes::PlaySide> CallRoutes::Route(int64_t senderId) {
    if (TheAvSession().Stopped()) return nullptr;
    std::lock_guard lock(m_routeMutex);
    if (!m_route) return nullptr;
    // A conference hears every live participant, a call only its peer.
    if (m_route->conference ? !media::AvPeers().Find(senderId) : m_route->peer != senderId) return nullptr;
    return m_route;
}

void CallRoutes::Publish(CallMedia* call, std::shared_ptr<PlaySide> play) {
    platform::AssertOnUiThread();
    // Touched on the UI thread only, so it needs no lock; m_route is shared with the player
    // threads and does.
    m_running = call;
    std::lock_guard lock(m_routeMutex);
    m_route = std::move(play);
}

void CallRoutes::Withdraw(CallMedia* call, const std::shared_ptr<PlaySide>& play) {
    platform::AssertOnUiThread();
    if (m_running == call) m_running = nullptr;
    std::lock_guard lock(m_routeMutex);
    // Compared before clearing: if another call has published since, stopping this one leaves the
    // newer route in place.
    if (m_route && m_route == play) m_route.reset();
}

// The receiver is told Ok even when no screen is attached or the screen refuses. The counts show
// the difference: Pictures() grows with each picture, Shown() only with those a screen took.
media::SinkResult CallVideoOut::OnVideoFrame(const media::VideoPicture& picture) {
    m_nWidth = picture.width;
    ++m_nPictures;
    std::shared_ptr<media::IVideoSink> screen;
    {
        std::lock_guard lock(m_mutex);
        screen = m_screen;
    }
    if (screen && screen->OnVideoFrame(picture) == media::SinkResult::Ok) ++m_nShown;
    return media::SinkResult::Ok;
}

void CallVideoOut::Attach(std::shared_ptr<media::IVideoSink> screen) {
    std::lock_guard lock(m_mutex);
    m_screen = std::move(screen);
}

struct CallMedia::Impl {
    int64_t peer = 0;
    // The speaker's graph is replaced whole when the speaker changes.
    std::unique_ptr<MediaGraph> remoteAudio = std::make_unique<MediaGraph>();
    MediaGraph localAudio, localVideo;
    // The device each part was last built on; SwitchDevices compares against it to decide which
    // parts to rebuild.
    CallDevicePrefs used;
    std::shared_ptr<CallVideoOut> video = std::make_shared<CallVideoOut>();
    // The window's wiring, and its routes (a call's own without them), kept
    // while the call lives.
    std::shared_ptr<const CallWiring> wiring;
    std::shared_ptr<CallRoutes> routes;
    // Set by BuildRemote and reset by Stop; Running() is just whether it is there.
    std::shared_ptr<CallRoutes::PlaySide> play;
    std::unique_ptr<media::MediaSender> audioSender, videoSender;
    std::unique_ptr<media::devices::CallScreen> screen;
    bool conference = false;
    // The camera feeds the video sender.
    bool cameraSending = false;
    std::unique_ptr<media::MixDeliveryBuffer> mixOut;
    // Works on *mixOut, so it is declared after it and destroyed before it.
    std::unique_ptr<media::AudioMixer> mixer;
};

void SyncMediaGates(const CallWiring& wiring) {
    platform::AssertOnUiThread();
    EngineOf(wiring).State().g_bAvStopped = TheAvSession().Stopped() ? 1 : 0;
    media::CallWindowOpen() = TheAvSession().Current() != nullptr;
}

void ResetAVPeers(const CallWiring& wiring) {
    platform::AssertOnUiThread();
    media::AvPeers().Clear();
    net::FreeStaleRouterLeases(EngineOf(wiring));
}

bool CallMedia::OpenPlay(const util::PeerLinkRecord& participant, bool audio) {
    platform::AssertOnUiThread();
    // The table is cleared before the join, or records of an earlier call would stay beside this
    // participant. The gates follow, because the play side should not be published while they
    // still show the previous state.
    ResetAVPeers(*m_impl->wiring);
    media::AvPeers().Join(participant);
    SyncMediaGates(*m_impl->wiring);
    return BuildRemote(audio);
}

CallMedia::CallMedia(int64_t peerId, std::shared_ptr<const CallWiring> wiring) : m_impl(std::make_unique<Impl>()) {
    platform::AssertOnUiThread();
    m_impl->peer = peerId;
    m_impl->wiring = std::move(wiring);
    m_impl->routes = m_impl->wiring->routes;
    // Routes of its own let BuildRemote, Stop and PeerSigns work without a null check.
    if (!m_impl->routes) m_impl->routes = std::make_shared<CallRoutes>();
}

CallMedia::CallMedia(int64_t peerId, Kind kind, std::shared_ptr<const CallWiring> wiring)
    : CallMedia(peerId, std::move(wiring)) {
    m_impl->conference = kind == Kind::Conference;
}

// Stops while m_impl is still whole, so the parts go in Stop's order and not in the order of the
// members.
CallMedia::~CallMedia() { Stop(); }

// The speaker's graph comes first: if it fails, nothing has been stored or published. The rest is
// assembled privately and published at the end, so a player thread never meets a half-built play
// side.
bool CallMedia::BuildRemote(bool audio) {
    platform::AssertOnUiThread();
    auto play = std::make_shared<CallRoutes::PlaySide>();
    play->peer = m_impl->peer;
    play->video = m_impl->video;
    const uint64_t speaker = Prefs(*m_impl->wiring).speaker;
    auto graphSink = media::devices::BuildRemoteAudioGraph(*m_impl->remoteAudio, Sources(), speaker, m_impl->conference);
    if (!graphSink) return false;
    m_impl->used.speaker = speaker;
    play->speaker = std::make_shared<SpeakerOut>();
    play->speaker->Attach(std::move(graphSink));
    // A voice call gives the receiver no picture sink.
    play->receiver = std::make_unique<media::MediaReceiver>(true, audio ? nullptr : play->video.get(),
                                                            play->speaker.get(),
                                                            [] { return TheAvSession().Stopped(); });
    play->conference = m_impl->conference;
    m_impl->play = play;
    if (m_impl->conference) {
        // Each mixed second locks the play side afresh: one racing the stop
        // finds the receiver alive or finds nothing.
        std::weak_ptr<CallRoutes::PlaySide> weak = play;
        m_impl->mixOut = std::make_unique<media::MixDeliveryBuffer>(
            [weak] { return !weak.expired() && !TheAvSession().Stopped(); },
            [weak](const uint8_t* pcm, size_t len) {
                auto p = weak.lock();
                return p && p->receiver->DeliverMixedAudio(pcm, len);
            });
        m_impl->mixer = std::make_unique<media::AudioMixer>(media::TheAudioMixSlots(), *m_impl->mixOut,
                                                            media::DefaultMediaEnv(EngineOf(*m_impl->wiring)).gate);
    }
    // m_impl keeps its own reference, which Withdraw later compares with the route. The mixer
    // starts only after this.
    m_impl->routes->Publish(this, std::move(play));
    if (m_impl->mixer) m_impl->mixer->Start();
    return true;
}

// There are three outcomes: true when all that was asked for runs; false with deviceFailed set for
// a failure to report; false with it clear for a video call that goes on receive-only. When the
// microphone fails, the camera is not tried.
bool CallMedia::BuildLocal(bool audio, bool& deviceFailed) {
    platform::AssertOnUiThread();
    deviceFailed = false;
    Impl& m = *m_impl;
    const CallDevicePrefs prefs = Prefs(*m.wiring);
    // The sender must exist before the graph, whose feed is built on it.
    m.audioSender = std::make_unique<media::MediaSender>(media::Medium::Audio, media::DefaultMediaEnv(EngineOf(*m.wiring)),
                                                           net::NewMsgId());
    if (!media::devices::BuildLocalAudioGraph(m.localAudio, Sources(), prefs.microphone,
                                              media::devices::AudioSenderFeed(*m.audioSender))) {
        m.localAudio.TearDown();
        // A video call goes on receive-only without its sound.
        deviceFailed = audio;
        return false;
    }
    m.used.microphone = prefs.microphone;
    m_bMicOn = true;
    if (audio) return true;
    m.videoSender = std::make_unique<media::MediaSender>(media::Medium::Video, media::DefaultMediaEnv(EngineOf(*m.wiring)),
                                                           net::NewMsgId());
    // A conference sends the camera small: one picture goes to every attender.
    const bool small = m.conference;
    if (!m.videoSender->InitVideo(small ? 320 : 640, small ? 240 : 480, media::CaptureKind::I420)) {
        deviceFailed = true;
        return false;
    }
    bool deviceOk = false;
    // With a screen open, the screen builds and owns the camera's graph along with the self view.
    // Without one the graph is localVideo and its preview callback does nothing.
    const bool built = m.screen ? m.screen->BuildLocalVideoGraph(Sources(), prefs.camera,
                                                                 media::devices::VideoSenderFeed(*m.videoSender), deviceOk)
                                : media::devices::BuildLocalVideoGraph(
                                      m.localVideo, Sources(), prefs.camera, small,
                                      media::devices::VideoSenderFeed(*m.videoSender),
                                      [](const uint8_t*, size_t, int32_t, int32_t) {}, deviceOk);
    // deviceOk tells the two failures apart: true means the device was fine but the graph was not,
    // which is reported; false means receive-only. The microphone's graph keeps running in both
    // cases.
    if (!built) {
        m.localVideo.TearDown();
        // No camera: the call shows the peer and sends no picture.
        deviceFailed = deviceOk;
        return false;
    }
    m.used.camera = prefs.camera;
    m.cameraSending = true;
    return true;
}

void CallMedia::SetMicrophoneOn(bool on) {
    // The flag follows the device: with no graph, or when the switch is refused, m_bMicOn keeps
    // its old value.
    if (m_impl->localAudio.Exists() && media::devices::SetMicrophoneOn(m_impl->localAudio, on)) m_bMicOn = on;
}

void CallMedia::Stop() {
    platform::AssertOnUiThread();
    Impl& m = *m_impl;
    // The mixer goes first, since it delivers into the receiver of the play side taken down below.
    if (m.mixer) m.mixer->Stop();
    // From here no new frame finds the play side; a delivery already under way holds its own
    // reference.
    m.routes->Withdraw(this, m.play);
    // The capture graphs feed the senders from their streaming threads: the
    // graphs go first. The screen owns the camera's graph and detaches its
    // sink on the way out.
    m.video->Attach(nullptr);
    m.screen.reset();
    m.localVideo.TearDown();
    m.localAudio.TearDown();
    // A delivery still running now gets Refused from SpeakerOut instead of reaching a graph being
    // torn down.
    if (m.play) m.play->speaker->Attach(nullptr);
    m.remoteAudio->TearDown();
    m.videoSender.reset();
    m.audioSender.reset();
    m.cameraSending = false;
    // The receiver is freed here, or by the last player thread still holding the play side.
    m.play.reset();
}

bool CallMedia::Running() const { return m_impl->play != nullptr; }

uint64_t CallMedia::PeerSigns() const {
    // For example 10 sounds, 40 pictures and acknowledgement numbers 12 and 30 give 92. The sound
    // count belongs to the routes and may include earlier calls, so compare two readings instead
    // of judging one alone.
    uint64_t signs = m_impl->routes->RoutedAudioFrames() + m_impl->video->Pictures();
    if (const media::PeerRef p = media::AvPeers().Find(m_impl->peer))
        for (media::Medium m : {media::Medium::Audio, media::Medium::Video})
            signs += static_cast<uint32_t>(p->StateOf(m).m_nAckSeq.load());
    return signs;
}

bool CallMedia::Sending() const {
    return m_impl->cameraSending || (m_impl->localAudio.Exists() && m_bMicOn);
}

CallVideoOut& CallMedia::VideoOut() { return *m_impl->video; }

std::shared_ptr<media::IAudioSink> CallMedia::SpeakerSink() const {
    // Hands out the SpeakerOut, not the graph's sink, so the pointer still leads to the right
    // speaker after a change.
    return m_impl->play ? m_impl->play->speaker : nullptr;
}

const CallDevicePrefs& CallMedia::UsedDevices() const { return m_impl->used; }

// Speaker, microphone and camera are handled independently: a failure in one makes the result
// false but the others are still tried. The senders are kept, so only the graphs feeding them are
// rebuilt.
bool CallMedia::SwitchDevices(const CallDevicePrefs& prefs) {
    platform::AssertOnUiThread();
    Impl& m = *m_impl;
    bool ok = true;
    if (m.play && prefs.speaker != m.used.speaker) {
        // The new speaker plays before the old one stops: no sound is lost
        // on the way, and a speaker that will not open changes nothing.
        auto next = std::make_unique<MediaGraph>();
        if (auto sink = media::devices::BuildRemoteAudioGraph(*next, Sources(), prefs.speaker, m.conference)) {
            m.play->speaker->Attach(std::move(sink));
            m.remoteAudio->TearDown();
            m.remoteAudio = std::move(next);
            m.used.speaker = prefs.speaker;
        } else {
            next->TearDown();
            ok = false;
        }
    }
    if (m.audioSender && m.localAudio.Exists() && prefs.microphone != m.used.microphone) {
        // One microphone at a time: the old one closes first, and comes back
        // when the new one will not open.
        m.localAudio.TearDown();
        uint64_t mic = prefs.microphone;
        // m_bMicOn is passed along so that a muted microphone stays muted on the new device.
        if (!media::devices::BuildLocalAudioGraph(m.localAudio, Sources(), mic,
                                                  media::devices::AudioSenderFeed(*m.audioSender), m_bMicOn)) {
            m.localAudio.TearDown();
            ok = false;
            mic = m.used.microphone;
            if (!media::devices::BuildLocalAudioGraph(m.localAudio, Sources(), mic,
                                                      media::devices::AudioSenderFeed(*m.audioSender), m_bMicOn))
                m.localAudio.TearDown();
        }
        // Holds the new device if it opened, otherwise the old one.
        m.used.microphone = mic;
    }
    if (m.videoSender && prefs.camera != m.used.camera) {
        auto build = [&](uint64_t camera) {
            bool deviceOk = false;
            if (m.screen)
                return m.screen->BuildLocalVideoGraph(Sources(), camera, media::devices::VideoSenderFeed(*m.videoSender),
                                                      deviceOk);
            m.localVideo.TearDown();
            const bool built = media::devices::BuildLocalVideoGraph(
                m.localVideo, Sources(), camera, false, media::devices::VideoSenderFeed(*m.videoSender),
                [](const uint8_t*, size_t, int32_t, int32_t) {}, deviceOk);
            if (!built) m.localVideo.TearDown();
            return built;
        };
        if (build(prefs.camera)) {
            m.used.camera = prefs.camera;
        } else {
            ok = false;
            // Goes back to the previous camera; used.camera was not changed, so it still names
            // that one.
            build(m.used.camera);
        }
    }
    return ok;
}

void OnCallDevicePrefsChanged(const CallWiring& wiring) {
    platform::AssertOnUiThread();
    if (wiring.routes)
        if (CallMedia* running = wiring.routes->Running()) running->SwitchDevices(Prefs(wiring));
}

media::devices::CallScreen* CallMedia::OpenScreen(GtkWindow* parent,
                                                  media::devices::CallScreen::ParentRectFn parentRect,
                                                  media::devices::CallScreen::Options options) {
    platform::AssertOnUiThread();
    Impl& m = *m_impl;
    // The old screen is detached and destroyed before the new one is made. Call this before
    // BuildLocal, which sends the camera through the screen only if one is open. The returned
    // pointer is owned here and ends with Stop or the next OpenScreen.
    m.video->Attach(nullptr);
    m.screen.reset();
    m.screen = std::make_unique<media::devices::CallScreen>(parent, std::move(parentRect), std::move(options));
    m.video->Attach(m.screen->VideoSink());
    return m.screen.get();
}

media::devices::CallScreen* CallMedia::Screen() const { return m_impl->screen.get(); }

void CallRoutes::PlayVideoFrame(int64_t senderId, const media::MediaFrameSlot& slot) {
    auto play = Route(senderId);
    if (!play) return;
    if (!play->conference) {
        play->receiver->DeliverVideoFrame(slot);
        return;
    }
    // An attender without a tile (a fifth one, or one just removed) is not shown.
    if (auto tile = FindTile(senderId)) tile->receiver.DeliverVideoFrame(slot);
}

void CallRoutes::PlayAudioFrame(int64_t senderId, const media::MediaFrameSlot& slot) {
    auto play = Route(senderId);
    if (!play) return;
    // Counted before the split, so calls and conferences both add to it and PeerSigns sees either.
    ++m_routedAudio;
    if (!play->conference) {
        play->receiver->DeliverAudioFrame(slot);
        return;
    }
    // An attender may speak before its presence reached us: its sound is
    // acknowledged, so it is kept and played once its slot exists.
    auto& slots = media::TheAudioMixSlots();
    // Conference sound does not reach the receiver from here: the mixer takes it from the slots
    // and delivers through mixOut. A frame neither decoded nor kept is dropped and adds to neither
    // count.
    if (slots.DecodeToAudioMixSlot(senderId, slot))
        ++m_mixedAudio;
    else if (slots.KeepEarlySound(senderId, slot))
        ++m_earlyAudio;
}

void CallRoutes::AttachConferenceTile(int64_t attenderId, std::shared_ptr<media::IVideoSink> tile) {
    platform::AssertOnUiThread();
    // Built before the lock is taken, so players looking for other tiles do not wait for it. A
    // second attach for the same id replaces the graph, and its picture count starts again at 0.
    auto graph = std::make_shared<TileGraph>(std::move(tile));
    std::lock_guard lock(m_tilesMutex);
    m_tiles[attenderId] = std::move(graph);
}

void CallRoutes::DetachConferenceTile(int64_t attenderId) {
    std::shared_ptr<TileGraph> gone;
    {
        std::lock_guard lock(m_tilesMutex);
        auto it = m_tiles.find(attenderId);
        if (it == m_tiles.end()) return;
        gone = std::move(it->second);
        m_tiles.erase(it);
    }
    // A picture still on its way finds no screen behind the graph.
    gone->out->Attach(nullptr);
}

void CallRoutes::DetachAllConferenceTiles() {
    std::map<int64_t, std::shared_ptr<TileGraph>> gone;
    {
        std::lock_guard lock(m_tilesMutex);
        // The swap empties the map in one step under the lock; the graphs are then detached
        // without holding up the players.
        gone.swap(m_tiles);
    }
    for (auto& [id, graph] : gone) graph->out->Attach(nullptr);
}

uint64_t CallRoutes::ConferenceTilePictures(int64_t attenderId) {
    auto tile = FindTile(attenderId);
    return tile ? tile->out->Shown() : 0;
}

}  // namespace chat
