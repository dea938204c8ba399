// An audio or video call in a one-to-one chat (the conference reuses the
// part's tick): starting it, the peer's request in its wait bar, accepting,
// refusing and withdrawing, the call layouts and controls, the hang-up from
// either side and the end timer (TIMER_AVEND). The rules are the call
// machine's (chat/core/call_state.h); this part carries out its actions on
// the page, the peer and the media.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chat/core/call_state.h"
#include "chat/parts/chat_part.h"
#include "platform/message_queue.h"

namespace media::devices {
class CallScreen;
}

namespace chat {

class CallMedia;
class CPalvoAVChatbox;

class CallPart : public ChatPart {
public:
    explicit CallPart(CPalvoChat& w);
    ~CallPart() override;

    void Bind(ui::WindowMaps& maps) override;
    // Closing during a call hangs up with notice and ends the call at once.
    void OnClose() override;

    // True once when the window is to close without the usual close steps
    // because a hang-up asked for it.
    bool TakeCloseAfterHangUp();

    // The clicks.
    void OnLaunchClick(bool audio);
    bool StartAudioCall() { return StartCall(true); }
    bool StartVideoCall() { return StartCall(false); }
    bool AcceptAVCall(bool audio);
    void OnRefuseClick();
    void WithdrawRequest();
    void HangUpAV(bool notify, const std::string& text);
    void OnMicClick();
    void OnVolumeClick(int step);
    // The screen-size button: full size or back, as the page's toggle says.
    void OnScreenSizeClick();
    // The remote picture and the self view change places.
    void SwapVideoPictures();
    // The snapshot button: the peer's picture as a JPEG named by the local
    // time in the user's snapshots folder, with a line that opens the
    // folder. The saved file's path; empty when there was no picture.
    std::string OnAvSnapshotClick();

    // The peer's messages (the main window hands them on).
    bool ShowCallRequest(int seconds, bool audio);
    // The peer's request as it arrives (see CallMachine::PeerCalls); true
    // when it shows.
    bool OnPeerCalls(int seconds, bool audio);
    // The window is being hidden from the user (see CallMachine::Cover).
    void OnCovered(CoverReason why = CoverReason::Hidden);
    // A line about the call for the user: shown at once, or, while the
    // window is hidden, once it shows again (a line goes after 10 s).
    void SayWhenShown(const std::string& line);
    // The window shows again: the lines kept meanwhile come.
    void OnShown();
    // The merged window shows another conversation (see CallMachine::SetAside).
    void SetAside();
    // The conversation of a ringing request is closed: the request is refused.
    void RefuseRinging();
    bool OnAVCallAccepted(bool peerAudio);
    bool OnPeerCancelledRequest();
    void OnPeerHangUp();
    // The peer's heartbeats stopped: its request or call ends here.
    void OnPeerGone();
    // This program stood still until the peer left: a call or own request
    // ends with the line that says so (see CallMachine::StoodStill).
    void OnStoodStill();
    // The contact's kept request of at most 90 seconds, shown when the window
    // opens; false when there is none.
    bool ShowPendingRequest(int64_t contactId);

    // A line of the conversation: shown in the speaker's speech box while a
    // video call runs. `escapedHtml`: the escaped text with the elements of
    // its pictures, as the row has them.
    void OnChatLine(bool peerSaid, const std::string& escapedHtml);
    // A picture of the peer's line has arrived: its place in the peer's
    // speech box shows it, as a thumbnail within 106 x 92.
    void OnImageArrived(uint32_t imageId, const std::string& path, int width, int height);
    void CloseChatboxes();
    // The boxes while their windows exist, else null.
    CPalvoAVChatbox* ChatboxPeer() const { return Chatbox(m_hChatboxPeer); }
    CPalvoAVChatbox* ChatboxSelf() const { return Chatbox(m_hChatboxSelf); }

    // A line the call showed: its text, and whether it links to the set-up.
    struct ShownLine {
        std::string text;
        bool setupLink = false;
    };
    // The lines the call showed since it started, taken: the conversation
    // going back to the merged window after the call shows them there.
    std::vector<ShownLine> TakeCallLines();

    const CallMachine& Machine() const { return m_machine; }
    CallMedia* Media() { return m_pMedia.get(); }
    // The window is moving to (x, y): the screen and the speech boxes
    // follow it.
    void FollowWindow(int x, int y);
    // The video call's screen while it exists.
    media::devices::CallScreen* Screen() const;

    int m_nSpeakerVolume = 50;
    // Where the speech boxes load their page (tests point it elsewhere).
    std::string m_strChatboxUrl;
    int m_bCloseAfterHangUp = 0;

private:
    // What ends a call right after the program stood still is its
    // stand-still: true when the call ended so.
    bool EndIfStoodStill();
    // Merged mode: a window kept apart for its call or request goes back
    // into the merged window.
    void RejoinMerge();
    bool StartCall(bool audio);
    bool PageLoaded() const;
    // Carries out the machine's actions; a device that fails on the way
    // continues as the machine's device failure.
    void Apply(const CallStep& step);
    bool Send(uint8_t type, const std::vector<uint8_t>& record);
    // Hands the call request to the engine; while the engine cannot take it
    // yet, tries again every second as long as the request waits.
    void SendCallRequest();
    // The silence watch runs while the call does (TIMER_PEERSILENCE).
    void WatchPeer();
    void OnPeerSilenceTick();
    // The call's screen; an audio call's is hidden.
    void OpenVideoScreen(bool audio);
    // Timer 30: the screen takes its area over the video layout.
    void PlaceVideoScreen();
    void SwitchToVideoLayout(bool restore);
    void SwitchToVideoFullSizeLayout();
    // The window at its normal or full-size call geometry, moved by (dx, dy).
    void ResizeCallWindow(bool full, int dx, int dy);

    // The window's new place while it moves (its own record catches up after).
    bool m_bFollowing = false;
    int m_nFollowX = 0, m_nFollowY = 0;
    // Where the speech boxes were last placed beside.
    int m_nBoxesX = -1000000, m_nBoxesY = -1000000;
    CallMachine m_machine;
    PeerSilenceWatch m_silence;
    std::unique_ptr<CallMedia> m_pMedia;
    // The speech boxes delete themselves when their windows go: they are
    // kept by handle.
    static CPalvoAVChatbox* Chatbox(platform::HWND h);
    platform::HWND m_hChatboxPeer = platform::kNoWindow;
    platform::HWND m_hChatboxSelf = platform::kNoWindow;
    std::vector<ShownLine> m_vecCallLines;
    // The machine's state as the last applied step left it.
    CallState m_eAppliedState = CallState::Idle;
    bool m_bCovering = false;
    std::vector<ShownLine> m_vecLinesWhileHidden;
};

// Starts the watch of the program's stand-stills (once, UI thread): a loop
// that stood still kStoodStillMs or more ends every call with the line that
// says so.
void WatchStandStills();
// The program stood still lately (StandStillWatch::StoodStill, now).
bool StoodStillLately();

}  // namespace chat
