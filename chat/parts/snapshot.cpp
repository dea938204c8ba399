/*
 * Runs a screen capture from menu to input box. StartCapture clears the screen as the mode asks
 * and creates the capture window, which is given this window's handle; the done and cancel
 * messages arrive here with the mode in lParam. Both go through EndCapture, which uses that mode
 * to bring back what was hidden or made opaque. Only then is a finished picture put into the
 * conversation.
 */
#include "chat/parts/snapshot.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include "chat/core/snapshot_geometry.h"
#include "chat/palvo_chat.h"
#include "chat/parts/skins.h"
#include "chat/snapshot_wnd.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"
#include "util/paths.h"

namespace chat {

namespace {

// Returns a list of its own, so callers can hide or show windows without walking ChatWindowList
// itself.
std::vector<CPalvoChat*> OpenChatWindows() {
    std::vector<CPalvoChat*> out;
    for (ui::CPalvoBaseHtml* w : ui::ChatWindowList)
        if (auto* c = dynamic_cast<CPalvoChat*>(w); c && c->WindowKind == 2) out.push_back(c);
    return out;
}

}  // namespace

SnapshotPart::SnapshotPart(CPalvoChat& w) : ChatPart(w) {}

// Defined here, where snapshot_wnd.h is included, because destroying m_pSnapShot needs the
// complete type.
SnapshotPart::~SnapshotPart() = default;

void SnapshotPart::Bind(ui::WindowMaps& maps) {
    maps.OnClick("a_snapshot", [this] { OnSnapshotClick(); });
    // Each command's mode is worked out once, at binding. The result is dereferenced unchecked, so
    // an id added here needs a mode in SnapshotModeOfCommand as well.
    for (uint32_t id : {ID_SNAPSHOT_MODE1, ID_SNAPSHOT_MODE2, ID_SNAPSHOT_MODE3})
        maps.OnCommand(id, [this, mode = *SnapshotModeOfCommand(id)] { StartCapture(mode); });
    maps.OnMessage(platform::WM_SNAPSHOTDONE, [this](platform::Message& m) -> int64_t {
        // A message without a path becomes an empty string, which ends the capture and inserts
        // nothing.
        auto path = m.Take<std::string>();
        OnSnapshotDone(path ? *path : std::string(), m.lParam);
        return 0;
    });
    maps.OnMessage(platform::WM_SNAPSHOTCANCEL, [this](platform::Message& m) -> int64_t {
        OnSnapshotCancel(m.lParam);
        return 0;
    });
    // The chat windows come back after the main window (capture mode 0).
    maps.OnTimer(TIMER_RESHOW, [this] {
        // Stopped at the first tick, so the windows are brought back once per capture.
        m_w.StopTimer(TIMER_RESHOW);
        CPalvoChat* last = nullptr;
        for (CPalvoChat* w : OpenChatWindows()) {
            w->m_bClickActivated = 1;
            w->ShowFaded(true, false);
            if (w->m_bLastActive) last = w;
        }
        // The window the person worked in last comes back on top.
        if (last) ui::ForceForeground(last->GetSafeHwnd());
    });
}

// The capture window goes with the window it was created for.
void SnapshotPart::OnClose() { m_pSnapShot.reset(); }

void SnapshotPart::OnSnapshotClick() {
    int x = 0, y = 0, cx = 0, cy = 0;
    m_w.GetWindowRect(&x, &y, &cx, &cy);
    m_lastMenu = BuildSnapshotMenu();
    ui::TrackPopupMenu(m_lastMenu, x + kSnapshotMenuDx, y + kSnapshotMenuDy, m_w.GetSafeHwnd());
}

void SnapshotPart::StartCapture(int nCaptureMode) {
    if (m_w.m_bClosing) return;
    // Drops a capture still under way, so there is at most one at a time.
    m_pSnapShot.reset();
    switch (nCaptureMode) {
    case 0:
        // As the main window hides them: a call in them ends first.
        for (CPalvoChat* w : OpenChatWindows()) HideChatWindowCovered(*w);
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_MINIMIZETOTRAY);
        break;
    // The windows left on the screen are captured opaque, not with what
    // lies behind them showing through.
    case 1:
        // This window is left out because the next line hides it; in the default case it stays on
        // the screen and is made opaque with the rest.
        ClearChatWindowsLayered(m_w.GetSafeHwnd());
        m_w.HideWindow();
        break;
    default: ClearChatWindowsLayered(platform::kNoWindow); break;
    }
    m_pSnapShot = std::make_unique<CPalvoSnapShot>(m_w.GetSafeHwnd());
    m_pSnapShot->m_nCaptureMode = nCaptureMode;
    // With no capture window there is nothing to report an end, so the screen is put back at once.
    if (!m_pSnapShot->Create()) EndCapture(nCaptureMode);
}

void SnapshotPart::EndCapture(int64_t nCaptureMode) {
    m_pSnapShot.reset();
    const SnapshotEndPlan plan = PlanSnapshotEnd(nCaptureMode);
    if (plan.restoreMainWindow) {
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_RESTOREMAINWND);
        // The restore above is only posted, so the chat windows wait for this timer rather than
        // showing before the main window.
        m_w.StartTimer(TIMER_RESHOW, 300);
    }
    // When this window is to be shown again it is left out of the group and returns through
    // ShowFaded below.
    if (plan.layerAgain) SetChatWindowsLayered(plan.showThisWindow ? m_w.GetSafeHwnd() : platform::kNoWindow);
    if (plan.showThisWindow) m_w.ShowFaded(false, true);
}

void SnapshotPart::OnSnapshotDone(const std::string& path, int64_t nCaptureMode) {
    // Comes first, so the windows return even when the path is empty or the picture unusable.
    EndCapture(nCaptureMode);
    if (path.empty()) return;
    int w = 0, h = 0;
    // An unrecognised format or a zero size counts as no picture. An inserted file stays on disk,
    // while one that fails here, or arrives as the window closes, is deleted.
    if (!m_w.m_bClosing && gdk_pixbuf_get_file_info(path.c_str(), &w, &h) && w > 0 && h > 0) {
        m_w.Conversation().InsertLocalboxImage(path, w, h);
        return;
    }
    // A picture that cannot go into the box is not kept.
    ::unlink(path.c_str());
}

void SnapshotPart::OnSnapshotCancel(int64_t nCaptureMode) { EndCapture(nCaptureMode); }

}  // namespace chat
