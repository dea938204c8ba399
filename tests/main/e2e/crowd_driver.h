#pragma once
// What the crowd drivers share: the three clients' marker files in
// PALVO_E2E_SHARE, their ids (PALVO_E2E_OWNER, _JOINER, _THIRD), the login
// and the crowd as this side's lists hold it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "main/core/session.h"
#include "main/crowds_controller.h"
#include "main/palvo_dlg.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "tests/support/e2e_driver.h"

namespace crowd_e2e {

inline std::string SharePath(const std::string& name) { return std::string(e2e::Env("PALVO_E2E_SHARE")) + "/" + name; }

// Written under another name first, so a reader never sees half of it.
inline void Mark(const std::string& name, const std::string& text = "1") {
    {
        std::ofstream out(SharePath(name + ".part"));
        out << text;
    }
    std::rename(SharePath(name + ".part").c_str(), SharePath(name).c_str());
}

inline bool Marked(const std::string& name) {
    struct stat st {};
    return ::stat(SharePath(name).c_str(), &st) == 0;
}

inline std::string ReadMark(const std::string& name) {
    std::ifstream in(SharePath(name));
    std::string s;
    std::getline(in, s);
    return s;
}

class CrowdDriver : public e2e::StepDriver {
public:
    void OnHostLoopEnded() override { e2e::Event("loop-ended"); }

protected:
    void Started() override {
        m_role = e2e::Env("PALVO_E2E_ROLE") ? e2e::Env("PALVO_E2E_ROLE") : "owner";
        m_owner = std::atoll(e2e::Env("PALVO_E2E_OWNER"));
        m_joiner = std::atoll(e2e::Env("PALVO_E2E_JOINER"));
        m_third = std::atoll(e2e::Env("PALVO_E2E_THIRD"));
    }

    // Steps 0 and 1: logs in and waits until the page shows it and the calls
    // of the login are answered, then step 10. True while they run.
    bool Login() {
        if (LoginStep()) return true;
        if (m_step != 1) return false;
        if (mainwnd::g_bLoggedIn &&
            e2e::Eval(m_dlg, "String($('body').hasClass('logged_in') && $.active == 0)") == "true") {
            e2e::Event("logged-in ms=" + std::to_string(Ms()));
            // The others may wait for it: the service tells anybody who asks.
            Mark(m_role + "-logged-in");
            Next(10);
        }
        return true;
    }

    mainwnd::CrowdsController& Crowds() { return m_dlg->Get<mainwnd::CrowdsController>(); }
    model::CrowdRecord Crowd() { return model::GetCrowdCopy(m_crowd); }
    bool HasMember(int64_t id) {
        const model::CrowdRecord c = Crowd();
        return std::any_of(c.m_vecMembers.begin(), c.m_vecMembers.end(),
                           [&](const model::ContactRecord& m) { return m.m_n64ContactID == id; });
    }
    bool MemberLinked(int64_t id) { return model::GetCrowdMemberCopy(m_crowd, id).m_bLinked != 0; }
    // The members' ids, sorted, separated by commas.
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
        return e2e::Eval(m_dlg, "$('#desktop_title').text()+':'+$('#desktop_list .crowd_item').map(function(){"
                                "return $(this).attr('crowd_id')+'='+$(this).find('.crowd_name').text();}).get().join('|')");
    }
    // The main window's picture, PALVO_E2E_SHOT_PREFIX<role>_<what>.png.
    void Shot(const std::string& what) {
        const char* prefix = e2e::Env("PALVO_E2E_SHOT_PREFIX");
        if (!prefix) return;
        e2e::SaveWindowShot(m_dlg, (std::string(prefix) + m_role + "_" + what + ".png").c_str());
    }

    std::string m_role;
    int64_t m_owner = 0, m_joiner = 0, m_third = 0, m_crowd = 0;
};

}  // namespace crowd_e2e
