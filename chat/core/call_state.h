// The one audio/video session of the program and the states of a one-to-one
// call in a chat window, as decisions: each event returns the effects the
// window then carries out in order (page calls, messages to the peer, media
// built or stopped). No window, device or socket is touched here, so the
// whole road is tested by tables.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chat/core/wait_bars.h"

namespace chat {

// Call message types (the engine's type bytes) and the request's life.
inline constexpr uint8_t TYPE_CALLACCEPTED = 20;
inline constexpr uint8_t TYPE_CALLHANGUP = 25;
inline constexpr uint8_t TYPE_CONFERENCEPRESENCE = 39;
inline constexpr uint8_t TYPE_CONFERENCECHANGE = 40;
inline constexpr int kCallRequestSeconds = 90;

// Payload of the request (35 audio, 12 video), the acceptance (20) and the
// hang-up (25): one little-endian word, 1 audio only, 0 video.
struct CallMediaRecord {
    static constexpr size_t kMediaOffset = 0;
    static constexpr size_t kSize = kMediaOffset + 4;
    uint32_t media = 1;

    bool Audio() const { return media != 0; }
    static std::optional<CallMediaRecord> Read(const uint8_t* data, size_t size);
    std::vector<uint8_t> Write() const;
};
static_assert(CallMediaRecord::kSize == 4);

// Conference presence (39) and change (40) records carry their sender's id
// at offset 0. A record naming anyone but the message's real sender is
// dropped: otherwise a contact could make this user stream to a third user
// or end somebody else's conference. False also for a short payload.
bool ConferenceRecordFromSender(const uint8_t* payload, size_t size, int64_t messageSender);

// The program's one session (call or conference): which window hosts it and
// whether it has been hung up. Hosts are opaque keys (the window's address).
// The UI thread claims and releases; the player threads read Stopped().
class AvSession {
public:
    using Host = const void*;

    // Claims the session for `host`; false when another window holds it. A
    // window claiming again keeps it (and runs again).
    bool Start(Host host);
    // Claims, then opens the hosting window with `open`; a window that fails
    // to open releases the claim at once instead of blocking every later
    // session. False when the session was taken or the window failed.
    bool StartWithWindow(Host host, const std::function<bool()>& open);
    // The session's hang-up: frames are dropped from now on. Only the host
    // can stop it; another window's hang-up leaves a running call alone.
    void Stop(Host host);
    // The end of the hang-up's second: the session is free again when
    // `host` held it.
    void Release(Host host);

    Host Current() const;
    bool IsHost(Host host) const { return host && Current() == host; }
    // True while no session runs or the running one has been hung up.
    bool Stopped() const { return m_stopped.load(); }

private:
    // A leaf, held only to read or change the host; StartWithWindow opens
    // the window after it is let go.
    mutable std::mutex m_mutex;
    Host m_host = nullptr;
    std::atomic<bool> m_stopped {true};
};

// The program's session.
AvSession& TheAvSession();

// A one-to-one window's call, caller and callee alike.
enum class CallState { Idle, Requesting, Ringing, InCall, Ending };
const char* ToString(CallState s);

enum class CallEffect {
    ShowSendBar,      // text: "语音通话请求" / "视频通话请求", 90 s, kind 1
    ShowRecvBar,      // seconds (0..90), audio
    RemoveBar,
    ResetLastMessage,  // the contact's kept request is used up
    SysLine,           // text; with setupLink the line links to the A/V set-up
    SendRequest,       // 35 audio / 12 video
    SendAccept,        // 20 with the media flag
    SendHangUp,        // 25 with the media flag
    SendRefusal,       // 8, refusal or withdrawal
    LevelsUp,          // 100 %, 10 dB, 100 %
    LevelsDown,        // 30 %, 10 dB, 30 %
    BuildRemote,       // the play side (speaker; video receiver for video)
    BuildLocal,        // the capture side (microphone; camera for video)
    LayoutAudio,
    LayoutVideo,
    LayoutText,
    StopMedia,         // every capture and player of the call stopped
    CloseChatboxes,
    StartEndTimer,     // timer 25, 1,000 ms
    DestroyMedia,      // the end timer: the screen and graphs go
};

struct CallAction {
    CallEffect effect;
    int value = 0;  // seconds, media flag (1 audio, 0 video)
    std::string text;
    bool setupLink = false;
    bool audio = false;  // the receive bar's accept button

    bool operator==(const CallAction&) const = default;
};

struct CallStep {
    bool result = false;  // the operation's own answer (started, shown, accepted)
    std::vector<CallAction> actions;

    bool Has(CallEffect e) const;
};

// The texts the call shows.
inline constexpr const char* kLineOneSession = "只能开启一个音视频通话";
inline constexpr const char* kLineDeviceInit = "未能完成设备初始化";
inline constexpr const char* kLinePeerHungUp = "对方取消了通话";
inline constexpr const char* kLinePeerWithdrew = "对方取消了通话请求";
inline constexpr const char* kLinePeerBusy = "对方现在不方便";
inline constexpr const char* kLinePeerGone = "对方已离线，通话已结束";

// Why a chat window is hidden from the user.
enum class CoverReason {
    Hidden,       // a capture of the whole screen: the user's own doing
    Locked,       // the lock (the program's, the desktop's, a suspend)
    NetworkLost,  // the network or the server link went
};
inline constexpr const char* kLineLockEnded = "本机已锁定，通话已结束";
inline constexpr const char* kLineLockRefused = "本机锁定期间，对方的通话请求已被拒绝";
inline constexpr const char* kLineNetworkEnded = "网络已断开，通话已结束";

// How long a running call may hear nothing of its peer (no sound, no
// picture, no acknowledgement of what this side sends) before it ends: the
// time after which the peer counts this side gone and ends the call itself.
inline constexpr int64_t kPeerSilentMs = 15000;

// The program stood still (stopped, asleep, hung) this long: the peer of a
// running call has heard nothing of it for its kPeerSilentMs and left.
inline constexpr int64_t kStoodStillMs = kPeerSilentMs;
// For this long after the program runs again, what ends a call is the
// stand-still's doing (the peer's silence, its heartbeats seen stale, the
// server link seen lost are all the program's own absence).
inline constexpr int64_t kStoodStillNewsMs = 10000;
inline constexpr const char* kLineStoodStill = "本机长时间无响应，通话已结束";

// Watches the user-interface loop for stand-stills: it ticks about once a
// second while the program runs. Times are milliseconds of a clock that
// runs on while the program stands still.
class StandStillWatch {
public:
    // The loop runs at `nowMs`; true when this tick ends a stand-still.
    bool Tick(int64_t nowMs);
    // The loop stood still for kStoodStillMs or more and runs again since
    // less than kStoodStillNewsMs, or has not ticked again yet.
    bool StoodStill(int64_t nowMs) const;

private:
    int64_t m_n64LastTickMs = 0;  // 0: not ticked yet
    int64_t m_n64ResumedMs = 0;   // 0: never stood still
};

// The program's watch (UI thread only).
StandStillWatch& TheStandStillWatch();

// Watches a running call for signs of its peer. `signs` is a count that
// grows with everything heard from the peer; `sending` whether this side
// sends anything the peer would acknowledge (a muted microphone with no
// camera does not, and a peer that sends nothing either is no silent one).
class PeerSilenceWatch {
public:
    // The call starts (or starts again) at `nowMs`.
    void Reset(int64_t nowMs, uint64_t signs);
    // One look; true once the peer has been silent for kPeerSilentMs.
    bool Silent(int64_t nowMs, uint64_t signs, bool sending);

private:
    int64_t m_n64HeardMs = 0;
    uint64_t m_nSigns = 0;
};

// One window's call. The machine owns the window's call state and claims
// and releases the session itself; the window applies the returned actions.
class CallMachine {
public:
    CallMachine(AvSession& session, AvSession::Host host) : m_session(session), m_host(host) {}

    CallState State() const { return m_state; }
    bool Audio() const { return m_bAudioCall; }
    // The window is busy with a call (a bar, a call, or its last second).
    bool InAvMode() const { return m_state != CallState::Idle; }
    // Media objects exist (the caller's from its request, the callee's from
    // its acceptance), so a hang-up tells the peer.
    bool HasMedia() const { return m_bHasMedia; }

    // The user starts a call.
    CallStep Start(bool audio);
    // The peer's request (35 or 12); `seconds` is what is left of its 90.
    // Not shown (result false) while the window is busy with a call.
    CallStep PeerRequest(bool audio, int seconds);
    // The peer's request as it arrives from the peer. The peer calls only
    // when it is in no call with this user: a call with it that still runs
    // here is over, so it ends without a message and the request shows.
    // In the last second of a call the peer is answered with a refusal
    // rather than left ringing. A request already ringing, or one that
    // crosses this side's own request, is neither shown nor answered.
    // `endLine`: what the ended call says.
    CallStep PeerCalls(bool audio, int seconds, const char* endLine = kLinePeerHungUp);
    // The user accepts the shown request with its own media.
    CallStep Accept(bool audio);
    // The user refuses the shown request, or its bar timed out.
    CallStep Refuse(RequestEnd how = RequestEnd::ByUser);
    // The user withdraws the own request, or its bar timed out.
    CallStep Withdraw(RequestEnd how = RequestEnd::ByUser);
    // The peer's acceptance (20). A late one is answered with a hang-up.
    CallStep PeerAccepted(bool peerAudio);
    // The peer's refusal or withdrawal (8).
    CallStep PeerCancelled();
    // The peer's hang-up (25).
    CallStep PeerHangUp();
    // The peer's heartbeats stopped (its program died or its network went):
    // a request or call with it ends here without a message to it, and a
    // request it sent is taken down. Nothing while idle or ending.
    CallStep PeerGone();
    // The window is hidden under the lock, a lost network or a capture of
    // the whole screen: a ringing request is refused and a call or own
    // request is hung up with the peer told, as nobody can see them. The
    // lock and the lost network say so (see CoverReason).
    CallStep Cover(CoverReason why = CoverReason::Hidden);
    // Nothing came from the peer for kPeerSilentMs while this side sent:
    // it left the call without a word reaching here.
    // `gone`: nothing of the peer came on the heartbeats' road either, so
    // it is told as a peer gone offline.
    CallStep PeerSilent(bool gone = false);
    // The program stood still for kStoodStillMs or more: a call or own
    // request with the peer is over (the peer left it meanwhile). It ends
    // with the line that says why, the peer told in case it still waits. A
    // request ringing here stays (its bar counted on meanwhile).
    CallStep StoodStill();
    // A capture device could not be opened: said with the set-up link, then
    // a hang-up with notice.
    CallStep DeviceFailed();
    // Hang-up (the exit button and closing the window with notify; the peer
    // gone without).
    CallStep HangUp(bool notify, const std::string& text);
    // Timer 25: the session is released and the media destroyed.
    CallStep EndTimer();
    // The merged window shows another conversation: a ringing request's bar
    // goes, the request stays kept in the contact's last message (shown
    // again when the conversation comes back) and the peer is told nothing.
    CallStep SetAside();

private:
    AvSession& m_session;
    const AvSession::Host m_host;
    CallState m_state = CallState::Idle;
    bool m_bAudioCall = true;
    bool m_bHasMedia = false;
};

}  // namespace chat
