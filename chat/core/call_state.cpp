/*
 * Decides what happens in a call and leaves the doing to the window. CallMachine checks its state
 * on an event, moves to the next one and returns a CallStep whose actions must be carried out in
 * order. A call passes from Idle through Requesting or Ringing to InCall, then Ending, and back to
 * Idle when the end timer fires. AvSession is the claim shared by the windows: Start and Accept
 * take it, HangUp stops it and EndTimer frees it. The two watches only compare clock times and
 * sign counts handed to them.
 */
#include "chat/core/call_state.h"
#include "net/wire.h"
#include "platform/message_queue.h"

#include <algorithm>

namespace chat {

namespace {

CallAction Do(CallEffect e, int value = 0) { return CallAction {e, value, {}, false, false}; }
CallAction Line(std::string text, bool setupLink = false) {
    return CallAction {CallEffect::SysLine, 0, std::move(text), setupLink, false};
}

}  // namespace

std::optional<CallMediaRecord> CallMediaRecord::Read(const uint8_t* data, size_t size) {
    // A longer payload is accepted, and only its first four bytes are read.
    if (!data || size < kSize) return std::nullopt;
    CallMediaRecord r;
    r.media = net::GetU32(data, kMediaOffset);
    return r;
}

std::vector<uint8_t> CallMediaRecord::Write() const {
    std::vector<uint8_t> b(kSize, 0);
    // Low byte first whatever the machine's own byte order: media 1 is written as 01 00 00 00.
    for (int i = 0; i < 4; ++i) b[kMediaOffset + static_cast<size_t>(i)] = static_cast<uint8_t>(media >> (8 * i));
    return b;
}

bool ConferenceRecordFromSender(const uint8_t* payload, size_t size, int64_t messageSender) {
    // The id takes eight bytes, so anything shorter cannot name a sender. Ids of zero or less are
    // refused before the comparison, so a zeroed record never matches.
    if (!payload || size < 8 || messageSender <= 0) return false;
    return static_cast<int64_t>(net::GetU64(payload, 0)) == messageSender;
}

// ---- The session ----

bool AvSession::Start(Host host) {
    platform::AssertOnUiThread();
    if (!host) return false;
    std::lock_guard lock(m_mutex);
    // The host itself may claim again, which clears m_stopped and lets its frames flow once more.
    if (m_host && m_host != host) return false;
    m_host = host;
    m_stopped = false;
    return true;
}

bool AvSession::StartWithWindow(Host host, const std::function<bool()>& open) {
    platform::AssertOnUiThread();
    if (!Start(host)) return false;
    // An empty `open` counts as a window that failed, so the claim is given back.
    if (open && open()) return true;
    Release(host);
    return false;
}

void AvSession::Stop(Host host) {
    platform::AssertOnUiThread();
    std::lock_guard lock(m_mutex);
    // The host stays set: until Release, Start still refuses other windows although the session is
    // already stopped.
    if (host && m_host == host) m_stopped = true;
}

void AvSession::Release(Host host) {
    platform::AssertOnUiThread();
    std::lock_guard lock(m_mutex);
    // A late release from a window that no longer holds the session must not free another window's
    // call.
    if (!host || m_host != host) return;
    m_host = nullptr;
    m_stopped = true;
}

AvSession::Host AvSession::Current() const {
    std::lock_guard lock(m_mutex);
    return m_host;
}

AvSession& TheAvSession() {
    static AvSession session;
    return session;
}

// ---- One window's call ----

const char* ToString(CallState s) {
    switch (s) {
    case CallState::Idle: return "idle";
    case CallState::Requesting: return "requesting";
    case CallState::Ringing: return "ringing";
    case CallState::InCall: return "in call";
    case CallState::Ending: return "ending";
    }
    return "?";
}

bool CallStep::Has(CallEffect e) const {
    return std::any_of(actions.begin(), actions.end(), [e](const CallAction& a) { return a.effect == e; });
}

CallStep CallMachine::Start(bool audio) {
    CallStep s;
    if (InAvMode()) return s;
    // Claimed before any field changes, so a refused claim leaves the machine Idle with only the
    // line to show.
    if (!m_session.Start(m_host)) {
        s.actions.push_back(Line(kLineOneSession));
        return s;
    }
    m_bAudioCall = audio;
    m_state = CallState::Requesting;
    // Set with the request, not with the answer: a hang-up while still requesting must stop the
    // play side built below.
    m_bHasMedia = true;
    s.actions.push_back(CallAction {CallEffect::ShowSendBar, kCallRequestSeconds,
                                    audio ? "语音通话请求" : "视频通话请求", false, audio});
    s.actions.push_back(Do(CallEffect::LevelsUp));
    // The peer may send its sound before its acceptance, as soon as it has
    // the request: the participant and the play side are there before the
    // request leaves, so its first second is acknowledged and heard.
    s.actions.push_back(Do(CallEffect::BuildRemote, audio));
    s.actions.push_back(Do(CallEffect::SendRequest, audio));
    s.result = true;
    return s;
}

// Claims no session, as ringing uses no media; Accept does that. The seconds are held to the bar's
// range: 120 becomes 90 and -5 becomes 0.
CallStep CallMachine::PeerRequest(bool audio, int seconds) {
    CallStep s;
    if (InAvMode()) return s;
    m_bAudioCall = audio;
    m_state = CallState::Ringing;
    s.actions.push_back(CallAction {CallEffect::ShowRecvBar, std::clamp(seconds, 0, kCallRequestSeconds),
                                    audio ? "语音通话请求，是否接受？" : "视频通话请求，是否接受？", false, audio});
    s.result = true;
    return s;
}

CallStep CallMachine::PeerCalls(bool audio, int seconds, const char* endLine) {
    if (m_state == CallState::Idle) return PeerRequest(audio, seconds);
    CallStep s;
    // Ringing already, or this side's own request to the peer waits for its
    // answer (both called at once): not shown and not answered.
    if (m_state == CallState::Ringing || m_state == CallState::Requesting) return s;
    // Only Ending is left at this point: the session is not yet released, so the new request is
    // turned down.
    if (m_state != CallState::InCall) {
        s.actions.push_back(Do(CallEffect::SendRefusal));
        return s;
    }
    // The call's end and its end timer's work at once: the request needs
    // the window free now.
    CallStep h = HangUp(false, endLine ? endLine : "");
    // EndTimer runs on the next line, so a timer started here would fire with its work already
    // done.
    std::erase_if(h.actions, [](const CallAction& a) { return a.effect == CallEffect::StartEndTimer; });
    CallStep e = EndTimer();
    CallStep r = PeerRequest(audio, seconds);
    // Order matters: the old call's RemoveBar and StopMedia come first, then DestroyMedia, then
    // the new bar. With the new bar ahead of them, the old call's RemoveBar would take it down.
    for (const CallStep* part : {&h, &e, &r}) s.actions.insert(s.actions.end(), part->actions.begin(), part->actions.end());
    s.result = r.result;
    return s;
}

CallStep CallMachine::Cover(CoverReason why) {
    if (m_state == CallState::Ringing) {
        CallStep s = Refuse(RequestEnd::ByUser);
        if (why == CoverReason::Locked) s.actions.push_back(Line(kLineLockRefused));
        return s;
    }
    // Covers Requesting and InCall; while Idle or Ending, HangUp returns an empty step.
    return HangUp(true, why == CoverReason::Locked        ? kLineLockEnded
                        : why == CoverReason::NetworkLost ? kLineNetworkEnded
                                                          : "");
}

CallStep CallMachine::PeerSilent(bool gone) {
    // A request still waiting for its answer is not ended by silence; its bar has its own time
    // limit.
    if (m_state != CallState::InCall) return {};
    return HangUp(false, gone ? kLinePeerGone : kLinePeerHungUp);
}

CallStep CallMachine::StoodStill() {
    if (m_state != CallState::InCall && m_state != CallState::Requesting) return {};
    return HangUp(true, kLineStoodStill);
}

bool StandStillWatch::Tick(int64_t nowMs) {
    // The first tick has nothing to compare with and returns false. After a tick at 1,000, one at
    // 15,999 is ordinary and one at 16,000 ends a stand-still.
    const bool ended = m_n64LastTickMs > 0 && nowMs - m_n64LastTickMs >= kStoodStillMs;
    if (ended) m_n64ResumedMs = nowMs;
    m_n64LastTickMs = nowMs;
    return ended;
}

bool StandStillWatch::StoodStill(int64_t nowMs) const {
    // True even before the loop's next tick, for code that runs ahead of it. After a resume at
    // 16,000 the second test holds up to 25,999.
    if (m_n64LastTickMs > 0 && nowMs - m_n64LastTickMs >= kStoodStillMs) return true;
    return m_n64ResumedMs > 0 && nowMs - m_n64ResumedMs < kStoodStillNewsMs;
}

StandStillWatch& TheStandStillWatch() {
    static StandStillWatch watch;
    return watch;
}

void PeerSilenceWatch::Reset(int64_t nowMs, uint64_t signs) {
    m_n64HeardMs = nowMs;
    m_nSigns = signs;
}

bool PeerSilenceWatch::Silent(int64_t nowMs, uint64_t signs, bool sending) {
    if (signs != m_nSigns || !sending) {
        // Heard from, or nothing to be heard: the wait starts again.
        Reset(nowMs, signs);
        return false;
    }
    // After a reset at 1,000 with the count unchanged, a look at 15,999 says false and one at
    // 16,000 true. The start time is left as it is, so later looks stay true until a sign comes or
    // sending stops.
    return nowMs - m_n64HeardMs >= kPeerSilentMs;
}

CallStep CallMachine::Accept(bool audio) {
    CallStep s;
    if (m_state != CallState::Ringing) return s;
    // Another window may have claimed the session while this one rang. The peer then gets a
    // refusal, and the state returns to Idle with no end timer, as nothing was built.
    if (!m_session.Start(m_host)) {
        s.actions.push_back(Line(kLineOneSession));
        s.actions.push_back(Do(CallEffect::RemoveBar));
        s.actions.push_back(Do(CallEffect::ResetLastMessage));
        s.actions.push_back(Do(CallEffect::SendRefusal));
        m_state = CallState::Idle;
        return s;
    }
    // The callee's own choice replaces the kind the caller asked for.
    m_bAudioCall = audio;
    m_state = CallState::InCall;
    m_bHasMedia = true;
    s.actions.push_back(Do(CallEffect::RemoveBar));
    s.actions.push_back(Do(audio ? CallEffect::LayoutAudio : CallEffect::LayoutVideo));
    s.actions.push_back(Do(CallEffect::ResetLastMessage));
    s.actions.push_back(Do(CallEffect::LevelsUp));
    s.actions.push_back(Do(CallEffect::BuildRemote, audio));
    s.actions.push_back(Do(CallEffect::BuildLocal, audio));
    // Sent last, because the caller starts its capture on the acceptance: by then the play side
    // here has been set up.
    s.actions.push_back(Do(CallEffect::SendAccept, audio));
    s.result = true;
    return s;
}

CallStep CallMachine::Refuse(RequestEnd how) {
    CallStep s;
    if (m_state != CallState::Ringing) return s;
    // Straight to Idle, without Ending: a ringing window holds no claim and no media that a timer
    // would have to clear.
    m_state = CallState::Idle;
    s.actions.push_back(Do(CallEffect::RemoveBar));
    s.actions.push_back(Do(CallEffect::ResetLastMessage));
    if (how == RequestEnd::TimedOut) s.actions.push_back(Line(kLineRequestTimedOut));
    s.actions.push_back(Do(CallEffect::CloseChatboxes));
    s.actions.push_back(Do(CallEffect::SendRefusal));
    return s;
}

CallStep CallMachine::Withdraw(RequestEnd how) {
    CallStep s;
    if (m_state != CallState::Requesting) return s;
    s.actions.push_back(Do(CallEffect::RemoveBar));
    // The refusal already tells the peer, so HangUp is called without notify and no second message
    // follows.
    s.actions.push_back(Do(CallEffect::SendRefusal));
    CallStep h = HangUp(false, how == RequestEnd::TimedOut ? kLineRequestTimedOut : "");
    s.actions.insert(s.actions.end(), h.actions.begin(), h.actions.end());
    return s;
}

CallStep CallMachine::PeerAccepted(bool peerAudio) {
    CallStep s;
    if (m_state != CallState::Requesting) {
        // The request was withdrawn, timed out or answered already: the peer
        // leaves the call it thinks it is in.
        s.actions.push_back(Do(CallEffect::SendHangUp, 0));
        return s;
    }
    m_state = CallState::InCall;
    s.actions.push_back(Do(CallEffect::RemoveBar));
    s.actions.push_back(Do(peerAudio ? CallEffect::LayoutAudio : CallEffect::LayoutVideo));
    // The layout follows the peer's media, the capture this side's own. A video request accepted
    // with sound only gets the audio layout and still builds the camera side. The play side exists
    // since Start.
    s.actions.push_back(Do(CallEffect::BuildLocal, m_bAudioCall));
    s.result = true;
    return s;
}

CallStep CallMachine::PeerCancelled() {
    CallStep s;
    if (m_state == CallState::Ringing) {
        m_state = CallState::Idle;
        s.actions.push_back(Line(kLinePeerWithdrew));
        s.actions.push_back(Do(CallEffect::RemoveBar));
        s.actions.push_back(Do(CallEffect::ResetLastMessage));
        s.actions.push_back(Do(CallEffect::CloseChatboxes));
        s.result = true;
        return s;
    }
    if (m_state == CallState::Requesting) {
        // Refused or busy: the set-up ends without telling the peer again.
        s.actions.push_back(Line(kLinePeerBusy));
        // Unlike ringing, an own request holds the session and a play side, so it has to pass
        // through Ending.
        CallStep h = HangUp(false, "");
        s.actions.insert(s.actions.end(), h.actions.begin(), h.actions.end());
        s.result = true;
    }
    return s;
}

CallStep CallMachine::PeerHangUp() { return HangUp(false, kLinePeerHungUp); }

CallStep CallMachine::PeerGone() {
    if (m_state != CallState::Ringing) return HangUp(false, kLinePeerGone);
    // Accepting a dead peer's request would start a call nobody ends.
    CallStep s;
    m_state = CallState::Idle;
    s.actions.push_back(Line(kLinePeerGone));
    s.actions.push_back(Do(CallEffect::RemoveBar));
    s.actions.push_back(Do(CallEffect::ResetLastMessage));
    s.actions.push_back(Do(CallEffect::CloseChatboxes));
    s.result = true;
    return s;
}

CallStep CallMachine::DeviceFailed() {
    CallStep s;
    if (m_state == CallState::Idle || m_state == CallState::Ending) return s;
    // Pushed here because the line HangUp adds carries no set-up link.
    s.actions.push_back(Line(kLineDeviceInit, true));
    CallStep h = HangUp(true, "");
    s.actions.insert(s.actions.end(), h.actions.begin(), h.actions.end());
    return s;
}

CallStep CallMachine::HangUp(bool notify, const std::string& text) {
    CallStep s;
    // Makes a repeated hang-up harmless: the peer gets no second message and no second timer is
    // started.
    if (m_state == CallState::Idle || m_state == CallState::Ending) return s;
    m_state = CallState::Ending;
    s.actions.push_back(Do(CallEffect::RemoveBar));
    s.actions.push_back(Do(CallEffect::ResetLastMessage));
    if (!text.empty()) s.actions.push_back(Line(text));
    s.actions.push_back(Do(CallEffect::LevelsDown));
    // Stopped now, so player threads see it at once, but released only in EndTimer.
    m_session.Stop(m_host);
    s.actions.push_back(Do(CallEffect::LayoutText));
    s.actions.push_back(Do(CallEffect::CloseChatboxes));
    // False for a request that only rang, so nothing is stopped and no hang-up is sent for it.
    if (m_bHasMedia) {
        s.actions.push_back(Do(CallEffect::StopMedia));
        if (notify) s.actions.push_back(Do(CallEffect::SendHangUp, m_bAudioCall));
    }
    s.actions.push_back(Do(CallEffect::StartEndTimer));
    s.result = true;
    return s;
}

CallStep CallMachine::EndTimer() {
    CallStep s;
    // A timer firing in another state does nothing, so it cannot release the claim of a call that
    // is running.
    if (m_state != CallState::Ending) return s;
    m_session.Release(m_host);
    m_state = CallState::Idle;
    // The flag is tested before it is cleared, so DestroyMedia goes out once, and only if media
    // was set up.
    if (m_bHasMedia) s.actions.push_back(Do(CallEffect::DestroyMedia));
    m_bHasMedia = false;
    s.result = true;
    return s;
}

CallStep CallMachine::SetAside() {
    CallStep s;
    if (m_state != CallState::Ringing) return s;
    // Idle is what PeerRequest demands before it will show the kept request again.
    m_state = CallState::Idle;
    s.actions.push_back(Do(CallEffect::RemoveBar));
    s.result = true;
    return s;
}

}  // namespace chat
