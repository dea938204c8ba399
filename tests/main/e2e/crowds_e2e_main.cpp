// The real program with a driver for one side of a crowd between three
// clients (PALVO_E2E_ROLE owner, joiner or third), which wait for each other
// through marker files in PALVO_E2E_SHARE:
//   owner:  creates a crowd, waits for both members, checks that the third's
//           forged notices changed nothing, sees the joiner leave (also
//           after crowd data asked for before the leave and handed on late)
//           and come back, removes the third (crowd data asked for before
//           and handed on after the removal's answer) and dismisses it;
//   joiner: finds the crowd by its number, joins, checks the forged notices,
//           leaves, joins again and sees the removal and the dismissal;
//   third:  joins, forges one notice of each kind, then changes its own
//           nickname inside the crowd (the one notice that may pass), and
//           sees itself removed.
// Before the joiner leaves, all three chat in their crowd windows: three
// texts each (an emoticon, hostile markup, an ampersand), and the owner
// whispers to the joiner; each side reports the rows it got from the others,
// its crowd history and the whisper it saw (or did not see).
// Then each works the crowd window's own controls: the owner sets a notice,
// reads it, renames itself inside the crowd and opens the album; the joiner
// sees the notice marked unread, reads it and sees the owner's new name; the
// third tries the owner's delete button and a forged OK, which remove nobody.
// The owner removes the third through the window's delete button and its
// confirmation; joins, leaves and renames show in the open windows at once.
// Reports "event: ..." lines; PALVO_E2E_SHOT_PREFIX names the pictures of the
// main window's crowd views and of the crowd windows.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/core/crowd_notices.h"
#include "main/core/crowd_views.h"
#include "main/open_chat.h"
#include "main/core/session.h"
#include "main/crowds_controller.h"
#include "main/desktop_controller.h"
#include "main/info_window.h"
#include "main/palvo_dlg.h"
#include "model/crowd_notice.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/msg_sender.h"
#include "platform/message_queue.h"
#include "tests/main/e2e/crowd_driver.h"
#include "tests/support/crowd_rows.h"
#include "tests/support/e2e_driver.h"
#include "tests/support/queue_mark.h"

namespace {

using crowd_e2e::Mark;
using crowd_e2e::Marked;
using crowd_e2e::ReadMark;
using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

constexpr const char* kCrowdName = "三人群<b>x</b>";
// Marks the owner's record until a crowd-data reply rewrites the readme.
constexpr const char* kWaitingReadme = "(waiting for the reply)";
constexpr const char* kThirdNickAfter = "丙-改名";
constexpr const char* kWhisper = "甲悄悄话<b>x</b>";
constexpr const char* kNotice = "群公告<b>今晚</b>八点";
constexpr const char* kOwnerNick = "甲-群主";

// The home pages the program would hand to the browser.
std::vector<std::string> g_openedUrls;

// What the sender threads report of each receiver's end of a send: the
// message's type, the receiver and whether it got it.
struct SendEnd {
    uint8_t type;
    int64_t receiver;
    bool delivered;
};
std::mutex g_sendEndsMutex;
std::vector<SendEnd> g_sendEnds;

void WatchSends(net::EngineRuntime& rt) {
    rt.Rewire([](net::EngineWiring& w) {
        w.sendObserver = [](const net::TransferTask& task, int64_t receiver, bool delivered) {
            std::lock_guard lock(g_sendEndsMutex);
            g_sendEnds.push_back({task.m_byType, receiver, delivered});
        };
    });
}

// The removal notices' (type 16) ends, as receiver:outcome.
std::string RemovalsSent() {
    std::lock_guard lock(g_sendEndsMutex);
    std::string out;
    for (const SendEnd& e : g_sendEnds)
        if (e.type == model::CROWD_NOTICE_REMOVED)
            out += (out.empty() ? "" : ",") + std::to_string(e.receiver) + (e.delivered ? ":1" : ":0");
    return out;
}

// True once a send of `type` to `receiver` ended, delivered or not.
bool SendEnded(uint8_t type, int64_t receiver) {
    std::lock_guard lock(g_sendEndsMutex);
    return std::any_of(g_sendEnds.begin(), g_sendEnds.end(),
                       [&](const SendEnd& e) { return e.type == type && e.receiver == receiver; });
}

class Driver : public crowd_e2e::CrowdDriver {
private:
    std::string TimeoutEvent() override {
        return "timeout role=" + m_role + " step=" + std::to_string(m_step) + " members=" + Members() +
               " data=" + std::to_string(Crowd().m_bDataReceived) + " removals-sent=" + RemovalsSent();
    }
    std::string MemberNick(int64_t id) { return model::GetCrowdMemberCopy(m_crowd, id).m_strCrowdNickname; }
    void Started() override {
        crowd_e2e::CrowdDriver::Started();
        WatchSends(m_dlg->EngineRt());
        m_dlg->Urls().openUrl = [](const std::string& url) { g_openedUrls.push_back(url); };
    }
    // Opens the crowd's window the way a user does: a double click on it in the list.
    void DoubleClickCrowd() {
        Eval(m_dlg, "$('#desktop_list .crowd_item[crowd_id=\"" + std::to_string(m_crowd) + "\"]').dblclick();1");
    }
    bool CrowdWindowReady() {
        chat::CPalvoChat* w = CrowdWindow();
        return w && w->IsMapped() && ChatEval("typeof g_bPageInited !== 'undefined' && g_bPageInited") == "true";
    }
    // What a double click may wrongly open besides: a one-to-one window with nobody.
    std::string Stray() { return mainwnd::FindChatWindow(0, chat::CHAT_SINGLE) ? "1" : "0"; }
    // The ids the crowd window lists, sorted.
    std::string WindowRows() {
        return ChatEval("$('#crowd_members .crowd_member').map(function(){"
                        "return $(this).attr('member_id');}).get().sort(function(a,b){return a-b;}).join(',')");
    }
    std::string RowName(int64_t id) {
        return ChatEval("$('#crowd_members .crowd_member[member_id=\"" + std::to_string(id) + "\"] .member_name').text()");
    }
    // Per row, whether its portrait is on show (loaded, with a size), as 1 or 0.
    static constexpr const char* kPortraitsShownJs =
        "$('#crowd_members .crowd_member img.member_portrait').map(function(){"
        "return this.complete&&this.naturalWidth>0?1:0;}).get().join(',')";
    bool AllPortraitsShown() {
        const std::string shown = ChatEval(kPortraitsShownJs);
        return !shown.empty() && shown.find('0') == std::string::npos;
    }
    // The full list again, as the crowd's data arriving gives it, with the
    // rows' portraits read in the same script run as the page's list call:
    // a row whose picture had to load again would show none at that moment.
    std::string PortraitsAfterFullList() {
        ChatEval(std::string("window.__portraitsAfterList='';var f=window.fnShowMembers;window.fnShowMembers=function(){"
                             "var r=f.apply(this,arguments);window.__portraitsAfterList=") +
                 kPortraitsShownJs + ";window.fnShowMembers=f;return r;};1");
        CrowdWindow()->Crowd()->ShowCrowdMembers(false);
        return ChatEval("String(window.__portraitsAfterList)");
    }
    // Per row, the class number of its status dot, in the list's order.
    std::string Dots() {
        return ChatEval("$('#crowd_members .crowd_member .status_icon').map(function(){"
                        "return this.className.replace(/.*status_/,'');}).get().join(',')");
    }
    void ClickInWindow(const std::string& id) { ChatEval("document.getElementById('" + id + "').click();1"); }
    bool Step() override {
        if (Login()) return true;
        if (m_step >= 200 && m_step < 300) {
            ChatTick();
            return true;
        }
        if (m_step >= 300 && m_step < 400) {
            ControlsTick();
            return true;
        }
        if (m_role == "owner") OwnerTick();
        else if (m_role == "joiner") JoinerTick();
        else ThirdTick();
        return m_step != 999;
    }

    std::vector<std::string> CrowdPortraitFiles() const {
        return {model::GetCrowdPortraitPath(m_crowd), model::GetContactPortraitPath(m_crowd)};
    }
    // How many of the crowd's portrait files are on disk.
    std::string PortraitFilesLeft() const {
        int n = 0;
        for (const std::string& p : CrowdPortraitFiles()) n += std::ifstream(p).good() ? 1 : 0;
        return std::to_string(n);
    }
    // The crowd's info card, as a rest on its row makes it.
    void OpenCrowdCard() {
        int x = 0, y = 0, cx = 0, cy = 0;
        m_dlg->GetWindowRect(&x, &y, &cx, &cy);
        auto* w = new mainwnd::InfoWindow(m_crowd, false);
        w->SetTarget(m_crowd, false, 100);
        w->SetTop(y + 100);
        w->SetLeft(x - mainwnd::kInfoWindowWidth, x, x + cx);
        w->ShowCrowdInfo();
        w->Show();
        m_dlg->Get<mainwnd::DesktopController>().SetInfoDlg(w->Hwnd());
    }
    bool CrowdCardOpen() {
        auto* w = mainwnd::InfoWindow::FromHwnd(m_dlg->Get<mainwnd::DesktopController>().InfoDlg());
        return w && w->Id() == m_crowd;
    }
    std::string OwnerNotifier() { return Eval(m_dlg, "String(!!fnFindNotifier('" + std::to_string(m_owner) + "'))"); }
    std::string m_ownerNotifierBefore;

    // Joins the crowd through the page (open crowd: no approval).
    void Join() { Eval(m_dlg, "fnAttendCrowdSubmit('" + std::to_string(m_crowd) + "');1"); }

    // Asks for the crowd's data, as a newcomer's announcement does, with the
    // page keeping the service's reply (made now) back until HandOnHeldCrowdData.
    void HoldCrowdDataFetch() {
        Eval(m_dlg, "window.__held=[];window.__fetch=window.fnGetCrowdDataFromServer;"
                    "window.fnGetCrowdDataFromServer=function(id){return fnServiceCall('','url_getcrowddata',"
                    "{crowd_id:String(id)},function(r){window.__held.push(fnDecipher(r));},"
                    "function(){window.__held.push('');});};1");
        model::ClearCrowdDataRequested(m_crowd);
        Crowds().GetCrowdData(m_crowd);
    }
    void SetReadme(const std::string& text) {
        std::lock_guard lock(model::g_csGlobal);
        for (model::CrowdRecord& c : model::Lists().g_vecCreatedCrowds)
            if (c.m_n64CrowdID == m_crowd) c.m_strReadme = text;
    }
    bool CrowdDataHeld() { return Eval(m_dlg, "String(window.__held.length)") == "1"; }
    void HandOnHeldCrowdData() {
        Eval(m_dlg, "window.fnGetCrowdDataFromServer=window.__fetch;"
                    "window.external.fnCrowdDataFetched(window.__held[0],'" + std::to_string(m_crowd) + "');1");
    }

    void OwnerTick() {
        switch (m_step) {
        case 10:
            Eval(m_dlg, "fnCreateCrowdSubmit(" + JsQuote(kCrowdName) + ",'1','2','我们三个','2');1");
            Next(11);
            break;
        case 11: {
            std::lock_guard lock(model::g_csGlobal);
            for (const model::CrowdRecord& c : model::Lists().g_vecCreatedCrowds)
                if (c.m_strCrowdName == kCrowdName) m_crowd = c.m_n64CrowdID;
            if (m_crowd > 0) Next(12);
            break;
        }
        case 12:
            if (!Crowd().m_bDataReceived) break;
            Event("created crowd=" + std::to_string(m_crowd) + " shown=" + ShownCrowds());
            Mark("crowd", std::to_string(m_crowd));
            Next(13);
            break;
        case 13:
            if (!HasMember(m_joiner) || !HasMember(m_third) || !MemberLinked(m_joiner) || !MemberLinked(m_third)) break;
            Event("members " + Members() + " nick-joiner=" + MemberNick(m_joiner));
            Crowds().ShowCreatedCrowds();
            Next(130);
            break;
        case 130: {
            // The icons load in the web process after the list is drawn: read
            // once every one is in (or the wait went wrong).
            const std::string icons = Eval(m_dlg, "$('#desktop_list img.crowd_portrait').map(function(){"
                                                  "return this.complete&&this.naturalWidth>0?1:0;}).get().join(',')");
            if (!Awaited(!icons.empty() && icons.find('0') == std::string::npos, "the crowd icons in the created view"))
                break;
            Event("view " + ShownCrowds() + " icons=" + icons);
            Shot("created_view");
            Mark("owner-ready");
            Next(14);
            break;
        }
        case 14:
            if (MemberNick(m_third) != kThirdNickAfter) break;
            Event("forged-check members=" + Members() + " notice=[" + Crowd().m_strNotice + "] nick-joiner=" +
                  MemberNick(m_joiner));
            Crowds().ShowCreatedCrowds();
            DoubleClickCrowd();
            Next(141);
            break;
        case 141: {
            // The crowd window lists both members by their in-crowd names; it
            // has its size and the page painted the rows before the picture.
            chat::CPalvoChat* w = CrowdWindow();
            if (!Awaited(CrowdWindowReady() && WindowRows() == Members() &&
                             gtk_widget_get_allocated_width(GTK_WIDGET(w->GetGtkWindow())) >= 100 && e2e::Painted(w),
                         "the crowd window listing every member"))
                break;
            const std::string names = WindowRows();
            Event("crowd-window title=" + Eval(w, "$('#peer_name').text()") + " members=" + names +
                  " count=" + ChatEval("$('#crowd_members_count').text()") + " stray=" + Stray() +
                  " delete-button=" + ChatEval("String($('#action_delmember').is(':visible'))"));
            e2e::SaveWindowShot(w, (std::string(Env("PALVO_E2E_SHOT_PREFIX") ? Env("PALVO_E2E_SHOT_PREFIX") : "/tmp/") +
                                    m_role + "_crowd_window.png").c_str());
            Next(200);
            break;
        }
        case 150:
            // A fetch of the crowd's data, as a newcomer's announcement starts
            // one, whose reply the service makes now but the page hands on
            // only after B's quit: a reply from before the quit, come late.
            HoldCrowdDataFetch();
            Next(151);
            break;
        case 151:
            if (!Awaited(CrowdDataHeld(), "the held crowd-data reply")) break;
            Mark("owner-forge-checked");  // B leaves only after this
            Next(15);
            break;
        case 15:
            if (HasMember(m_joiner)) break;
            Event("joiner-left members=" + Members() + " window=" + WindowRows());
            HandOnHeldCrowdData();
            Next(152);
            break;
        case 152:
            if (Crowd().m_nDataFetchesOut != 0) break;
            if (!Awaited(e2e::Painted(CrowdWindow()), "the crowd window painted after the late reply")) break;
            // The late reply listed B: B's quit stays all the same.
            Event("late-reply members=" + Members() + " window=" + WindowRows());
            ChatShot("after_late_reply");
            Mark("owner-saw-leave");  // B joins again only after this
            Next(16);
            break;
        case 16:
            if (!HasMember(m_joiner) || !MemberLinked(m_joiner) || !MemberLinked(m_third) || !Marked("joiner-rejoined"))
                break;
            if (!Awaited(WindowRows() == Members() && AllPortraitsShown(), "the rows' portraits after the rejoin"))
                break;
            Event("joiner-back members=" + Members() + " window=" + WindowRows() +
                  " portraits-after-list=" + PortraitsAfterFullList());
            // Crowd data asked for before the removal, whose reply (still
            // listing the third) comes only after the removal's own answer.
            HoldCrowdDataFetch();
            Next(153);
            break;
        case 153:
            if (!Awaited(CrowdDataHeld(), "the crowd-data reply held over the removal")) break;
            // The owner removes the third from the window: select, delete, confirm.
            ChatEval("$('#crowd_members .crowd_member[member_id=\"" + std::to_string(m_third) + "\"]').click();1");
            ClickInWindow("action_delmember");
            Next(160);
            break;
        case 160:
            if (ChatEval("String($('#dlg_confirm[dlg_id=alert_del_cfm]').is(':visible'))") != "true") break;
            // The list behind the dialog, as the picture shows it.
            if (!Awaited(AllPortraitsShown() && e2e::Painted(CrowdWindow()), "the rows' portraits behind the dialog")) break;
            Event("delete-dialog text=" + ChatEval("$('#dlg_confirm .dlg_text').text()") + " count=" +
                  ChatEval("$('#crowd_members_count').text()") + " rows-on-show=" +
                  ChatEval(testsupport::kCrowdRowsOnShowJs) + " portraits=" + ChatEval(kPortraitsShownJs));
            ChatShot("delete_confirm");
            ClickInWindow("alert_del_cfm_ok");
            Next(161);
            break;
        case 161:
            // Gone, and the service's answer to the removal taken in.
            if (HasMember(m_third) || !Crowd().m_bDataReceived) break;
            Event("removed-third members=" + Members() + " window=" + WindowRows() +
                  " dialog=" + ChatEval("String($('#dlg_confirm').length)"));
            SetReadme(kWaitingReadme);  // the held reply brings the service's back
            HandOnHeldCrowdData();
            Next(164);
            break;
        case 164:
            if (Crowd().m_strReadme == kWaitingReadme) break;
            if (!Awaited(e2e::Painted(CrowdWindow()), "the crowd window painted after the reply held over the removal"))
                break;
            Event("removal-late-reply members=" + Members() + " window=" + WindowRows());
            ChatShot("after_removal_late_reply");
            Next(162);
            break;
        case 162:
            // The sender's word on the joiner's copy of the notice.
            if (!Awaited(SendEnded(model::CROWD_NOTICE_REMOVED, m_joiner), "the end of the removal notice's send to the joiner"))
                break;
            Event("removal-told " + RemovalsSent());
            Next(17);
            break;
        case 17:
            if (!Marked("third-removed") || !Marked("joiner-saw-removal")) break;
            // The dismissal takes the crowd's portrait files and its open card
            // with it, and leaves the desktop on the list shown.
            for (const std::string& p : CrowdPortraitFiles()) std::ofstream(p) << "portrait";
            OpenCrowdCard();
            m_dlg->Get<mainwnd::DesktopController>().RefreshDesktop(1, 0, true);
            Next(171);
            break;
        case 171:
            if (!CrowdCardOpen() || model::Session().g_nDesktopView == mainwnd::kViewCreatedCrowds) break;
            Event("before-dismiss view=" + std::to_string(model::Session().g_nDesktopView) + " card=1 portraits=" +
                  PortraitFilesLeft());
            Crowds().DismissCrowd(m_crowd);
            Next(18);
            break;
        case 18:
            if (model::IsKnownCrowd(m_crowd)) break;
            Event("dismissed-left view=" + std::to_string(model::Session().g_nDesktopView) + " card=" +
                  (CrowdCardOpen() ? "1" : "0") + " portraits=" + PortraitFilesLeft());
            Crowds().ShowCreatedCrowds();
            Event("dismissed view=" + ShownCrowds());
            Next(180);
            break;
        case 180: {
            // The list was drawn anew from another view: its icons load first.
            const std::string icons = Eval(m_dlg, "$('#desktop_list img.crowd_portrait').map(function(){"
                                                  "return this.complete&&this.naturalWidth>0?1:0;}).get().join(',')");
            if (!Awaited(icons == "1" && e2e::Painted(m_dlg), "the remaining crowd's icon shown")) break;
            Shot("after_dismiss");
            Next(19);
            break;
        }
        case 19:
            if (!Awaited(Marked("joiner-dismissed"), "the joiner seeing the dismissal")) break;
            Finish();
            break;
        }
    }

    void JoinerTick() {
        switch (m_step) {
        case 10:
            if (!Marked("crowd")) break;
            m_crowd = std::atoll(ReadMark("crowd").c_str());
            Eval(m_dlg, "window.__found=null;fnSearchCrowdSubmit('" + std::to_string(m_crowd) +
                            "','0',function(rows){window.__found=JSON.stringify(rows.map(function(r){"
                            "return r.crowd_id+'='+r.name;}));});1");
            Next(11);
            break;
        case 11: {
            const std::string found = Eval(m_dlg, "String(window.__found)");
            if (found == "null") break;
            Event("found " + found);
            Join();
            Next(12);
            break;
        }
        case 12:
            if (!model::IsKnownCrowd(m_crowd) || !HasMember(m_owner) || !MemberLinked(m_owner)) break;
            Event("joined members=" + Members() + " view=" + ShownCrowds());
            Shot("attended_view");
            DoubleClickCrowd();
            Next(120);
            break;
        case 120:
            if (!CrowdWindowReady() || WindowRows() != Members()) break;
            Event("window-opened rows=" + WindowRows() + " count=" + ChatEval("$('#crowd_members_count').text()") +
                  " stray=" + Stray() + " delete-button=" + ChatEval("String($('#action_delmember').is(':visible'))"));
            Mark("joiner-joined");
            Next(13);
            break;
        case 13:
            if (!HasMember(m_third) || MemberNick(m_third) != kThirdNickAfter) break;
            // The third joined and renamed itself while the window was open: both show at once.
            if (!Awaited(RowName(m_third) == kThirdNickAfter, "the third's new name in the crowd window")) break;
            Event("forged-check members=" + Members() + " removed=" + std::to_string(Crowd().m_bRemoved) +
                  " notice=[" + Crowd().m_strNotice + "] window=" + WindowRows() + " third-row=" + RowName(m_third));
            Mark("joiner-forge-checked");
            Next(200);
            break;
        case 14:
            if (!Marked("owner-forge-checked")) break;
            // A notifier of the owner's (the crowd's notice of acceptance) goes with the crowd.
            Eval(m_dlg, "fnNewMsgNotifier('0','" + std::to_string(m_crowd) + "','群','" + std::to_string(m_owner) +
                            "','甲','','34','','0');1");
            m_ownerNotifierBefore = OwnerNotifier();
            Crowds().DeleteCrowdMember(m_crowd, model::Session().g_n64UserID);
            Next(15);
            break;
        case 15:
            // Quitting closes the crowd's window too.
            if (!Awaited(!model::IsKnownCrowd(m_crowd) && !CrowdWindow(), "the crowd and its window gone")) break;
            Event("left view=" + ShownCrowds() + " window-open=" + std::to_string(CrowdWindow() != nullptr));
            Event("left-notifier before=" + m_ownerNotifierBefore + " after=" + OwnerNotifier());
            Next(16);
            break;
        case 16:
            if (!Marked("owner-saw-leave")) break;
            // The others learn of the quit before the service does: a join sent
            // while the quit's call is still out may reach the service first,
            // and the quit then takes the new membership away.
            if (!Awaited(Eval(m_dlg, "String($.active)") == "0", "the quit's call to the service answered")) break;
            Join();
            Next(17);
            break;
        case 17:
            if (!model::IsKnownCrowd(m_crowd) || !HasMember(m_owner) || !MemberLinked(m_owner) || !HasMember(m_third) ||
                !MemberLinked(m_third))
                break;
            Event("rejoined members=" + Members());
            DoubleClickCrowd();
            Next(170);
            break;
        case 170:
            if (!CrowdWindowReady() || WindowRows() != Members()) break;
            Mark("joiner-rejoined");
            Next(18);
            break;
        case 18:
            if (HasMember(m_third)) break;
            Event("third-removed-seen members=" + Members() + " window=" + WindowRows());
            Mark("joiner-saw-removal");
            Next(19);
            break;
        case 19:
            if (!Crowd().m_bRemoved) break;
            Crowds().ShowAttendedCrowds();
            Next(190);
            break;
        case 190:
            // A dismissed crowd stays listed (its window says it was dismissed).
            if (!Awaited(ShownCrowds().find(std::to_string(m_crowd) + "=") != std::string::npos && e2e::Painted(m_dlg),
                         "the dismissed crowd still in the attended view"))
                break;
            Event("dismissed-seen view=" + ShownCrowds());
            Shot("after_dismiss");
            Mark("joiner-dismissed");
            Finish();
            break;
        }
    }

    void ThirdTick() {
        switch (m_step) {
        case 10:
            if (!Marked("joiner-joined")) break;
            m_crowd = std::atoll(ReadMark("crowd").c_str());
            Join();
            Next(11);
            break;
        case 11:
            if (!model::IsKnownCrowd(m_crowd) || !MemberLinked(m_owner) || !MemberLinked(m_joiner)) break;
            Crowds().ShowAttendedCrowds();
            DoubleClickCrowd();
            Next(110);
            break;
        case 110:
            if (!CrowdWindowReady() || !Marked("owner-ready")) break;
            Event("joined members=" + Members() + " stray=" + Stray());
            Forge();
            Next(12);
            break;
        case 12:
            // The forged notices go first; the rightful one after them shows
            // that they all arrived, so it waits for each one's acknowledgement.
            if (!Awaited(ForgedSendsEnded(), "the ends of the forged notices' sends")) break;
            // By the program's road, the service first and then the members: the
            // others may be fetching the crowd's data (this side's join
            // announcement asks them to), and it must not bring back the old name.
            Eval(m_dlg, "fnUpdateMemberInnerNicknameToServer('" + std::to_string(m_crowd) + "'," +
                            JsQuote(kThirdNickAfter) + ");1");
            Event("renamed");
            Next(200);
            break;
        case 13:
            if (!Crowd().m_bRemoved) break;
            Crowds().ShowAttendedCrowds();
            Event("removed-seen members=" + Members() + " view=" + ShownCrowds() + " window=" + WindowRows());
            Shot("after_removal");
            // The album of a crowd the user was removed from is closed.
            ClickInWindow("a_crowdalbum");
            Next(130);
            break;
        case 130:
            if (ChatEval("String($('#crowd_notice_box').is(':visible'))") != "true") break;
            Event("album-after-removal text=" + ChatEval("$('#crowd_notice_text').text()") +
                  " opened=" + std::to_string(g_openedUrls.size()));
            ChatShot("after_removal_window");
            Mark("third-removed");
            Finish();
            break;
        }
    }


    // ---- The chat in the crowd windows ----

    const char* Letter() const { return m_role == "owner" ? "甲" : m_role == "joiner" ? "乙" : "丙"; }
    int AfterChat() const { return m_role == "owner" ? 150 : m_role == "joiner" ? 14 : 13; }
    chat::CPalvoChat* CrowdWindow() { return mainwnd::FindChatWindow(m_crowd, chat::CHAT_CROWD); }
    std::string ChatEval(const std::string& js) { return Eval(CrowdWindow(), js); }
    void Send(const std::string& setBoxJs) {
        ChatEval(setBoxJs + "; $('#local_textbox').trigger($.Event('keyup', {keyCode: 65})); 1");
        ChatEval("document.getElementById('ok_btn').click(); 1");
    }
    // The texts of the others' rows in the order they came.
    std::string PeerRows() {
        return ChatEval("$('#remote_textbox_inner .msg_row[b_peersaid=1] .msg_box').map(function(){"
                        "return $(this).text();}).get().join('|')");
    }
    int PeerRowCount() {
        return std::atoi(ChatEval("String($('#remote_textbox_inner .msg_row[b_peersaid=1]').length)").c_str());
    }
    void ChatShot(const std::string& what) {
        const char* prefix = Env("PALVO_E2E_SHOT_PREFIX");
        if (prefix) e2e::SaveWindowShot(CrowdWindow(), (std::string(prefix) + m_role + "_" + what + ".png").c_str());
    }
    int64_t OtherOf(int i) const {
        const int64_t self = model::Session().g_n64UserID;
        std::vector<int64_t> others;
        for (int64_t id : {m_owner, m_joiner, m_third})
            if (id != self) others.push_back(id);
        return others[static_cast<size_t>(i)];
    }

    void ChatTick() {
        switch (m_step) {
        case 200:
            m_dlg->Faces().chats->OpenCrowdChat(m_crowd);
            Next(201);
            break;
        case 201: {
            chat::CPalvoChat* w = CrowdWindow();
            if (!w || !w->IsMapped() || ChatEval("typeof g_bPageInited !== 'undefined' && g_bPageInited") != "true") break;
            if (ChatEval("String($('#crowd_members .crowd_member').length)") != "2" || !MemberLinked(OtherOf(0)) ||
                !MemberLinked(OtherOf(1)))
                break;
            Mark(m_role + "-chat-ready");
            Next(202);
            break;
        }
        case 202:
            if (!Marked("owner-chat-ready") || !Marked("joiner-chat-ready") || !Marked("third-chat-ready")) break;
            m_sent = 0;
            Next(203);
            break;
        case 203: {
            // The next text as soon as the last one is my row, so a sender's
            // texts are in flight together.
            if (ChatEval("String($('#remote_textbox_inner .msg_row[b_peersaid=0]').length)") != std::to_string(m_sent)) break;
            const std::string l = Letter();
            if (m_sent == 0)
                Send("$('#local_textbox').html(" + JsQuote(l + "1 你好") + ").append($('<img>').attr({id: '" +
                     std::to_string(1000 + m_owner % 7 + (m_role == "joiner") * 10 + (m_role == "third") * 20) +
                     "', filepath: 'res:/gif/#401', src: 'palvo://app/gif/401'})).append('大家')");
            else if (m_sent == 1)
                Send("$('#local_textbox').text(" + JsQuote(l + "2 <img src=x onerror=\"window.__pwned=1\"><script>window.__pwned=2</script>") + ")");
            else
                Send("$('#local_textbox').text(" + JsQuote(l + "3 第三句 a&amp;b") + ")");
            if (++m_sent == 3) Next(m_role == "owner" ? 204 : 207);
            break;
        }
        case 204:
            // The owner whispers to the joiner: select, switch on, send, switch off.
            ChatEval("$('#crowd_members .crowd_member[member_id=\"" + std::to_string(m_joiner) + "\"]').click();1");
            ChatEval("document.getElementById('action_whisper').click();1");
            Next(205);
            break;
        case 205:
            if (ChatEval("String($('body').hasClass('whisper_on'))") != "true") break;
            Send("$('#local_textbox').text(" + JsQuote(kWhisper) + ")");
            ChatEval("document.getElementById('action_whisper').click();1");
            Next(206);
            break;
        case 206:
            if (ChatEval("String($('body').hasClass('whisper_on'))") != "false") break;
            Event("whisper-sent lines=" + ChatEval("$('#whisper_lines').text()") +
                  " bold=" + ChatEval("String($('#whisper_lines b').length)") +
                  " rows-mine=" + ChatEval("String($('#remote_textbox_inner .msg_row[b_peersaid=0]').length)"));
            Mark("owner-whispered");
            Next(207);
            break;
        case 207: {
            // Three texts from each of the others; the joiner also waits for the whisper mark.
            const bool marked = ChatEval("String($('#crowd_members .crowd_member[member_id=\"" + std::to_string(m_owner) +
                                         "\"]').hasClass('has_whisper'))") == "true";
            if (!Awaited(PeerRowCount() >= 6 && (m_role != "joiner" || marked), "the others' six texts")) break;
            // Time under test: an absence. A doubled row would show within this time.
            if (StepMs() < 1500) break;
            Event("crowd-chat role=" + m_role + " rows=" + PeerRows() + " names=" +
                  ChatEval("$('#remote_textbox_inner .msg_row[b_peersaid=1] .msg_label_box').map(function(){"
                           "return $(this).contents().first().text();}).get().join(',')") +
                  " emoticons=" + ChatEval("String($('#remote_textbox_inner .msg_row[b_peersaid=1] img[src$=\"401\"]').length)") +
                  " pwned=" + ChatEval("String(window.__pwned)") +
                  " img-x=" + ChatEval("String($('#remote_textbox_inner img[src=x]').length)") +
                  " marked=" + std::to_string(marked));
            ChatShot("crowd_chat");
            Next(208);
            break;
        }
        case 208:
            if (m_role == "joiner") {
                ChatEval("$('#crowd_members .crowd_member[member_id=\"" + std::to_string(m_owner) + "\"]').click();1");
                Next(209);
            } else if (m_role == "third") {
                if (!Awaited(Marked("joiner-whisper-seen"), "the joiner seeing the whisper")) break;
                // Time under test: an absence. A whisper wrongly sent here too
                // would come with the joiner's.
                if (StepMs() < 1000) break;
                Event("whisper-absent lines=" + std::to_string(model::GetCrowdMemberCopy(m_crowd, m_owner).m_vecChatLines.size()) +
                      " page=" + ChatEval("String($('body').text().indexOf('悄悄话') >= 0)"));
                Next(210);
            } else {
                Next(210);
            }
            break;
        case 209:
            if (!Awaited(!ChatEval("$('#whisper_lines').text()").empty(), "the whisper in the whisper lines")) break;
            Event("whisper-seen lines=" + ChatEval("$('#whisper_lines').text()") +
                  " bold=" + ChatEval("String($('#whisper_lines b').length)") +
                  " rows=" + ChatEval("String($('#remote_textbox_inner').text().indexOf('悄悄话') >= 0)") +
                  " marked=" + ChatEval("String($('#crowd_members .has_whisper').length)"));
            ChatShot("whisper");
            Mark("joiner-whisper-seen");
            Next(210);
            break;
        case 210: {
            std::vector<model::MessageRecord> all;
            chat::CrowdHistory().ReadHistory(m_crowd, 0, all, false, true, nullptr, 0);
            int mine = 0;
            for (const auto& r : all) mine += r.m_n64SenderID == model::Session().g_n64UserID;
            Event("crowd-history records=" + std::to_string(all.size()) + " mine=" + std::to_string(mine) +
                  " pages=" + std::to_string(chat::CrowdHistory().GetHistoryPageCount(m_crowd)));
            CrowdWindow()->Conversation().OnViewHistoryCmd();
            Next(211);
            break;
        }
        case 211: {
            const std::string shown = ChatEval("String($('#history_list .msg_row').length)");
            if (!Awaited(shown != "0", "the history view's rows")) break;
            Event("history-view rows=" + shown + " text-ok=" +
                  ChatEval("String($('#history_list').text().indexOf('<script>') >= 0)"));
            ChatEval("typeof fnHistoryViewClose === 'function' && fnHistoryViewClose();1");
            Mark(m_role + "-chat-done");
            Next(212);
            break;
        }
        case 212:
            if (!Awaited(Marked("owner-chat-done") && Marked("joiner-chat-done") && Marked("third-chat-done"),
                         "the others done with the chat"))
                break;
            Next(300);
            break;
        }
    }

    // ---- The crowd window's own controls ----

    bool Visible(const std::string& sel) { return ChatEval("String($('" + sel + "').is(':visible'))") == "true"; }

    void ControlsTick() {
        if (m_role == "owner") OwnerControls();
        else if (m_role == "joiner") JoinerControls();
        else ThirdControls();
    }

    void OwnerControls() {
        switch (m_step) {
        case 300:
            // The notice is set in the crowd's settings; the members are told.
            Eval(m_dlg, "fnCrowdSetupSubmit('" + std::to_string(m_crowd) + "','0','',''," + JsQuote(kNotice) + ",1);1");
            Next(301);
            break;
        case 301:
            if (Crowd().m_strNotice != kNotice) break;
            ClickInWindow("a_crowdnotice");
            Next(302);
            break;
        case 302:
            if (!Visible("#crowd_notice_box")) break;
            Event("notice-shown text=" + ChatEval("$('#crowd_notice_text').text()") +
                  " unread=" + ChatEval("String($('#crowd_notice_unread').is(':visible'))"));
            ChatShot("notice");
            ClickInWindow("crowd_notice_close");
            ClickInWindow("a_crowdsetup");
            Next(303);
            break;
        case 303:
            if (ChatEval("String($('#crowd_inner_nickname').length)") != "1") break;
            Event("setup-dialog text=" + ChatEval("$('#dlg_confirm .dlg_text').text()") +
                  " value=" + ChatEval("$('#crowd_inner_nickname').val()"));
            ChatEval("$('#crowd_inner_nickname').val(" + JsQuote(kOwnerNick) + ");1");
            ChatShot("setup_dialog");
            ClickInWindow("crowd_setup_ok");
            Next(304);
            break;
        case 304:
            if (model::GetCrowdSelfNickname(m_crowd) != kOwnerNick) break;
            Event("self-renamed own-row=" +
                  ChatEval("String($('#crowd_members .crowd_member[member_id=\"" +
                           std::to_string(model::Session().g_n64UserID) + "\"]').length)") +
                  " dialog=" + ChatEval("String($('#dlg_confirm').length)") + " self=" +
                  model::GetCrowdSelfNickname(m_crowd));
            Mark("owner-renamed");
            ClickInWindow("a_crowdalbum");
            Next(305);
            break;
        case 305:
            if (!Awaited(!g_openedUrls.empty(), "the album's page handed to the browser")) break;
            Event("album opened=" + std::to_string(g_openedUrls.size()) + " crowd-page=" +
                  std::to_string(!g_openedUrls.empty() &&
                                 g_openedUrls.back().find("&c=" + std::to_string(m_crowd)) != std::string::npos));
            Next(306);
            break;
        case 306:
            if (!Awaited(Marked("joiner-controls-done") && Marked("third-controls-done"), "the others done with the controls"))
                break;
            Next(AfterChat());
            break;
        }
    }

    void JoinerControls() {
        switch (m_step) {
        case 300:
            // The owner's new notice marks the button at once.
            if (!Awaited(Visible("#crowd_notice_unread"), "the notice button marked unread")) break;
            Event("notice-unread " + ChatEval("String($('#crowd_notice_unread').is(':visible'))"));
            ChatShot("notice_unread");
            ClickInWindow("a_crowdnotice");
            Next(301);
            break;
        case 301:
            if (!Visible("#crowd_notice_box")) break;
            Event("notice-read text=" + ChatEval("$('#crowd_notice_text').text()") +
                  " bold=" + ChatEval("String($('#crowd_notice_text b').length)") +
                  " unread=" + ChatEval("String($('#crowd_notice_unread').is(':visible'))") +
                  " read=" + std::to_string(model::IsCrowdNoticeRead(m_crowd)));
            Next(302);
            break;
        case 302:
            // The owner's new name inside the crowd reaches the open window.
            if (!Awaited(RowName(m_owner) == kOwnerNick, "the owner's new name in the crowd window")) break;
            // Members' states reach the list with its 6-second refresh: the
            // picture waits for both online members to show so.
            if (!Awaited(Dots() == "0,0" && e2e::Painted(CrowdWindow()), "the online members' dots")) break;
            Event("owner-renamed-seen row=" + RowName(m_owner) + " dots=" + Dots());
            ChatShot("owner_renamed");
            Mark("joiner-controls-done");
            Next(AfterChat());
            break;
        }
    }

    void ThirdControls() {
        switch (m_step) {
        case 300:
            // Not the owner: the hidden delete button, and a forged OK, remove nobody.
            // The program closes the dialog as it answers the OK.
            ChatEval("window.__delAnswered=0;var f=window.fnCloseCrowdDelMemberDlg;window.fnCloseCrowdDelMemberDlg="
                     "function(){window.__delAnswered=1;return f.apply(this,arguments);};1");
            ChatEval("$('#action_delmember').show();$('#crowd_members .crowd_member[member_id=\"" +
                     std::to_string(m_joiner) + "\"]').click();1");
            ClickInWindow("action_delmember");
            ChatEval("$('<a id=\"alert_del_cfm_ok\" href=\"\"></a>').appendTo('body');1");
            ClickInWindow("alert_del_cfm_ok");
            Next(301);
            break;
        case 301:
            // An absence is checked: a removal would reach the window as the
            // program answers the OK, and the lists with what it posted then.
            if (!Awaited(AndQueuePassed(ChatEval("String(window.__delAnswered)") == "1"),
                         "the program's answer to the forged OK"))
                break;
            Event("forged-delete dialog=" + ChatEval("String($('#dlg_confirm').length)") + " members=" + Members() +
                  " window=" + WindowRows());
            ChatEval("$('#action_delmember').hide();1");
            Next(302);
            break;
        case 302:
            if (!Awaited(RowName(m_owner) == kOwnerNick, "the owner's new name in the crowd window")) break;
            Event("owner-renamed-seen row=" + RowName(m_owner));
            Mark("third-controls-done");
            Next(AfterChat());
            break;
        }
    }

    // One notice of each kind that only someone else may send.
    void Forge() {
        using mainwnd::SendCrowdNotice;
        const int64_t self = model::Session().g_n64UserID;
        struct Forgery {
            const char* what;
            uint8_t type;
            int64_t subject;
            const char* text1;
            const char* text2;
        } forged[] = {
            {"dismiss", 19, 0, "", ""},
            {"remove-joiner", 16, m_joiner, "", ""},
            {"notice", 18, m_owner, "owner", "伪造的公告"},
            {"join-as-other", 17, 777, "冒名", ""},
            {"rename-joiner", 46, m_joiner, "坏名字", ""},
        };
        for (const Forgery& f : forged) {
            const auto r = SendCrowdNotice(m_dlg->EngineRt(), m_crowd, f.type, f.subject, f.text1, f.text2, 99);
            Event(std::string("forged ") + f.what + " sent=" + std::to_string(static_cast<int>(r)));
            if (r == mainwnd::CrowdNoticeSend::Started) m_forgedTypes.push_back(f.type);
        }
        (void)self;
    }

    // The forged notices' sends ended at the owner and the joiner.
    bool ForgedSendsEnded() {
        for (uint8_t type : m_forgedTypes)
            if (!SendEnded(type, m_owner) || !SendEnded(type, m_joiner)) return false;
        return true;
    }

    // True once `ready` and, after that, a message of its own came through the
    // UI thread's queue: what the program posted before it is handled.
    bool AndQueuePassed(bool ready) {
        if (!ready) return false;
        if (m_queuePassed) return true;
        if (!m_queueMark) m_queueMark = std::make_unique<testsupport::QueueMark>();
        if (!m_queueMark->Passed()) return false;
        m_queueMark.reset();
        m_queuePassed = true;
        return true;
    }

    int m_sent = 0;
    std::vector<uint8_t> m_forgedTypes;
    std::unique_ptr<testsupport::QueueMark> m_queueMark;
    bool m_queuePassed = false;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
