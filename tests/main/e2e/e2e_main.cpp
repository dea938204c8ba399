// The real program with a driver for the login road: it waits for the login
// view, keeps a picture of it, types the account from PALVO_E2E_USER and
// PALVO_E2E_PWD into the page and clicks login, then reports what follows
// as "event: ..." lines and keeps a picture of the contact list. The
// engine stays on loopback and asks no router for a mapping.
//   PALVO_E2E_SHOT_LOGIN, PALVO_E2E_SHOT_CONTACTS  PNG files
//   PALVO_E2E_TIMEOUT_MS  give up (and end the program) after this long
//   PALVO_E2E_PAGE        resource path of another main page (a reference load)
//   PALVO_E2E_STAY_MS     stay logged in this long after the contact list shows
//                         (after the command, with PALVO_E2E_COMMAND)
//   PALVO_E2E_WATCH       a contact id whose online state is reported on change
//   PALVO_E2E_WATCH_GONE  with "1", the stay ends early once that contact,
//                         seen online before, went offline again
//   PALVO_E2E_CLIPBOARD   a text put on the clipboard in the login view; the
//                         paste offer is reported ("paste ...") before login
//   PALVO_E2E_COMMAND     a menu command given to the main window once the
//                         contact list shows (the status menus) and
//                         PALVO_E2E_COMMAND_FILE, when given, exists
// Times are milliseconds since the main window was created ("ms=").
#include <cstdlib>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/palvo_app.h"
#include "main/core/session.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/gtk/web_host.h"
#include "tests/support/e2e_driver.h"
#include "ui/base_html.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

class Driver : public app::StartupObserver {
public:
    void OnMainWindowCreating(mainwnd::CPalvoDlg& dlg) override {
        if (const char* page = Env("PALVO_E2E_PAGE")) dlg.SetPageUrl(platform::gtk::ResourceUrl(page));
    }

    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override {
        m_dlg = &dlg;
        m_start = g_get_monotonic_time();
        g_timeout_add(100, OnTick, this);
    }
    void OnHostLoopEnded() override { Event("loop-ended"); }

private:
    enum class Step { WaitLoginView, LoginShot, Typed, WaitResult, ContactsShot, Done };

    static gboolean OnTick(gpointer self) { return static_cast<Driver*>(self)->Tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }

    int64_t Ms() const { return (g_get_monotonic_time() - m_start) / 1000; }
    int64_t StepMs() const { return (g_get_monotonic_time() - m_stepStart) / 1000; }
    void Next(Step s) {
        m_step = s;
        m_stepStart = g_get_monotonic_time();
    }

    bool Tick() {
        if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return false;
        const char* timeout = Env("PALVO_E2E_TIMEOUT_MS");
        if (timeout && Ms() > std::atoll(timeout) && m_step != Step::Done) {
            Event("timeout");
            Finish();
            return false;
        }
        if (m_bRefused && m_step == Step::Typed) {
            Finish();
            return false;
        }
        switch (m_step) {
        case Step::WaitLoginView:
            if (m_dlg->IsMapped() && m_dlg->LayeredAlpha() == ui::AlphaFromPercent(m_dlg->m_nOpacity) &&
                !m_dlg->LastInitArgs().empty()) {
                Event("login-view init-args=" + std::to_string(m_dlg->LastInitArgs().size()) +
                      " ms=" + std::to_string(Ms()));
                Probe("$('#login_users li').length + ' ' + $('#login_user_id').val()", "accounts");
                if (Env("PALVO_E2E_PAGE")) {
                    Finish();
                    return false;
                }
                Next(Step::LoginShot);
            }
            break;
        case Step::LoginShot:
            if (const char* clip = Env("PALVO_E2E_CLIPBOARD"); clip && !m_bClipped) {
                m_bClipped = true;
                gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), clip, -1);
            }
            // The program reads the clipboard once a second: an offer shows
            // within that, and one left hidden has no event to wait for, so
            // the hidden case waits a reading and a half (time under test).
            if (Env("PALVO_E2E_CLIPBOARD") && !m_bPasteProbed && StepMs() < 1500 &&
                Eval(m_dlg, "String($('#login_paste').is(':visible'))") != "true")
                break;
            if (Env("PALVO_E2E_CLIPBOARD") && !m_bPasteProbed) {
                m_bPasteProbed = true;
                Probe("($('#login_paste').is(':visible') ? 'shown ' + $('#login_paste').attr('user_id') : 'hidden')",
                      "paste");
                break;
            }
            if (!e2e::Painted(m_dlg)) break;
            Shot(Env("PALVO_E2E_SHOT_LOGIN"));
            Type();
            Event("clicked ms=" + std::to_string(Ms()));
            Next(Step::Typed);
            break;
        case Step::Typed:
        case Step::WaitResult:
            // The page's login success comes before the program has filed the
            // reply's lists (a posted message): read them once it has.
            if (mainwnd::g_bLoggedIn && model::Session().g_n64ServerLoginTime > 0 && m_step == Step::Typed) {
                std::lock_guard lock(model::g_csGlobal);
                Event("logged-in contacts=" + std::to_string(model::Lists().g_vecContacts.size()) +
                      " groups=" + std::to_string(model::Lists().g_vecContactGroups.size()) +
                      " view=" + std::to_string(model::Session().g_nDesktopView) + " ms=" + std::to_string(Ms()));
                Next(Step::WaitResult);
            }
            if (m_step == Step::WaitResult && !m_bShown && !m_bProbing) {
                m_bProbing = true;
                Probe("$('.contact_item:visible').length", "items");
            }
            if (m_step == Step::WaitResult && m_bShown && !m_bKeyed && e2e::Painted(m_dlg)) {
                // A key press in the logged-in window counts as user activity.
                mainwnd::g_n64LastActivityTime = 0;
                // Put into GDK's queue: a display without a window manager gives
                // no window the X keyboard focus.
                if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(m_dlg->GetGtkWindow()))) {
                    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
                    e->key.window = GDK_WINDOW(g_object_ref(w));
                    e->key.keyval = GDK_KEY_a;
                    e->key.send_event = TRUE;
                    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
                    gdk_display_put_event(gdk_display_get_default(), e);
                    gdk_event_free(e);
                }
                m_bKeyed = true;
            }
            // The key press counted (or 15 s passed: a fault the events show).
            if (m_step == Step::WaitResult &&
                (m_bKeyed ? mainwnd::g_n64LastActivityTime > 0 || StepMs() > 15000 : !m_bShown && StepMs() > 15000)) {
                Event(std::string("activity=") + (mainwnd::g_n64LastActivityTime > 0 ? "1" : "0"));
                Shot(Env("PALVO_E2E_SHOT_CONTACTS"));
                Probe("$('#contact_list .contact_item, .contact_item').length", "contact-items");
                Next(Step::ContactsShot);
            }
            if (m_step == Step::Typed && StepMs() > 500 && StepMs() % 1000 < 100)
                Probe("($('#login_err').is(':visible') ? $('#login_err').text() : '') + '|' + "
                      "($('#login_btn').is(':visible') ? 'usable' : 'busy')",
                      "login-state");
            break;
        case Step::ContactsShot: {
            Watch();
            // The test knows when the other side is ready for the command.
            if (const char* cmd = Env("PALVO_E2E_COMMAND"); cmd && !m_bCommanded &&
                (!Env("PALVO_E2E_COMMAND_FILE") || g_file_test(Env("PALVO_E2E_COMMAND_FILE"), G_FILE_TEST_EXISTS))) {
                m_bCommanded = true;
                platform::SendMessage(platform::Windows().g_hMainWnd, platform::WM_COMMAND, {}, std::atoll(cmd));
                Probe("$('#a_login_status_item').attr('login_onlinestatus') + ' ' + $('#online_status').text()",
                      "status-shown");
                Event("command " + std::string(cmd) + " status=" + std::to_string(model::OnlineStatus()));
                Next(Step::ContactsShot);
            }
            const char* stay = Env("PALVO_E2E_STAY_MS");
            if ((Env("PALVO_E2E_COMMAND") && !m_bCommanded) ? m_bWatchGone
                                                            : StepMs() > (stay ? std::atoll(stay) : 500) || m_bWatchGone) {
                Finish();
                m_bSweep = true;
                return true;
            }
            break;
        }
        case Step::Done: return Sweep();
        }
        return true;
    }

    // The exit has handed its report to the page: once no call to the service
    // is open any more, the rest of the program's grace time would only wait.
    bool Sweep() {
        if (!m_bSweep) return false;
        if (!m_dlg->IsExiting() || m_dlg->LastExitArgs().empty() || !m_dlg->m_bDocComplete) return true;
        if (!m_dlg->IsTimerRunning(mainwnd::TIMER_FINALEXIT)) return false;
        if (m_dlg->CallScriptFunction("eval", {"String(typeof $ == 'function' ? $.active : -1)"}).AsText() != "0") return true;
        m_dlg->StopTimer(mainwnd::TIMER_FINALEXIT);
        m_dlg->FinalExit();
        return false;
    }

    void Watch() {
        const char* id = Env("PALVO_E2E_WATCH");
        if (!id) return;
        const model::ContactRecord c = model::GetContactCopy(std::atoll(id));
        const std::string state = "online=" + std::to_string(c.m_bOnline) + " status=" + std::to_string(c.m_enumOnlineStatus) +
                                  " linked=" + std::to_string(c.m_bLinked);
        if (state != m_lastWatch) {
            m_lastWatch = state;
            if (c.m_bOnline) m_bWatchOnline = true;
            else if (m_bWatchOnline && Env("PALVO_E2E_WATCH_GONE")) m_bWatchGone = true;
            Event(std::string("watch ") + id + " " + state + " ms=" + std::to_string(Ms()));
        }
    }

    void Type() {
        const std::string user = Env("PALVO_E2E_USER") ? Env("PALVO_E2E_USER") : "";
        const std::string pwd = Env("PALVO_E2E_PWD") ? Env("PALVO_E2E_PWD") : "";
        const std::string js = "$('#login_user_id').val(" + JsQuote(user) + ");$('#login_pwd').val(" + JsQuote(pwd) +
                               ");$('#login_btn').click();'typed'";
        Probe(js, "typed");
    }

    // Runs a script in the page and reports its text result.
    void Probe(const std::string& js, const std::string& tag) {
        auto* label = new Probed{this, tag};
        webkit_web_view_evaluate_javascript(
            m_dlg->GetWebView(), js.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* obj, GAsyncResult* res, gpointer data) {
                auto* label = static_cast<Probed*>(data);
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
                if (v) {
                    gchar* s = jsc_value_to_string(v);
                    const std::string text = s;
                    Driver* d = label->driver;
                    if (label->tag == "items") {
                        d->m_bProbing = false;
                        if (!d->m_bShown && text != "0") {
                            d->m_bShown = true;
                            Event("contacts-shown items=" + text + " ms=" + std::to_string(d->Ms()));
                        }
                    } else {
                        Event(label->tag + " " + text);
                    }
                    // A refusal shown with the login view usable again ends the run.
                    if (label->tag == "login-state" && text.size() > 7 && text[0] != '|' &&
                        text.compare(text.size() - 7, 7, "|usable") == 0)
                        label->driver->m_bRefused = true;
                    g_free(s);
                    g_object_unref(v);
                } else {
                    Event(label->tag + " error " + (err ? err->message : ""));
                    if (label->tag == "items") label->driver->m_bProbing = false;
                    g_clear_error(&err);
                }
                delete label;
            },
            label);
    }

    void Shot(const char* path) { e2e::SaveWindowShot(m_dlg, path); }

    void Finish() {
        m_step = Step::Done;
        Event("exit-requested");
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
        // Behind the exit in the queue: the session's own timers as the exit
        // left them while it waits.
        m_exitProbe = platform::RegisterWindow([this](platform::Message&) -> int64_t {
            std::string running;
            for (uint32_t t : {mainwnd::TIMER_KEEPSERVERLINKALIVE, mainwnd::TIMER_ADDRUPDATE, mainwnd::TIMER_LINKDETECT,
                               mainwnd::TIMER_IDLECHECK, mainwnd::TIMER_SERVERLINKCHECK})
                if (m_dlg->IsTimerRunning(t)) running += " " + std::to_string(t);
            Event("exit-timers" + (running.empty() ? std::string(" none") : running));
            return 0;
        });
        platform::PostMessage(m_exitProbe, platform::WM_USER);
    }

    struct Probed {
        Driver* driver;
        std::string tag;
    };

    mainwnd::CPalvoDlg* m_dlg = nullptr;
    bool m_bRefused = false;
    bool m_bProbing = false;
    bool m_bShown = false;
    bool m_bKeyed = false;
    std::string m_lastWatch;
    bool m_bWatchOnline = false;
    bool m_bWatchGone = false;
    bool m_bSweep = false;
    platform::HWND m_exitProbe = platform::kNoWindow;
    bool m_bCommanded = false;
    bool m_bClipped = false;
    bool m_bPasteProbed = false;
    int64_t m_start = 0;
    int64_t m_stepStart = 0;
    Step m_step = Step::WaitLoginView;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
