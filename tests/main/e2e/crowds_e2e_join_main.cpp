// The real program with a driver for one side of joining a crowd between
// three clients (PALVO_E2E_ROLE owner, applicant or added), which wait for
// each other through marker files in PALVO_E2E_SHARE:
//   owner:     creates a crowd that takes members by application only, answers
//              the applicant's application in its dialog, then adds the third;
//   applicant: first gets a forged acceptance (from the third, who does not
//              own the crowd) that must change nothing, then applies and
//              joins once the owner accepts;
//   added:     forges that acceptance, then is added by the owner.
// Reports "event: ..." lines; PALVO_E2E_SHOT_PREFIX names the pictures.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/core/crowd_join.h"
#include "main/core/session.h"
#include "main/crowds_controller.h"
#include "main/palvo_dlg.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/option_lists.h"
#include "model/profile_dictionary.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/stranger_msg.h"
#include "net/wire.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "tests/main/e2e/crowd_driver.h"
#include "tests/support/e2e_driver.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

constexpr const char* kCrowdName = "申请群<i>y</i>";
constexpr const char* kWords = "请让我加入<b>好吗</b>";

using crowd_e2e::Mark;
using crowd_e2e::Marked;
using crowd_e2e::ReadMark;

std::atomic<int> g_forgeOutcome{-1};

class JoinDriver : public crowd_e2e::CrowdDriver {
private:
    std::string TimeoutEvent() override {
        return "timeout role=" + m_role + " step=" + std::to_string(m_step) + " members=" + Members() +
               " notifiers=" + Notifiers();
    }
    // The shown list of crowds has this one.
    bool Shows(const char* name) { return ShownCrowds().find(std::string("=") + name) != std::string::npos; }
    // The notifiers the page lists, as type:sender.
    std::string Notifiers() {
        return Eval(m_dlg, "$('#msg_notifiers .msg_notifier').map(function(){"
                           "return $(this).attr('msg_type')+':'+$(this).attr('contact_id');}).get().join(',')");
    }
    bool Step() override {
        if (Login()) return true;
        if (m_role == "owner") OwnerTick();
        else if (m_role == "applicant") ApplicantTick();
        else if (m_role == "owner-leaves") OwnerLeavesTick();
        else if (m_role == "applicant-offline") ApplicantOfflineTick();
        else if (m_role == "owner-returns") OwnerReturnsTick();
        else AddedTick();
        return m_step != kDone;
    }
    void BeforeLogin() override {
        if (m_role != "applicant") return;
        // The crowds whose data the program asks the service for, to judge an acceptance.
        Eval(m_dlg, "window.__asked=[];var f=window.fnGetCrowdDataFromServer;window.fnGetCrowdDataFromServer="
                    "function(id){window.__asked.push(String(id));return f.apply(this,arguments);};1");
    }

    void OwnerTick() {
        switch (m_step) {
        case 10:
            // The account owns a crowd already: the menu's create command says
            // the limit, so the dialog is opened as the program would open it.
            Crowds().CreateCrowd();
            Event("create-limit " + Eval(m_dlg, "$('#global_err').text()") +
                  " dialog=" + Eval(m_dlg, "String($('#dlg_create_crowd').length)"));
            m_dlg->Call("fnCreateCrowd", {model::BuildCrowdCategoryOptions(model::GetProfileDictionary(),
                                                                           model::CategorySpacing::None)});
            Next(101);
            break;
        case 101:
            if (Eval(m_dlg, "String($('#dlg_create_crowd').length)") != "1") break;
            Eval(m_dlg, "$('#create_crowd_name').val(" + JsQuote(kCrowdName) +
                            ");$('#create_crowd_category').val('3').change();"
                            "$('#create_crowd_readme').val('申请才能进');$('#create_crowd_icons .crowd_icon[icon=4]').click();1");
            Next(102);
            break;
        case 102:
            if (!e2e::Painted(m_dlg)) break;
            Event("create-dialog title=" + Eval(m_dlg, "$('#dlg_create_crowd .inline_dlg_title').text()") +
                  " icons=" + Eval(m_dlg, "String($('#create_crowd_icons .crowd_icon').length)") +
                  " selected=" + Eval(m_dlg, "$('#create_crowd_icons .crowd_icon_sel').attr('icon')"));
            Shot("create_dialog");
            Eval(m_dlg, "$('#create_crowd_ok').click();1");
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
            // Members by application only, chosen in the settings dialog of the
            // crowd menu, which opens once the crowd's data is known.
            Crowds().OnMenuConfigCrowd(m_crowd);
            Next(121);
            break;
        case 121:
            if (Eval(m_dlg, "String($('#dlg_config_crowd').length)") != "1") break;
            Eval(m_dlg, "$('input[name=cfg_attend_type][value=2]').click();$('#cfg_notice').val('欢迎<b>光临</b>');1");
            Next(122);
            break;
        case 122:
            if (!e2e::Painted(m_dlg)) break;
            Event("config-dialog title=" + Eval(m_dlg, "$('#dlg_config_crowd .inline_dlg_title').text()") +
                  " data=" + std::to_string(Crowd().m_bDataReceived));
            Shot("config_dialog");
            Eval(m_dlg, "$('#cfg_ok').click();1");
            Next(13);
            break;
        case 13:
            // The others look the crowd up only once the service took the setting.
            if (Crowd().m_nAttendType != 2) break;
            Event("created crowd=" + std::to_string(m_crowd));
            Mark("crowd", std::to_string(m_crowd));
            Next(14);
            break;
        case 14: {
            // The application shows as a notifier; opening it shows the dialog.
            const std::string sel = "$('#msg_notifiers .msg_notifier[msg_type=33][contact_id=" +
                                    std::to_string(m_joiner) + "]')";
            if (Eval(m_dlg, "String(" + sel + ".length)") != "1") break;
            Event("application notifiers=" + Notifiers());
            Eval(m_dlg, sel + ".click();1");
            Next(15);
            break;
        }
        case 15: {
            // The medal comes with the applicant's profile from the service.
            if (!Awaited(Eval(m_dlg, "String($('#dlg_crowd_apply').length)") == "1" &&
                             !Eval(m_dlg, "$('#dlg_crowd_apply .crowd_apply_level').text()").empty() && e2e::Painted(m_dlg),
                         "the application dialog with the applicant's medal"))
                break;
            const std::string q = "$('#dlg_crowd_apply ";
            Event("apply-dialog title=" + Eval(m_dlg, q + ".inline_dlg_title').text()") +
                  " nick=" + Eval(m_dlg, q + ".crowd_apply_nick').text()") +
                  " crowd=" + Eval(m_dlg, q + ".crowd_apply_crowd').text()") +
                  " words=" + Eval(m_dlg, q + ".crowd_apply_words').text()") +
                  " bold=" + Eval(m_dlg, "String(" + q + "b').length)") +
                  " medal=" + Eval(m_dlg, q + ".crowd_apply_medal').attr('class')") +
                  " level=" + Eval(m_dlg, q + ".crowd_apply_level').text()"));
            Shot("apply_dialog");
            Eval(m_dlg, "$('#crowd_apply_accept').click();1");
            Next(16);
            break;
        }
        case 16:
            if (!HasMember(m_joiner) || !MemberLinked(m_joiner)) break;
            Event("applicant-member members=" + Members() + " dialog=" +
                  Eval(m_dlg, "String($('#dlg_crowd_apply').length)") + " notifiers=" + Notifiers());
            Eval(m_dlg, "fnCrowdAddMemberSubmit('" + std::to_string(m_crowd) + "','" + std::to_string(m_third) + "');1");
            Next(17);
            break;
        case 17:
            if (!HasMember(m_third) || !MemberLinked(m_third) || !MemberLinked(m_joiner)) break;
            Event("members " + Members());
            Crowds().ShowCreatedCrowds();
            Next(18);
            break;
        case 18:
            if (!Awaited(Shows(kCrowdName), "the crowd in the created view")) break;
            Event("view " + ShownCrowds());
            Shot("created_view");
            Next(19);
            break;
        case 19:
            if (!Awaited(Marked("applicant-done") && Marked("added-done"), "the applicant and the added member done"))
                break;
            Finish();
            break;
        }
    }

    void ApplicantTick() {
        switch (m_step) {
        case 10:
            if (!Marked("forged")) break;
            m_crowd = std::atoll(ReadMark("crowd").c_str());
            Next(11);
            break;
        case 11:
            // The forged acceptance arrived and the service's answer on the crowd judged it
            // (the call's count drops after its answer was handled).
            if (!Awaited(Eval(m_dlg, "String(window.__asked.indexOf('" + std::to_string(m_crowd) +
                                         "') >= 0 && $.active == 0)") == "true",
                         "the forged acceptance checked with the service"))
                break;
            Event("forged-check known=" + std::to_string(model::IsKnownCrowd(m_crowd)) + " notifiers=" + Notifiers());
            // The search dialog of the search menu, by the crowd's number.
            Crowds().DlgSearchCrowdInit();
            Next(111);
            break;
        case 111:
            if (Eval(m_dlg, "String($('#dlg_search_crowd').length)") != "1") break;
            Eval(m_dlg, "$('#scr_by_number').click();$('#scr_number').val('" + std::to_string(m_crowd) +
                            "');$('#scr_action').click();1");
            Next(12);
            break;
        case 12: {
            if (Eval(m_dlg, "String($('#scr_list .sr_item').length)") == "0") break;
            Event("found " + Eval(m_dlg, "JSON.stringify(g_crowds.search_rows.map(function(r){"
                                         "return r.crowd_id+'='+r.privacy_attend_type;}))"));
            Event("search-row " + Eval(m_dlg, "$('#scr_list .sr_item .sr_nick').first().text()"));
            Shot("search_dialog");
            Eval(m_dlg, "$('#scr_list .scr_join').first().click();1");
            Next(121);
            break;
        }
        case 121:
            if (Eval(m_dlg, "String($('#dlg_crowd_ask').length)") != "1") break;
            Eval(m_dlg, "$('#crowd_ask_input').val(" + JsQuote(kWords) + ");1");
            Next(122);
            break;
        case 122:
            if (!e2e::Painted(m_dlg)) break;
            Event("ask-dialog title=" + Eval(m_dlg, "$('#dlg_crowd_ask .inline_dlg_title').text()"));
            Shot("apply_words");
            Eval(m_dlg, "$('#crowd_ask_ok').click();1");
            Event("applied " + Eval(m_dlg, "String($('#dlg_crowd_ask').length==0)"));
            Next(13);
            break;
        case 13:
            if (!model::IsKnownCrowd(m_crowd) || !HasMember(m_owner) || !MemberLinked(m_owner)) break;
            Event("joined owner=" + std::to_string(Crowd().m_n64OwnerID) + " members=" + Members());
            Crowds().ShowAttendedCrowds();
            Next(14);
            break;
        case 14:
            // The acceptance's notifier comes on its own road.
            if (!Awaited(Shows(kCrowdName) && !Notifiers().empty() && e2e::Painted(m_dlg),
                         "the crowd in the attended view with the acceptance's notifier"))
                break;
            Event("joined-view " + ShownCrowds() + " notifiers=" + Notifiers());
            Shot("attended_view");
            Next(15);
            break;
        case 15:
            if (!HasMember(m_third)) break;
            Event("sees-added members=" + Members());
            Mark("applicant-done");
            Finish();
            break;
        }
    }

    void AddedTick() {
        switch (m_step) {
        case 10: {
            // The forgery goes to an applicant the service knows online.
            if (!Marked("crowd") || !Marked("applicant-logged-in")) break;
            m_crowd = std::atoll(ReadMark("crowd").c_str());
            // The applicant's comm data, as anybody can ask for them.
            Eval(m_dlg, "window.__comm=null;fnServiceCall('','url_getusercommdata',{target_userid:'" +
                            std::to_string(m_joiner) + "'},function(r){window.__comm=fnDecipher(r);});1");
            Next(11);
            break;
        }
        case 11: {
            const std::string comm = Eval(m_dlg, "String(window.__comm)");
            if (comm == "null") break;
            // An acceptance into a crowd this user does not own.
            auto req = mainwnd::CrowdStrangerRequest(net::TYPE_CROWDATTENDEDNOTIFY, comm);
            if (!req) {
                Event("forge failed comm=" + comm);
                Finish();
                break;
            }
            req->subjectId = m_crowd;
            req->crowdName = "伪造";
            req->crowdPortrait = "1";
            platform::StartThread("forge", [&rt = m_dlg->EngineRt(), r = *req] {
                g_forgeOutcome = static_cast<int>(net::SendMsgToStranger(rt, r));
            });
            Next(12);
            break;
        }
        case 12:
            if (g_forgeOutcome < 0) break;
            Event("forged sent=" + std::to_string(g_forgeOutcome.load()));
            Mark("forged");
            Next(13);
            break;
        case 13:
            if (!model::IsKnownCrowd(m_crowd) || !HasMember(m_owner) || !HasMember(m_joiner) ||
                !MemberLinked(m_owner))
                break;
            Crowds().ShowAttendedCrowds();
            Next(14);
            break;
        case 14:
            if (!Awaited(Shows(kCrowdName) && e2e::Painted(m_dlg), "the crowd in the attended view")) break;
            Event("added owner=" + std::to_string(Crowd().m_n64OwnerID) + " members=" + Members() +
                  " view=" + ShownCrowds() + " notifiers=" + Notifiers());
            Shot("attended_view");
            // The crowd's window, opened from the list, announces the user to the others.
            Eval(m_dlg, "$('#desktop_list .crowd_item[crowd_id=\"" + std::to_string(m_crowd) + "\"]').dblclick();1");
            Next(15);
            break;
        case 15: {
            chat::CPalvoChat* w = mainwnd::FindChatWindow(m_crowd, chat::CHAT_CROWD);
            if (!w || Eval(w, "typeof g_bPageInited !== 'undefined' && g_bPageInited") != "true") break;
            if (Eval(w, "String($('#crowd_members .crowd_member').length)") != "2") break;
            Mark("added-done");
            Next(16);
            break;
        }
        case 16:
            // The others learn of the user from the announcement: stay until it is heard.
            if (!Awaited(Marked("applicant-done"), "the applicant done")) break;
            Finish();
            break;
        }
    }

    // The application to an owner who is away: it waits at the service.
    void OwnerLeavesTick() {
        // The owner's steps up to the crowd's setting (the dialogs' steps are numbered from 101).
        if (m_step < 14 || (m_step > 100 && m_step < kDone)) {
            OwnerTick();
            return;
        }
        Finish();
    }

    void ApplicantOfflineTick() {
        switch (m_step) {
        case 10:
            if (!Marked("crowd")) break;
            m_crowd = std::atoll(ReadMark("crowd").c_str());
            // Messages the web service took for a user who is away, counted as it answers.
            Eval(m_dlg, "window.__stored=0;var sc=window.fnServiceCall;window.fnServiceCall=function(a,u,f,ok,err){"
                        "if(u==='url_sendstrangerofflinemessage'){var o=ok;ok=function(){window.__stored++;"
                        "return o&&o.apply(this,arguments);};}return sc.call(this,a,u,f,ok,err);};1");
            Eval(m_dlg, "window.__found=null;fnSearchCrowdSubmit('" + std::to_string(m_crowd) +
                            "','0',function(rows){window.__found=JSON.stringify(rows);});1");
            Next(11);
            break;
        case 11:
            if (Eval(m_dlg, "String(window.__found)") == "null") break;
            Event("applied " + Eval(m_dlg, "String(fnAttendCrowdFromSearch('" + std::to_string(m_crowd) + "'," +
                                               JsQuote(kWords) + "))"));
            Next(12);
            break;
        case 12:
            // The road gave up on a link and the service keeps the application.
            if (Eval(m_dlg, "String(window.__stored)") == "0") break;
            Mark("applied");
            Next(13);
            break;
        case 13:
            if (!model::IsKnownCrowd(m_crowd) || !HasMember(m_owner)) break;
            Event("joined owner=" + std::to_string(Crowd().m_n64OwnerID) + " members=" + Members());
            Mark("applicant-joined");
            Finish();
            break;
        }
    }

    void OwnerReturnsTick() {
        switch (m_step) {
        case 10:
            m_crowd = std::atoll(ReadMark("crowd").c_str());
            Next(14);
            break;
        case 14:
        case 15:
            OwnerTick();  // the notifier, then the dialog and the acceptance
            break;
        case 16:
            if (!HasMember(m_joiner)) break;
            Event("applicant-member members=" + Members());
            Shot("returned");
            Next(17);
            break;
        case 17:
            // Stays until the acceptance has reached the applicant.
            if (!Awaited(Marked("applicant-joined"), "the applicant joined")) break;
            Finish();
            break;
        }
    }

};

}  // namespace

int main() {
    static JoinDriver driver;
    return e2e::RunProgram(driver);
}
