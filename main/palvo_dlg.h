#pragma once
// The main window: the login view and, after the login, the contact list
// (the desktop). It is the hub of the session: worker threads and pages
// reach it only through posted messages, and its handlers turn them into
// page calls and session-model updates. UI thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "main/core/login_reply.h"
#include "main/core/session_hooks.h"
#include "main/core/session_rules.h"
#include "main/main_controller.h"
#include "main/peer_message.h"
#include "ui/base_html.h"
#include "ui/external_object.h"

namespace mainwnd {

// Main-window timers.
enum : uint32_t {
    TIMER_HOUSEKEEPING = 5,
    TIMER_DUPLOGINEXIT = 14,
    TIMER_KEEPSERVERLINKALIVE = 15,
    TIMER_FINALEXIT = 19,
    TIMER_CLOSECHILDDLG = 22,
    TIMER_CHATOPENING = 23,
    TIMER_ALBUMVIEWER = 32,
    TIMER_CLIPBOARDUSERID = 33,
    TIMER_ADDRUPDATE = 34,
    TIMER_LINKDETECT = 35,
    TIMER_CANCELDOWNLOAD = 36,
    // The tray's blinking: its start-up second, then every half second.
    TIMER_TRAYBLINKSTART = 60,
    TIMER_TRAYBLINK = 61,
    // The idle check.
    TIMER_IDLECHECK = 62,
    // Retries a crowd's join announcement until a member is reachable.
    TIMER_CROWDANNOUNCE = 63,
    // The server link's liveness, every 30 s.
    TIMER_SERVERLINKCHECK = 64,
    // Starts the engine again once the ended one has left its thread.
    TIMER_ENGINERESTART = 65,
    // Asks the page for the server lists again while an address change waits for them.
    TIMER_SERVERLISTRETRY = 66,
    // Crowd messages kept for members not reachable yet, every half second.
    TIMER_CROWDLATESEND = 67,
    // The exit waits for crowd notices still on their way.
    TIMER_EXITCROWDNOTICES = 68,
    // The exit waits for the end of a call or conference to reach the others.
    TIMER_EXITCALLENDS = 69,
    // Closes the space window once the send-gifts dialog it asked for is open.
    TIMER_GIFTSCLOSESPACE = 76,
    // The exit waits for the router to drop the port mapping.
    TIMER_EXITPORTMAP = 77,
};

// The windows go at once; the program itself waits for the page's exit
// report (undelivered texts, changed options) to be answered, at most
// kExitReportWaitMs, before the workers are joined (app/).
inline constexpr uint32_t kExitReportWaitMs = 6000;

// Menu commands of the status menus (login view and tray).
enum : uint32_t {
    ID_LOGINSTATUS_ONLINE = 33210,
    ID_LOGINSTATUS_INVISIBLE = 33211,
    ID_STATUS_BUSY = 33212,
    ID_LOGINSTATUS_AWAY = 33213,
    ID_TRAY_ONLINE = 33317,
    ID_TRAY_INVISIBLE = 33318,
    ID_TRAY_AWAY = 33320,
    ID_SKIN_NEXT = 33384,
    ID_SKIN_ADD = 33385,
    ID_SKIN_CLEARCUSTOM = 33405,
    ID_CONTACTS_GROUP_FIRST = 3000,  // + own group id
    ID_CONTACTS_FRIENDS = 3099,
    ID_CONTACTS_BLACKLIST = 3100,
};

// The dialogs the program opens for a picture.
FilePickers DefaultFilePickers();
// The desktop's own handler for each address (the browser, the file manager).
UrlOpener DefaultUrlOpener();
// The program file a new run starts from: the running one, or the file that
// replaced it at the same path; empty when neither is there to run.
std::string OwnProgramFile();

// The main window's shell: page start, window placement, the controllers
// (main_controller.h) and exit. Every feature is a controller; the shell
// has no message or timer of a feature and no field another file writes.
class CPalvoDlg : public ui::CPalvoBaseHtml {
public:
    // The program's own hooks (MakeSessionHooks) and file choosers.
    CPalvoDlg();
    // A test's hooks (those left empty do nothing), choosers and opener.
    explicit CPalvoDlg(SessionHooks hooks, FilePickers pickers = DefaultFilePickers(),
                       UrlOpener urls = DefaultUrlOpener());
    ~CPalvoDlg() override;

    // Where the page comes from (tests point it at their own page).
    void SetPageUrl(std::string url) { m_strPageUrl = std::move(url); }

    bool OnInitDialog() override;
    void OnDocumentComplete(const std::string& strURL) override;
    void RequestClose(int nForce) override;
    // Without its page the program cannot be used: end it.
    void OnPageLoadFailed() override { FinalExit(); }
    void OnPageReloaded() override;
    // A page that keeps dying ends the program the normal way.
    void OnWebProcessGaveUp() override { RequestClose(1); }
    // Moves. The card beside the window goes before a drag moves it; the
    // window's new place is remembered once it is there, whoever moved it
    // (the drag, or the window manager).
    void BeforeMove() override;
    int64_t EndWindowDrag(int64_t wParam, int64_t lParam) override;
    void OnWindowPosChanged(int x, int y) override;
    // The main page's own external object: the shared methods, and the
    // methods whose handlers reach this window's controllers. None while
    // the program has no shared one (the page then reaches nothing).
    ui::CImpIDispatch* GetExternal() override { return ui::SharedExternal() ? m_pExternal.get() : nullptr; }
    // Sets a main-page method's handler (aborts for a name that is no method).
    void OnPageCall(std::string_view name, ui::ExternalHandler handler);
    // Whether the main page's call of the method runs a handler.
    bool HasPageHandler(std::string_view name) const { return m_pExternal->HasHandler(name); }

    // The exit road: RequestClose asks the chat windows and posts WM_APPEXIT;
    // OnAppExit stops the session's work, hands the page its exit data and
    // hides the window; FinalExit sweeps and ends the program as soon as the
    // service has answered the page's exit report, and at the latest
    // m_nFinalExitMs after the windows closed.
    void OnAppExit();
    void FinalExit();
    // The page's exit report has ended (answered or failed): the final step
    // need not wait any longer.
    void OnExitReported();
    // "用其它账户登录(&O)": when every chat window agrees to close, the program
    // ends the orderly way and a fresh instance of it starts (no state of
    // this account survives in the new process).
    void Relogin();
    // Set by Relogin; the application starts the new instance once this one
    // has ended.
    static std::atomic<int32_t> s_bRestartRequested;
    bool IsExiting() const { return m_bAppClosing != 0; }
    // From the moment the person asked to quit, also while the exit waits.
    bool IsExitAsked() const { return m_bExitAsked; }

    // A close request is asking the chat windows.
    static std::atomic<int32_t> g_bExitRequested;

    // Moves the window from the login view's place to the desktop's (the
    // place remembered for the first account).
    void SwitchToMainPage();
    // The page's current web-service key for the program's own uploads and
    // links (noSerialUpdate: the page does not count it as used); empty
    // while the page cannot answer, never its refusal's 0.
    std::string GetEncryptedSessionKey(bool noSerialUpdate);
    // Where the desktop window was last placed (screen coordinates).
    const WindowRect& RememberedRect() const { return m_rcWindow; }
    void RememberRect(const WindowRect& r) { m_rcWindow = r; }

    // The arguments of the last fnAppExit (for tests), and the longest wait
    // for the exit report before the final step.
    const std::vector<std::string>& LastExitArgs() const { return m_lastExitArgs; }
    void SetFinalExitDelay(uint32_t ms) { m_nFinalExitMs = ms; }

    // The values of the last fnInit (for traces and tests).
    const std::vector<std::string>& LastInitArgs() const { return m_lastInitArgs; }

    // Called when the main window object goes away, whoever ended it.
    static void (*s_pfnGone)();

    // The engine's runtime of this window's session.
    net::EngineRuntime& EngineRt() const { return *m_hooks.runtime; }

    // The call wiring this window's chat windows are given.
    const std::shared_ptr<const chat::CallWiring>& Calls() const { return m_hooks.calls; }

    // What each decided peer message does: rows bound by the controllers.
    PeerActionRows& PeerActions() { return m_peerActions; }

    // What the controllers offer one another and the shell.
    const MainFaces& Faces() const { return m_faces; }
    // The file choosers this window was given (tests swap one mid-run).
    FilePickers& Pickers() { return *m_pickers; }
    // The same choosers for what may outlive this window (a chat window's
    // skin picture): they answer nothing once the window has gone.
    std::weak_ptr<const FilePickers> PickersWhileAlive() const { return m_pickers; }
    // The opener of addresses this window was given (tests swap it mid-run).
    UrlOpener& Urls() { return m_urls; }

    // The controller of kind T (for tests; controllers are handed faces).
    template <class T>
    T& Get() const {
        for (const auto& c : m_controllers)
            if (auto* p = dynamic_cast<T*>(c.get())) return *p;
        MissingController(typeid(T).name());
    }

private:
    [[noreturn]] static void MissingController(const char* name);
    void BindShellRows();
    // m_rcWindow := where the window is now.
    void RememberWindowRect();

    // A runtime of the window's own when the hooks bring none.
    const std::unique_ptr<net::EngineRuntime> m_ownRuntime;
    // Before the controllers: they call these for as long as they live.
    const SessionHooks m_hooks;
    // Before the controllers: they bind rows into it.
    PeerActionRows m_peerActions;
    // Before the controllers: they set the main page's handlers on it.
    const std::unique_ptr<ui::CImpIDispatch> m_pExternal = std::make_unique<ui::CImpIDispatch>();
    const std::shared_ptr<FilePickers> m_pickers;
    // Before the controllers: they open addresses with it.
    UrlOpener m_urls;
    // Set when the controllers are made; cleared when they go.
    MainFaces m_faces;
    MainControllerList m_controllers;
    WindowRect m_rcWindow;
    std::vector<std::string> m_lastInitArgs;
    std::vector<std::string> m_lastExitArgs;
    uint32_t m_nFinalExitMs = kExitReportWaitMs;
    bool m_bFinalExitDone = false;
    bool m_bExitAsked = false;
    // Set once the exit has begun; never cleared (the workers see the exit
    // through platform::AppStop()).
    std::atomic<int32_t> m_bAppClosing {0};
};

}  // namespace mainwnd
