// The media of the running one-to-one call: the play side (received sound to
// the speaker, received pictures to the screen), the capture side (camera
// and microphone into the senders) and the routing of the player threads'
// complete frames to the play side.
//
// Threads: built, stopped and destroyed on the UI thread. The player threads
// reach the play side through one lock-guarded shared pointer: a delivery
// holds its own reference, so stopping the call on the UI thread never frees
// what a player is using, and nothing reaches a stopped call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "media/devices/view/call_screen.h"
#include "chat/core/call_wiring.h"
#include "util/peer_addr.h"
#include "media/frame_slot.h"
#include "media/media_io.h"
#include "platform/message_queue.h"

namespace chat {

// Where the call's receiver puts decoded pictures: counted, and handed on
// to the call screen's sink while a screen is attached. The screen's sink
// refuses everything once the screen is gone, and it is held here, so a
// delivery racing the screen's end reaches nothing freed.
class CallVideoOut : public media::IVideoSink {
public:
    media::SinkResult OnVideoFrame(const media::VideoPicture& picture) override;
    void Attach(std::shared_ptr<media::IVideoSink> screen);
    uint64_t Pictures() const { return m_nPictures.load(); }
    // Pictures the screen took.
    uint64_t Shown() const { return m_nShown.load(); }
    int32_t LastWidth() const { return m_nWidth.load(); }

private:
    // A leaf, held only to copy or swap m_screen; the picture goes to the
    // screen after it is let go.
    std::mutex m_mutex;
    std::shared_ptr<media::IVideoSink> m_screen;
    std::atomic<uint64_t> m_nPictures {0}, m_nShown {0};
    std::atomic<int32_t> m_nWidth {0};
};

// (The devices chosen for calls come in the call wiring.)
// The chosen devices have changed (the device set-up was confirmed): the
// running call on the wiring's routes, if any, moves to them without
// ending. UI thread.
void OnCallDevicePrefsChanged(const CallWiring& wiring);

// The engine and the players take media in while a session runs and a
// window hosts it; called whenever the session changes. UI thread.
void SyncMediaGates(const CallWiring& wiring);
// Frees every participant record with its buffers and the user routers
// whose leases ran out (a call or conference starts or ends). UI thread.
void ResetAVPeers(const CallWiring& wiring);

class CallMedia;

// What the player threads reach of the calls' media: the play side of the
// running call (one at a time), the video conference attenders' receive
// graphs and counts of the frames routed. Made once for the session
// (CallWiring::routes) and kept alive by the player threads' entries; a
// call's media publish their play side into it. Any thread unless said.
class CallRoutes {
public:
    CallRoutes();
    ~CallRoutes();
    CallRoutes(const CallRoutes&) = delete;
    CallRoutes& operator=(const CallRoutes&) = delete;

    // The player threads' entries: a complete frame of `senderId` for the
    // running call; dropped while no call runs, after its hang-up, or when
    // the sender is not the call's peer.
    void PlayVideoFrame(int64_t senderId, const media::MediaFrameSlot& slot);
    void PlayAudioFrame(int64_t senderId, const media::MediaFrameSlot& slot);

    // Frames routed to a call since the routes were made.
    uint64_t RoutedAudioFrames() const { return m_routedAudio.load(); }
    // Seconds of conference sound decoded into the mix slots.
    uint64_t MixedAudioFrames() const { return m_mixedAudio.load(); }
    // Seconds of conference sound kept because they came before their
    // sender's slot existed (played once it does).
    uint64_t EarlyAudioFrames() const { return m_earlyAudio.load(); }

    // A video conference attender's receive graph: its 320 x 240 pictures go
    // through a decoder of their own into its tile's sink, so one attender's
    // stream never disturbs another's. Attached on the UI thread; a delivery
    // racing the detach holds its own reference to the graph.
    void AttachConferenceTile(int64_t attenderId, std::shared_ptr<media::IVideoSink> tile);
    void DetachConferenceTile(int64_t attenderId);
    void DetachAllConferenceTiles();
    // Pictures the attender's tile took so far (0 without a graph).
    uint64_t ConferenceTilePictures(int64_t attenderId);

    // The call whose media runs, for device changes. UI thread.
    CallMedia* Running() const {
        platform::AssertOnUiThread();
        return m_running;
    }

    struct PlaySide;
    struct TileGraph;

private:
    friend class CallMedia;
    // UI thread: the call's play side becomes the one the players reach,
    // and goes again (only while it is still the one published).
    void Publish(CallMedia* call, std::shared_ptr<PlaySide> play);
    void Withdraw(CallMedia* call, const std::shared_ptr<PlaySide>& play);
    std::shared_ptr<PlaySide> Route(int64_t senderId);
    std::shared_ptr<TileGraph> FindTile(int64_t id);

    // Held to read or swap m_route; only the AV peer table's lock is taken
    // under it (a conference's sender check). No sound is played under it.
    std::mutex m_routeMutex;
    std::shared_ptr<PlaySide> m_route;  // under m_routeMutex
    // A leaf, held only to find, add or take out a tile; pictures go to the
    // tile and a detached graph lets go of its screen after it is let go.
    std::mutex m_tilesMutex;
    std::map<int64_t, std::shared_ptr<TileGraph>> m_tiles;  // under m_tilesMutex
    CallMedia* m_running = nullptr;
    std::atomic<uint64_t> m_routedAudio {0}, m_mixedAudio {0}, m_earlyAudio {0};
};

class CallMedia {
public:
    // `wiring`: the window's (never null).
    CallMedia(int64_t peerId, std::shared_ptr<const CallWiring> wiring);
    // A conference's media: sound from every live participant is decoded
    // into the mix slots and heard through the mixer's one second.
    enum class Kind { Call, Conference };
    CallMedia(int64_t peerId, Kind kind, std::shared_ptr<const CallWiring> wiring);
    ~CallMedia();
    CallMedia(const CallMedia&) = delete;
    CallMedia& operator=(const CallMedia&) = delete;

    // Everything that takes the peer's media in, made before anything is
    // said to the peer (it may send before it answers): the participant
    // record of `participant` alone in the table, the gates open, and the
    // play side (BuildRemote). False as BuildRemote.
    bool OpenPlay(const util::PeerLinkRecord& participant, bool audio);
    // The play side: the speaker's graph (and the picture receiver for
    // video); published to the player threads. False when the speaker's
    // graph cannot be built.
    bool BuildRemote(bool audio);
    // The capture side into fresh senders. `deviceFailed` tells a device
    // that would not open (said to the user) from a video call without a
    // camera (receive-only, not a failure).
    bool BuildLocal(bool audio, bool& deviceFailed);
    void SetMicrophoneOn(bool on);
    bool MicrophoneOn() const { return m_bMicOn; }
    // A count that grows with everything heard from the peer: its sound and
    // pictures received and its acknowledgements of what this side sends.
    uint64_t PeerSigns() const;
    // Whether this side sends anything the peer acknowledges: its camera,
    // or its microphone while on.
    bool Sending() const;
    // Every capture and player of the call stopped; the play side is gone
    // from the routing before the graphs go.
    void Stop();

    bool Running() const;
    CallVideoOut& VideoOut();
    // Where the receiver's sound goes: the speaker's graph of the moment.
    std::shared_ptr<media::IAudioSink> SpeakerSink() const;

    // Moves each running capture and the player whose device differs from
    // `prefs` to the new device; the call goes on. A device that will not
    // open leaves that part on the device it had. True when every change
    // took.
    bool SwitchDevices(const CallDevicePrefs& prefs);
    // The devices the running parts were built on.
    const CallDevicePrefs& UsedDevices() const;

    // A video call's screen over the chat window: received pictures go to
    // it, and the camera's self view and sender feed are built through it
    // (BuildLocal). It lives until Stop.
    media::devices::CallScreen* OpenScreen(GtkWindow* parent, media::devices::CallScreen::ParentRectFn parentRect,
                                           media::devices::CallScreen::Options options);
    media::devices::CallScreen* Screen() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    bool m_bMicOn = true;
};


}  // namespace chat
