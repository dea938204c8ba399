#pragma once
// Conferences on the main window's side: the menu commands and the
// notifier that open a conference window, the page methods of the
// conference window (invite, remove, words) and their messages, the
// invitation sent to a contact, and the received conference messages
// (37 to 41, and a refused invitation) after their sender checks. The
// window's own work is chat::ConferencePart. UI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "main/main_controller.h"
#include "main/main_faces.h"
#include "model/message_record.h"

namespace chat {
class CPalvoChat;
}

namespace mainwnd {

inline constexpr int64_t kExitCallEndsWaitMs = 3000;

class PeerActionRows;

class ConferenceController : public MainController, public ConferenceWindows {
public:
    ConferenceController(CPalvoDlg& dlg, DesktopView& desktop) : MainController(dlg), m_desktop(desktop) {}

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;
    // The exit is asked for: the running call or conference ends at once,
    // the others told, and its window goes (a call's window that refused to
    // close over its transfer too: the program is ending).
    void OnExitAsked() override;
    // The exit road: the running conference ends, the others told (an
    // attender left, or the creator's conference finished); the exit waits
    // while that, or a call's hang-up, is on its way, at most
    // kExitCallEndsWaitMs.
    bool HoldsExit(const std::function<void()>& resume) override;
    // The ended conference's window goes.
    void OnAppExit() override;

    // The invitation (37 audio, 38 video) to `invitee`; `resendMsgId` keeps
    // the message id of a pending invitation sent again.
    void OnConferenceInvite(int64_t invitee, uint32_t resendMsgId);

    bool OpenConferenceWindow(uint32_t confId, bool audio) override;
    chat::CPalvoChat* CurrentConferenceWindow() const override;

private:
    DesktopView& m_desktop;
    int64_t m_exitHoldStartMs = 0;
    std::function<void()> m_exitDone;
    void OnExitCallEndsTimer();
    platform::HWND m_hConferenceWnd = platform::kNoWindow;
    // A call or conference runs: only one at a time.
    void PromptOneSession();
    void BindCommands(ui::WindowMaps& maps);
    // One row per conference type (37 to 41), for a deciphered message from
    // a contact.
    void BindPeerRows(PeerActionRows& rows);
};

// A contact refused the invitation to the conference.
void OnConferenceRefused(const MainFaces& faces, int64_t sender, uint32_t confId);
// A contact's addresses changed: a pending attender may start now.
void OnConferenceInvitationAccepted(const MainFaces& faces, int64_t id);
// The housekeeping look at the running session's participants: each takes
// its contact's online state (an offline one is sent nothing), and an audio
// conference's page shows it; free records are counted towards losing their
// buffers.
void ScanAVPeers(const MainFaces& faces);

}  // namespace mainwnd
