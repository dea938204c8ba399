/*
 * Runs the audio and video calls of a chat window. Clicks, messages from the peer and timers are
 * put to the state machine, which changes its state and returns a step, a list of effects; Apply
 * then carries that list out on the page, the network, the media and the window. Microphone,
 * volume and picture controls skip the machine and act on the running media directly. The call
 * session, the peer table and the stand-still watch are shared by the program's windows, so a
 * window clears the peers in its destructor only as the session's host. A call that ends keeps its
 * media until the machine's end-timer step, which the timer or the closing window applies.
 */
#include "chat/parts/call.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

#include <gtk/gtk.h>

#include "chat/av_chatbox.h"
#include "chat/call_media.h"
#include "chat/core/file_offer.h"
#include "chat/core/file_transfers.h"
#include "chat/core/inline_images.h"
#include "chat/core/merge_panel.h"
#include "chat/palvo_chat.h"
#include "chat/parts/merge.h"
#include "media/av_peers.h"
#include "media/devices/stream_levels.h"
#include "media/media_io.h"
#include "model/globals.h"
#include "model/link_state.h"
#include "model/recent_contacts.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "platform/clock.h"
#include "platform/keep_awake.h"
#include "ui/window_list.h"
#include "ui/window_region.h"
#include "util/paths.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"
#include "util/timetext.h"

namespace chat {

namespace {

// The call's peer as the senders and players reach it.
util::PeerLinkRecord ParticipantOf(int64_t peer) {
    const model::ContactRecord c = model::GetContactCopy(peer);
    util::PeerLinkRecord r;
    util::SetPeerSockAddr(r, c.m_bLan, c.m_n64ContactID, c.m_nLinkMode, c.m_szRSIP, c.m_nRSPort, c.m_strIP, c.m_nPort,
                          c.m_strIPRS, c.m_nPortRS);
    return r;
}

// A clock that runs on while the program is stopped or the machine asleep.
int64_t BootMs() {
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // The seconds are widened before they are multiplied, so the product is 64-bit. Nanoseconds
    // are cut, not rounded: 12 s and 345678901 ns give 12345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Both ways out return G_SOURCE_CONTINUE, so the watch, once started, goes on for as long as the
// main loop runs, whether or not a call is on.
gboolean TickStandStillWatch(gpointer) {
    if (!TheStandStillWatch().Tick(BootMs())) return G_SOURCE_CONTINUE;
    // Running again after the peers left: each call ends now, saying why,
    // before anything else (the peer's silence, its heartbeats or the
    // server's seen stale) ends it another way.
    for (ui::CPalvoBaseHtml* b : ui::AllPageWindows())
        if (auto* c = dynamic_cast<CPalvoChat*>(b); c && c->CallState()) c->CallState()->OnStoodStill();
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Called by the constructor of each CallPart; the static flag lets the first call alone add the
// timer. The flag has no lock, which is why the thread is asserted first.
void WatchStandStills() {
    platform::AssertOnUiThread();
    static bool started = false;
    if (started) return;
    started = true;
    // Ahead of the timers and messages that wait with it after a stand-still.
    g_timeout_add_full(G_PRIORITY_HIGH, 1000, TickStandStillWatch, nullptr, nullptr);
    // Gives the watch its first reading now; the timer would bring one only after a second.
    TheStandStillWatch().Tick(BootMs());
}

// Passes the time of the question, not of the last tick, because a caller may run between two
// ticks.
bool StoodStillLately() { return TheStandStillWatch().StoodStill(BootMs()); }

// The window's address is its identity in the shared session. The destructor must pass the same
// pointer to IsHost and Release.
CallPart::CallPart(CPalvoChat& w) : ChatPart(w), m_machine(TheAvSession(), &w) { WatchStandStills(); }

// Media stops before the session is released, so the next host does not meet a call still running.
// A window that is not the host leaves the session and the peers alone: they may belong to another
// window's call.
CallPart::~CallPart() {
    CloseChatboxes();
    if (m_pMedia) m_pMedia->Stop();
    if (TheAvSession().IsHost(&m_w)) {
        TheAvSession().Release(&m_w);
        media::AvPeers().Clear();
        SyncMediaGates(m_w.Calls());
    }
}

void CallPart::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_AVCHATBOXTICK, [this](platform::Message&) -> int64_t {
        // A box that showed took the keyboard from the window: typing goes on
        // in the input box.
        for (CPalvoAVChatbox* box : {ChatboxPeer(), ChatboxSelf()})
            if (box && box->GetGtkWindow() && gtk_window_is_active(box->GetGtkWindow()) && m_w.GetGtkWindow()) {
                gtk_window_present(m_w.GetGtkWindow());
                break;
            }
        m_w.ActivatePage(1);
        return 0;
    });
    // A conference window has this part too but takes just the tick above. The clicks and timers
    // below are for one-to-one calls.
    if (m_w.m_nChatMode != CHAT_SINGLE) return;
    maps.OnMessage(platform::WM_CLOSEAVCHATBOXES, [this](platform::Message&) -> int64_t {
        CloseChatboxes();
        return 0;
    });
    maps.OnClick("launch_audio", [this] { OnLaunchClick(true); });
    maps.OnClick("launch_video", [this] { OnLaunchClick(false); });
    maps.OnClick("avr_accept_audio", [this] { AcceptAVCall(true); });
    maps.OnClick("avr_accept_video", [this] { AcceptAVCall(false); });
    maps.OnClick("avr_cancel", [this] { OnRefuseClick(); });
    maps.OnClick("av_exit", [this] { HangUpAV(true, ""); });
    maps.OnClick("av_mic", [this] { OnMicClick(); });
    maps.OnClick("mic_disabled", [this] { OnMicClick(); });
    maps.OnClick("av_voldown", [this] { OnVolumeClick(-10); });
    maps.OnClick("av_volup", [this] { OnVolumeClick(10); });
    maps.OnClick("av_screensize", [this] { OnScreenSizeClick(); });
    maps.OnClick("av_switch", [this] { SwapVideoPictures(); });
    maps.OnClick("av_snapshot", [this] { OnAvSnapshotClick(); });
    // Posted by the onFullSizeOff hook set in OpenVideoScreen, so the pictures are swapped from
    // the message loop and not inside the screen's own callback.
    maps.OnMessage(platform::WM_VIDEOFULLSIZEOFF, [this](platform::Message&) -> int64_t {
        SwapVideoPictures();
        return 0;
    });
    maps.OnTimer(TIMER_SCREENSIZE, [this] {
        m_w.StopTimer(TIMER_SCREENSIZE);
        PlaceVideoScreen();
    });
    // Not stopped here: SendCallRequest itself starts the timer again or stops it, depending on
    // whether the request got out.
    maps.OnTimer(TIMER_CALLRESEND, [this] { SendCallRequest(); });
    maps.OnTimer(TIMER_PEERSILENCE, [this] { OnPeerSilenceTick(); });
    // Second half of a call's end, one second after StartEndTimer. The step is applied before the
    // conversation rejoins the merged window, so its effects run while the window is still as the
    // call left it.
    maps.OnTimer(TIMER_AVEND, [this] {
        m_w.StopTimer(TIMER_AVEND);
        const CallStep s = m_machine.EndTimer();
        Apply(s);
        // Merged mode: the conversation of the call goes back to the merged
        // window (a window the user closed is gone with its call).
        if (s.result) RejoinMerge();
    });
}

void CallPart::OnClose() {
    if (!m_machine.InAvMode()) return;
    HangUpAV(true, "");
    // The window goes now: the call ends with it instead of a second later.
    m_w.StopTimer(TIMER_AVEND);
    Apply(m_machine.EndTimer());
}

// Hands the lines over and leaves the list empty, so a second call returns nothing. Lines nobody
// takes are cleared by Apply when the next call begins.
std::vector<CallPart::ShownLine> CallPart::TakeCallLines() { return std::exchange(m_vecCallLines, {}); }

// Reads the flag and resets it, so it counts for one close. On true, CPalvoChat::CloseHtmlWindow
// goes straight to the base's close and skips OnClose of the parts.
bool CallPart::TakeCloseAfterHangUp() {
    if (!m_bCloseAfterHangUp) return false;
    m_bCloseAfterHangUp = 0;
    return true;
}

bool CallPart::PageLoaded() const { return m_w.m_bDocComplete != 0; }

void CallPart::OnLaunchClick(bool audio) {
    if (m_w.IsFileTranMode() || m_w.IsCallBusy()) {
        m_w.Call("fnPromptKeyTaskInProgressing");
        return;
    }
    StartCall(audio);
}

// False means the page is not loaded, the window has no peer, or the machine turned the call down.
// In the last case the step is still applied, as it may carry effects of its own.
bool CallPart::StartCall(bool audio) {
    if (!PageLoaded() || m_w.PeerID() <= 0) return false;
    const CallStep s = m_machine.Start(audio);
    // The call keeps the merged window to itself; its screen is made at the
    // window's call size.
    if (s.result && m_w.Merge()) m_w.Merge()->TakeOutForCall();
    Apply(s);
    return s.result;
}

// The audio flag is this side's choice, made by which accept button was clicked. The contact
// counts as recent even if the machine then finds nothing to accept.
bool CallPart::AcceptAVCall(bool audio) {
    if (!PageLoaded()) return false;
    model::TouchRecentContact(m_w.PeerID());
    const CallStep s = m_machine.Accept(audio);
    if (s.result && m_w.Merge()) m_w.Merge()->TakeOutForCall();
    Apply(s);
    return s.result;
}

void CallPart::OnRefuseClick() {
    // One cancel button serves two kinds of request. While a call rings the machine refuses it;
    // otherwise the click is for a file request. HowWaitBarEnded tells a count-down that ran out
    // from a click by the user.
    if (m_machine.State() == CallState::Ringing) {
        Apply(m_machine.Refuse(m_w.HowWaitBarEnded()));
        return;
    }
    // A click reaches the window after the page sent it: when the peer's
    // withdrawal came in between, the bar is gone and there is nothing left
    // to refuse (a stray refusal would end the peer's next request).
    if (m_w.Files() && PageLoaded() && (m_w.Call("fnIsAVWaitBarRecv").AsInt() & 0xFFFF) != 0)
        m_w.Files()->RefuseRequest();
}

// The page is asked how the bar ended before Apply runs, since a RemoveBar effect would take away
// the bar the question is about.
void CallPart::WithdrawRequest() { Apply(m_machine.Withdraw(m_w.HowWaitBarEnded())); }

void CallPart::HangUpAV(bool notify, const std::string& text) {
    if (!PageLoaded()) return;
    Apply(m_machine.HangUp(notify, text));
}

// The page is told what MicrophoneOn reports after the change, not what was asked for, so the
// button follows the real state.
void CallPart::OnMicClick() {
    if (!m_pMedia || m_machine.State() != CallState::InCall) return;
    m_pMedia->SetMicrophoneOn(!m_pMedia->MicrophoneOn());
    if (PageLoaded()) m_w.Call("fnMicrophoneToggle", {std::to_string(m_pMedia->MicrophoneOn() ? 1 : 0)});
}

void CallPart::OnVolumeClick(int step) {
    if (!m_pMedia || m_machine.State() != CallState::InCall) return;
    // The clamp keeps the level within 0 to 100: at 100 a step of 10 gives 110 and stays 100, at 0
    // a step of -10 stays 0. The value outlives the call, and the next call's layout shows it
    // again.
    m_nSpeakerVolume = std::clamp(m_nSpeakerVolume + step, 0, 100);
    media::devices::SetSpeakerVolume(static_cast<float>(m_nSpeakerVolume));
    if (PageLoaded()) m_w.Call("fnSetSpeakerVolIndicator", {std::to_string(m_nSpeakerVolume)});
}

// Null without media. The screen belongs to m_pMedia, so the pointer must not be kept across a
// DestroyMedia effect.
media::devices::CallScreen* CallPart::Screen() const { return m_pMedia ? m_pMedia->Screen() : nullptr; }

// Needs m_pMedia, which Apply has just made. The place callback below captures this part; that
// holds because the part owns the media that owns the screen. The full-size hook captures the
// window handle alone.
void CallPart::OpenVideoScreen(bool audio) {
    media::devices::CallScreen::Options o;
    // An audio call's screen stays hidden: it is there to keep the desktop awake.
    if (audio) o.mode = media::devices::ScreenMode::Audio;
    o.attenderId = m_w.PeerID();
    const platform::HWND self = m_w.GetSafeHwnd();
    o.onFullSizeOff = [self] { platform::PostMessage(self, platform::WM_VIDEOFULLSIZEOFF); };
    // Nobody touches the keyboard while in a call: the screen saver must not
    // take the picture away, nor an idle lock end the call.
    o.keepAwake = [] { platform::SendZeroMouseMove(); };
    m_pMedia->OpenScreen(m_w.GetGtkWindow(), [this] {
        media::devices::Rect r;
        m_w.GetWindowRect(&r.x, &r.y, &r.width, &r.height);
        // While FollowWindow lays out the screen, the place it was given replaces the queried one.
        // The size is still the queried one.
        if (m_bFollowing) {
            r.x = m_nFollowX;
            r.y = m_nFollowY;
        }
        return r;
    }, std::move(o));
}

void CallPart::FollowWindow(int x, int y) {
    // The speech boxes stand beside the window in a call of either kind;
    // only a real move moves them (the border's resync repeats the place).
    if (x != m_nBoxesX || y != m_nBoxesY) {
        m_nBoxesX = x;
        m_nBoxesY = y;
        for (CPalvoAVChatbox* box : {ChatboxPeer(), ChatboxSelf()})
            if (box) box->PlaceChatbox(x, y);
    }
    media::devices::CallScreen* screen = Screen();
    // Not before the call's layout has placed it.
    if (!screen || screen->Hidden() || screen->ScreenRect().width <= 0) return;
    // The flag covers this one layout. Left set, it would pin later layouts to an old place.
    m_bFollowing = true;
    m_nFollowX = x;
    m_nFollowY = y;
    screen->LayoutVideoScreen();
    m_bFollowing = false;
}

void CallPart::PlaceVideoScreen() {
    media::devices::CallScreen* screen = Screen();
    if (!screen) return;
    int x = 0, y = 0, cx = 0, cy = 0;
    m_w.GetWindowRect(&x, &y, &cx, &cy);
    // The picture fits inside the small 423-pixel window with one pixel free on each side. For a
    // window at 100, 50 it starts at 101, 74 and is 421 wide, so it ends at 522, one short of the
    // window's edge at 523.
    screen->SetVideoScreenRect(x + 1, y + 24, 421, 316);
    screen->LayoutVideoScreen();
    // The toggle changes the page's state as well as reporting it, so it comes last in the
    // condition: it must not run when the option is off or the page is not loaded.
    if (model::Session().g_Options.palvo_opt_videofullsize && PageLoaded() &&
        m_w.CallScriptFunction("fnVideoScreenToggle", {}).AsBool()) {
        SwitchToVideoFullSizeLayout();
        screen->LayoutVideoScreen();
    }
}

// The page keeps which size is on. The toggle's answer, true for full size, decides the layout
// here, so window and page stay in step.
void CallPart::OnScreenSizeClick() {
    if (!Screen() || !PageLoaded()) return;
    if (m_w.CallScriptFunction("fnVideoScreenToggle", {}).AsBool())
        SwitchToVideoFullSizeLayout();
    else
        SwitchToVideoLayout(true);
}

void CallPart::SwapVideoPictures() {
    media::devices::CallScreen* screen = Screen();
    if (!screen) return;
    // Freezing and thawing must stay paired around the toggle, with no return between them, or the
    // layout would stay frozen.
    screen->SetLayoutFrozen(true);
    screen->ToggleVideoFullSize(false);
    screen->SetLayoutFrozen(false);
}

// Returns the path of the saved copy, or an empty string when there is no screen, no picture, no
// folder or the copy failed. The temporary still is removed in each case where one was made.
std::string CallPart::OnAvSnapshotClick() {
    media::devices::CallScreen* screen = Screen();
    if (!screen) return {};
    const std::string source = screen->SaveVideoSnapshot(true);
    if (source.empty()) return {};
    std::string target;
    const std::string folder = util::GetUserSubFolder("snapshots", util::Process().g_strUserID);
    if (!folder.empty()) {
        target = folder + "/" + util::FormatFileTimestamp() + ".jpg";
        std::error_code ec;
        // With the error code given, a failed copy is reported and not thrown. It empties the
        // target, so no line claims a picture that is not there. A second still with the same
        // timestamp replaces the first.
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) target.clear();
    }
    // The still was made for this copy alone.
    std::remove(source.c_str());
    if (!target.empty()) m_w.Conversation().AppendSysMsg("已截图", SMT_OK, SMAT_OPENFOLDER, folder + "/");
    return target;
}

void CallPart::ResizeCallWindow(bool full, int dx, int dy) {
    int x = 0, y = 0, cx = 0, cy = 0;
    m_w.GetWindowRect(&x, &y, &cx, &cy);
    m_w.HideWindow();
    // The full window is 219 wider and 53 higher, and the callers shift it by 109 and 26, about
    // half, so the centre stays put. From 300, 200 it goes to 191, 174, and the opposite shift
    // brings it back to exactly 300, 200.
    m_w.MoveWindow(x + dx, y + dy, full ? 642 : 423, full ? 574 : 521);
    ui::SetRoundedRegion(m_w.GetSafeHwnd(), false, full ? 642 : 423, full ? 574 : 521);
    m_w.m_fBorderScaleX = full ? 2.3690038f : 1.5608857f;
    m_w.m_fBorderScaleY = full ? 1.1124032f : 1.0096899f;
    m_w.m_nBorderOffsetX = full ? 108 : 71;
    m_w.m_nBorderOffsetY = full ? 51 : 46;
    // The border comes back at the new scale with the window.
    m_w.DestroyBorder();
    m_w.ShowFaded(false, true);
}

// With restore false, as a call begins, only the page changes, because the window already has its
// small size. With restore true the pictures are hidden first, then the window shrinks, then the
// screen is set to the new size.
void CallPart::SwitchToVideoLayout(bool restore) {
    if (PageLoaded()) m_w.Call("fnSwitchToVideoLayout", {restore ? "1" : "0"});
    media::devices::CallScreen* screen = Screen();
    if (!restore || !screen) return;
    if (screen->GetSelfView()) screen->HideSelfView();
    screen->HideVideoScreen();
    ResizeCallWindow(false, 109, 26);
    screen->SetFullSize(false);
    // The self view was hidden while the layout ran and came back at its
    // full-size corner, outside the smaller window: shown now, it moves.
    screen->ToggleVideoFullSize(true);
}

// The mirror of SwitchToVideoLayout(true). The two shifts must stay exact opposites, or the window
// would creep with each change of size.
void CallPart::SwitchToVideoFullSizeLayout() {
    if (PageLoaded()) m_w.Call("fnSwtichToVideoFullSizeLayout");
    media::devices::CallScreen* screen = Screen();
    if (!screen) return;
    if (screen->GetSelfView()) screen->HideSelfView();
    screen->HideVideoScreen();
    ResizeCallWindow(true, -109, -26);
    screen->SetFullSize(true);
    screen->ToggleVideoFullSize(true);
}

bool CallPart::ShowCallRequest(int seconds, bool audio) {
    if (!PageLoaded()) return false;
    const CallStep s = m_machine.PeerRequest(audio, seconds);
    Apply(s);
    return s.result;
}

// Unlike ShowCallRequest, this also hands the machine a line to say, picked by whether the program
// stood still lately: its own standstill is not to be put down to the peer hanging up.
bool CallPart::OnPeerCalls(int seconds, bool audio) {
    if (!PageLoaded()) return false;
    const CallStep s = m_machine.PeerCalls(audio, seconds, StoodStillLately() ? kLineStoodStill : kLinePeerHungUp);
    Apply(s);
    return s.result;
}

void CallPart::OnCovered(CoverReason why) {
    if (!PageLoaded() || EndIfStoodStill()) return;
    // Hidden, the window stays apart from the merged one until shown again,
    // and what it says waits for then.
    m_bCovering = true;
    // HideChatWindowCovered hides the window only after this returns, so m_bShown is still set
    // here. The flag makes the step's lines wait all the same, and keeps RejoinMerge from acting.
    Apply(m_machine.Cover(why));
    m_bCovering = false;
}

// Queues like the SysLine effect in Apply, but leaves m_vecCallLines alone: such a line is not
// part of what the call said.
void CallPart::SayWhenShown(const std::string& line) {
    if (m_bCovering || !m_w.m_bShown)
        m_vecLinesWhileHidden.push_back({line, false});
    else
        m_w.Conversation().AppendSysMsg(line, SMT_INFO, SMAT_NONE, "");
}

// The list is emptied before its lines are appended, so none appears twice. This runs at each
// ShowFaded, also the one in ResizeCallWindow, and does nothing when no line waits.
void CallPart::OnShown() {
    for (const ShownLine& l : std::exchange(m_vecLinesWhileHidden, {}))
        m_w.Conversation().AppendSysMsg(l.text, SMT_INFO, l.setupLink ? SMAT_OPENAVSETUP : SMAT_NONE, "");
}

// For the watch, which has already found the standstill and so is not asked again here. A ringing
// request is left alone.
void CallPart::OnStoodStill() {
    const CallState s = m_machine.State();
    if (PageLoaded() && (s == CallState::InCall || s == CallState::Requesting)) Apply(m_machine.StoodStill());
}

// For callers about to end the call for another reason. True means the call was ended here with
// the standstill as its reason, and the caller must not apply its own step.
bool CallPart::EndIfStoodStill() {
    const CallState s = m_machine.State();
    if ((s != CallState::InCall && s != CallState::Requesting) || !StoodStillLately()) return false;
    Apply(m_machine.StoodStill());
    return true;
}

void CallPart::SetAside() {
    if (PageLoaded()) Apply(m_machine.SetAside());
}

// Does nothing in any state but Ringing, so a caller need not check first.
void CallPart::RefuseRinging() {
    if (PageLoaded() && m_machine.State() == CallState::Ringing) Apply(m_machine.Refuse());
}

// Brings the timer into line with the call after each step. When it is already right this returns
// early, so a step in the middle of a call does not restart the silence count. The count starts
// from the signs seen so far.
void CallPart::WatchPeer() {
    const bool running = m_machine.State() == CallState::InCall && m_pMedia;
    if (running == m_w.IsTimerRunning(TIMER_PEERSILENCE)) return;
    if (!running) {
        m_w.StopTimer(TIMER_PEERSILENCE);
        return;
    }
    m_silence.Reset(platform::GetClock().NowMs(), m_pMedia->PeerSigns());
    m_w.StartTimer(TIMER_PEERSILENCE, 1000);
}

void CallPart::OnPeerSilenceTick() {
    if (m_machine.State() != CallState::InCall || !m_pMedia) {
        m_w.StopTimer(TIMER_PEERSILENCE);
        return;
    }
    if (m_silence.Silent(platform::GetClock().NowMs(), m_pMedia->PeerSigns(), m_pMedia->Sending())) {
        if (EndIfStoodStill()) return;
        // A peer whose heartbeats stopped too is gone, as the offline mark
        // a moment later would say; one still beating left the call.
        const model::ContactRecord c = model::GetContactCopy(m_w.PeerID());
        // The limit is the silence time in whole seconds less a margin of five. If kPeerSilentMs
        // were 20000, a peer last heard 15 seconds ago would count as gone, and one heard 14
        // seconds ago as having left the call.
        const bool gone = !c.m_bOnline || model::Now() - c.m_n64LastLiveTime >= kPeerSilentMs / 1000 - 5;
        Apply(m_machine.PeerSilent(gone));
    }
}

bool CallPart::OnAVCallAccepted(bool peerAudio) {
    if (!PageLoaded()) return false;
    const CallStep s = m_machine.PeerAccepted(peerAudio);
    Apply(s);
    return s.result;
}

// No check for the page here, since Apply makes its own. The page is enabled whatever the machine
// answered.
bool CallPart::OnPeerCancelledRequest() {
    const CallStep s = m_machine.PeerCancelled();
    Apply(s);
    m_w.EnablePage();
    return s.result;
}

void CallPart::OnPeerHangUp() {
    if (!PageLoaded()) return;
    Apply(m_machine.PeerHangUp());
}

void CallPart::OnPeerGone() {
    if (!PageLoaded() || EndIfStoodStill()) return;
    Apply(m_machine.PeerGone());
}

// True means a request is still open, even if a file transfer kept its bar from being shown. The
// id is compared because the record may not be that of the contact asked for.
bool CallPart::ShowPendingRequest(int64_t contactId) {
    const model::ContactRecord c = model::GetContactCopy(contactId);
    const model::MessageRecord& m = c.m_LastMessage;
    if (c.m_n64ContactID != contactId) return false;
    if (m.m_byType != net::TYPE_AUDIOCHATREQUEST && m.m_byType != net::TYPE_VIDEOCHATREQUEST) return false;
    // With a limit of 60, a request made at 1000 and looked at when it is 1045 has 15 seconds
    // left. One stamped 1010 by a clock running ahead, seen at 1000, would have 70 and is cut to
    // 60 below. Exactly 0 still counts as open.
    const int64_t left = m.m_n64Time + kCallRequestSeconds - model::Now();
    if (left < 0) return false;
    if (!m_w.IsFileTranMode())
        ShowCallRequest(static_cast<int>(std::min<int64_t>(left, kCallRequestSeconds)),
                        m.m_byType == net::TYPE_AUDIOCHATREQUEST);
    return true;
}

void CallPart::OnChatLine(bool peerSaid, const std::string& escapedHtml) {
    if (m_machine.State() != CallState::InCall || m_machine.Audio() || escapedHtml.empty()) return;
    // A reference, so the handle of a box made below lands in the right member. No pointer to the
    // box is kept; later lines find it through Chatbox.
    platform::HWND& handle = peerSaid ? m_hChatboxPeer : m_hChatboxSelf;
    const int64_t speaker = peerSaid ? m_w.PeerID() : model::Session().g_n64UserID.load();
    if (CPalvoAVChatbox* box = Chatbox(handle)) {
        box->SayInChatbox(speaker, util::FormatTime(false), escapedHtml);
        return;
    }
    auto* box = new CPalvoAVChatbox(!peerSaid, m_w.GetSafeHwnd());
    if (!m_strChatboxUrl.empty()) box->SetPageUrl(m_strChatboxUrl);
    // The line is given before Create, so the box already has it when its window is made.
    box->SayInChatbox(speaker, util::FormatTime(false), escapedHtml);
    box->Create(ui::IDD_PALVO_DIALOG, m_w.GetSafeHwnd());
    handle = box->GetSafeHwnd();
}

void CallPart::OnImageArrived(uint32_t imageId, const std::string& path, int width, int height) {
    if (m_machine.State() != CallState::InCall || m_machine.Audio()) return;
    // An image that arrives is the peer's, so the other box is not asked. Without a box there is
    // nothing to update.
    if (CPalvoAVChatbox* box = ChatboxPeer())
        box->UpdateInlineImg(path, imageId, ThumbnailWidth(width, height, kSpeechBoxThumbWidth, kSpeechBoxThumbHeight));
}

// The cast gives null when the handle leads to a window of another kind, so callers have just one
// case to check.
CPalvoAVChatbox* CallPart::Chatbox(platform::HWND h) {
    return h == platform::kNoWindow ? nullptr : dynamic_cast<CPalvoAVChatbox*>(ui::CPalvoBaseHtml::FromHwnd(h));
}

// The handles are reset through pointers to the members, which makes a second call harmless. The
// effect, the posted message and the destructor may each come here.
void CallPart::CloseChatboxes() {
    for (platform::HWND* h : {&m_hChatboxPeer, &m_hChatboxSelf}) {
        if (CPalvoAVChatbox* box = Chatbox(*h)) box->DestroyWindow();
        *h = platform::kNoWindow;
    }
}

bool CallPart::Send(uint8_t type, const std::vector<uint8_t>& record) {
    return m_w.Transfers().SendRecord(m_w.PeerID(), type, record);
}

void CallPart::SendCallRequest() {
    // The engine refuses a peer whose addresses its first heartbeat has not
    // brought yet (a peer that has just come online); the caller's bar says
    // the request is on its way, so it must leave once the peer is reachable.
    const bool waiting = m_machine.State() == CallState::Requesting;
    // Once the request was answered or withdrawn the state is no longer Requesting: nothing is
    // sent and the timer stops. That is how a pending resend dies without being cancelled
    // elsewhere.
    const bool unsent = waiting && !Send(m_machine.Audio() ? net::TYPE_AUDIOCHATREQUEST : net::TYPE_VIDEOCHATREQUEST,
                                      CallMediaRecord {m_machine.Audio() ? 1u : 0u}.Write());
    if (unsent)
        m_w.StartTimer(TIMER_CALLRESEND, 1000);
    else
        m_w.StopTimer(TIMER_CALLRESEND);
}

// The machine has already moved on when this runs; here its effects are carried out in the order
// given. That order matters: BuildLocal needs the media BuildRemote made.
void CallPart::Apply(const CallStep& step) {
    const int64_t peer = m_w.PeerID();
    const bool page = PageLoaded();
    bool deviceFailed = false;
    // The machine no longer knows the state before the step, so the one seen by the last Apply is
    // kept. It is updated before the effects, so that a nested Apply compares with the right one.
    const CallState was = m_eAppliedState;
    m_eAppliedState = m_machine.State();
    // What a call says is kept from the moment it begins.
    if (was == CallState::Idle && m_eAppliedState != CallState::Idle) m_vecCallLines.clear();
    for (const CallAction& a : step.actions) {
        switch (a.effect) {
        case CallEffect::ShowSendBar:
            if (page) m_w.Call("fnShowWaitBarSend", {std::to_string(a.value), a.text, "1"});
            break;
        case CallEffect::ShowRecvBar:
            if (page) m_w.Call("fnShowWaitBarAVRecv", {std::to_string(a.value), a.text, a.audio ? "1" : "0"});
            break;
        case CallEffect::RemoveBar:
            if (page) m_w.Call("fnRemoveWaitBar");
            break;
        case CallEffect::ResetLastMessage:
            model::ResetContactLastMessage(peer);
            if (m_w.Calls().requestEnded) m_w.Calls().requestEnded(peer);
            break;
        case CallEffect::SysLine:
            if (m_bCovering || !m_w.m_bShown)
                m_vecLinesWhileHidden.push_back({a.text, a.setupLink});
            else
                m_w.Conversation().AppendSysMsg(a.text, SMT_INFO, a.setupLink ? SMAT_OPENAVSETUP : SMAT_NONE, "");
            // Kept whether the line was shown or queued, so TakeCallLines has all the call said.
            m_vecCallLines.push_back({a.text, a.setupLink});
            break;
        case CallEffect::SendRequest:
            model::TouchRecentContact(peer);
            SendCallRequest();
            break;
        case CallEffect::SendAccept:
            Send(TYPE_CALLACCEPTED, CallMediaRecord {static_cast<uint32_t>(a.value)}.Write());
            break;
        case CallEffect::SendHangUp:
            Send(TYPE_CALLHANGUP, CallMediaRecord {static_cast<uint32_t>(a.value)}.Write());
            break;
        case CallEffect::SendRefusal: Send(kTypeRequestCancel, RequestCancelRecord {}.Write()); break;
        case CallEffect::LevelsUp:
            media::devices::SetCaptureLevel(100, 10);
            media::devices::SetSpeakerVolume(100);
            break;
        case CallEffect::LevelsDown:
            media::devices::SetCaptureLevel(30, 10);
            media::devices::SetSpeakerVolume(30);
            break;
        case CallEffect::BuildRemote:
            // The media object stays even if OpenPlay fails, though no screen is opened then. It
            // is dropped by a DestroyMedia effect.
            m_pMedia = std::make_unique<CallMedia>(peer, m_w.CallWiringShared());
            if (!m_pMedia->OpenPlay(ParticipantOf(peer), a.value != 0)) deviceFailed = true;
            else OpenVideoScreen(a.value != 0);
            break;
        case CallEffect::BuildLocal: {
            bool failed = false;
            // False alone is not a device failure; the failed flag must be set as well.
            if (m_pMedia && !m_pMedia->BuildLocal(a.value != 0, failed) && failed) deviceFailed = true;
            break;
        }
        case CallEffect::LayoutAudio:
            if (page) {
                m_w.Call("fnSwitchToAudioLayout");
                m_w.Call("fnSetSpeakerVolIndicator", {std::to_string(m_nSpeakerVolume)});
            }
            break;
        case CallEffect::LayoutVideo:
            if (page) {
                SwitchToVideoLayout(false);
                m_w.Call("fnSetSpeakerVolIndicator", {std::to_string(m_nSpeakerVolume)});
            }
            // Placing waits half a second after the page is told to change. Until then the screen
            // may have no width, and FollowWindow leaves it alone.
            m_w.StartTimer(TIMER_SCREENSIZE, 500);
            break;
        case CallEffect::LayoutText:
            m_w.StopTimer(TIMER_SCREENSIZE);
            if (page) m_w.Call("fnSwitchToTextLayout");
            // A width of 642 marks the full-size window, so this number must match the one in
            // ResizeCallWindow. At 423 the window is left as it is.
            if (int x = 0, y = 0, cx = 0, cy = 0; m_w.GetWindowRect(&x, &y, &cx, &cy), cx == 642) {
                if (media::devices::CallScreen* screen = Screen()) screen->HideVideoScreen();
                ResizeCallWindow(false, 109, 26);
            }
            break;
        case CallEffect::StopMedia:
            // Stops the media but keeps the object, which the call still counts as its own until
            // DestroyMedia.
            if (m_pMedia) m_pMedia->Stop();
            break;
        case CallEffect::CloseChatboxes: CloseChatboxes(); break;
        case CallEffect::StartEndTimer: m_w.StartTimer(TIMER_AVEND, 1000); break;
        case CallEffect::DestroyMedia:
            m_pMedia.reset();
            media::AvPeers().Clear();
            break;
        }
    }
    SyncMediaGates(m_w.Calls());
    // A failure is noted in the loop and acted on after it, because stepping the machine halfway
    // would mix two lists of effects. The nested Apply does the remaining work, so this one
    // returns.
    if (deviceFailed) {
        Apply(m_machine.DeviceFailed());
        return;
    }
    WatchPeer();
    // A bar or layout changed what lies under a resting pointer.
    if (page && std::any_of(step.actions.begin(), step.actions.end(), [](const CallAction& a) {
            return a.effect == CallEffect::ShowSendBar || a.effect == CallEffect::ShowRecvBar ||
                   a.effect == CallEffect::RemoveBar || a.effect == CallEffect::LayoutAudio ||
                   a.effect == CallEffect::LayoutVideo || a.effect == CallEffect::LayoutText;
        }))
        m_w.RecheckPointer();
    // A request that rang here kept this window out of the merged one; its
    // end without a call brings the conversation into it (a call's end does
    // so after its end timer).
    if (was == CallState::Ringing && m_eAppliedState == CallState::Idle) RejoinMerge();
}

void CallPart::RejoinMerge() {
    MergePart* merge = m_w.Merge();
    // Covered or closing windows stay out, as does one already merged or without a peer.
    if (!g_bMergeChatWindows || !merge || merge->IsMerged() || m_bCovering || m_w.m_bClosing || m_w.PeerID() <= 0)
        return;
    // The message carries the peer's id and no pointer to this window, so it does not matter
    // whether the window still exists when the main window handles it.
    platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_MERGEPANELADD,
                          platform::MakePayload<int64_t>(m_w.PeerID()));
}

}  // namespace chat
