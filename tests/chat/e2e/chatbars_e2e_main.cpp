// The real program with a driver for the chat window's bars, menus and
// looks between two clients: it logs in (PALVO_E2E_USER, PALVO_E2E_PWD),
// waits for the link to the peer (PALVO_E2E_PEER), opens the chat with it
// and plays one side (PALVO_E2E_ROLE):
//   asker:    with the always-on-top option set before its window opens,
//             offers the file PALVO_E2E_SEND_FILE and withdraws it while
//             the peer's bar counts down; tries the contact menu while the
//             bar is shown (only the busy tip); then the contact menu, the
//             report dialog and the title bar's menu; the skins menu four
//             times, a custom skin (PALVO_E2E_SKIN) kept for the window
//             opened next, the layered look and the clearing of the custom
//             skins.
//   answerer: shows the offer's bar with its seconds, sees it go when the
//             peer withdraws, then bars shown with 120 and -5 seconds.
// Reports "event: ..." lines; PALVO_E2E_SHOT_<name> are the chat window's
// pictures.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/core/chat_menus.h"
#include "chat/core/file_offer.h"
#include "chat/palvo_chat.h"
#include "chat/parts/file_transfer.h"
#include "chat/parts/setup_menu.h"
#include "chat/parts/skins.h"
#include "main/accounts.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/gtk/web_host.h"
#include "tests/support/e2e_driver.h"
#include "tests/support/popup_menu_wait.h"
#include "ui/popup_menu.h"
#include "util/paths.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

// The window manager's "above" state as the window asked for it when it was mapped.
bool KeptAbove(GtkWindow* w) {
    GdkWindow* gw = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    if (!gw) return false;
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool got = gdk_property_get(gw, gdk_atom_intern_static_string("_NET_WM_STATE"),
                                      gdk_atom_intern_static_string("ATOM"), 0, 64, FALSE, &type, &format, &length,
                                      &data);
    G_GNUC_END_IGNORE_DEPRECATIONS
    bool above = false;
    if (got && data) {
        const GdkAtom want = gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE");
        const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
        for (size_t i = 0; i < length / sizeof(GdkAtom); ++i) above |= atoms[i] == want;
    }
    g_free(data);
    return above;
}

std::string MenuLines(const std::vector<ui::MenuItem>& items) {
    std::string out;
    for (const ui::MenuItem& i : items) {
        if (!out.empty()) out += "|";
        out += i.id == 0 ? std::string("-") : std::to_string(i.id) + ":" + (i.checked ? "1" : "0") + (i.enabled ? "1" : "0");
    }
    return out;
}

std::string Fixed3(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

class Driver : public e2e::PeerDriver {
private:
    void Started() override {
        PeerDriver::Started();
        if (m_role.empty()) m_role = "asker";
        chat::SetPathChooser([this](chat::ChooseWhat, chat::CPalvoChat&) { return m_choice; });
    }
    void OnLinked() override {
        // The option as the options page would leave it, before the window opens.
        if (m_role == "asker") model::Session().g_Options.palvo_opt_alwaystopmost = 1;
    }
    void OnChatReady() override {
        RecordSysLines();
        Event(std::string("topmost above=") + (KeptAbove(Chat()->GetGtkWindow()) ? "1" : "0"));
    }
    std::string TimeoutEvent() override {
        return "timeout step=" + std::to_string(m_step) + " lines=" + ChatEval("window.__lines.join('|')");
    }

    int Lines(const std::string& text) { return SysLines(text); }
    bool Js(const std::string& expr) { return ChatEval("String(!!(" + expr + "))") == "true"; }
    std::string Seconds() { return ChatEval("$('.waitbar .waitbar_seconds').text()"); }
    std::string SkinClass() { return ChatEval("$('#skin_box').attr('class')"); }
    // Whether the skin box's picture has loaded (one probe per picture).
    bool SkinPictureLoaded() {
        return ChatEval("(function(){var u=$('#skin_box').css('background-image').replace(/^url\\(\"?|\"?\\)$/g,'');"
                        "var p=window.__skinProbe;if(!p||p.u!==u){p=window.__skinProbe={u:u,w:-1};var i=new Image();"
                        "i.onload=function(){p.w=i.naturalWidth;};i.onerror=function(){p.w=0;};i.src=u;}"
                        "return String(p.w>0);})()") == "true";
    }
    // Where the peer's name is drawn, as left,top,width,height in pixels.
    std::string NameBox() {
        return ChatEval("(function(){var r=$('#peer_name')[0].getBoundingClientRect();"
                        "return [r.left,r.top,r.width,r.height].map(Math.round).join(',');})()");
    }
    void Shot(const char* name) { e2e::SaveWindowShot(Chat(), Env((std::string("PALVO_E2E_SHOT_") + name).c_str())); }
    // While the next menu is open: note it, then choose `id` (0: close it).
    void WhenMenuOpens(uint32_t id) {
        m_menuSeen = false;
        testsupport::WhenMenuShows([this, id](GtkWidget* menu) {
            m_menuSeen = menu != nullptr;
            if (menu && (!id || !ui::ChooseTrackedMenuItem(id))) gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
        });
    }

    bool Step() override {
        if (ChatSteps()) return true;
        return m_role == "asker" ? AskerTick() : AnswererTick();
    }

    bool AskerTick() {
        chat::CPalvoChat* w = Chat();
        // Between closing the window and opening it again there is none.
        if (!w && m_step != 40) return true;
        switch (m_step) {
        case 10:
            if (!Awaited(PeerTold("chat-open"), "the peer's chat window")) break;
            m_choice = {Env("PALVO_E2E_SEND_FILE")};
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_SENDFILES);
            Next(11);
            break;
        case 11:
            if (!Js("fnIsFTWaitBarSend()")) break;
            Event("send-bar seconds=" + Seconds() + " b_av=" + ChatEval("$('#waitbar_send').attr('b_av')"));
            // The contact menu's button while the request waits: only the tip.
            ChatEval("document.getElementById('a_setup').click();1");
            Next(12);
            break;
        case 12:
            if (!Awaited(Js("$('#key_task_tip').is(':visible')"), "the busy tip")) break;
            Event(std::string("busy tip=") + (Js("$('#key_task_tip').is(':visible')") ? "1" : "0") +
                  " menu=" + std::to_string(w->Setup()->LastMenu().size()));
            Next(13);
            break;
        case 13:
            // The peer's bar counts down meanwhile; then the request is withdrawn.
            if (!Awaited(PeerTold("counted"), "the peer's bar counting down")) break;
            ChatEval("document.getElementById('cancel_btn').click();1");
            Next(14);
            break;
        case 14:
            if (!Awaited(!Js("$('.waitbar').length") && !Js("fnIsFileTranMode()"), "the bar gone with the request"))
                break;
            Event(std::string("withdrawn bar=") + (Js("$('.waitbar').length") ? "1" : "0") +
                  " tran=" + (Js("fnIsFileTranMode()") ? "1" : "0"));
            Next(20);
            break;

        case 20: {
            // The contact menu: its items and place, then the report.
            if (!Awaited(!Js("$('#key_task_tip').is(':visible')"), "the busy tip gone")) break;
            WhenMenuOpens(chat::ID_SETUP_REPORT);
            w->Setup()->OnSetupClick();
            int x = 0, y = 0, cx = 0, cy = 0;
            w->GetWindowRect(&x, &y, &cx, &cy);
            Event("contact-menu seen=" + std::string(m_menuSeen ? "1" : "0") + " items=" +
                  MenuLines(w->Setup()->LastMenu()) + " dx=" + std::to_string(w->Setup()->LastMenuX() - x) +
                  " dy=" + std::to_string(w->Setup()->LastMenuY() - y));
            Next(21);
            break;
        }
        case 21:
            if (!Awaited(Js("$('#dlg_confirm[dlg_id=alert_at_cfm]').length") && e2e::Painted(w), "the report dialog"))
                break;
            Event("report-dialog reasons=" + ChatEval("$('#dlg_confirm .dlg_reason span').map(function(){return $(this).text();}).get().join(',')"));
            Shot("REPORT");
            ChatEval("document.getElementById('alert_at_cfm_ok').click();1");
            Next(22);
            break;
        case 22: {
            if (!Awaited(Lines("举报未发送：暂不支持举报") >= 1 && !Js("$('#dlg_confirm').length") &&
                             !Js("$('#page_cover').is(':visible')"),
                         "the report's line with the dialog and its cover gone"))
                break;
            Event(std::string("report-ok dialog=") + (Js("$('#dlg_confirm').length") ? "1" : "0") +
                  " cover=" + (Js("$('#page_cover').is(':visible')") ? "1" : "0") +
                  " line=" + std::to_string(Lines("举报未发送：暂不支持举报")));
            WhenMenuOpens(0);
            w->Setup()->OnChatSetupMenuClick();
            int x = 0, y = 0, cx = 0, cy = 0;
            w->GetWindowRect(&x, &y, &cx, &cy);
            Event("setup-menu seen=" + std::string(m_menuSeen ? "1" : "0") + " items=" +
                  MenuLines(w->Setup()->LastMenu()) + " dx=" + std::to_string(w->Setup()->LastMenuX() - (x + cx)) +
                  " dy=" + std::to_string(w->Setup()->LastMenuY() - y));
            // The delete prompt, then its cancel button: the page only.
            w->OnCommand(chat::ID_SETUP_DELETE);
            Event("delete-prompt text=" + ChatEval("$('#dlg_confirm[dlg_id=alert_del_cfm] .dlg_text').text()"));
            ChatEval("$('#dlg_confirm .dlg_cancel').click();1");
            Next(30);
            break;
        }

        case 30: {
            // Skins: four times "切换皮肤" from 0.
            if (!Awaited(!Js("$('#dlg_confirm').length"), "the delete prompt gone")) break;
            model::Session().g_nOptSkin = 0;
            w->Skins()->ShowSkin();
            std::string seen;
            for (int i = 0; i < 4; ++i) {
                w->OnCommand(chat::ID_CHATSKIN_NEXT);
                seen += " " + SkinClass() + "/" + std::to_string(model::Session().g_nOptSkin);
            }
            Event("skins" + seen);
            Next(31);
            break;
        }
        case 31: {
            if (!Awaited(e2e::Painted(w), "the skins drawn")) break;
            // The chat window asks the main window's picture dialog.
            m_dlg->Pickers().skinFile = [] { return std::string(Env("PALVO_E2E_SKIN")); };
            w->OnCommand(chat::ID_CHATSKIN_ADD);
            Next(32);
            break;
        }
        case 32: {
            const std::string name = std::filesystem::path(Env("PALVO_E2E_SKIN")).filename().string();
            if (!Awaited(SkinClass() == "skin_cust" && SkinPictureLoaded() && e2e::Painted(w), "the custom skin drawn"))
                break;
            std::ifstream ini(util::GetDataSubFolder("system") + "/settings.ini");
            std::stringstream text;
            text << ini.rdbuf();
            const bool kept = text.str().find("CustSkin=" + name) != std::string::npos;
            Event("skin-added class=" + SkinClass() + " opt=" + std::to_string(model::Session().g_nOptSkin) +
                  " in-folder=" + (std::filesystem::exists(util::GetCustSkinsFolder() + name) ? "1" : "0") +
                  " kept=" + (kept ? "1" : "0") + " bg=" + (Js("decodeURIComponent($('#skin_box').css('background-image')).indexOf(" + JsQuote(name) + ") >= 0") ? "1" : "0"));
            Event("skin-shot name-box=" + NameBox());
            Shot("SKIN");
            // The window closes; the one opened next shows the kept custom skin.
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
            Next(40);
            return true;
        }
        case 40:
            if (!Awaited(!w, "the chat window closed")) break;
            m_dlg->Faces().chats->OpenContactChat(m_peer, {});
            Next(41);
            break;
        case 41: {
            if (!Awaited(ChatReady() && SkinPictureLoaded() && e2e::Painted(w), "the chat window open again, drawn")) break;
            const std::string name = std::filesystem::path(Env("PALVO_E2E_SKIN")).filename().string();
            Event("reopened class=" + SkinClass() + " bg=" +
                  (Js("decodeURIComponent($('#skin_box').css('background-image')).indexOf(" + JsQuote(name) + ") >= 0") ? "1" : "0"));
            Next(33);
            break;
        }
        case 33: {
            // The capture's layered look: without a compositor every window stays opaque.
            chat::SetChatWindowsLayered(platform::kNoWindow);
            const std::string chatOp = Fixed3(gtk_widget_get_opacity(GTK_WIDGET(w->GetGtkWindow())));
            const std::string mainOp = Fixed3(gtk_widget_get_opacity(GTK_WIDGET(m_dlg->GetGtkWindow())));
            Event(std::string("layered compositing=") + (platform::gtk::IsCompositing() ? "1" : "0") +
                  " chat=" + chatOp + " main=" + mainOp + " mapped=" + (w->IsMapped() ? "1" : "0"));
            Shot("LAYERED");
            chat::ClearChatWindowsLayered(platform::kNoWindow);
            Next(34);
            break;
        }
        case 34: {
            w->OnCommand(chat::ID_CHATSKIN_CLEARCUSTOM);
            int files = 0;
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(util::GetCustSkinsFolder(), ec)) files += e.is_regular_file();
            Event("skins-cleared class=" + SkinClass() + " opt=" + std::to_string(model::Session().g_nOptSkin) +
                  " files=" + std::to_string(files) + " cust=" +
                  (mainwnd::Accounts().g_vecAccounts.empty() ? "?" : mainwnd::Accounts().g_vecAccounts.front().m_strCustSkin));
            Finish();
            return false;
        }
        }
        return true;
    }

    bool AnswererTick() {
        chat::CPalvoChat* w = Chat();
        if (!w) return true;
        switch (m_step) {
        case 10:
            if (!Js("fnIsFTWaitBarRecv()")) break;
            m_firstSeconds = Seconds();
            Next(11);
            break;
        case 11:
            // Once it has counted down.
            if (!Awaited(Seconds() != m_firstSeconds && e2e::Painted(w), "the offer's bar counting down")) break;
            Event("offer-bar first=" + m_firstSeconds + " later=" + Seconds() +
                  " line=" + ChatEval("$('#waitbar_filerecv .waitbar_line').text()"));
            Shot("WAITBAR");
            Tell("counted");
            Next(12);
            break;
        case 12:
            if (!Awaited(!Js("$('.waitbar').length"), "the bar gone with the peer's withdrawal")) break;
            Event("bar-gone line=" + std::to_string(Lines("对方取消了文件发送请求")) +
                  " tran=" + (Js("fnIsFileTranMode()") ? "1" : "0") +
                  " cover=" + (Js("$('#page_cover').is(':visible')") ? "1" : "0"));
            Next(13);
            break;
        case 13: {
            chat::FileOfferRecord r;
            r.kind = chat::FileOfferRecord::kFiles;
            r.fileCount = 1;
            r.totalBytes = 10;
            w->Files()->ShowFileOffer(120, 77, 0, r);
            const std::string s120 = Seconds();
            w->Call("fnRemoveWaitBar");
            w->Files()->ShowFileOffer(-5, 78, 0, r);
            Event("clamped s120=" + s120 + " s-5=" + Seconds());
            Next(14);
            break;
        }
        case 14:
            // A bar of 0 seconds times out one second later, which refuses the
            // request: time under test, so a fixed wait.
            if (StepMs() < 2500) break;
            Event(std::string("zero-bar gone=") + (Js("$('.waitbar').length") ? "0" : "1") +
                  " line=" + std::to_string(Lines("请求已超时")));
            Finish();
            return false;
        }
        return true;
    }

    std::vector<std::string> m_choice;
    std::string m_firstSeconds;
    bool m_menuSeen = false;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
