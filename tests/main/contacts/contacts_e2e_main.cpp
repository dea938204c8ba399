// The real program with a scripted driver for the contact views: it logs in
// (PALVO_E2E_USER, PALVO_E2E_PWD) and, once the contact list shows, plays
// the steps of PALVO_E2E_SCRIPT, one per line ("verb tag rest"):
//   eval TAG JS      runs JS in the main page, reports "eval TAG <result>"
//   wait TAG JS      runs JS again each tick until it gives "true" (120 s at most,
//                    or PALVO_E2E_WAIT_MS; the whole run PALVO_E2E_TIMEOUT_MS)
//   cmd ID           a menu command to the main window
//   choose ID        picks item ID of the menu that is open (or about to be)
//   target ID        the contact the contact menu acts on
//   shot PATH        keeps the main window's picture
//   sleep MS
//   sleepafter PATH MS  waits until MS have passed since the file PATH was made
//   state TAG        reports the lists: contacts, groups, friends, blacklist, set
//                    flags, group flags
//   statewait TAG TEXT  waits until that report holds TEXT (with a leading "!":
//                    until it does not), then reports it as "state TAG"
//   touch PATH       creates the file PATH (another program's signal)
//   filewait PATH    waits (300 s at most) until the file PATH exists
//   historywait ID N waits (120 s at most) until N history records with ID
//                    are kept, then reports them as "history" does
//   control TEXT     a datagram to the test service's control port
//                    (PALVO_E2E_CONTROL)
//   linkwait ID      waits (120 s at most) until contact ID is online and linked
//   chatwait ID JS   waits until the one-to-one window of ID exists and JS
//                    in it gives "true"
//   chat ID JS       runs JS in that window, reports "chat ID <result>"
//   chatshot ID PATH keeps that window's picture
//   history ID       reports the number of history records with ID
//   pickportrait PATH  the portrait file picker answers with PATH's portrait
//   pickskin PATH    the skin file picker answers with PATH
//   testcamera       a generated test picture stands in for the camera
//   camerawait       waits until the camera preview has shown a picture
//   camerashot PATH  keeps the picture of the main window with the camera
//                    preview laid over it
//   pointer DX DY    puts the pointer at DX,DY of the main window
//   infowait TAG JS  waits until the info window's page is complete and JS in
//                    it gives "true"; TAG "none" waits until no info window is
//                    left; reports the card's place against the main window
//   infoshot PATH    keeps the picture of the main window and the info window
//   infoclose        closes the info window behind the main window's back, as
//                    a window that ends on its own
//   spacewait TAG JS waits until the space window's page shows and JS in it
//                    gives "true"; TAG "none" waits until none is open
//   space TAG JS     runs JS in the space window, reports "space TAG <result>"
//   spaceshot PATH   keeps the space window's picture
//   histtypes ID     reports the types of those records, oldest first
//   gonewait PATH    waits until no file is at PATH
//   blink            the tray starts blinking as for a new notifier
//   traywait 0|1     waits until the tray blinks (1) or no longer does (0)
//   key WHERE KEY    a key press and release through GDK's queue to the main
//                    window (WHERE "main") or the chat window of WHERE; KEY
//                    is a key name, "ctrl+" in front for Ctrl ("ctrl+a")
//   chatmove ID X Y  moves that chat window to X,Y of the screen
//   chatpos ID       reports "chatpos ID X,Y", the window's place
//   chatoffer ID PATH  offers the file PATH from that chat window, as the
//                    file chooser would have
//   pickimage PATH   the picture chooser of a chat window answers with PATH
//   crowdid PATH NAME  waits until the crowd NAME this user created has its
//                    data, then writes its id to PATH (for the other program)
//   showcontact ID   the desktop shows the group of contact ID
//   memberwait ID    waits until ID is a linked member of that crowd
//   crowdjoin PATH   waits until PATH holds a crowd id, joins that crowd from
//                    the main page and waits until it is known here
//   offlinenotice ID hands the main window the heartbeat watch's offline
//                    notice for contact ID, as one queued behind a heartbeat
//                    that brought the contact back
// In a chat step, ID "crowd" is the window of the crowd of the last crowdid or
// crowdjoin; "{crowd}" in any step stands for that crowd's id.
// With PALVO_E2E_KEEP_URLS set, browser addresses are reported ("url ...")
// instead of opened.
// Then it ends the program. Lines starting with "#" are skipped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/palvo_app.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/av_setup_controller.h"
#include "main/info_window.h"
#include "chat/parts/file_transfer.h"
#include "main/menus_controller.h"
#include "main/desktop_controller.h"
#include "main/palvo_dlg.h"
#include "main/space_controller.h"
#include "main/space_window.h"
#include "main/tray_controller.h"
#include "media/devices/source_factory.h"
#include "media/devices/view/video_screen.h"
#include "main/profile_controller.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "tests/support/e2e_driver.h"
#include "platform/gtk/window_shot.h"
#include "ui/base_html.h"
#include "ui/popup_menu.h"
#include "util/gtk/image_util.h"

namespace {

using e2e::Env;

// A wait ends as soon as its condition holds; the limits only end a run that
// went wrong, and are wide for a loaded machine.
constexpr int64_t kWaitMs = 120000;
constexpr int64_t kRunMs = 420000;
constexpr guint kTickMs = 20;
using e2e::Event;
using e2e::JsQuote;

std::string Ids(const std::vector<int64_t>& ids) {
    std::string s;
    for (int64_t id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
    return s;
}

class Driver : public app::StartupObserver {
public:
    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override {
        m_dlg = &dlg;
        m_start = g_get_monotonic_time();
        // Addresses the program would open in the browser are reported instead.
        if (Env("PALVO_E2E_KEEP_URLS")) dlg.Urls().openUrl = [](const std::string& url) { Event("url " + url); };
        LoadScript();
        // A step or wait ends within a tick of its event.
        g_timeout_add(kTickMs, OnTick, this);
    }
    void OnHostLoopEnded() override { Event("loop-ended"); }

private:
    enum class Phase { WaitLoginView, Typed, WaitContacts, Script, Done };

    static gboolean OnTick(gpointer self) { return static_cast<Driver*>(self)->Tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }
    int64_t Ms() const { return (g_get_monotonic_time() - m_start) / 1000; }
    int64_t StepMs() const { return (g_get_monotonic_time() - m_stepStart) / 1000; }
    void Restart() { m_stepStart = g_get_monotonic_time(); }

    void LoadScript() {
        const char* path = Env("PALVO_E2E_SCRIPT");
        if (!path) return;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') m_lines.push_back(line);
    }

    // A run's and a wait step's time limits; a loaded machine may want more.
    static int64_t LimitMs(const char* name, int64_t fallback) {
        const char* v = Env(name);
        return v ? std::atoll(v) : fallback;
    }
    static int64_t WaitMs() { return LimitMs("PALVO_E2E_WAIT_MS", kWaitMs); }

    bool Tick() {
        if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return false;
        if (Ms() > LimitMs("PALVO_E2E_TIMEOUT_MS", kRunMs)) {
            Event("timeout");
            Finish();
            return false;
        }
        if (m_bPending) return true;
        switch (m_phase) {
        case Phase::WaitLoginView:
            if (m_dlg->IsMapped() && !m_dlg->LastInitArgs().empty() && e2e::Eval(m_dlg, "typeof $") == "function") {
                const std::string js = "$('#login_user_id').val(" + JsQuote(Env("PALVO_E2E_USER")) + ");$('#login_pwd').val(" +
                                       JsQuote(Env("PALVO_E2E_PWD")) + ");$('#login_btn').click();'typed'";
                Probe(js, "typed");
                m_phase = Phase::Typed;
                Restart();
            }
            return true;
        case Phase::Typed:
            if (mainwnd::g_bLoggedIn && m_dlg->m_bDocComplete) {
                m_phase = Phase::WaitContacts;
                Restart();
            }
            return true;
        case Phase::WaitContacts:
            // The page shows the session and the calls of the login are answered.
            if (e2e::Eval(m_dlg, "String($('body').hasClass('logged_in') && $.active == 0)") == "true") {
                Event("logged-in ms=" + std::to_string(Ms()));
                m_phase = Phase::Script;
                Restart();
            }
            return true;
        case Phase::Script: return Step();
        case Phase::Done: return false;
        }
        return true;
    }

    bool Step() {
        if (m_next >= m_lines.size()) {
            Finish();
            return false;
        }
        std::string line = m_lines[m_next];
        for (size_t at; (at = line.find("{crowd}")) != std::string::npos;)
            line.replace(at, 7, std::to_string(CrowdId()));
        std::istringstream in(line);
        std::string verb, tag, rest;
        in >> verb >> tag;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (verb == "eval") {
            Probe(rest, "eval " + tag);
            Done();
        } else if (verb == "wait") {
            if (m_lastResult == "true") {
                Event("wait " + tag + " ok");
                m_lastResult.clear();
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("wait " + tag + " timeout " + m_lastResult);
                m_lastResult.clear();
                Done();
            } else {
                Probe(rest, "");
            }
        } else if (verb == "cmd") {
            platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_COMMAND, {}, std::atoll(tag.c_str()));
            Done();
        } else if (verb == "choose") {
            // Once the menu is on the screen.
            if (ui::TrackedPopupMenu() && gtk_widget_get_mapped(ui::TrackedPopupMenu())) {
                Event("choose " + tag + (ui::ChooseTrackedMenuItem(std::atoll(tag.c_str())) ? " ok" : " missing"));
                Done();
            } else if (StepMs() > 10000) {
                Event("choose " + tag + " no-menu");
                Done();
            }
        } else if (verb == "target") {
            model::Session().g_n64MenuContactID = std::atoll(tag.c_str());
            Done();
        } else if (verb == "shot") {
            e2e::SaveWindowShot(m_dlg, tag.c_str());
            Done();
        } else if (verb == "sleep") {
            if (StepMs() > std::atoll(tag.c_str())) Done();
        } else if (verb == "sleepafter") {
            // The file's own time: another program's event, not this step's start.
            struct stat st {};
            if (::stat(tag.c_str(), &st) == 0) {
                const int64_t madeUs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
                if (g_get_real_time() - madeUs > std::atoll(rest.c_str()) * 1000) Done();
            } else if (StepMs() > 300000) {
                Event("sleepafter " + tag + " timeout");
                Done();
            }
        } else if (verb == "state") {
            Event("state " + tag + " " + StateText());
            Done();
        } else if (verb == "statewait") {
            const std::string state = StateText();
            const bool absent = !rest.empty() && rest[0] == '!';
            const bool holds = state.find(absent ? rest.substr(1) : rest) != std::string::npos;
            if (holds != absent) {
                Event("state " + tag + " " + state);
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("statewait " + tag + " timeout " + state);
                Done();
            }
        } else if (verb == "touch") {
            std::ofstream(tag).put('\n');
            Done();
        } else if (verb == "filewait") {
            if (std::ifstream(tag).good()) {
                Event("filewait " + tag + " ok");
                Done();
            } else if (StepMs() > 300000) {
                Event("filewait " + tag + " timeout");
                Done();
            }
        } else if (verb == "historywait") {
            std::vector<model::MessageRecord> all;
            chat::SessionHistory().ReadHistory(std::atoll(tag.c_str()), 0, all, false, true, nullptr, 0);
            if (all.size() >= static_cast<size_t>(std::atoll(rest.c_str()))) {
                Event("history " + tag + " " + std::to_string(all.size()));
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("historywait " + tag + " timeout " + std::to_string(all.size()));
                Done();
            }
        } else if (verb == "linkwait") {
            const model::ContactRecord c = model::GetContactCopy(std::atoll(tag.c_str()));
            if (c.m_bOnline && c.m_bLinked) {
                Event("linkwait " + tag + " ok");
                Done();
            } else if (StepMs() > 120000) {
                Event("linkwait " + tag + " timeout");
                Done();
            }
        } else if (verb == "chatwait" || verb == "chat") {
            chat::CPalvoChat* w = ChatWindow(tag);
            const bool ready = w && w->m_bDocComplete;
            const std::string result = ready ? w->CallScriptFunction("eval", {rest}).AsText() : std::string("none");
            if (verb == "chat") {
                Event("chat " + tag + " " + result);
                Done();
            } else if (result == "true") {
                Event("chatwait " + tag + " ok");
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("chatwait " + tag + " timeout " + result);
                Done();
            }
        } else if (verb == "chatshot") {
            chat::CPalvoChat* w = ChatWindow(tag);
            if (w) e2e::SaveWindowShot(w, rest.c_str());
            Event("chatshot " + tag + (w ? " ok" : " missing"));
            Done();
        } else if (verb == "history" || verb == "histtypes") {
            std::vector<model::MessageRecord> all;
            chat::SessionHistory().ReadHistory(std::atoll(tag.c_str()), 0, all, false, true, nullptr, 0);
            std::string types;
            for (const auto& r : all) types += (types.empty() ? "" : ",") + std::to_string(r.m_byType);
            Event(verb + " " + tag + " " + (verb == "history" ? std::to_string(all.size()) : types));
            Done();
        } else if (verb == "pickportrait") {
            const std::string path = tag;
            m_dlg->Pickers().portraitImage = [path] { return util::MakeCroppedImage(path, 216, 248, 0.87f, true, false); };
            Done();
        } else if (verb == "testcamera") {
            static media::devices::TestSourceFactory camera;
            media::devices::SetSources(&camera);
            Done();
        } else if (verb == "camerawait") {
            media::devices::VideoScreen* screen = m_dlg->Get<mainwnd::AvSetupController>().CameraScreen();
            if (screen && screen->View().HasPicture()) {
                Event("camerawait ok");
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("camerawait timeout");
                Done();
            }
        } else if (verb == "camerashot") {
            // The camera's picture lies over the page: the window's picture holds it.
            GtkWidget* window = GTK_WIDGET(m_dlg->GetGtkWindow());
            GtkWidget* camera = m_dlg->Get<mainwnd::AvSetupController>().CameraWidget();
            const bool inside = camera && gtk_widget_get_mapped(camera) && gtk_widget_get_toplevel(camera) == window;
            GdkPixbuf* pb = shot::DrawWindow(window);
            if (pb && shot::SavePng(pb, tag)) Event("camerashot " + tag + " camera=" + (inside ? "inside" : "none"));
            if (pb) g_object_unref(pb);
            Done();
        } else if (verb == "pickskin") {
            const std::string path = tag;
            m_dlg->Pickers().skinFile = [path] { return path; };
            Done();
        } else if (verb == "pointer") {
            int x = 0, y = 0, cx = 0, cy = 0;
            m_dlg->GetWindowRect(&x, &y, &cx, &cy);
            GdkDisplay* d = gdk_display_get_default();
            gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(d)), gdk_display_get_default_screen(d),
                            x + std::atoi(tag.c_str()), y + std::atoi(rest.c_str()));
            Done();
        } else if (verb == "infowait") {
            auto* w = mainwnd::InfoWindow::FromHwnd(m_dlg->Get<mainwnd::DesktopController>().InfoDlg());
            int x = 0, y = 0, cx = 0, cy = 0;
            m_dlg->GetWindowRect(&x, &y, &cx, &cy);
            std::string result;
            if (tag == "none") result = w ? "false" : "true";
            else if (!w) result = "none";
            else if (!w->m_bDocComplete || !w->IsMapped()) result = "loading";
            else result = w->CallScriptFunction("eval", {rest}).AsText();
            if (result == "true") {
                Event("infowait " + tag + " ok" +
                      (w ? " left=" + std::to_string(w->Left() - x) + " top=" + std::to_string(w->Top() - y) : ""));
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("infowait " + tag + " timeout " + result);
                Done();
            }
        } else if (verb == "infoclose") {
            const platform::HWND h = m_dlg->Get<mainwnd::DesktopController>().InfoDlg();
            const bool open = h && platform::IsWindow(h);
            if (open) platform::SendMessage(h, platform::WM_CLOSEHTML);
            Event(std::string("infoclose ") + (open ? "closed" : "none"));
            Done();
        } else if (verb == "infoshot") {
            auto* w = mainwnd::InfoWindow::FromHwnd(m_dlg->Get<mainwnd::DesktopController>().InfoDlg());
            int x = 0, y = 0, cx = 0, cy = 0;
            m_dlg->GetWindowRect(&x, &y, &cx, &cy);
            if (w) {
                const int left = std::min(w->Left(), x), right = std::max(w->Left() + mainwnd::kInfoWindowWidth, x + cx);
                GdkPixbuf* pb = shot::DrawWindowsIn({GTK_WIDGET(m_dlg->GetGtkWindow()), w->Widget()},
                                                    GdkRectangle{left, y, right - left, cy});
                if (pb && shot::SavePng(pb, tag)) Event("infoshot " + tag);
                if (pb) g_object_unref(pb);
            }
            Done();
        } else if (verb == "spacewait") {
            mainwnd::SpaceWindow* w = m_dlg->Get<mainwnd::SpaceController>().Space();
            std::string result;
            if (tag == "none") result = w ? "false" : "true";
            else if (!w) result = "none";
            else if (!w->m_bDocComplete || !w->IsMapped()) result = "loading";
            else result = w->CallScriptFunction("eval", {rest}).AsText();
            if (result == "true") {
                Event("spacewait " + tag + " ok");
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("spacewait " + tag + " timeout " + result);
                Done();
            }
        } else if (verb == "space") {
            mainwnd::SpaceWindow* w = m_dlg->Get<mainwnd::SpaceController>().Space();
            Event("space " + tag + " " + (w && w->m_bDocComplete ? w->CallScriptFunction("eval", {rest}).AsText() : "none"));
            Done();
        } else if (verb == "spaceshot") {
            if (mainwnd::SpaceWindow* w = m_dlg->Get<mainwnd::SpaceController>().Space()) e2e::SaveWindowShot(w, tag.c_str());
            Done();
        } else if (verb == "key") {
            ui::CPalvoBaseHtml* w = tag == "main" ? static_cast<ui::CPalvoBaseHtml*>(m_dlg)
                                                  : mainwnd::FindChatWindow(std::atoll(tag.c_str()), chat::CHAT_SINGLE);
            const bool ctrl = rest.rfind("ctrl+", 0) == 0;
            const guint keyval = gdk_keyval_from_name(ctrl ? rest.c_str() + 5 : rest.c_str());
            if (w && w->GetGtkWindow() && keyval != GDK_KEY_VoidSymbol) {
                gtk_widget_grab_focus(GTK_WIDGET(w->GetWebView()));
                for (bool press : {true, false}) PutKey(w->GetGtkWindow(), keyval, ctrl, press);
            }
            Event("key " + tag + " " + rest + (w ? " ok" : " missing"));
            Done();
        } else if (verb == "chatmove" || verb == "chatpos" || verb == "chatoffer") {
            chat::CPalvoChat* w = mainwnd::FindChatWindow(std::atoll(tag.c_str()), chat::CHAT_SINGLE);
            std::string result = w ? "ok" : "missing";
            if (w && verb == "chatmove") {
                std::istringstream xy(rest);
                int x = 0, y = 0;
                xy >> x >> y;
                gtk_window_move(w->GetGtkWindow(), x, y);
            } else if (w && verb == "chatpos") {
                int x = 0, y = 0;
                gtk_window_get_position(w->GetGtkWindow(), &x, &y);
                result = std::to_string(x) + "," + std::to_string(y);
            } else if (w && verb == "chatoffer" && w->Files()) {
                w->Files()->OfferFiles({rest});
            }
            Event(verb + " " + tag + " " + result);
            Done();
        } else if (verb == "pickimage") {
            const std::string path = tag;
            chat::SetPathChooser([path](chat::ChooseWhat what, chat::CPalvoChat&) {
                return what == chat::ChooseWhat::Image ? std::vector<std::string>{path} : std::vector<std::string>{};
            });
            Done();
        } else if (verb == "crowdid") {
            int64_t id = 0;
            {
                std::lock_guard lock(model::g_csGlobal);
                for (const model::CrowdRecord& c : model::Lists().g_vecCreatedCrowds)
                    if (c.m_bDataReceived && c.m_strCrowdName == rest) id = c.m_n64CrowdID;
            }
            if (id > 0) {
                m_crowd = id;
                std::ofstream(tag) << id;
                Event("crowdid " + std::to_string(id));
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("crowdid timeout");
                Done();
            }
        } else if (verb == "crowdjoin") {
            std::ifstream in(tag);
            int64_t id = 0;
            in >> id;
            if (id > 0 && model::IsKnownCrowd(id)) {
                m_crowd = id;
                Event("crowdjoin " + std::to_string(id) + " ok");
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("crowdjoin timeout");
                Done();
            } else if (id > 0 && !m_bJoinAsked) {
                m_bJoinAsked = true;
                e2e::Eval(m_dlg, "fnAttendCrowdSubmit('" + std::to_string(id) + "');1");
            }
        } else if (verb == "memberwait") {
            const model::ContactRecord m = model::GetCrowdMemberCopy(m_crowd, std::atoll(tag.c_str()));
            if (m.m_bOnline && m.m_bLinked) {
                Event("memberwait " + tag + " ok");
                Done();
            } else if (StepMs() > WaitMs()) {
                Event("memberwait " + tag + " timeout");
                Done();
            }
        } else if (verb == "showcontact") {
            m_dlg->Get<mainwnd::DesktopController>().ShowContactInDesktop(std::atoll(tag.c_str()));
            Done();
        } else if (verb == "offlinenotice") {
            const int64_t id = std::atoll(tag.c_str());
            platform::SendMessage(platform::Windows().g_hMainWnd, platform::WM_CONTACTOFFLINE,
                                  platform::MakePayload<int64_t>(id));
            Event("offlinenotice " + tag);
            Done();
        } else if (verb == "control") {
            Control(tag + (rest.empty() ? "" : " " + rest));
            Done();
        } else if (verb == "gonewait") {
            if (access(tag.c_str(), F_OK) != 0) {
                Event("gonewait ok");
                Done();
            } else if (StepMs() > 20000) {
                Event("gonewait timeout " + tag);
                Done();
            }
        } else if (verb == "blink") {
            m_dlg->Get<mainwnd::TrayController>().StartBlink();
            Done();
        } else if (verb == "traywait") {
            const bool want = tag == "1";
            if (m_dlg->Get<mainwnd::TrayController>().IsBlinking() == want) {
                Event("traywait " + tag + " ok ms=" + std::to_string(StepMs()));
                Done();
            } else if (StepMs() > 20000) {
                Event("traywait " + tag + " timeout");
                Done();
            }
        } else {
            Event("unknown step " + verb);
            Done();
        }
        return true;
    }

    // Into GDK's queue: a display without a window manager gives no window
    // the X keyboard focus.
    static void PutKey(GtkWindow* g, guint keyval, bool ctrl, bool press) {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(g));
        if (!w) return;
        GdkDisplay* display = gdk_display_get_default();
        GdkEvent* e = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
        e->key.window = GDK_WINDOW(g_object_ref(w));
        e->key.keyval = keyval;
        e->key.state = ctrl ? GDK_CONTROL_MASK : 0;
        e->key.send_event = TRUE;
        e->key.time = GDK_CURRENT_TIME;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
            e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            e->key.group = static_cast<guint8>(keys[0].group);
        }
        g_free(keys);
        gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gdk_display_put_event(display, e);
        gdk_event_free(e);
    }

    int64_t CrowdId() const { return m_crowd; }

    chat::CPalvoChat* ChatWindow(const std::string& tag) const {
        if (tag == "crowd") return mainwnd::FindChatWindow(m_crowd, chat::CHAT_CROWD);
        return mainwnd::FindChatWindow(std::atoll(tag.c_str()), chat::CHAT_SINGLE);
    }

    void Done() {
        ++m_next;
        Restart();
    }

    std::string StateText() {
        std::lock_guard lock(model::g_csGlobal);
        auto& l = model::Lists();
        std::vector<int64_t> contacts;
        std::string flags;  // hide,show,screen,care,memo of contacts with any set
        for (const auto& c : l.g_vecContacts) {
            contacts.push_back(c.m_n64ContactID);
            if (c.m_bHideToPeer || c.m_bShowToPeer || c.m_bScreenToPeer || c.m_bCareOnline || !c.m_strMemo.empty())
                flags += (flags.empty() ? "" : ";") + std::to_string(c.m_n64ContactID) + ":" + std::to_string(c.m_bHideToPeer) +
                         "," + std::to_string(c.m_bShowToPeer) + "," + std::to_string(c.m_bScreenToPeer) + "," +
                         std::to_string(c.m_bCareOnline) + "," + c.m_strMemo;
        }
        std::string groups, groupFlags;
        for (const auto& g : l.g_vecContactGroups) {
            groups += (groups.empty() ? "" : ";") + g.m_strGroupName + ":" + std::to_string(g.m_nGroupID) + ":" + Ids(g.m_vecMemberIds);
            groupFlags += (groupFlags.empty() ? "" : ";") + g.m_strGroupName + ":" + std::to_string(g.m_bHideTo) + "," +
                          std::to_string(g.m_bScreenTo);
        }
        return "contacts=" + Ids(contacts) + " groups=" + groups + " friends=" + Ids(l.g_vecDefaultGroupIds) +
               " black=" + Ids(l.g_vecBlacklistIds) + " view=" + std::to_string(model::Session().g_nDesktopView) +
               " flags=" + flags + " groupflags=" + groupFlags;
    }

    void Control(const std::string& text) {
        const char* port = Env("PALVO_E2E_CONTROL");
        if (!port) return;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        char answer[64] = {};
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
        close(fd);
        Event("control " + text + " -> " + (n > 0 ? std::string(answer, n) : "none"));
    }

    // Runs a script in the page; a tag reports the result, no tag keeps it
    // for "wait".
    void Probe(const std::string& js, const std::string& tag) {
        m_bPending = true;
        auto* label = new Probed{this, tag};
        webkit_web_view_evaluate_javascript(
            m_dlg->GetWebView(), js.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* obj, GAsyncResult* res, gpointer data) {
                auto* label = static_cast<Probed*>(data);
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
                std::string text;
                if (v) {
                    gchar* s = jsc_value_to_string(v);
                    text = s;
                    g_free(s);
                    g_object_unref(v);
                } else {
                    text = std::string("error ") + (err ? err->message : "");
                    g_clear_error(&err);
                }
                if (label->tag.empty()) label->driver->m_lastResult = text;
                else Event(label->tag + " " + text);
                label->driver->m_bPending = false;
                delete label;
            },
            label);
    }

    void Finish() {
        m_phase = Phase::Done;
        Event("exit-requested");
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
        e2e::SweepExitWhenQuiet(m_dlg);
    }

    struct Probed {
        Driver* driver;
        std::string tag;
    };

    mainwnd::CPalvoDlg* m_dlg = nullptr;
    std::vector<std::string> m_lines;
    size_t m_next = 0;
    bool m_bPending = false;
    bool m_bJoinAsked = false;
    int64_t m_crowd = 0;  // of the last crowdid or crowdjoin
    std::string m_lastResult;
    int64_t m_start = 0;
    int64_t m_stepStart = 0;
    Phase m_phase = Phase::WaitLoginView;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
