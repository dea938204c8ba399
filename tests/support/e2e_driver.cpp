/*
 * Moves a running program through a test from a repeating timer on its main loop.
 * OnMainWindowCreated starts the timer, OnTick holds back during a page wait, and Tick checks
 * window, login and time limit before it hands over to the driver's Step. The steps share m_step
 * and the time it was entered, both set by Next; once Finish has set kDone, no later tick runs a
 * step. PeerDriver adds the login, link and chat steps, and two processes meet through marker
 * files.
 */
#include "tests/support/e2e_driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtk/gtk.h>

#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "platform/gtk/window_shot.h"
#include "tests/support/page_painted.h"
#include "ui/base_html.h"

namespace e2e {

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

void Event(const std::string& text) {
    std::printf("event: %s\n", text.c_str());
    // Stdout to a pipe is buffered in blocks, so without the flush a reader would get the line
    // late.
    std::fflush(stdout);
}

std::string JsQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // "it's" becomes 'it\'s'. Line breaks pass unescaped, so the text must hold none.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

void SaveWindowShot(ui::CPalvoBaseHtml* w, const char* path) {
    if (!path || !w || !w->GetGtkWindow()) return;
    GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(w->GetGtkWindow()));
    if (!pb) return;
    if (shot::SavePng(pb, path)) Event(std::string("screenshot ") + path);
    g_object_unref(pb);
    testsupport::ForgetPainted(w);
}

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) {
    return w ? w->CallScriptFunction("eval", {js}).AsText() : std::string();
}

bool Painted(ui::CPalvoBaseHtml* w) { return testsupport::PagePainted(w); }

void StepDriver::OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) {
    m_dlg = &dlg;
    m_start = g_get_monotonic_time();
    // Before the timer is added, so the settings read here are in place for the first step.
    Started();
    // A step ends within a tick of its event.
    g_timeout_add(kTickMs, &StepDriver::OnTick, this);
}

int StepDriver::OnTick(void* self) {
    // The driver stands for the program's own code: never inside a wait for
    // a page, as none of the program's handlers run there.
    if (platform::InPageWait()) return G_SOURCE_CONTINUE;
    return static_cast<StepDriver*>(self)->Tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool StepDriver::Tick() {
    if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return false;
    if (!m_loginTold && mainwnd::g_bLoggedIn) {
        // Another program of the test may wait for this one to be in.
        m_loginTold = true;
        if (const char* path = Env("PALVO_E2E_LOGIN_FILE")) std::fclose(std::fopen(path, "w"));
    }
    const char* timeout = Env("PALVO_E2E_TIMEOUT_MS");
    // atoll gives 0 for text without digits, and a limit of 0 or less switches the check off.
    const int64_t limit = timeout ? std::atoll(timeout) : m_defaultLimitMs;
    if (m_step != kDone && limit > 0 && Ms() > limit) {
        Event(TimeoutEvent() + (m_awaiting.empty() ? "" : " awaiting=" + m_awaiting));
        Finish();
        return false;
    }
    if (m_step == kDone) return false;
    return Step();
}

void StepDriver::Finish() {
    // Set first: Awaited reports no second timeout once the step is kDone.
    m_step = kDone;
    Event("exit-requested");
    platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
    if (m_sweepOnExit) SweepExitWhenQuiet(m_dlg);
}

int64_t StepDriver::Ms() const { return (g_get_monotonic_time() - m_start) / 1000; }
int64_t StepDriver::StepMs() const { return (g_get_monotonic_time() - m_stepStart) / 1000; }

void StepDriver::Next(int step) {
    m_step = step;
    m_stepStart = g_get_monotonic_time();
    // Otherwise a later run timeout would name a wait that is already over.
    m_awaiting.clear();
}

bool StepDriver::Awaited(bool ready, const std::string& what) {
    if (ready) return true;
    // Kept for Tick, which names it if the run's limit comes before this step's own.
    m_awaiting = what;
    if (m_step != kDone && StepMs() > kAwaitMs) {
        Event(TimeoutEvent() + " awaiting=" + what);
        Finish();
    }
    return false;
}

bool StepDriver::LoginStep() {
    if (m_step != 0) return false;
    // Checked in this order, so the script runs only in a mapped window that has its start
    // arguments; the login below needs $.
    if (m_dlg->IsMapped() && !m_dlg->LastInitArgs().empty() && Eval(m_dlg, "typeof $") == "function") {
        BeforeLogin();
        Eval(m_dlg, "$('#login_user_id').val(" + JsQuote(Env("PALVO_E2E_USER")) + ");$('#login_pwd').val(" +
                        JsQuote(Env("PALVO_E2E_PWD")) + ");$('#login_btn').click();1");
        Next(1);
    }
    return true;
}

void PeerDriver::Started() {
    mainwnd::RegisterChatMethods();
    // A subclass that overrides Started has to call this one, or m_peer stays 0.
    m_role = Env("PALVO_E2E_ROLE") ? Env("PALVO_E2E_ROLE") : "";
    m_peer = Env("PALVO_E2E_PEER") ? std::atoll(Env("PALVO_E2E_PEER")) : 0;
}

bool PeerDriver::ChatSteps(bool openChat) {
    switch (m_step) {
    case 0: return LoginStep();
    case 1:
        if (mainwnd::g_bLoggedIn && PeerLinked()) {
            OnLinked();
            if (!openChat) {
                // Step 2 is skipped on this road; from step 10 on the subclass decides, as
                // ChatSteps returns false there.
                Next(10);
                return true;
            }
            m_dlg->Faces().chats->OpenContactChat(m_peer, {});
            Next(2);
        }
        return true;
    case 2:
        if (!openChat) return false;
        if (ChatReady()) {
            // Before Tell, so the peer sees the mark only after the hook has done its work, such
            // as starting to record lines.
            OnChatReady();
            Tell("chat-open");
            Next(10);
        }
        return true;
    default: return false;
    }
}

bool PeerDriver::PeerLinked() const {
    const model::ContactRecord c = model::GetContactCopy(m_peer);
    return c.m_bOnline && c.m_bLinked;
}

// Looked up afresh on each call rather than kept, so callers must expect null; Eval turns that
// into "".
chat::CPalvoChat* PeerDriver::Chat() const { return mainwnd::FindChatWindow(m_peer, chat::CHAT_SINGLE); }

std::string PeerDriver::ChatEval(const std::string& js) const { return Eval(Chat(), js); }

bool PeerDriver::ChatReady() const {
    return Chat() && Chat()->IsMapped() && ChatEval("String(g_bPageInited)") == "true";
}

namespace {
std::string MeetPath(int64_t who, const std::string& what) {
    // With the folder /tmp/meet, 42 and "chat-open" give /tmp/meet/42-chat-open. Without a folder
    // the path is empty and both callers do nothing.
    const char* dir = Env("PALVO_E2E_MEET");
    return dir ? std::string(dir) + "/" + std::to_string(who) + "-" + what : std::string();
}
}  // namespace

void PeerDriver::Tell(const std::string& what) const {
    // Marks carry the writer's own id, so this side's PALVO_E2E_USER must be the number the other
    // has as PALVO_E2E_PEER.
    const std::string path = MeetPath(std::atoll(Env("PALVO_E2E_USER") ? Env("PALVO_E2E_USER") : "0"), what);
    if (path.empty()) return;
    // Whole or not at all: the peer may look at any moment.
    std::ofstream(path + ".part") << "1\n";
    std::rename((path + ".part").c_str(), path.c_str());
}

bool PeerDriver::PeerTold(const std::string& what) const {
    struct stat st {};
    const std::string path = MeetPath(m_peer, what);
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void PeerDriver::RecordSysLines() {
    // Call once per page: a second call would wrap the wrapper, and each line would then be
    // counted twice.
    ChatEval("window.__lines=[];var f=window.fnAppendSysMsg;window.fnAppendSysMsg=function(ts,msg){"
             "window.__lines.push(String(msg));return f.apply(this,arguments);};1");
}

int PeerDriver::SysLines(const std::string& text) {
    // For "Sent", both "Sent" and "Sent：a.txt" count, but "Sent late" does not. RecordSysLines
    // must have run in this page first.
    return std::atoi(
        ChatEval("String(window.__lines.filter(function(l){var t=" + JsQuote(text) +
                 ";return l===t||l.indexOf(t+'\uff1a')===0;}).length)").c_str());
}

void SweepExitWhenQuiet(mainwnd::CPalvoDlg* dlg) {
    g_timeout_add(100, [](gpointer data) -> gboolean {
        auto* dlg = static_cast<mainwnd::CPalvoDlg*>(data);
        if (platform::InPageWait()) return G_SOURCE_CONTINUE;
        // Tested before dlg is touched, and it ends the timer once the window is gone.
        if (!platform::IsWindow(platform::Windows().g_hMainWnd)) return G_SOURCE_REMOVE;
        if (!dlg->IsExiting() || dlg->LastExitArgs().empty() || !dlg->m_bDocComplete) return G_SOURCE_CONTINUE;
        // The grace time ran out (or was never started): nothing left to cut short.
        if (!dlg->IsTimerRunning(mainwnd::TIMER_FINALEXIT)) return G_SOURCE_REMOVE;
        // $.active is jQuery's number of open requests. A page without jQuery gives -1, which
        // keeps waiting.
        if (dlg->CallScriptFunction("eval", {"String(typeof $ == 'function' ? $.active : -1)"}).AsText() != "0")
            return G_SOURCE_CONTINUE;
        // Stopped first, so the timer cannot bring a second final exit.
        dlg->StopTimer(mainwnd::TIMER_FINALEXIT);
        dlg->FinalExit();
        return G_SOURCE_REMOVE;
    }, dlg);
}

int RunProgram(app::StartupObserver& observer) {
    // Set before InitInstance, so the observer is in place when the main window is created.
    app::theApp.m_pObserver = &observer;
    app::theApp.InitInstance();
    return app::theApp.DisplayOpened() ? 0 : 1;
}

}  // namespace e2e
