// The real program with a driver for texts to a contact who went away
// (PALVO_E2E_PEER); it logs in (PALVO_E2E_USER, PALVO_E2E_PWD) and plays
// one role (PALVO_E2E_ROLE):
//   leaver:   waits for the link to the peer, then quits;
//   sender:   waits for the link, opens the chat, waits until the peer is
//             shown offline on the desktop and in the chat (pictures
//             PALVO_E2E_MAIN_SHOT, PALVO_E2E_SHOT), sends a Chinese text and
//             one of 4,800 characters, reports what is pending, then quits;
//   returner: logs in later, reports every new-message notifier and the
//             peer's history records, waits to see that nothing comes twice,
//             keeps a picture of the main window (PALVO_E2E_MAIN_SHOT), opens
//             the chat from the notifier and keeps its picture (PALVO_E2E_SHOT);
//   offerer:  waits for the link, opens the chat, offers the file
//             PALVO_E2E_SEND_FILE and waits for the peer's refusal to show
//             (picture PALVO_E2E_SHOT);
//   refuser:  waits for the offer in the new-message notifier (picture
//             PALVO_E2E_MAIN_SHOT), refuses it there and reports what is left.
// Reports "event: ..." lines.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/core/chat_mode.h"
#include "chat/palvo_chat.h"
#include "chat/parts/file_transfer.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/desktop_controller.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/transfer_task.h"
#include "platform/message_queue.h"
#include "tests/support/e2e_driver.h"
#include "platform/gtk/window_shot.h"
#include "util/text.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

// 4,800 characters, the most one text may hold, with ends that show a cut.
std::string LongText() {
    std::string s = "始";
    for (int i = 0; i < 4798; ++i) s += "长";
    return s + "终";
}

// Pixels darker than mid-grey (text) inside a rectangle of the picture.
int DarkPixels(const GdkPixbuf* pb, int x0, int y0, int x1, int y1) {
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, gdk_pixbuf_get_width(pb)), y1 = std::min(y1, gdk_pixbuf_get_height(pb));
    int dark = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const guchar* p = px + y * stride + x * n;
            dark += (p[0] + p[1] + p[2]) < 3 * 128;
        }
    return dark;
}

const char* const kChineseText = "你下线了？这条留言等你回来再看。";

class Driver : public e2e::PeerDriver {
public:
    void OnHostLoopEnded() override { Event("loop-ended"); }

private:
    void Started() override {
        PeerDriver::Started();
        if (m_role.empty()) m_role = "sender";
        m_defaultLimitMs = 120000;
        chat::SetPathChooser([](chat::ChooseWhat, chat::CPalvoChat&) {
            return std::vector<std::string>{Env("PALVO_E2E_SEND_FILE") ? Env("PALVO_E2E_SEND_FILE") : ""};
        });
    }
    void BeforeLogin() override {
        // Every notifier call, recorded before the login can bring one.
        Eval(m_dlg, "window.__seen=[]; var __o=fnNewMsgNotifier; fnNewMsgNotifier=function(){"
                    "__seen.push([].slice.call(arguments)); return __o.apply(this,arguments);}; 1");
    }
    std::vector<model::MessageRecord> History() {
        std::vector<model::MessageRecord> all;
        chat::SessionHistory().ReadHistory(m_peer, 0, all, false, true, nullptr, 0);
        return all;
    }
    std::vector<model::PendingMessage> Pending() {
        std::lock_guard lock(model::g_csGlobal);
        return model::Lists().g_vecPendingMsgs;
    }
    void Send(const std::string& text) {
        ChatEval("$('#local_textbox').text(" + JsQuote(text) + "); 1");
        ChatEval("document.getElementById('ok_btn').click(); 1");
    }
    bool Step() override {
        if (LoginStep()) return true;
        if (m_role == "leaver") return LeaverTick();
        if (m_role == "returner") return ReturnerTick();
        if (m_role == "offerer") return OffererTick();
        if (m_role == "refuser") return RefuserTick();
        return SenderTick();
    }

    bool LeaverTick() {
        switch (m_step) {
        case 1:
            if (!mainwnd::g_bLoggedIn || !PeerLinked()) break;
            Event("linked ms=" + std::to_string(Ms()));
            Next(2);
            break;
        case 2:
            // Gone only once the peer's chat is open: it sees this side leave there.
            if (!Awaited(PeerTold("chat-open"), "the peer's chat window")) break;
            Finish();
            return false;
        }
        return true;
    }

    std::string DesktopOffline() {
        const std::string item = ".contact_item[contact_id=" + std::to_string(m_peer) + "]";
        return Eval(m_dlg, "String($('" + item + "').length) + ' ' + String($('" + item +
                               "').find('.online_status_offline').addBack('.online_status_offline').length)");
    }

    bool SenderTick() {
        switch (m_step) {
        case 1:
            if (!mainwnd::g_bLoggedIn || !PeerLinked()) break;
            Event("linked ms=" + std::to_string(Ms()));
            // The peer's own group on the desktop, where its status shows.
            m_dlg->Get<mainwnd::DesktopController>().ShowContactInDesktop(m_peer);
            Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(m_peer) + "');1");
            Next(2);
            break;
        case 2:
            if (!Awaited(ChatReady(), "the chat window open")) break;
            Event("chat-open peer-status=" + ChatEval("$('#peer_status_icon').attr('class')"));
            Tell("chat-open");
            Next(3);
            break;
        case 3: {
            // The peer quit: no heartbeat for 15 s marks it offline everywhere.
            const model::ContactRecord c = model::GetContactCopy(m_peer);
            if (c.m_bOnline || ChatEval("String($('#peer_portrait').hasClass('portrait_offline'))") != "true") break;
            Event("peer-offline ms=" + std::to_string(Ms()) + " status=" + std::to_string(c.m_enumOnlineStatus) +
                  " desktop=" + DesktopOffline() + " chat-icon=" + ChatEval("$('#peer_status_icon').attr('class')") +
                  " chat-label=" + ChatEval("$('#peer_status_label').text()"));
            Next(4);
            break;
        }
        case 4:
            if (!Awaited(e2e::Painted(m_dlg), "the peer shown offline on the screen")) break;
            e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_MAIN_SHOT"));
            Send(kChineseText);
            Next(5);
            break;
        case 5:
            if (!Awaited(Pending().size() >= 1 && History().size() >= 1, "the first text pending and stored")) break;
            Send(LongText());
            Next(6);
            break;
        case 6: {
            if (!Awaited(Pending().size() >= 2 && History().size() >= 2 && e2e::Painted(Chat()),
                         "both texts pending, stored and on the screen"))
                break;
            const std::vector<model::PendingMessage> pending = Pending();
            std::string lens;
            for (const auto& p : pending)
                lens += " " + std::to_string(p.m_n64ReceiverID) + ":" + std::to_string(util::Utf16Length(p.m_strText));
            Event("pending " + std::to_string(pending.size()) + lens);
            Event("history " + std::to_string(History().size()));
            e2e::SaveWindowShot(Chat(), Env("PALVO_E2E_SHOT"));
            Finish();
            return false;
        }
        }
        return true;
    }

    bool ReturnerTick() {
        switch (m_step) {
        case 1:
            if (!mainwnd::g_bLoggedIn) break;
            Event("logged-in offline-kept " + std::to_string(mainwnd::g_vecOfflineMsgs.size()));
            Next(2);
            break;
        case 2:
            if (!Awaited(Eval(m_dlg, "String(__seen.length)") == "2", "both notices")) break;
            // Time under test: the texts are handed over one a second, so a
            // repeated notice would show within these seconds of the login.
            if (StepMs() < 6000) break;
            Event("notifier-count " + Eval(m_dlg, "String(__seen.length)"));
            for (int i = 0; i < 2; ++i) {
                const std::string n = "__seen[" + std::to_string(i) + "]";
                // contact, nickname, type, start time, tip length, tip head
                Event("notifier " + Eval(m_dlg, "JSON.stringify([" + n + "[3]," + n + "[4]," + n + "[6]," + n + "[8]," +
                                                    n + "[7].length," + n + "[7].slice(0,16)])"));
            }
            for (const model::MessageRecord& r : History()) {
                const std::string text =
                    util::Cp936ToString(reinterpret_cast<const char*>(r.m_abyPayload.data()), r.m_abyPayload.size());
                Event("history-record type=" + std::to_string(r.m_byType) + " sender=" + std::to_string(r.m_n64SenderID) +
                      " flag=" + std::to_string(r.m_nFlag) + " time=" + std::to_string(r.m_n64Time) +
                      " chars=" + std::to_string(util::Utf16Length(text)) + " head=" + text.substr(0, 12) +
                      " tail=" + (text.size() >= 3 ? text.substr(text.size() - 3) : text));
            }
            Event("shown " + Eval(m_dlg, "String($('#msg_notifiers .msg_notifier').length)"));
            e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_MAIN_SHOT"));
            Eval(m_dlg, "document.querySelector('#msg_notifiers .msg_notifier .notifier_nick').click();1");
            Next(3);
            break;
        case 3:
            if (!Awaited(ChatReady() && PeerTexts() >= 2 && e2e::Painted(Chat()), "the chat window with both texts")) break;
            {
                Event("chat-open texts=" + std::to_string(PeerTexts()));
            }
            if (Chat()) {
                int x, y, cx, cy;
                Chat()->GetWindowRect(&x, &y, &cx, &cy);
                Event("chat-window mapped=" + std::to_string(Chat()->IsMapped()) + " size=" + std::to_string(cx) + "x" +
                      std::to_string(cy));
            }
            e2e::SaveWindowShot(Chat(), Env("PALVO_E2E_SHOT"));
            Finish();
            return false;
        }
        return true;
    }

    // The peer's texts in the chat: a later text of the same sender
    // continues the row above.
    int PeerTexts() {
        const std::string sel = "#remote_textbox_inner .msg_row[b_peersaid=1]";
        return std::atoi(ChatEval("String($('" + sel + " .msg_box').length + $('" + sel + " .msg_more').length)").c_str());
    }

    bool OffererTick() {
        switch (m_step) {
        case 1:
            if (!mainwnd::g_bLoggedIn || !PeerLinked()) break;
            Event("linked ms=" + std::to_string(Ms()));
            Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(m_peer) + "');1");
            Next(2);
            break;
        case 2:
            // Linked is not yet reachable: the offer goes out only once the
            // peer's record has its addresses and a sign of life.
            if (!Awaited(ChatReady() && PeerReachable(), "the chat window open and the peer reachable")) break;
            ChatEval("window.__lines=[];var f=window.fnAppendSysMsg;window.fnAppendSysMsg=function(ts,msg){"
                     "window.__lines.push(msg);return f.apply(this,arguments);};1");
            platform::PostMessage(Chat()->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_SENDFILES);
            Next(3);
            break;
        case 3:
            if (!Awaited(ChatEval("String(fnIsFTWaitBarSend())") == "true", "the offer's bar")) break;
            Event("offer-shown bar=" + ChatEval("String(fnIsFTWaitBarSend())"));
            Next(4);
            break;
        case 4:
            if (!Awaited(!ChatEval("window.__lines.join('|')").empty(), "the refusal's line")) break;
            Event("refusal-shown lines=" + ChatEval("window.__lines.join('|')"));
            Tell("refusal-shown");
            Next(5);
            break;
        case 5:
            if (!Awaited(ChatEval("String(fnIsFTWaitBarSend())") == "false" && e2e::Painted(Chat()),
                         "the offer's bar gone from the screen"))
                break;
            Event("after bar=" + ChatEval("String(fnIsFTWaitBarSend())") +
                  " lines=" + ChatEval("window.__lines.join('|')"));
            e2e::SaveWindowShot(Chat(), Env("PALVO_E2E_SHOT"));
            Finish();
            return false;
        }
        return true;
    }

    bool PeerReachable() const {
        net::TransferTask probe;
        return net::AddReceiver(probe, model::GetContactCopy(m_peer));
    }

    std::string Notifiers() {
        return Eval(m_dlg, "JSON.stringify($('#msg_notifiers .msg_notifier').map(function(){var e=$(this);"
                           "return [[e.attr('contact_id'),e.attr('msg_type'),e.find('.notifier_deny').length]];}).get())");
    }

    // The entry's fade-in ended.
    bool Settled(const std::string& item) {
        return Eval(m_dlg, "(function(){var e=$('" + item + "')[0];return String(!!e&&"
                           "(typeof e.getAnimations!='function'||e.getAnimations().length==0));})()") == "true";
    }

    bool NotifierPicture(const std::string& item) {
        ++m_shotTries;
        const std::string rect = Eval(m_dlg, "(function(){var r=$('" + item + "')[0].getBoundingClientRect();"
                                             "return [r.left,r.top,r.right,r.bottom].map(Math.round).join(' ');})()");
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (std::sscanf(rect.c_str(), "%d %d %d %d", &x0, &y0, &x1, &y1) != 4) return false;
        GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(m_dlg->GetGtkWindow()));
        if (!pb) return false;
        const int dark = DarkPixels(pb, x0, y0, x1, y1);
        const bool ok = dark > 0;
        if (ok || m_shotTries >= 20) {
            Event("notifier-picture dark=" + std::to_string(dark) + " tries=" + std::to_string(m_shotTries));
            const char* path = Env("PALVO_E2E_MAIN_SHOT");
            if (path && shot::SavePng(pb, path)) Event(std::string("screenshot ") + path);
        }
        g_object_unref(pb);
        return ok;
    }

    bool RefuserTick() {
        switch (m_step) {
        case 1:
            if (!mainwnd::g_bLoggedIn || !PeerLinked()) break;
            Event("linked ms=" + std::to_string(Ms()));
            Next(2);
            break;
        case 2: {
            const std::string item = "#msg_notifiers .msg_notifier[msg_type=5][contact_id=" + std::to_string(m_peer) + "]";
            if (!Awaited(Eval(m_dlg, "String($('" + item + " .notifier_deny').length)") == "1" && Settled(item) &&
                             e2e::Painted(m_dlg),
                         "the offer's notifier entry faded in"))
                break;
            // The entry's countdown redraws it every second; a picture caught while
            // the page paints it shows an empty box, so it is taken again until the
            // entry's text is in it.
            if (!NotifierPicture(item) && m_shotTries < 20) break;
            Event("offer-notifier " + Notifiers() + " window=" + (Chat() ? "1" : "0"));
            Eval(m_dlg, "$('" + item + " .notifier_deny').click();1");
            Next(3);
            break;
        }
        case 3:
            if (!Awaited(Notifiers() == "[]" && PeerTold("refusal-shown"), "the entry gone and the refusal shown on the peer"))
                break;
            Event("refused notifiers=" + Notifiers() + " window=" + (Chat() ? "1" : "0"));
            Finish();
            return false;
        }
        return true;
    }

    int m_shotTries = 0;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
