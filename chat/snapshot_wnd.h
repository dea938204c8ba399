#pragma once
// The screen capture: a window of its own that freezes a picture of the
// whole screen, lays it over the screen, lets the user pick a rectangle with
// the mouse (our own tracker: press, drag, release; the outside dimmed) and
// writes the rectangle as a JPEG file, private to the user, in the data
// folder's temp folder. A small toolbar page ("完成", "取消") follows the
// rectangle's bottom-right corner. The chat window creates it, gets
// WM_SNAPSHOTDONE (a std::string payload with the file, "" when none; lParam
// the capture mode) or WM_SNAPSHOTCANCEL (lParam the capture mode) and then
// destroys it. Nothing is written on a cancel. UI thread only.
//
// The picture comes from the X11 root window; where there is none to read
// (a Wayland session) the capture ends as cancelled.

#include <cstdint>
#include <span>
#include <string>

#include "chat/core/snapshot_geometry.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/message_queue.h"
#include "ui/base_html.h"
#include "ui/window_maps.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _cairo cairo_t;

namespace chat {

inline constexpr uint32_t IDR_HTML_SNAPSHOTTOOLBAR = 513;
// Capture window timers.
inline constexpr uint32_t TIMER_SNAPSHOT_GRAB = 21;
inline constexpr uint32_t TIMER_SNAPSHOT_FADE = 3;

// The toolbar page. Its clicks and its Esc go to the capture window as posted
// messages; the capture window places and shows it.
class CPalvoSnapshotToolbar : public ui::CPalvoBaseHtml {
public:
    CPalvoSnapshotToolbar();

    void OnCancel() override;
    void OnDocumentComplete(const std::string& strURL) override;
    std::span<const ui::HtmlEventEntry> GetHtmlEventMap() const override;
    void OnToolbarOk();
    void OnToolbarCancel();

    // Where the page comes from (tests point it elsewhere).
    void SetPageUrl(std::string url) { m_strPageUrl = std::move(url); }

    // The capture window that gets the end messages.
    platform::HWND m_hOwner = platform::kNoWindow;
};

class CPalvoSnapShot {
public:
    // hParent: the chat window that gets the end messages.
    explicit CPalvoSnapShot(platform::HWND hParent);
    ~CPalvoSnapShot();
    CPalvoSnapShot(const CPalvoSnapShot&) = delete;
    CPalvoSnapShot& operator=(const CPalvoSnapShot&) = delete;

    // Makes the (hidden) window; the screen is frozen 300 ms later, once the
    // windows the capture mode hides are gone from it.
    bool Create();

    platform::HWND GetSafeHwnd() const { return m_hWnd; }
    GtkWindow* GetGtkWindow() const;
    CPalvoSnapshotToolbar* Toolbar() const;
    // The selection, normalised (for tests and traces).
    SnapRect Selection() const { return m_sel; }
    bool IsFrozen() const { return static_cast<bool>(m_pScreen); }
    // The hint box shows until the first press.
    bool HintGone() const { return m_bHintGone; }

    // Set by the creator; handed back in both end messages.
    int m_nCaptureMode = 1;
    // The primary monitor: selection and toolbar places are relative to it.
    int m_nScreenX = 0;
    int m_nScreenY = 0;
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
    // Device pixels a point of the frozen picture across (2 on a scaled screen).
    int m_nScale = 1;

private:
    void BindRows();
    int64_t WindowProc(platform::Message& m);
    void FreezeScreen();
    void OnCaptureDone();
    void OnCaptureCancel();
    void PlaceToolbar(const SnapRect& r);
    void Draw(cairo_t* cr);
    bool OnButtonPress(int button, int type, int x, int y);
    void OnMotion(int x, int y);
    void OnButtonRelease(int x, int y);
    friend struct SnapShotSignals;

    ui::WindowMaps m_maps;
    platform::HWND m_hWnd = platform::kNoWindow;
    platform::HWND m_hParent;
    platform::HWND m_hToolbar = platform::kNoWindow;
    GtkWidget* m_pWindow = nullptr;
    platform::GObjectRef<GdkPixbuf> m_pScreen;
    SnapRect m_sel;
    SnapRect m_live;  // the rectangle drawn while a drag runs
    TrackerDrag m_drag;
    bool m_bDragging = false;
    bool m_bHintGone = false;
    bool m_bEnded = false;
    // The pointer's shape is set only when it changes.
    bool m_bCursorSet = false;
    bool m_bCursorOverSelection = false;
};

// Alpha byte of the capture window and its toolbar once shown.
int SnapshotAlpha();

}  // namespace chat
