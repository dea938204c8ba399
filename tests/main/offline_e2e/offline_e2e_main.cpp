// The real program logging in to a service that holds offline messages for
// it. Every call of the main page's new-message notifier is recorded in the
// page (with the page's clock) and reported as "event: notifier <ms> <args>";
// then how many records the contact's history (PALVO_E2E_PEER) keeps and a
// picture of the main window (PALVO_E2E_SHOT).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/core/msg_notifier.h"
#include "chat/session_history.h"
#include "main/core/session.h"
#include "main/palvo_dlg.h"
#include "platform/message_queue.h"
#include "tests/support/e2e_driver.h"
#include "util/paths.h"
#include "util/session_globals.h"

namespace {

using e2e::Env;
using e2e::Event;
using e2e::JsQuote;

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) {
    return w ? w->CallScriptFunction("eval", {js}).AsText() : std::string();
}

class Driver : public app::StartupObserver {
public:
    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override {
        m_dlg = &dlg;
        m_start = g_get_monotonic_time();
        g_timeout_add(100, OnTick, this);
    }

private:
    static gboolean OnTick(gpointer self) { return static_cast<Driver*>(self)->Tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }
    int64_t Ms(int64_t from) const { return (g_get_monotonic_time() - from) / 1000; }
    void Finish() {
        m_step = 999;
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
    }

    bool Tick() {
        if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd) || m_step == 999) return false;
        if (Ms(m_start) > 60000) {
            Event("timeout step=" + std::to_string(m_step));
            Finish();
            return false;
        }
        switch (m_step) {
        case 0:
            if (m_dlg->IsMapped() && !m_dlg->LastInitArgs().empty() && Eval(m_dlg, "typeof $") == "function") {
                // Record every notifier call before the login can bring one.
                Eval(m_dlg,
                     "window.__seen=[]; var __o=fnNewMsgNotifier; fnNewMsgNotifier=function(){"
                     "__seen.push(Date.now()+'|'+[].slice.call(arguments).join('|')); return __o.apply(this,arguments);}; 1");
                Eval(m_dlg, "$('#login_user_id').val(" + JsQuote(Env("PALVO_E2E_USER")) + ");$('#login_pwd').val(" +
                                JsQuote(Env("PALVO_E2E_PWD")) + ");$('#login_btn').click();1");
                m_step = 1;
            }
            return true;
        case 1:
            if (!mainwnd::g_bLoggedIn) return true;
            Event("logged-in");
            Event("offline-kept " + std::to_string(mainwnd::g_vecOfflineMsgs.size()));
            m_step = 2;
            m_stepStart = g_get_monotonic_time();
            return true;
        case 2: {
            // All expected notices, then long enough that a late extra one would show.
            const int want = std::atoi(Env("PALVO_E2E_EXPECT") ? Env("PALVO_E2E_EXPECT") : "1");
            if (Eval(m_dlg, "String(__seen.length)") != std::to_string(want) || Ms(m_stepStart) < 1000 * (want + 2))
            {
                if (Ms(m_stepStart) < 30000) return true;
                Event("waited seen=" + Eval(m_dlg, "typeof __seen=='undefined'?'none':__seen.join(';')") + " dom=" +
                      Eval(m_dlg, "String($('#msg_notifiers .msg_notifier').length)") + " fn=" +
                      Eval(m_dlg, "String(fnNewMsgNotifier).slice(0,60)"));
                Finish();
                return false;
            }
            for (int i = 0; i < want; ++i) Event("notifier " + Eval(m_dlg, "__seen[" + std::to_string(i) + "]"));
            Event("notifier-count " + Eval(m_dlg, "String(__seen.length)"));
            // Records kept in the contact's history file (9,904 bytes each).
            const std::string file = util::GetUserSubFolder("history", util::Process().g_strUserID) + "/" +
                                     std::string(Env("PALVO_E2E_PEER"));
            std::error_code ec;
            const auto size = std::filesystem::file_size(file, ec);
            Event("history-count " + std::to_string(ec ? 0 : size / model::MessageRecord::kSize));
            // The gifts box the gifts notice opened goes, so the picture
            // shows the notifiers beneath it.
            Eval(m_dlg, "$('#giftsbox_close').click(); 1");
            e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_SHOT"));
            Finish();
            return false;
        }
        default: return false;
        }
    }

    mainwnd::CPalvoDlg* m_dlg = nullptr;
    int64_t m_start = 0;
    int64_t m_stepStart = 0;
    int m_step = 0;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
