#pragma once
// The common base of every window that shows a page: a GTK window with a
// web view on one page of the program's resources. The window stays
// invisible while its page loads and fades in when the page is complete; a
// border window lies around it and follows it; closing is always a posted
// WM_CLOSEHTML, and the object deletes itself when its window is destroyed.
// What a window does with its messages, timers and clicks is the rows of its
// maps (ui/window_maps.h); its timers are the base's timer set, all stopped
// when the window closes. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "ui/script_value.h"
#include "ui/window_maps.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace ui {

class CImpIDispatch;
class CImgBorderDlg;
class CPalvoWndFrame;

using platform::HWND;

inline constexpr uint32_t IDD_PALVO_DIALOG = 578;
inline constexpr uint32_t TIMER_FADEIN = 11;
inline constexpr uint32_t TIMER_BORDERSYNC = 13;
inline constexpr uint32_t IDR_HTML_MAIN = 104;
inline constexpr uint32_t IDB_BORDER_DEFAULT = 556;

class CPalvoBaseHtml;
class WindowWatch;

// One row of a window's page event map: a click on the element with this id
// (or inside it) runs the handler on the UI thread.
using HtmlEventHandler = void (*)(CPalvoBaseHtml& wnd);
struct HtmlEventEntry {
    std::string_view id;
    HtmlEventHandler handler;
};

template <class T, void (T::*F)()>
void HtmlEventThunk(CPalvoBaseHtml& wnd) {
    (static_cast<T&>(wnd).*F)();
}

// A row binding an element id to a member function of the window class:
//   static const ui::HtmlEventEntry map[] = {
//       HTML_EVENT_ONCLICK("a_sysmenu_close", CMyDlg, OnClickClose), ...};
#define HTML_EVENT_ONCLICK(id, Class, Method) \
    ::ui::HtmlEventEntry { id, &::ui::HtmlEventThunk<Class, &Class::Method> }

enum ActivateState : unsigned { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };
enum ShowCmd : int { SW_HIDE = 0, SW_SHOW = 5 };

class CPalvoBaseHtml {
public:
    explicit CPalvoBaseHtml(uint32_t nHtmlResID);
    virtual ~CPalvoBaseHtml();
    CPalvoBaseHtml(const CPalvoBaseHtml&) = delete;
    CPalvoBaseHtml& operator=(const CPalvoBaseHtml&) = delete;

    // Makes the window (invisible) and starts loading the page. `hOwner` is
    // the owner window (the host, the main window or another page window).
    bool Create(uint32_t nIDTemplate, HWND hOwner);
    // SW_SHOW maps nothing yet: the window shows when its page is complete.
    void ShowWindow(int nCmdShow);
    // Ends the window: the object deletes itself (PostNcDestroy).
    void DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    GtkWindow* GetGtkWindow() const;
    WebKitWebView* GetWebView() const { return m_pWebView; }
    uint64_t PageId() const;

    // Calls page function `strFunction` with the texts in `arrArgs` (first
    // element = first parameter) and returns its result; empty when it
    // returned nothing; the integer 0 when the page is not complete, has no
    // such function, or the call failed.
    ScriptValue CallScriptFunction(const std::string& strFunction, const std::vector<std::string>& arrArgs);
    // The same, for the handlers of the window and its parts: does nothing
    // and answers the integer 0 before the page is complete.
    ScriptValue Call(const char* fn, const std::vector<std::string>& args = {});

    // This window's message, timer, command and click rows.
    WindowMaps& Maps() { return m_maps; }
    const WindowMaps& Maps() const { return m_maps; }

    // Window timers: WM_TIMER for `id` runs its timer row every `ms`
    // milliseconds. Starting a running timer restarts its period. False when
    // the window does not exist (yet or any more). Every timer is stopped
    // when the window closes.
    bool StartTimer(uint32_t id, uint32_t ms);
    void StopTimer(uint32_t id);
    bool IsTimerRunning(uint32_t id) const { return m_timers.count(id) != 0; }
    size_t RunningTimerCount() const { return m_timers.size(); }

    // Moves and sizes the window (screen coordinates).
    void MoveWindow(int x, int y, int cx, int cy);
    void GetWindowRect(int* x, int* y, int* cx, int* cy) const;

    // Virtual operations added by the base, in slot order.
    virtual void RequestClose(int nForce);
    virtual int64_t Show(int64_t wParam, int64_t lParam);
    virtual int64_t EndWindowDrag(int64_t wParam, int64_t lParam);
    virtual void HideWindow();
    virtual void ShowFaded(bool bNoFade, bool bRestartFade);
    virtual bool CanClose() { return true; }
    virtual void BeforeMove() {}
    virtual void OnActivate(unsigned nState);
    virtual void DisablePage(int n);
    virtual void EnablePage();
    virtual void BeforeDestroy() {}
    virtual void CloseHtmlWindow();
    virtual int MoveBorder(int x, int y);
    virtual void ActivatePage(int n);

    // Framework operations.
    virtual bool OnInitDialog();
    virtual void OnOK() {}
    virtual void OnCancel();
    // The window manager's close: Esc's road unless the window has a close
    // request of its own.
    virtual void OnWindowManagerClose() { OnCancel(); }
    virtual void OnDocumentComplete(const std::string& strURL);
    // The page could not be loaded: the window stays invisible.
    virtual void OnPageLoadFailed() {}
    // The page came back after its web process ended: put back what the
    // window showed (the window keeps its place; the page is complete).
    virtual void OnPageReloaded() {}
    // The web process ended too often: the user was told; the window ends
    // (the base closes it without asking CanClose).
    virtual void OnWebProcessGaveUp();
    // A WM_TIMER whose id has no row (and the base's fade and border timers).
    virtual void OnTimer(uint32_t nIDEvent);
    virtual void PostNcDestroy() { delete this; }
    virtual CImpIDispatch* GetExternal();
    // The page event map: which element ids' clicks this window handles
    // (besides the click rows of its maps).
    virtual std::span<const HtmlEventEntry> GetHtmlEventMap() const { return {}; }
    // A click on the element `id` of this window's page: runs its handler
    // from the event map, else its click row. False when there is none (the
    // click is not the program's) or the window is closing.
    virtual bool OnHtmlElementClick(const std::string& id);
    // Runs the menu command's row (WM_COMMAND comes here); false when no
    // part of the window claimed the id.
    bool OnCommand(uint32_t id);
    // The window procedure: the message's row if there is one (WM_TIMER: the
    // timer's row, else OnTimer), else 0. The base's own messages are rows
    // too. Windows add rows instead of overriding it.
    virtual int64_t WindowProc(platform::Message& msg);

    // The mouse-down handler of elements of the class "winmove" (main and
    // chat windows set m_bDragEnabled).
    int StartWindowDrag();
    // The window's top-left is now (x, y) on the screen: from its own moves
    // and from the window manager's (configure events).
    virtual void OnWindowPosChanged(int x, int y);
    int64_t OnCloseHtml(int64_t, int64_t) { CloseHtmlWindow(); return 0; }

    // The window whose page has this id / this handle, or null.
    static CPalvoBaseHtml* FromPageId(uint64_t page_id);
    static CPalvoBaseHtml* FromHwnd(HWND hWnd);

    // Fields (start values as documented for the base).
    int m_bDocComplete = 0;
    int& m_bPageLoaded = m_bDocComplete;
    uint32_t m_nBorderBitmapID = IDB_BORDER_DEFAULT;
    int m_nBorderOffsetX = 46;
    int m_nBorderOffsetY = 46;
    int m_bBorderEnabled = 1;
    int m_nOpacity;
    struct { int x = 0, y = 0; } m_ptLastPos;
    HWND m_hWndApp;
    HWND m_hWndOwner = platform::kNoWindow;
    int m_bLastActive = 0;
    int WindowKind = 0;
    int m_bClickActivated = 0;
    float m_fBorderScaleX = 1.0f;
    float m_fBorderScaleY = 1.0f;
    int m_bClosing = 0;
    int m_bShown = 1;
    int m_nFadePercent = 1;
    int m_bDragEnabled = 0;

    // The border window and the drag frame while they exist (owned here).
    CImgBorderDlg* BorderDlg() const { return m_pBorderDlg.get(); }
    CPalvoWndFrame* WndFrame() const { return m_pWndFrame.get(); }
    // Takes the border window away (it comes back with the next ShowFaded).
    void DestroyBorder();

    // The current layered alpha (0..255) and whether the window is mapped:
    // what a screen would show. For tests and traces.
    int LayeredAlpha() const { return m_nAlpha; }
    bool IsMapped() const;

protected:
    uint32_t m_nHtmlResID;
    // Page URL; subclasses (and tests) may point it elsewhere before Create.
    std::string m_strPageUrl;

    // Sets the window's opacity (0..255; opaque without a compositor).
    void SetLayeredAlpha(int alpha);

private:
    void StopAllTimers();
    void DisconnectSignals();
    void CreateBorder();
    // The border leaves the screen while the window manager keeps the window
    // off it (minimised, on another workspace) and comes back with it.
    void SyncBorderAway();
    void OnGtkDestroy();
    // The window ends: its watches turn gone, their choosers end.
    void EndWatches();
    // A web process ended (or our page failed to load again after one did):
    // recorded, then the page reloads, unless it ends too often.
    void OnWebProcessEnded(const std::string& reason);
    // Puts a new web view into the window (in a web process of its own or in
    // the shared one) and connects its signals.
    void AttachWebView(bool ownProcess);
    static int OnReloadAlone(void* self);
    friend struct BaseHtmlSignals;

    WindowMaps m_maps;
    std::set<uint32_t> m_timers;
    std::unique_ptr<CImgBorderDlg> m_pBorderDlg;
    std::unique_ptr<CPalvoWndFrame> m_pWndFrame;
    HWND m_hWnd = platform::kNoWindow;
    GtkWidget* m_pWindow = nullptr;
    WebKitWebView* m_pWebView = nullptr;
    int m_nAlpha = 2;
    int64_t m_nLastPressTime = 0;
    bool m_bDestroyed = false;
    bool m_bOnScreen = false;  // mapped by the X server (the window manager's part)
    bool m_bLoadFailed = false;
    bool m_bReloading = false;
    bool m_bGaveUp = false;
    unsigned m_nReloadAloneSource = 0;  // a pending move into a process of its own
    std::vector<int64_t> m_webProcessEnds;  // monotonic microseconds
};

// Held by a handler across a modal chooser it runs for its window. The
// chooser's loop runs the program's messages meanwhile, and one of them may
// end the window (a posted close, the exit): the choosers opened since the
// watch began then end as cancelled and leave the screen, and Gone() tells
// the handler that nothing of its window (or of its parts) is left to touch.
class WindowWatch {
public:
    explicit WindowWatch(const CPalvoBaseHtml& w);
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;
    // The window ended, or is closing.
    bool Gone() const { return !m_pWnd || m_pWnd->m_bClosing; }

private:
    friend class CPalvoBaseHtml;
    const CPalvoBaseHtml* m_pWnd;
    size_t m_nChoosersBefore;
};

// How many ends of one window's web process within a minute make it give up.
inline constexpr int kWebProcessEndsToGiveUp = 3;
// Two reports of a page's end this close together during its reload are one.
inline constexpr int64_t kSameWebProcessEndUs = 1000 * 1000;
// Tells the user that a window's page cannot be kept alive. Tests replace it
// to count the calls instead of showing a dialog.
extern void (*g_pfnTellPageGaveUp)(CPalvoBaseHtml& wnd);

// The one handler of every page window's keys, presses and releases (set by
// the program; null: none). It only looks: the key goes on as it would.
extern void (*g_pfnPageWindowKey)(CPalvoBaseHtml& wnd, unsigned keyval, bool ctrl, bool press);

// Alpha byte of an opacity percent: min(p, 100) * 255 / 100, truncated.
int AlphaFromPercent(int nPercent);

// Open chat windows (kind 2) in the order their pages completed. Plain
// pointers are safe here: a window leaves the list in CloseHtmlWindow and,
// whatever ended it, in ~CPalvoBaseHtml, the one place every window object
// passes before its memory goes.
extern std::vector<CPalvoBaseHtml*> ChatWindowList;
extern int g_bPopupMenuOpen;
extern const int g_nDefaultOpacity;
// The main window's and the hidden host's handles live in
// platform::Windows().

void AddToChatWindowList(CPalvoBaseHtml* pWnd);
void MarkActiveChatWindow(HWND hWnd);
void ActivateRememberedWindow();
// Gives the window the focus, on top; a hidden or minimised window is left
// as it is.
void ForceForeground(HWND hWnd);

// The one external object every page gets (set by the application).
void SetSharedExternal(CImpIDispatch* pExternal);
CImpIDispatch* SharedExternal();

// Routes page calls and drags to the windows. Called once at start-up
// (Create does it on first use).
void InstallPageBridge();

// A note a page of ours hands the program on the program's own channel (the
// page's event "palvonote"), apart from the external object. One handler per
// name; false when the name has one already.
using PageNoteFn = std::function<void(CPalvoBaseHtml& w, const std::string& text)>;
bool RegisterPageNote(const std::string& name, PageNoteFn fn);
// What the bridge does with a note: the handler of `name` runs for the window
// of a complete page of ours.
void DeliverPageNote(CPalvoBaseHtml* w, const std::string& name, const std::string& text);

}  // namespace ui
