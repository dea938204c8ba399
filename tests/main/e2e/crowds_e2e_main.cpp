// The real program with a driver for one side of a crowd between three
// clients (PALVO_E2E_ROLE owner, joiner or third), which wait for each other
// through marker files in PALVO_E2E_SHARE:
//   owner:  creates a crowd, waits for both members, checks that the third's
//           forged notices changed nothing, sees the joiner leave and come
//           back, removes the third and dismisses the crowd;
//   joiner: finds the crowd by its number, joins, checks the forged notices,
//           leaves, joins again and sees the removal and the dismissal;
//   third:  joins, forges one notice of each kind, then changes its own
//           nickname inside the crowd (the one notice that may pass), and
//           sees itself removed.
// Reports "event: ..." lines; PALVO_E2E_SHOT_PREFIX names the pictures of the
// main window's crowd views.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/core/crowd_notices.h"
#include "main/open_chat.h"
#include "main/core/session.h"
#include "main/crowds_controller.h"
#include "main/palvo_dlg.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/message_queue.h"
#include "tests/support/e2e_driver.h"

namespace {

using e2e::Env;
using e2e::Event;
using e2e::JsQuote;

constexpr const char* kCrowdName = "三人群<b>x</b>";
constexpr const char* kThirdNickAfter = "丙-改名";

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) {
    return w ? w->CallScriptFunction("eval", {js}).AsText() : std::string();
}

std::string SharePath(const std::string& name) { return std::string(Env("PALVO_E2E_SHARE")) + "/" + name; }

void Mark(const std::string& name, const std::string& text = "1") {
    {
        std::ofstream out(SharePath(name + ".part"));
        out << text;
    }
    std::rename(SharePath(name + ".part").c_str(), SharePath(name).c_str());
}

bool Marked(const std::string& name) {
    struct stat st {};
    return ::stat(SharePath(name).c_str(), &st) == 0;
}

std::string ReadMark(const std::string& name) {
    std::ifstream in(SharePath(name));
    std::string s;
    std::getline(in, s);
    return s;
}

class Driver : public app::StartupObserver {
public:
    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override {
        m_dlg = &dlg;
        m_start = g_get_monotonic_time();
        m_role = Env("PALVO_E2E_ROLE") ? Env("PALVO_E2E_ROLE") : "owner";
        m_owner = std::atoll(Env("PALVO_E2E_OWNER"));
        m_joiner = std::atoll(Env("PALVO_E2E_JOINER"));
        m_third = std::atoll(Env("PALVO_E2E_THIRD"));
        g_timeout_add(100, OnTick, this);
    }
    void OnHostLoopEnded() override { Event("loop-ended"); }

private:
    static gboolean OnTick(gpointer self) { return static_cast<Driver*>(self)->Tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }
    int64_t Ms() const { return (g_get_monotonic_time() - m_start) / 1000; }
    int64_t StepMs() const { return (g_get_monotonic_time() - m_stepStart) / 1000; }
    void Next(int s) {
        m_step = s;
        m_stepStart = g_get_monotonic_time();
    }
    mainwnd::CrowdsController& Crowds() { return m_dlg->Get<mainwnd::CrowdsController>(); }

    model::CrowdRecord Crowd() { return model::GetCrowdCopy(m_crowd); }
    bool HasMember(int64_t id) {
        const model::CrowdRecord c = Crowd();
        return std::any_of(c.m_vecMembers.begin(), c.m_vecMembers.end(),
                           [&](const model::ContactRecord& m) { return m.m_n64ContactID == id; });
    }
    bool MemberLinked(int64_t id) { return model::GetCrowdMemberCopy(m_crowd, id).m_bLinked != 0; }
    std::string MemberNick(int64_t id) { return model::GetCrowdMemberCopy(m_crowd, id).m_strCrowdNickname; }
    std::string Members() {
        std::vector<int64_t> ids;
        for (const auto& m : Crowd().m_vecMembers) ids.push_back(m.m_n64ContactID);
        std::sort(ids.begin(), ids.end());
        std::string s;
        for (int64_t id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
        return s;
    }
    // The crowd names the desktop list shows right now.
    std::string ShownCrowds() {
        return Eval(m_dlg, "$('#desktop_title').text()+':'+$('#desktop_list .crowd_item').map(function(){"
                           "return $(this).attr('crowd_id')+'='+$(this).find('.crowd_name').text();}).get().join('|')");
    }
    void Shot(const std::string& what) {
        const char* prefix = Env("PALVO_E2E_SHOT_PREFIX");
        if (!prefix) return;
        const std::string path = std::string(prefix) + m_role + "_" + what + ".png";
        e2e::SaveWindowShot(m_dlg, path.c_str());
    }
    void Finish() {
        m_step = 999;
        Event("exit-requested");
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
    }

    bool Tick() {
        if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return false;
        const char* timeout = Env("PALVO_E2E_TIMEOUT_MS");
        if (m_step != 999 && timeout && Ms() > std::atoll(timeout)) {
            Event("timeout role=" + m_role + " step=" + std::to_string(m_step) + " members=" + Members() +
                  " data=" + std::to_string(Crowd().m_bDataReceived));
            Finish();
            return false;
        }
        if (m_step == 999) return false;
        if (Login()) return true;
        if (m_role == "owner") OwnerTick();
        else if (m_role == "joiner") JoinerTick();
        else ThirdTick();
        return m_step != 999;
    }

    bool Login() {
        switch (m_step) {
        case 0:
            if (m_dlg->IsMapped() && !m_dlg->LastInitArgs().empty() && Eval(m_dlg, "typeof $") == "function") {
                Eval(m_dlg, "$('#login_user_id').val(" + JsQuote(Env("PALVO_E2E_USER")) + ");$('#login_pwd').val(" +
                                JsQuote(Env("PALVO_E2E_PWD")) + ");$('#login_btn').click();1");
                Next(1);
            }
            return true;
        case 1:
            if (mainwnd::g_bLoggedIn && Eval(m_dlg, "String($('body').hasClass('logged_in'))") == "true" &&
                StepMs() > 2000) {
                Event("logged-in ms=" + std::to_string(Ms()));
                Next(10);
            }
            return true;
        default: return false;
        }
    }

    // Joins the crowd through the page (open crowd: no approval).
    void Join() { Eval(m_dlg, "fnAttendCrowdSubmit('" + std::to_string(m_crowd) + "');1"); }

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
        case 130:
            // The icons load in the web process after the list is drawn.
            if (StepMs() < 1500) break;
            Event("view " + ShownCrowds() + " icons=" +
                  Eval(m_dlg, "$('#desktop_list img.crowd_portrait').map(function(){"
                              "return this.complete&&this.naturalWidth>0?1:0;}).get().join(',')"));
            Shot("created_view");
            Mark("owner-ready");
            Next(14);
            break;
        case 14:
            if (MemberNick(m_third) != kThirdNickAfter) break;
            Event("forged-check members=" + Members() + " notice=[" + Crowd().m_strNotice + "] nick-joiner=" +
                  MemberNick(m_joiner));
            mainwnd::OpenCrowdChat(m_crowd);
            Next(141);
            break;
        case 141: {
            // The crowd window lists both members by their in-crowd names.
            chat::CPalvoChat* w = mainwnd::FindChatWindow(m_crowd, chat::CHAT_CROWD);
            if (!w || !w->IsMapped() || Eval(w, "typeof g_bPageInited !== 'undefined' && g_bPageInited") != "true") break;
            const std::string names = Eval(w, "$('#crowd_members .crowd_member').map(function(){"
                                              "return $(this).attr('member_id');}).get().sort(function(a,b){return a-b;}).join(',')");
            if (names != Members() && StepMs() < 5000) break;
            // Let the window take its size and the page paint before the picture.
            if (StepMs() < 2000 || gtk_widget_get_allocated_width(GTK_WIDGET(w->GetGtkWindow())) < 100) break;
            Event("crowd-window title=" + Eval(w, "$('#peer_name').text()") + " members=" + names);
            e2e::SaveWindowShot(w, (std::string(Env("PALVO_E2E_SHOT_PREFIX") ? Env("PALVO_E2E_SHOT_PREFIX") : "/tmp/") +
                                    m_role + "_crowd_window.png").c_str());
            Mark("owner-forge-checked");  // B leaves only after this
            Next(15);
            break;
        }
        case 15:
            if (HasMember(m_joiner)) break;
            Event("joiner-left members=" + Members());
            Next(16);
            break;
        case 16:
            if (!HasMember(m_joiner) || !MemberLinked(m_joiner) || !MemberLinked(m_third) || !Marked("joiner-rejoined"))
                break;
            Event("joiner-back members=" + Members());
            Crowds().DeleteCrowdMember(m_crowd, m_third);
            Event("removed-third members=" + Members());
            Next(17);
            break;
        case 17:
            if (!Marked("third-removed") || !Marked("joiner-saw-removal")) break;
            Crowds().DismissCrowd(m_crowd);
            Next(18);
            break;
        case 18:
            if (model::IsKnownCrowd(m_crowd)) break;
            Crowds().ShowCreatedCrowds();
            Event("dismissed view=" + ShownCrowds());
            Shot("after_dismiss");
            Next(19);
            break;
        case 19:
            if (!Marked("joiner-dismissed") && StepMs() < 30000) break;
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
            Mark("joiner-joined");
            Next(13);
            break;
        case 13:
            if (!HasMember(m_third) || MemberNick(m_third) != kThirdNickAfter) break;
            Event("forged-check members=" + Members() + " removed=" + std::to_string(Crowd().m_bRemoved) +
                  " notice=[" + Crowd().m_strNotice + "]");
            Mark("joiner-forge-checked");
            Next(14);
            break;
        case 14:
            if (!Marked("owner-forge-checked")) break;
            Crowds().DeleteCrowdMember(m_crowd, model::Session().g_n64UserID);
            Next(15);
            break;
        case 15:
            if (model::IsKnownCrowd(m_crowd)) break;
            Event("left view=" + ShownCrowds());
            Next(16);
            break;
        case 16:
            if (StepMs() < 3000) break;
            Join();
            Next(17);
            break;
        case 17:
            if (!model::IsKnownCrowd(m_crowd) || !HasMember(m_owner) || !MemberLinked(m_owner) || !HasMember(m_third) ||
                !MemberLinked(m_third))
                break;
            Event("rejoined members=" + Members());
            Mark("joiner-rejoined");
            Next(18);
            break;
        case 18:
            if (HasMember(m_third)) break;
            Event("third-removed-seen members=" + Members());
            Mark("joiner-saw-removal");
            Next(19);
            break;
        case 19:
            if (!Crowd().m_bRemoved) break;
            Crowds().ShowAttendedCrowds();
            Next(190);
            break;
        case 190:
            if (StepMs() < 1500) break;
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
            if (!model::IsKnownCrowd(m_crowd) || !MemberLinked(m_owner) || !MemberLinked(m_joiner) ||
                !Marked("owner-ready"))
                break;
            Event("joined members=" + Members());
            Forge();
            Next(12);
            break;
        case 12:
            // The forged notices go first; the rightful one after them shows that they all arrived.
            if (StepMs() < 4000) break;
            Event("renamed " + std::to_string(static_cast<int>(mainwnd::SendCrowdNicknameNotice(m_crowd, kThirdNickAfter))));
            Next(13);
            break;
        case 13:
            if (!Crowd().m_bRemoved) break;
            Crowds().ShowAttendedCrowds();
            Event("removed-seen members=" + Members() + " view=" + ShownCrowds());
            Shot("after_removal");
            Mark("third-removed");
            Finish();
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
            const auto r = SendCrowdNotice(m_crowd, f.type, f.subject, f.text1, f.text2, 99);
            Event(std::string("forged ") + f.what + " sent=" + std::to_string(static_cast<int>(r)));
        }
        (void)self;
    }

    mainwnd::CPalvoDlg* m_dlg = nullptr;
    std::string m_role;
    int64_t m_owner = 0, m_joiner = 0, m_third = 0, m_crowd = 0;
    int64_t m_start = 0;
    int64_t m_stepStart = 0;
    int m_step = 0;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunOnLoopback(driver);
}
