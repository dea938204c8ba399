// The real program with a driver for a conversation between two clients:
// it logs in (PALVO_E2E_USER, PALVO_E2E_PWD), waits for the link to the
// peer (PALVO_E2E_PEER) and plays one side (PALVO_E2E_ROLE):
//   sender:   opens the chat from the contact list, sends a Chinese text
//             with an emoticon, a text of 4,800 characters, tries one of
//             4,801 and an empty one, sends hostile markup, then waits for
//             the peer's typing notice and answer;
//   receiver: waits for the new-message notifier in the contact list
//             (PALVO_E2E_NOTIFIER_SHOT is its picture, taken under a cover
//             window), clicks it, checks that it went and the rows, keeps
//             the main window once more (PALVO_E2E_MAIN_SHOT), types (the
//             peer sees the notice) and answers.
// Then both send PALVO_E2E_TIMED timed texts (sender) or report when they
// show (receiver), and the sender measures bare engine round trips.
// Reports "event: ..." lines; PALVO_E2E_SHOT is the chat window's picture.
#include <dirent.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>

#include <dirent.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/crash/crash_record.h"
#include "app/palvo_app.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/desktop_controller.h"
#include "main/login_controller.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/engine.h"
#include "net/engine_wiring.h"
#include "net/message_payload.h"
#include "net/msg_receiver.h"
#include "net/msg_sender.h"
#include "net/dispatch.h"
#include "net/transfer_task.h"
#include "platform/message_queue.h"
#include "tests/support/e2e_driver.h"
#include "tests/support/web_processes.h"
#include "platform/gtk/window_shot.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

int64_t WallMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Sockets and files past standard input, output and error. Shared memory and
// devices are left out (the web process is handed those on purpose), and so
// are /proc and /sys: WebKit's memory monitor opens its readings there without
// close-on-exec and offers no flag for it.
bool Tracked(const std::string& fd, const std::string& target) {
    if (std::atoi(fd.c_str()) <= 2) return false;
    if (target.rfind("socket:", 0) == 0) return true;
    for (const char* skip : {"/memfd:", "/dev/", "/proc/", "/sys/"})
        if (target.rfind(skip, 0) == 0) return false;
    return !target.empty() && target[0] == '/';
}

// Descriptor number -> link target of the tracked descriptors of a process.
std::multimap<std::string, int> OwnTargetsByFd(const std::string& pid) {
    std::multimap<std::string, int> out;
    const std::string dir = "/proc/" + pid + "/fd";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            char buf[4096];
            ssize_t n = readlink((dir + "/" + e->d_name).c_str(), buf, sizeof(buf));
            if (n > 0 && Tracked(e->d_name, std::string(buf, n))) out.emplace(std::string(buf, n), std::atoi(e->d_name));
        }
        closedir(d);
    }
    return out;
}

std::set<std::string> OwnTargets(const std::string& pid) {
    std::set<std::string> out;
    for (const auto& [target, fd] : OwnTargetsByFd(pid)) out.insert(target);
    return out;
}

// The same open file in both processes, not merely the same path (a web process
// opens /proc/meminfo itself). Unknown counts as the same.
bool SameOpenFile(pid_t child, int childFd, const std::multimap<std::string, int>& own, const std::string& target) {
    auto [lo, hi] = own.equal_range(target);
    for (auto it = lo; it != hi; ++it) {
        long r = syscall(SYS_kcmp, getpid(), child, KCMP_FILE, it->second, childFd);
        if (r != 1 && r != 2) return true;  // 0: same; -1: cannot tell
    }
    return false;
}

// The program's sockets and files that a child holds too, over every child.
std::string ChildFds() {
    const std::multimap<std::string, int> own = OwnTargetsByFd("self");
    const std::string me = std::to_string(getpid());
    int children = 0;
    std::string shared;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            std::string state, ppid;
            rest >> state >> ppid;
            if (ppid != me) continue;
            ++children;
            for (const auto& [t, fd] : OwnTargetsByFd(e->d_name))
                if (own.count(t) && SameOpenFile(std::atoi(e->d_name), fd, own, t)) shared += " " + t;
        }
        closedir(d);
    }
    return "child-fds children=" + std::to_string(children) + " own=" + std::to_string(own.size()) + " shared=[" +
           shared + "]";
}

// What the stub browser found open in itself, compared with the program's own.
std::string BrowserFds(const std::string& listing) {
    const std::set<std::string> own = OwnTargets("self");
    std::ifstream in(listing);
    std::string fd, target, shared;
    int seen = 0;
    while (in >> fd >> target) {
        ++seen;
        if (Tracked(fd, target) && own.count(target)) shared += " " + target;
    }
    return "browser-fds listed=" + std::to_string(seen) + " shared=[" + shared + "]";
}

// Where the main page lays out its bottom bar and contact list, and whether
// the bar is what lies at its own centre.
const char* const kMainLayoutJs =
    "(function(){var b=$('.bottombar')[0].getBoundingClientRect(),l=$('#desktop_list')[0].getBoundingClientRect();"
    "var e=document.elementFromPoint(Math.round(b.left+b.width/2),Math.round(b.top+b.height/2));"
    "return JSON.stringify({h:window.innerHeight,bar:[Math.round(b.top),Math.round(b.bottom)],"
    "list:[Math.round(l.top),Math.round(l.bottom)],shown:$('.bottombar').is(':visible'),"
    "hit:!!(e&&$(e).closest('.bottombar').length)});})()";

// A plain red window over a rectangle of the screen: a picture of the window
// beneath must not show it.
GtkWidget* CoverWindow(int x, int y, int cx, int cy) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_set_app_paintable(w, TRUE);
    g_signal_connect(w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_source_rgb(cr, 1, 0, 0);
                         cairo_paint(cr);
                         return TRUE;
                     }), nullptr);
    gtk_window_move(GTK_WINDOW(w), x, y);
    gtk_window_resize(GTK_WINDOW(w), cx, cy);
    gtk_widget_show(w);
    return w;
}

std::vector<int> WebProcesses() { return testsupport::OwnWebProcesses(); }

// Every toplevel with its title, whether it shows and its pages' addresses:
// tells which window owns a web process nobody expected.
void CollectViews(GtkWidget* w, std::string& out) {
    if (WEBKIT_IS_WEB_VIEW(w)) {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w));
        out += std::string(" view=") + (uri ? uri : "-");
    }
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k; k = k->next) CollectViews(GTK_WIDGET(k->data), out);
        g_list_free(kids);
    }
}

std::string Toplevels() {
    std::string out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        const char* title = gtk_window_get_title(w);
        out += std::string(" [") + (title ? title : "-") + (gtk_widget_get_visible(GTK_WIDGET(w)) ? " shown" : " hidden");
        CollectViews(GTK_WIDGET(w), out);
        out += "]";
    }
    g_list_free(all);
    return out;
}

std::string LastScriptErrorType() {
    std::string addr, type, addrJ, typeJ;
    app::ReadExceptionRecord(addr, type, addrJ, typeJ);
    return typeJ;
}

int g_nToldGaveUp = 0;

// Round trips of bare engine messages: start of the send to the final
// acknowledgement, told by the sender thread.
std::atomic<int64_t> g_rtStart{0};
std::atomic<int64_t> g_rtDone{0};

class Driver : public e2e::PeerDriver {
public:
    void OnHostLoopEnded() override {
        if (m_crash) Event("told-gave-up " + std::to_string(g_nToldGaveUp));
        Event("loop-ended");
    }

private:
    void Started() override {
        PeerDriver::Started();
        m_dlg->EngineRt().Rewire([&](net::EngineWiring& w) { w.sendObserver = [](const net::TransferTask& t, int64_t, bool delivered) {
            if (t.m_byType == 7 && delivered) g_rtDone = WallMs();
        }; });
        if (m_role.empty()) m_role = "sender";
        m_timed = Env("PALVO_E2E_TIMED") ? std::atoi(Env("PALVO_E2E_TIMED")) : 0;
        m_crash = Env("PALVO_E2E_CRASH") != nullptr;
        if (m_crash) ui::g_pfnTellPageGaveUp = [](ui::CPalvoBaseHtml&) { ++g_nToldGaveUp; };
    }
    // Messages of one side: a row's box, and each text merged into it.
    int Msgs(const char* who) {
        const std::string sel = std::string("#remote_textbox_inner .msg_row[b_peersaid=") + who + "]";
        return std::atoi(ChatEval("String($('" + sel + " .msg_box').length + $('" + sel + " .msg_more').length)").c_str());
    }
    // The new entry's slide-in ended.
    bool NotifierSettled() {
        return Eval(m_dlg, "(function(){var e=$('#msg_notifiers .msg_notifier')[0];return String(!!e&&"
                           "(typeof e.getAnimations!='function'||e.getAnimations().length==0));})()") == "true";
    }
    static const char* BrowserFdsPath() { return Env("PALVO_E2E_BROWSER_FDS"); }
    int SendsRead() { return std::atoi(ChatEval("String(window.__reads)").c_str()); }
    bool TooLongTold() { return ChatEval("String($('body').text().indexOf('消息过长') >= 0)") == "true"; }
    int HistoryCount() {
        std::vector<model::MessageRecord> all;
        chat::SessionHistory().ReadHistory(m_peer, 0, all, false, true, nullptr, 0);
        return static_cast<int>(all.size());
    }
    void Send(const std::string& setBoxJs) {
        ChatEval(setBoxJs + "; $('#local_textbox').trigger($.Event('keyup', {keyCode: 65})); 1");
        ChatEval("document.getElementById('ok_btn').click(); 1");
    }
    void Shot() { ShotOf(Chat(), Env("PALVO_E2E_SHOT")); }
    // The time marks a person reads beside the last own row, the peer's answer
    // and a fresh system line, in the relative format and then in the clock
    // format (the user's option, changed as saving the options does), with the
    // machine's clock read just before.
    void TimesEvent() {
        static const char* kMarksJs =
            "(function(){function m(s){var r=$('#remote_textbox_inner .msg_row[b_peersaid=' + s + ']').last();"
            "var t=r.find('.msg_ts').add(r.next('.msg_ts')).filter(':visible').first();return [t.text(), t.attr('ts')];}"
            "return JSON.stringify({own: m(0), peer: m(1), sys: [$('#remote_textbox_inner .sys_msg_ts').last().text()]});})()";
        const int64_t now = ::time(nullptr);
        Chat()->Conversation().AppendSysMsg("时间", chat::SMT_INFO, 0, "");
        const std::string relative = ChatEval(kMarksJs);
        model::Session().g_Options.palvo_opt_classic_chat_time = 1;
        ChatEval("fnChangeChatUI(g_bClassicUI ? 1 : 0);1");
        Event("times clock=" + std::to_string(now) + " relative=" + relative + " classic=" + ChatEval(kMarksJs));
    }
    // The main window's own picture at `path` and what it shows: the page's
    // layout, whether the bar's rows are one flat colour, how much of the
    // cover got into the picture and how much of it lies on the screen there.
    void MainLayoutShot(const char* what, const char* path) {
        GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(m_dlg->GetGtkWindow()));
        if (!pb) {
            Event(std::string("layout ") + what + " no-picture");
            return;
        }
        const int cx = gdk_pixbuf_get_width(pb), cy = gdk_pixbuf_get_height(pb);
        const std::string page = Eval(m_dlg, kMainLayoutJs);
        const int screenRed = ScreenRed();
        const int bar = std::max(0, std::atoi(Eval(m_dlg, "String(Math.round($('.bottombar').outerHeight()))").c_str()));
        Event(std::string("layout ") + what + " page=" + page + " window=" + std::to_string(cx) + "x" +
              std::to_string(cy) + " bar-rows-flat=" + (shot::RowsOneColour(pb, cy - std::max(bar, 1), cy) ? "1" : "0") +
              " cover-red=" + std::to_string(shot::CountColour(pb, 255, 0, 0)) +
              " screen-red=" + std::to_string(screenRed));
        if (path && shot::SavePng(pb, path)) Event(std::string("screenshot ") + path);
        g_object_unref(pb);
    }
    // Red pixels on the screen where the main window lies, with the cover up.
    int ScreenRed() {
        int red = 0;
        if (m_cover) {
            int x, y, wcx, wcy;
            m_dlg->GetWindowRect(&x, &y, &wcx, &wcy);
            if (GdkPixbuf* screen = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, wcx, wcy)) {
                red = shot::CountColour(screen, 255, 0, 0);
                g_object_unref(screen);
            }
        }
        return red;
    }
    void ShotOf(ui::CPalvoBaseHtml* w, const char* path) { e2e::SaveWindowShot(w, path); }
    void Finish() override {
        Event("history " + std::to_string(HistoryCount()));
        PeerDriver::Finish();
    }

    bool Step() override {
        if (m_crash) return m_role == "sender" ? CrashSenderTick() : CrashReceiverTick();
        return m_role == "sender" ? SenderTick() : ReceiverTick();
    }

    bool MainBack() {
        return m_dlg->m_bDocComplete && Eval(m_dlg, "typeof $") == "function" &&
               Eval(m_dlg, "String($('body').hasClass('logged_in'))") == "true" &&
               Eval(m_dlg, "String($('.contact_item').length)") != "0";
    }
    bool ChatBack() { return Chat() && Chat()->m_bDocComplete && ChatEval("String(g_bPageInited)") == "true"; }
    // A page about to lose its web process carries a mark; the page that
    // comes back in its place does not, nor does a page that answers nothing.
    void MarkPage(ui::CPalvoBaseHtml* w) { Eval(w, "window.__e2eEnded=1;1"); }
    bool FreshPage(ui::CPalvoBaseHtml* w) { return Eval(w, "String(window.__e2eEnded===undefined)") == "true"; }
    // The web processes left, with every toplevel when more are left than
    // the main window's page (which window owns the rest).
    std::string TimeoutEvent() override {
        if (m_crash && (m_step == 10 || m_step == 17) && WebProcesses().size() != 1) Event("toplevels" + Toplevels());
        return PeerDriver::TimeoutEvent();
    }

    // Web processes end under the windows: the main window's (really killed),
    // then the chat's during the conversation, then the chat's again and
    // again until the window gives up.
    bool CrashSenderTick() {
        if (LoginSteps()) return true;
        switch (m_step) {
        case 10: {
            // A page closed just before may leave its process running a
            // while on a loaded machine.
            const std::vector<int> procs = WebProcesses();
            if (!Awaited(MainBack() && procs.size() == 1, "the main window's page up as the only web process")) break;
            Event("main-kill procs=" + std::to_string(procs.size()));
            MarkPage(m_dlg);
            for (int pid : procs) ::kill(pid, SIGKILL);
            Next(11);
            break;
        }
        case 11:
            if (StepMs() > 8000 && !m_said) {
                m_said = true;
                Event("main-state doc=" + std::to_string(m_dlg->m_bDocComplete) + " jq=" + Eval(m_dlg, "typeof $") +
                      " in=" + Eval(m_dlg, "String($('body').hasClass('logged_in'))") +
                      " items=" + Eval(m_dlg, "String($('.contact_item').length)") + " record=" + LastScriptErrorType() + " li=" + std::to_string(m_dlg->Get<mainwnd::LoginController>().IsLoggedIn()) + " nick=" + Eval(m_dlg, "$('#self_nickname').text()"));
            }
            if (!Awaited(FreshPage(m_dlg) && MainBack(), "the main window's page back")) break;
            Event("main-back record=" + LastScriptErrorType());
            MainLayoutShot("main-back", Env("PALVO_E2E_MAIN_SHOT"));
            // The reloaded page still signs its service calls: the service
            // refuses a key that is not the session's.
            Eval(m_dlg,
                 "window.__svc='';fnServiceCall('', 'url_getcontactscommdata', {page: 0},"
                 "function(r){window.__svc='ok';}, function(r){window.__svc='refused';});1");
            Next(20);
            break;
        case 20: {
            const std::string svc = Eval(m_dlg, "String(window.__svc)");
            if (!Awaited(!svc.empty(), "the reloaded page's service call answered")) break;
            Event("main-service " + svc);
            Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(m_peer) + "');1");
            Next(12);
            break;
        }
        case 12:
            if (!Awaited(ChatBack() && Chat()->IsMapped(), "the chat window open")) break;
            Send("$('#local_textbox').text('崩溃之前')");
            Next(13);
            break;
        case 13:
            if (!Awaited(HistoryCount() >= 1 && Msgs("0") >= 1, "the text before the crash stored and shown")) break;
            ChatEval("$('#local_textbox').text('没发出的草稿');1");
            MarkPage(Chat());
            webkit_web_view_terminate_web_process(Chat()->GetWebView());
            Next(14);
            break;
        case 14:
            if (!Awaited(FreshPage(Chat()) && ChatBack(), "the chat's page back")) break;
            Event("chat-back own=" + std::to_string(Msgs("0")) + " box=[" + ChatEval("$('#local_textbox').text()") +
                  "] record=" + LastScriptErrorType());
            Send("$('#local_textbox').text('崩溃之后')");
            Next(15);
            break;
        case 15:
            if (!Awaited(Msgs("1") >= 1, "the peer's answer after the crash")) break;
            Event("answer-after text=" + ChatEval("$('#remote_textbox_inner .msg_row[b_peersaid=1] .msg_box').last().text()"));
            Tell("answer-after");
            Shot();
            Next(16);
            break;
        case 16:  // ends until the window gives up (the first one counts)
            if (!Chat()) {
                Next(17);
                break;
            }
            if (!Awaited(FreshPage(Chat()) && ChatBack(), "the chat's page back once more")) break;
            MarkPage(Chat());
            webkit_web_view_terminate_web_process(Chat()->GetWebView());
            ++m_chatEnds;
            Next(16);
            break;
        case 17: {
            const size_t procs = WebProcesses().size();
            if (!Awaited(procs == 1, "the closed chat's web process ended")) break;
            Event("gave-up ends=" + std::to_string(m_chatEnds + 1) + " told=" + std::to_string(g_nToldGaveUp) +
                  " window=" + (Chat() ? "1" : "0") + " procs=" + std::to_string(procs) +
                  " main=" + (MainBack() ? "1" : "0"));
            Finish();
            return false;
        }
        }
        return true;
    }

    // The peer: answers once the sender's text from after the crash arrived.
    bool CrashReceiverTick() {
        if (LoginSteps()) return true;
        switch (m_step) {
        case 10:
            if (!Awaited(HistoryCount() >= 2, "the peer's texts from before and after its chat's crash")) break;
            Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(m_peer) + "');1");
            Next(11);
            break;
        case 11:
            if (!Awaited(ChatBack() && Chat()->IsMapped(), "the chat window open")) break;
            Send("$('#local_textbox').text('看到了')");
            Next(12);
            break;
        case 12:
            if (!Awaited(HistoryCount() >= 3 && PeerTold("answer-after"), "the answer stored and shown on the peer")) break;
            // Then this main window's page keeps ending until the program
            // gives up: told once, and the program ends on its own.
            Event("history " + std::to_string(HistoryCount()));
            Next(13);
            break;
        case 13:
            if (!Awaited(FreshPage(m_dlg) && MainBack(), "the main window's page back")) break;
            MarkPage(m_dlg);
            webkit_web_view_terminate_web_process(m_dlg->GetWebView());
            ++m_mainEnds;
            Event("main-end " + std::to_string(m_mainEnds) + " told=" + std::to_string(g_nToldGaveUp));
            Next(13);
            break;
        }
        return true;
    }

    // Steps both roles share: log in, then wait for the link to the peer.
    bool LoginSteps() { return ChatSteps(false); }
    void OnLinked() override {
        Event("linked ms=" + std::to_string(Ms()));
        // The program's calls of the main page's notifier, recorded on their way to the page.
        Eval(m_dlg, "window.__notes=[];window.__removed=[];"
                    "var nf=window.fnNewMsgNotifier,rf=window.fnRemoveMsgNotifier;"
                    "window.fnNewMsgNotifier=function(){var r=nf.apply(this,arguments);"
                    "window.__notes.push([].slice.call(arguments).concat([r]));return r;};"
                    "window.fnRemoveMsgNotifier=function(id){window.__removed.push(id);return rf.apply(this,arguments);};1");
        // The sender writes only once the receiver records its notifier.
        Tell("linked");
    }

    bool SenderTick() {
        if (LoginSteps()) return true;
        switch (m_step) {
        case 10:
            // The peer's own group on the desktop, where the user finds it.
            if (!m_desktopShown) {
                m_desktopShown = true;
                m_dlg->Get<mainwnd::DesktopController>().ShowContactInDesktop(m_peer);
            }
            if (!Awaited(Eval(m_dlg, "String($('.contact_item[contact_id=" + std::to_string(m_peer) + "]').length)") != "0",
                         "the peer in the contact list"))
                break;
            // A double click on the contact in the list, as the user does it.
            Eval(m_dlg, "var $i=$('.contact_item[contact_id=" + std::to_string(m_peer) + "]');"
                        "if($i.length)$i.first().dblclick();else window.external.fnPrepareToChat('" +
                            std::to_string(m_peer) + "');1");
            Next(11);
            break;
        case 11:
            if (!Awaited(ChatReady(), "the chat window open")) break;
            Event("chat-open ms=" + std::to_string(Ms()));
            // Each send click the program handles reads the box once.
            ChatEval("window.__reads=0;var g=window.fnGetLocalMsg;"
                     "window.fnGetLocalMsg=function(){++window.__reads;return g.apply(this,arguments);};1");
            Next(12);
            break;
        case 12:
            if (!Awaited(PeerTold("linked"), "the peer recording its notifier")) break;
            Send("$('#local_textbox').html('你好，小红！<img id=\"123456789\" filepath=\"res:/gif/#401\" src=\"palvo://app/gif/401\">今天见')");
            Next(13);
            break;
        case 13:
            if (!Awaited(Msgs("0") >= 1, "the first text shown")) break;
            Send("$('#local_textbox').text(new Array(4801).join('长'))");
            Next(14);
            break;
        case 14:
            if (!Awaited(Msgs("0") >= 2, "the long text shown")) break;
            Send("$('#local_textbox').text(new Array(4802).join('超'))");
            Next(15);
            break;
        case 15:
            if (!Awaited(TooLongTold(), "the word that the text is too long")) break;
            Event("over-limit-kept chars=" + ChatEval("$('#local_textbox').text().length") +
                  " told=" + (TooLongTold() ? "true" : "false"));
            Send("$('#local_textbox').empty()");
            Next(16);
            break;
        case 16:
            if (!Awaited(SendsRead() >= 4, "the empty send handled")) break;
            Send("$('#local_textbox').text('<img src=x onerror=\"window.__pwned=1\"><script>window.__pwned=2</script>')");
            Next(17);
            break;
        case 17:
            if (!Awaited(Msgs("0") >= 3 && HistoryCount() >= 3, "the three texts shown and stored")) break;
            {
                net::TransferTask probe;
                const model::ContactRecord c = model::GetContactCopy(m_peer);
                Event("sent own-msgs=" + std::to_string(Msgs("0")) + " history=" + std::to_string(HistoryCount()) +
                      " receiver-ok=" + std::to_string(net::AddReceiver(probe, c)) + " linked=" + std::to_string(c.m_bLinked) +
                      " complete=" + std::to_string(model::HasCompleteAddresses(c)));
            }
            // The typing notice shows for 2 s: the peer types once this side watches.
            Tell("sent");
            Next(18);
            break;
        case 18:
            if (!m_typingSeen && ChatEval("String($('#writting_indicator').is(':visible'))") == "true") {
                m_typingSeen = true;
                Event("typing-seen ms=" + std::to_string(Ms()));
                Tell("typing-seen");
            }
            if (!Awaited(Msgs("1") >= 1, "the peer's answer")) break;
            Event("answer-shown text=" + ChatEval("$('#remote_textbox_inner .msg_row[b_peersaid=1] .msg_box').last().text()"));
            TimesEvent();
            Next(19);
            break;
        case 19:
            if (!Awaited(e2e::Painted(Chat()), "the answer on the screen")) break;
            Shot();
            Next(m_timed > 0 ? 20 : 30);
            break;
        case 20:  // timed texts: one every 1.5 s, the click time reported
            // The pace is the measurement's own: each text travels alone.
            if (StepMs() < 1500) break;
            if (m_timedSent < m_timed) {
                const std::string text = "计时 " + std::to_string(m_timedSent);
                const std::string t = ChatEval("$('#local_textbox').text(" + JsQuote(text) +
                                               "); var t=Date.now(); document.getElementById('ok_btn').click(); String(t)");
                Event("timed-click " + std::to_string(m_timedSent) + " t=" + t);
                ++m_timedSent;
                Next(20);
            } else {
                Next(21);
            }
            break;
        case 21:  // bare engine round trips
            if (g_rtStart && g_rtDone) {
                Event("engine-rt ms=" + std::to_string(g_rtDone - g_rtStart));
                g_rtStart = 0;
                g_rtDone = 0;
                ++m_rtDone;
                if (m_rtDone >= m_timed) {
                    Next(30);
                    break;
                }
            }
            // Paced as the texts are, one at a time (the measurement's own).
            if (!g_rtStart && StepMs() > 300) {
                net::TransferTask task;
                uint8_t buf[net::kPayloadBufferSize] = {};
                net::SetPayload(task, buf, sizeof(buf), 64, 7, false);
                if (net::AddReceiver(task, model::GetContactCopy(m_peer))) {
                    g_rtStart = WallMs();
                    net::StartMsgSendNoWait(m_dlg->EngineRt(), task);
                }
                Next(21);
            }
            // A round trip unanswered in 10 s is lost: a time-out under test.
            if (g_rtStart && StepMs() > 10000) {
                Event("engine-rt lost");
                g_rtStart = 0;
            }
            break;
        case 30:
            // Both end once both are done: the peer's last pictures show this side still there.
            Tell("done");
            if (!Awaited(PeerTold("done"), "the peer done")) break;
            Finish();
            return false;
        }
        return true;
    }

    bool ReceiverTick() {
        if (LoginSteps()) return true;
        switch (m_step) {
        case 10:
            if (!Awaited(Eval(m_dlg, "String($('#msg_notifiers .msg_notifier').length)") != "0" && HistoryCount() >= 3 &&
                             Eval(m_dlg, "String(window.__notes.length)") == "3",
                         "the notifier entry after the peer's three texts"))
                break;
            // What the list shows: id, type, name, preview, shown, and the page's answers.
            Event("notifier " + Eval(m_dlg, "JSON.stringify($('#msg_notifiers .msg_notifier').map(function(){"
                                            "var e=$(this);return [[e.attr('contact_id'),e.attr('msg_type'),"
                                            "e.find('.notifier_nick').text(),e.find('.notifier_tip').text(),"
                                            "e.is(':visible')]];}).get())") +
                  " answers=" + Eval(m_dlg, "JSON.stringify(window.__notes.map(function(n){return n[9];}))") +
                  " window=" + (Chat() ? "1" : "0") + " history=" + std::to_string(HistoryCount()));
            Next(11);
            break;
        case 11:
            // Once the entry slid in and is on the screen, cover the window and
            // keep its picture with the entry.
            if (!m_cover) {
                if (!Awaited(NotifierSettled() && e2e::Painted(m_dlg), "the notifier entry slid in")) break;
                int x, y, cx, cy;
                m_dlg->GetWindowRect(&x, &y, &cx, &cy);
                m_cover = CoverWindow(x, y, cx, cy);
                Next(11);
                break;
            }
            if (!Awaited(ScreenRed() > 0, "the cover on the screen")) break;
            // The peer's row in the list as the picture shows it, under its text.
            Event("notifier-row " + Eval(m_dlg, "var $i=$('.contact_item[contact_id=" + std::to_string(m_peer) +
                                                    "]');($i.length?$i.attr('class'):'none')+' '+"
                                                    "$i.find('.contact_status').text()+' '+$('#desktop_count').text()"));
            MainLayoutShot("notifier", Env("PALVO_E2E_NOTIFIER_SHOT"));
            gtk_widget_destroy(m_cover);
            m_cover = nullptr;
            // The user clicks the entry: the page asks the program to open the conversation.
            Eval(m_dlg, "document.querySelector('#msg_notifiers .msg_notifier .notifier_nick').click();1");
            Next(12);
            break;
        case 12:
            if (Awaited(ChatReady() && Msgs("1") >= 3, "the chat window open with the three texts")) {
                Event("chat-open msgs=" + std::to_string(Msgs("1")) + " notifiers=" +
                      Eval(m_dlg, "String($('#msg_notifiers .msg_notifier').length)") + " shown=" +
                      Eval(m_dlg, "String($('#msg_notifiers').is(':visible'))") + " any=" +
                      Eval(m_dlg, "String(fnHasAnyNotifier())"));
                Event("hostile pwned=" + ChatEval("String(window.__pwned)") + " img-x=" +
                      ChatEval("String($('#remote_textbox_inner img[src=x]').length)") + " literal=" +
                      ChatEval("String($('#remote_textbox_inner').text().indexOf('<script>window.__pwned=2</script>') >= 0)"));
                Event("long-row chars=" + ChatEval("String($('#remote_textbox_inner .msg_box').text().split('长').length - 1)"));
                Event("emoticon=" + ChatEval("String($('#remote_textbox_inner img[id=123456789]').length)"));
                MainLayoutShot("chat-open", Env("PALVO_E2E_MAIN_SHOT"));
                Event(ChildFds());
                if (Env("PALVO_E2E_BROWSER_FDS")) m_dlg->Urls().Open("http://127.0.0.1:9/fds");
                // Arrival times of later rows, taken by the page itself.
                ChatEval("window.__arrivals=[];new MutationObserver(function(ms){ms.forEach(function(m){"
                         "[].forEach.call(m.addedNodes,function(n){var t=$(n).text();if(t.indexOf('计时')>=0)"
                         "window.__arrivals.push([t.replace(/^.*计时 (\\d+).*$/,'$1'),Date.now()]);});});})"
                         ".observe(document.getElementById('remote_textbox_inner'),{childList:true,subtree:true});1");
                Next(13);
            }
            break;
        case 13:  // type: the peer sees the typing notice
            if (!Awaited(PeerTold("sent"), "the peer watching for the typing notice")) break;
            ChatEval("$('#local_textbox').text('正在回复'); $('#local_textbox').trigger($.Event('keyup', {keyCode: 65})); 1");
            Next(14);
            break;
        case 14:
            if (!Awaited(PeerTold("typing-seen"), "the peer seeing the typing notice")) break;
            Send("$('#local_textbox').text('收到，谢谢！<b>不是粗体</b>')");
            Next(15);
            break;
        case 15:
            if (!Awaited(Msgs("0") >= 1 && e2e::Painted(Chat()), "the answer on the screen") ||
                !Awaited(!BrowserFdsPath() || g_file_test(BrowserFdsPath(), G_FILE_TEST_EXISTS), "the browser's list"))
                break;
            Shot();
            if (Env("PALVO_E2E_BROWSER_FDS")) Event(BrowserFds(Env("PALVO_E2E_BROWSER_FDS")));
            Next(16);
            break;
        case 16: {
            const int want = m_timed;
            const std::string n = ChatEval("String(window.__arrivals.length)");
            if (!Awaited(std::atoi(n.c_str()) >= want, "the timed texts shown")) break;
            Event("arrivals " + ChatEval("JSON.stringify(window.__arrivals)"));
            Next(17);
            break;
        }
        case 17:
            Tell("done");
            if (!Awaited(PeerTold("done"), "the peer done")) break;
            Finish();
            return false;
        }
        return true;
    }

    int m_timed = 0;
    int m_timedSent = 0;
    int m_rtDone = 0;
    bool m_typingSeen = false;
    bool m_desktopShown = false;
    bool m_crash = false;
    int m_mainEnds = 0;
    bool m_said = false;
    int m_chatEnds = 0;
    GtkWidget* m_cover = nullptr;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
