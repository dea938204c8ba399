// The real program with a driver for the session around a conversation. It
// logs in (PALVO_E2E_USER, PALVO_E2E_PWD), waits for the link to the peer
// (PALVO_E2E_PEER) and plays one side (PALVO_E2E_ROLE):
//   owner: its tray icon is read back by a StatusNotifierWatcher in the
//          private D-Bus session (state file PALVO_E2E_SNI_STATE, clicks
//          through "<state>.cmd"); it checks the tip and the status picture,
//          blinks on the peer's text until the notifier is opened, hides and
//          shows the main window and changes the status through the tray
//          menu, goes idle (a short threshold) and locks, auto-replies while
//          locked, then is unlocked with a wrong and the right password
//          and writes to the peer;
//   peer:  sends the first text, reports every status of the owner it sees,
//          locks itself with an auto-reply once the owner is idle, and sends
//          two texts to the locked owner.
// Reports "event: ..." lines; PALVO_E2E_SHOT is the owner's locked window.
// In PALVO_E2E_SHARE (a folder both see) each writes what the other waits
// for: the owner "owner-ready" once its icon is up; the peer "peer-seen"
// (the owner's statuses) and "peer-done" once it reported its texts. The
// owner's text after the unlock (kBack) ends what the peer counts: what the
// owner sent before it has arrived by then.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/core/msg_notifier.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/core/tray_menu.h"
#include "main/desktop_controller.h"
#include "main/palvo_dlg.h"
#include "main/open_chat.h"
#include "main/peer_message.h"
#include "main/session_controller.h"
#include "main/tray_controller.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "tests/support/e2e_driver.h"
#include "tests/support/web_processes.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One line of the watcher's state ("icon ...", "title ...").
std::string StateLine(const std::string& state, const std::string& key) {
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// The owner's first text once unlocked.
const char kBack[] = "我回来了";

class Driver : public e2e::PeerDriver {
public:
    void OnHostLoopEnded() override {
        // What is left of the program: its own threads, web processes (given
        // a moment to see their connection close), the tray's pictures.
        int webs = WebProcesses();
        for (int i = 0; i < 50 && webs > 0; ++i) {
            g_usleep(100000);
            webs = WebProcesses();
        }
        Event("loop-ended threads-joined=" + std::string(platform::JoinAllThreads(std::chrono::milliseconds(0)) ? "1" : "0") +
              " web-procs=" + std::to_string(webs) +
              " tray-dir-left=" + (!m_trayDir.empty() && g_file_test(m_trayDir.c_str(), G_FILE_TEST_EXISTS) ? "1" : "0"));
    }

private:
    void Started() override {
        PeerDriver::Started();
        m_owner = m_role == "owner";
        if (Env("PALVO_E2E_SNI_STATE")) m_state = Env("PALVO_E2E_SNI_STATE");
    }
    void OnLinked() override { Event("linked"); }

    static int WebProcesses() { return static_cast<int>(testsupport::OwnWebProcesses().size()); }

    // What the peer wrote to the shared folder; null without one.
    const char* Share() { return Env("PALVO_E2E_SHARE"); }
    std::string Shared(const char* name) {
        gchar* text = nullptr;
        const std::string path = std::string(Share() ? Share() : "") + "/" + name;
        std::string out;
        if (Share() && g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) out = text;
        g_free(text);
        return out;
    }
    void Share(const char* name, const std::string& text) {
        if (Share()) g_file_set_contents((std::string(Share()) + "/" + name).c_str(), text.c_str(), -1, nullptr);
    }
    bool PeerSaw(const std::string& tail) {
        const std::string seen = Shared("peer-seen");
        return seen.size() >= tail.size() && seen.compare(seen.size() - tail.size(), tail.size(), tail) == 0;
    }
    // Loaded, shown or not.
    bool ChatReady() { return Chat() && Chat()->m_bDocComplete && Eval(Chat(), "String(g_bPageInited)") == "true"; }
    void Send(const std::string& text) {
        Eval(Chat(), "$('#local_textbox').text(" + JsQuote(text) +
                         "); $('#local_textbox').trigger($.Event('keyup', {keyCode: 65})); 1");
        Eval(Chat(), "document.getElementById('ok_btn').click(); 1");
    }
    // Texts the peer sent me, as stored in my history.
    std::vector<std::string> FromPeer() {
        std::vector<model::MessageRecord> all;
        chat::SessionHistory().ReadHistory(m_peer, 0, all, false, true, nullptr, 0);
        std::vector<std::string> out;
        for (const auto& r : all)
            if (r.m_n64SenderID == m_peer) out.push_back(chat::GetMessagePreviewText(r));
        return out;
    }
    bool SentByMe(const std::string& text) {
        std::vector<model::MessageRecord> all;
        chat::SessionHistory().ReadHistory(m_peer, 0, all, false, true, nullptr, 0);
        for (const auto& r : all)
            if (r.m_n64SenderID != m_peer && chat::GetMessagePreviewText(r) == text) return true;
        return false;
    }
    int32_t PeerStatus() {
        const model::ContactRecord c = model::GetContactCopy(m_peer);
        return c.m_bOnline ? c.m_enumOnlineStatus : -1;
    }
    std::string State() { return ReadFile(m_state); }
    void Click(const std::string& label) {
        std::ofstream cmd(m_state + ".cmd");
        cmd << "click " << label << "\n";
    }
    std::string Menu() {
        std::istringstream in(State());
        std::string line, out;
        while (std::getline(in, line))
            if (line.rfind("item ", 0) == 0) out += "[" + line.substr(5) + "]";
        return out;
    }
    bool Step() override {
        if (ChatSteps(false)) return true;
        return m_owner ? OwnerTick() : PeerTick();
    }

    mainwnd::TrayController& Tray() { return m_dlg->Get<mainwnd::TrayController>(); }
    mainwnd::SessionController& Session() { return m_dlg->Get<mainwnd::SessionController>(); }

    bool OwnerTick() {
        const std::string st = State();
        switch (m_step) {
        case 10:  // the icon after the login
            if (StateLine(st, "icon") != "palvo-tray-1230" || StateLine(st, "title").empty()) break;
            Event("tray icon=" + StateLine(st, "icon") + " title=" + StateLine(st, "title") + " menu=" + Menu());
            Share("owner-ready", "1");
            // The first profile set-up ends (as its page reports it): the
            // window fades in again and is not hidden to the tray.
            platform::SendMessage(m_dlg->GetSafeHwnd(), platform::WM_BASEINFOSETTED);
            Next(101);
            break;
        case 101:
            if (!m_dlg->IsMapped() || m_dlg->LayeredAlpha() != ui::AlphaFromPercent(m_dlg->m_nOpacity)) break;
            Event(std::string("baseinfo-set hidden-to-tray=") +
                  (m_dlg->Get<mainwnd::DesktopController>().IsHiddenToTray() ? "1" : "0") + " menu=" + Menu());
            Next(11);
            break;
        case 11:  // the peer's text blinks the icon
            if (StateLine(st, "icon") == "palvo-tray-1234") m_blinkSeen = true;
            if (!m_blinkSeen || !Tray().IsBlinking()) break;
            // The user opens the peer's notifier once it is on the page.
            if (Eval(m_dlg, "$('#msg_notifiers .msg_notifier[contact_id=" + std::to_string(m_peer) + "]').length") != "1")
                break;
            Event("tray blinking");
            Eval(m_dlg, "$('#msg_notifiers .msg_notifier[contact_id=" + std::to_string(m_peer) + "]').click(); 1");
            Next(12);
            break;
        case 12:
            if (Tray().IsBlinking() || StateLine(st, "icon") != "palvo-tray-1229" || !Chat()) break;
            Event("tray blink-stopped icon=" + StateLine(st, "icon") + " chat=" + (Chat() ? "1" : "0"));
            Click("最小化(_M)");
            Next(13);
            break;
        case 13:
            if (!m_dlg->Get<mainwnd::DesktopController>().IsHiddenToTray() || Menu().find("[1 -1 恢复(_R)][0 -1 最小化(_M)]") == std::string::npos) break;
            Event(std::string("tray hidden mapped=") + (gtk_widget_get_visible(GTK_WIDGET(m_dlg->GetGtkWindow())) ? "1" : "0"));
            Click("恢复(_R)");
            Next(14);
            break;
        case 14:
            if (m_dlg->Get<mainwnd::DesktopController>().IsHiddenToTray() || Menu().find("[0 -1 恢复(_R)][1 -1 最小化(_M)]") == std::string::npos) break;
            Event(std::string("tray shown mapped=") + (gtk_widget_get_visible(GTK_WIDGET(m_dlg->GetGtkWindow())) ? "1" : "0"));
            Click("忙碌(_B)");
            Next(15);
            break;
        case 15:
            if (model::OnlineStatus() != 2 || StateLine(st, "icon") != "palvo-tray-1529") break;
            if (Menu().find("[1 1 忙碌(_B)]") == std::string::npos) break;
            Event("tray status=2 icon=" + StateLine(st, "icon"));
            Next(16);
            break;
        case 16:  // the peer sees busy, then online again
            if (!Awaited(PeerSaw(",2"), "the peer seeing busy")) break;
            Click("有空(_S)");
            Next(17);
            break;
        case 17:
            if (!Awaited(model::OnlineStatus() == 0 && PeerSaw(",2,0"), "the peer seeing online again")) break;
            // Away on idle after three seconds without input, with an auto-reply.
            model::Session().g_Options.palvo_opt_autoreplycustmsg = "我在开会，稍后回复";
            model::Session().g_Options.palvo_opt_idleswitchstatus = 3;
            model::Session().g_Options.palvo_opt_idleminutes = 0;
            Session().SetIdleCheck(500, 3);
            Next(18);
            break;
        case 18:
            if (!Awaited(Session().IsIdle() && Eval(m_dlg, "String(fnIsLocked())") == "true", "idle and locked")) break;
            // The watcher reads twice a second.
            if (!Awaited(StateLine(st, "icon") == "palvo-tray-1233" && Menu().find("[0 -1 锁定(_C)]") != std::string::npos,
                         "the away icon and the lock greyed in the tray"))
                break;
            Event("idle status=" + std::to_string(model::OnlineStatus()) + " icon=" + StateLine(st, "icon") +
                  " lock-greyed=" + (Menu().find("[0 -1 锁定(_C)]") != std::string::npos ? "1" : "0"));
            Next(19);
            break;
        case 19:  // the peer's two texts and its own auto-reply arrive
            if (!Awaited(FromPeer().size() >= 4, "the peer's three texts and its auto-reply")) break;
            e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_SHOT"));
            Eval(m_dlg, "$('#lock_pwd').val('wrong-pass'); $('#lock_btn').click(); 1");
            Event("unlock wrong locked=" + Eval(m_dlg, "String(fnIsLocked())") + " status=" +
                  std::to_string(model::OnlineStatus()));
            Eval(m_dlg, "$('#lock_pwd').val(" + JsQuote(Env("PALVO_E2E_PWD")) + "); $('#lock_btn').click(); 1");
            Event("unlock right locked=" + Eval(m_dlg, "String(fnIsLocked())") + " status=" +
                  std::to_string(model::OnlineStatus()) + " idle=" + (Session().IsIdle() ? "1" : "0"));
            // Idle waits for its option's real time again.
            Session().SetIdleCheck(30000, 0);
            Next(20);
            break;
        case 20:
            if (!ChatReady()) break;
            Send(kBack);
            Next(21);
            break;
        case 21:  // exit from the tray while the chat window refuses to close
            // The peer saw the unlocked status and counted its texts.
            if (!Awaited(!Shared("peer-done").empty() && ChatReady(), "the peer counting its texts")) break;
            {
                // Counted only now: a text sent twice, or an answer too many,
                // has come long before the peer saw kBack.
                std::string texts;
                for (const auto& t : FromPeer()) texts += "[" + t + "]";
                Event("locked received=" + texts);
            }
            m_trayDir = Tray().IconDir();
            Eval(Chat(), "window.fnIsFileTranMode = function () { return true; }; 1");
            Click("退出(_X)");
            Next(22);
            break;
        case 22:
            // Time under test: the exit refused leaves all as it was, and
            // stays so; nothing happens to wait for.
            if (StepMs() < 2500) break;
            Event(std::string("exit refused running=") + (m_dlg->IsExiting() ? "0" : "1") +
                  " requested=" + std::to_string(mainwnd::CPalvoDlg::g_bExitRequested.load()) +
                  " chat=" + (Chat() ? "1" : "0") + " tray=" + (Tray().Icon() ? "1" : "0"));
            Eval(Chat(), "window.fnIsFileTranMode = function () { return false; }; 1");
            // The exit lasts from its start until the service's answer to its
            // report, which may come before the next tick: the answer is held
            // until the exit has been looked at, so that the look cannot miss it.
            Eval(m_dlg, "window.addEventListener('palvonote', function (e) {"
                        "  if (!e.detail || e.detail.name != 'exitreported' || window.__exitLooked) return;"
                        "  e.stopImmediatePropagation(); window.__exitAnswered = true; }, true); 1");
            // The bound only ends a wait gone wrong.
            m_dlg->SetFinalExitDelay(static_cast<uint32_t>(kAwaitMs));
            Click("退出(_X)");
            Next(23);
            break;
        case 23:
            if (!Awaited(m_dlg->IsExiting(), "the exit")) break;
            {
                const auto& a = m_dlg->LastExitArgs();
                Event("exit args=" + std::to_string(a.size()) + " options-changed=" + (a.size() == 14 ? a[11] : "?") +
                      " tray=" + (Tray().Icon() ? "1" : "0"));
            }
            Eval(m_dlg, "window.__exitLooked = true; if (window.__exitAnswered) document.dispatchEvent("
                        "new CustomEvent('palvonote', {detail: {name: 'exitreported', text: ''}})); 1");
            m_step = 999;
            return false;
        }
        return true;
    }

    bool PeerTick() {
        const int32_t s = PeerStatus();
        if (s != m_lastPeerStatus && m_step >= 10) {
            m_lastPeerStatus = s;
            Event("peer-status " + std::to_string(s));
            m_seen += "," + std::to_string(s);
            Share("peer-seen", m_seen);
        }
        switch (m_step) {
        case 10:  // the owner's icon is up to blink at my text
            if (!Awaited(!Shared("owner-ready").empty(), "the owner's tray icon")) break;
            Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(m_peer) + "');1");
            Next(11);
            break;
        case 11:
            if (!ChatReady()) break;
            Send("在吗？");
            Next(12);
            break;
        case 12:  // the owner went idle (away): lock myself with an auto-reply
            // (my text went: it is in my own history)
            if (s != 3 || !SentByMe("在吗？")) break;
            model::Session().g_Options.palvo_opt_autoreplycustmsg = "自动回复：我不在";
            m_dlg->OnCommand(mainwnd::ID_TRAY_LOCK);
            Event("peer locked=" + Eval(m_dlg, "String(fnIsLocked())"));
            Next(13);
            break;
        case 13:
            if (Eval(m_dlg, "String(fnIsLocked())") != "true") break;
            Send("第一条");
            Next(14);
            break;
        case 14:  // the owner's auto-reply came (and mine went back): a second text must get none
            if (FromPeer().empty()) break;
            Send("第二条");
            Next(15);
            break;
        case 15:  // the owner unlocked
            if (s != 0) break;
            Next(16);
            break;
        case 16: {  // the owner's first text once unlocked
            const std::vector<std::string> from = FromPeer();
            const auto back = std::find(from.begin(), from.end(), kBack);
            if (back == from.end()) break;
            std::string texts;
            for (auto t = from.begin(); t != back; ++t) texts += "[" + *t + "]";
            Event("peer received=" + texts);
            Share("peer-done", "1");
            Next(17);
            break;
        }
        case 17:  // the owner left: its heartbeats stop
            // The heartbeats' silence takes its own time; the deadline only ends a wait gone wrong.
            if (!Awaited(s == -1, "the owner shown offline")) break;
            Event("peer saw-owner-leave");
            // Ended as a desktop session's end ends it.
            m_step = 999;
            ::raise(SIGTERM);
            return false;
        }
        return true;
    }

    bool m_owner = false;
    std::string m_state;
    std::string m_trayDir;
    bool m_blinkSeen = false;
    int32_t m_lastPeerStatus = -2;
    std::string m_seen;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
