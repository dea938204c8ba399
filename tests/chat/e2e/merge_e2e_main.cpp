// The real program with a driver for the merged conversations panel between
// two clients (PALVO_E2E_USER, PALVO_E2E_PWD, peer PALVO_E2E_PEER) and more
// contacts of the host (PALVO_E2E_MORE: ids separated by commas). The two
// sides meet through files in PALVO_E2E_MEET (a folder both can see):
//   host: opens the peer's chat, switches merging on from its menu command,
//         opens the other contacts' chats (they join the panel), types in
//         one conversation, visits another and comes back, writes "ready",
//         waits for the peer's text to flag the peer's item (the picture
//         PALVO_E2E_SHOT is the merged window then), reads it, switches
//         merging off (the panel splits into windows) and writes "done";
//   peer: waits for "ready", sends one text to the host, waits for "done".
// Reports "event: ..." lines.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/core/chat_menus.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/message_queue.h"
#include "tests/support/e2e_driver.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;

std::string Rect(ui::CPalvoBaseHtml* w) {
    int x = 0, y = 0, cx = 0, cy = 0;
    if (w) w->GetWindowRect(&x, &y, &cx, &cy);
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(cx) + "x" + std::to_string(cy);
}

class Driver : public e2e::PeerDriver {
public:
    void OnHostLoopEnded() override { Event("loop-ended"); }

private:
    void Started() override {
        PeerDriver::Started();
        m_host = m_role == "host";
        std::stringstream more(Env("PALVO_E2E_MORE") ? Env("PALVO_E2E_MORE") : "");
        for (std::string id; std::getline(more, id, ',');)
            if (!id.empty()) m_more.push_back(std::atoll(id.c_str()));
    }
    void OnLinked() override {
        Event("linked");
        // The main page's new-message notifier entries, counted on their way in.
        Eval(m_dlg, "window.__notes=0;var nf=window.fnNewMsgNotifier;"
                    "window.fnNewMsgNotifier=function(){window.__notes++;return nf.apply(this,arguments);};1");
    }
    static bool Ready(chat::CPalvoChat* w) {
        return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
    }
    // Ready, and what a script changed in it is on the screen.
    bool Drawn(chat::CPalvoChat* w, const std::string& what) { return Awaited(Ready(w) && e2e::Painted(w), what); }
    // The merged window shows `id`'s conversation, drawn.
    bool Shows(chat::CPalvoChat* w, int64_t id) {
        return Awaited(w && w->PeerID() == id && e2e::Painted(w), "the panel showing " + std::to_string(id));
    }
    static int Height(ui::CPalvoBaseHtml* w) {
        int x = 0, y = 0, cx = 0, cy = 0;
        w->GetWindowRect(&x, &y, &cx, &cy);
        return cy;
    }
    bool ContactsKnown() {
        bool known = model::GetContactCopy(m_peer).m_n64ContactID == m_peer;
        for (int64_t id : m_more) known = known && model::GetContactCopy(id).m_n64ContactID == id;
        return known;
    }
    chat::CPalvoChat* Merged() { return mainwnd::FindOtherChatWindow(0); }
    std::string Box(chat::CPalvoChat* w) { return Eval(w, "$('#local_textbox').text()"); }
    void Click(chat::CPalvoChat* w, int64_t id) {
        // What it shows next is drawn afresh (Painted counts from here).
        Eval(w, "$('#merge_panel .merge_item[contact_id=" + std::to_string(id) + "]').click();delete window.__e2ePainted;1");
    }
    bool Step() override {
        if (ChatSteps(false)) return true;
        return m_host ? HostTick() : PeerTick();
    }

    bool HostTick() {
        chat::CPalvoChat* w = Merged();
        switch (m_step) {
        case 10:
            if (!Awaited(ContactsKnown(), "the contacts in the list")) break;
            Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(m_peer) + "');1");
            Next(11);
            break;
        case 11: {
            chat::CPalvoChat* c = mainwnd::FindChatWindow(m_peer, chat::CHAT_SINGLE);
            if (!Drawn(c, "the peer's chat window")) break;
            // The user's menu command "合并会话窗口" in the peer's window.
            platform::PostMessage(c->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_MERGE_WINDOWS);
            Next(12);
            break;
        }
        case 12:
            if (!Drawn(w, "the merged window")) break;
            Event("merged mode=" + std::to_string(chat::g_bMergeChatWindows) + " items=" + Eval(w, "fnGetMergedContacts()"));
            // The other contacts, as a double click in the contact list opens them.
            for (int64_t id : m_more) Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(id) + "');1");
            Next(13);
            break;
        case 13: {
            // Every conversation in the panel, the last one opened shown.
            if (!Shows(w, m_more.back()) ||
                !Awaited(Eval(w, "String(JSON.parse(fnGetMergedContacts()).length)") == std::to_string(1 + m_more.size()),
                         "every conversation in the panel") ||
                !Awaited(Height(w) != chat::kChatHeight, "the window grown for the panel"))
                break;
            Event("joined windows=" + std::to_string(ui::ChatWindowList.size()) + " items=" + Eval(w, "fnGetMergedContacts()") +
                  " shown=" + std::to_string(w->PeerID()) + " name=" + Eval(w, "$('#peer_name').text()") +
                  " rect=" + Rect(w));
            // Typing in the last one's box, the caret then put after the second character.
            Eval(w, "var b=document.getElementById('local_textbox');b.focus();b.textContent='还没写完的话';"
                    "var r=document.createRange();r.setStart(b.firstChild,2);r.collapse(true);"
                    "var s=window.getSelection();s.removeAllRanges();s.addRange(r);"
                    "$(b).trigger($.Event('keyup',{keyCode:37}));1");
            Click(w, m_more.front());
            Next(14);
            break;
        }
        case 14:
            if (!Shows(w, m_more.front())) break;
            Event("away shown=" + std::to_string(w->PeerID()) + " box=[" + Box(w) + "]");
            Click(w, m_more.back());
            Next(15);
            break;
        case 15:
            if (!Shows(w, m_more.back())) break;
            // The draft comes back first, its caret a step later.
            // A timeout says where the caret and the text were.
            if (const std::string caret = Eval(w, "String(fnMergeCurrentCaret(fnLocalBox()))"); caret != "2") {
                Awaited(false, "the caret back in the draft (caret " + caret + ", box [" + Box(w) + "])");
                break;
            }
            Event("back box=[" + Box(w) + "] caret=" + Eval(w, "String(fnMergeCurrentCaret(fnLocalBox()))"));
            Tell("ready");
            Next(16);
            break;
        case 16:
            if (!w || Eval(w, "$('.merge_item[contact_id=" + std::to_string(m_peer) + "] .merge_newmsg').css('display')") ==
                          "none")
                break;
            if (!Awaited(e2e::Painted(w), "the flag drawn")) break;
            Event("flagged windows=" + std::to_string(ui::ChatWindowList.size()) +
                  " main-notes=" + Eval(m_dlg, "String(window.__notes)") +
                  " others=" + Eval(w, "String($('.merge_newmsg:visible').length)"));
            e2e::SaveWindowShot(w, Env("PALVO_E2E_SHOT"));
            Click(w, m_peer);
            Next(17);
            break;
        case 17:
            if (!Shows(w, m_peer) ||
                !Awaited(Eval(w, "String($('#remote_textbox_inner .msg_row[b_peersaid=1]').length)") != "0",
                         "the peer's text in its conversation"))
                break;
            Event("read text=" + Eval(w, "$('#remote_textbox_inner .msg_row[b_peersaid=1] .msg_box').last().text()") +
                  " flag=" + Eval(w, "$('.merge_item[contact_id=" + std::to_string(m_peer) + "] .merge_newmsg').css('display')"));
            // Back to the one with the draft, then merging off.
            Click(w, m_more.back());
            Next(18);
            break;
        case 18:
            if (!Shows(w, m_more.back())) break;
            // Low enough on the screen for the split's steps up and left.
            w->MoveWindow(400, 300, chat::kMergedWidth, chat::kMergedHeight);
            m_anchor = Rect(w);
            m_merged = w;
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_MERGE_WINDOWS);
            Next(19);
            break;
        case 19: {
            bool ready = ui::ChatWindowList.size() >= 1 + m_more.size();
            // Sizes arrive with the windows' first configure.
            for (ui::CPalvoBaseHtml* b : ui::ChatWindowList)
                ready = ready && Ready(dynamic_cast<chat::CPalvoChat*>(b)) && Height(b) == chat::kChatHeight && e2e::Painted(b);
            if (!Awaited(ready, "every conversation in a window of its own, drawn")) break;
            std::string split = "split mode=" + std::to_string(chat::g_bMergeChatWindows) +
                                " windows=" + std::to_string(ui::ChatWindowList.size()) + " anchor=" + m_anchor;
            for (ui::CPalvoBaseHtml* b : ui::ChatWindowList) {
                auto* c = dynamic_cast<chat::CPalvoChat*>(b);
                split += " " + std::to_string(c->PeerID()) + "=" + Rect(c) + (c == m_merged ? "*" : "") +
                         (Eval(c, "$('body').hasClass('merged')") == "true" ? "+panel" : "");
            }
            Event(split);
            Event("draft-after-split box=[" + Box(mainwnd::FindChatWindow(m_more.back(), chat::CHAT_SINGLE)) + "]");
            Tell("done");
            Finish();
            return false;
        }
        }
        return true;
    }

    bool PeerTick() {
        chat::CPalvoChat* c = mainwnd::FindChatWindow(m_peer, chat::CHAT_SINGLE);
        switch (m_step) {
        case 10:
            if (!Awaited(PeerTold("ready"), "the host's panel ready")) break;
            Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(m_peer) + "');1");
            Next(11);
            break;
        case 11:
            if (!Drawn(c, "the host's chat window")) break;
            Eval(c, "$('#local_textbox').text('合并了吗？');$('#local_textbox').trigger($.Event('keyup',{keyCode:65}));"
                    "document.getElementById('ok_btn').click();1");
            Event("sent");
            Next(12);
            break;
        case 12:
            if (!Awaited(PeerTold("done"), "the host's end")) break;
            Finish();
            return false;
        }
        return true;
    }

    bool m_host = false;
    std::vector<int64_t> m_more;
    std::string m_anchor;
    chat::CPalvoChat* m_merged = nullptr;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
