#pragma once
// What the drivers of the real program under test share: their PALVO_*
// settings, the "event: ..." lines the Python side reads, pictures of a
// window, the program's own start-up, and the step machine with
// the login, link and chat-opening steps.
#include <cstdint>
#include <string>

#include "app/palvo_app.h"

namespace ui {
class CPalvoBaseHtml;
}
namespace chat {
class CPalvoChat;
}

namespace e2e {

// An environment variable, or null when unset or empty.
const char* Env(const char* name);

// One "event: <text>" line on stdout, flushed at once.
void Event(const std::string& text);

// A text as a single-quoted JavaScript string.
std::string JsQuote(const std::string& s);

// Keeps the window's own pixels (see window_shot.h) as a PNG at `path` and
// reports "screenshot <path>"; nothing when either is null.
void SaveWindowShot(ui::CPalvoBaseHtml* w, const char* path);

// A script run in a window's page, its result as text; "" without a window.
std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js);

// True once the page has drawn two frames since the first call: what a
// script changed before that call is on the screen, ready for a picture.
// SaveWindowShot starts the count afresh for the next picture.
bool Painted(ui::CPalvoBaseHtml* w);

// The step machine of a driver: a tick every 20 ms on the main loop once the
// main window exists (each tick probes the current step's condition), the time since the start and since the current step,
// the run's time limit (PALVO_E2E_TIMEOUT_MS) and the end of the run.
class StepDriver : public app::StartupObserver {
public:
    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override;

protected:
    static constexpr int kDone = 999;
    static constexpr unsigned kTickMs = 20;

    // Once, right after the main window was created.
    virtual void Started() {}
    // One tick past the time limit check; false stops the ticks.
    virtual bool Step() = 0;
    // The event reported when the time limit ran out.
    virtual std::string TimeoutEvent() { return "timeout step=" + std::to_string(m_step); }
    // Reports "exit-requested" and asks the program to end.
    virtual void Finish();
    // On step 0, once the login page is up, right before the login.
    virtual void BeforeLogin() {}

    int64_t Ms() const;
    int64_t StepMs() const;
    void Next(int step);
    // A step's wait for `what` (named in the failure): true once `ready`.
    // Unmet kAwaitMs into the step, or at the run's time limit, the run ends
    // with a "timeout ... awaiting=<what>" event. The deadline only ends a
    // wait that went wrong.
    static constexpr int64_t kAwaitMs = 60000;
    bool Awaited(bool ready, const std::string& what);

    // Step 0: once the login page is up, fills in PALVO_E2E_USER and
    // PALVO_E2E_PWD and logs in, then step 1. False on any other step.
    bool LoginStep();

    mainwnd::CPalvoDlg* m_dlg = nullptr;
    int m_step = 0;
    // The time limit without PALVO_E2E_TIMEOUT_MS (0: none).
    int64_t m_defaultLimitMs = 0;
    // Finish() sweeps the exit up once quiet (SweepExitWhenQuiet).
    bool m_sweepOnExit = true;

private:
    static int OnTick(void* self);
    bool Tick();

    int64_t m_start = 0;
    int64_t m_stepStart = 0;
    // PALVO_E2E_LOGIN_FILE, when set, is created once logged in.
    bool m_loginTold = false;
    // What the current step waits for, once a wait for it came up unmet.
    std::string m_awaiting;
};

// A driver of one side of a conversation with PALVO_E2E_PEER, its part in
// PALVO_E2E_ROLE.
class PeerDriver : public StepDriver {
protected:
    void Started() override;

    // Steps 0 to 2: logs in, waits for the link to the peer, then (when
    // `openChat`) opens the chat with it and waits for its page; then step 10.
    // True while they run.
    bool ChatSteps(bool openChat = true);
    // Once linked, before the chat opens.
    virtual void OnLinked() {}
    // Once the chat's page is ready.
    virtual void OnChatReady() {}

    bool PeerLinked() const;
    chat::CPalvoChat* Chat() const;
    std::string ChatEval(const std::string& js) const;
    bool ChatReady() const;
    // The two sides of a test tell each other where they are through files in
    // PALVO_E2E_MEET, a folder both see: Tell marks `what` as done here,
    // PeerTold sees the peer's mark. Each side tells "chat-open" once its
    // chat page is ready.
    void Tell(const std::string& what) const;
    bool PeerTold(const std::string& what) const;
    // Keeps every system line the program adds to the chat page from now on.
    void RecordSysLines();
    // How many of them read `text`, alone or naming what it carried ("text：name").
    int SysLines(const std::string& text);

    std::string m_role;
    int64_t m_peer = 0;
};

// After an exit request: once the exit has handed its report to the main
// page and no call to the service is open any more, the program sweeps up
// and ends at once instead of after the rest of its grace time.
void SweepExitWhenQuiet(mainwnd::CPalvoDlg* dlg);

// Runs the program with `observer` by the start-up of app/main.cpp; the
// engine's address and router use come from the data folder's settings.ini
// ([Network] BindAddress, LocalAddress, UPnP), as for a user. The exit code
// for main().
int RunProgram(app::StartupObserver& observer);

}  // namespace e2e
