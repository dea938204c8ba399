// The real program with a driver for a conversation that goes on while the
// network changes under one side. It logs in (PALVO_E2E_USER, PALVO_E2E_PWD),
// waits for the link to the peer (PALVO_E2E_PEER), reports its engine port,
// opens the conversation and sends PALVO_E2E_COUNT texts "<tag>-NNN", one
// every 1.2 s (tag PALVO_E2E_TAG). Meanwhile it reports each address change
// ("addr-changing", "addr-changed port=N") and what the main page shows of
// the network ("network-dead", "network-alive"). At the end it reports every
// text of the peer its history holds with how often ("received ..."), keeps
// the chat window's picture (PALVO_E2E_SHOT) and ends (once the file
// PALVO_E2E_HOLD_FILE exists, when that is given). With PALVO_E2E_DUP
// it only logs in and waits for the duplicate-login notice, then reports
// what the page showed and lets the program end by itself.
// With PALVO_E2E_ROUTERS=serve it logs in and reports when the peer became
// its user-router subscriber; with PALVO_E2E_ROUTERS=lease it waits for
// PALVO_E2E_GO_FILE, leases routers for a stream (the pool is empty, so the
// page fetches the list from the web service), reports the pool and keeps
// leasing until the hold file exists.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/core/chat_payload.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/conn_controller.h"
#include "main/core/session.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/user_routers.h"
#include "platform/message_queue.h"
#include "tests/support/e2e_driver.h"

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
        m_peer = Env("PALVO_E2E_PEER") ? std::atoll(Env("PALVO_E2E_PEER")) : 0;
        m_count = Env("PALVO_E2E_COUNT") ? std::atoi(Env("PALVO_E2E_COUNT")) : 10;
        m_tag = Env("PALVO_E2E_TAG") ? Env("PALVO_E2E_TAG") : "A";
        m_dup = Env("PALVO_E2E_DUP") != nullptr;
        m_routers = Env("PALVO_E2E_ROUTERS") ? Env("PALVO_E2E_ROUTERS") : "";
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
    chat::CPalvoChat* Chat() { return mainwnd::FindChatWindow(m_peer, chat::CHAT_SINGLE); }
    std::string ChatEval(const std::string& js) { return Eval(Chat(), js); }
    bool Linked() {
        const model::ContactRecord c = model::GetContactCopy(m_peer);
        return c.m_bOnline && c.m_bLinked;
    }
    // The peer's texts in the history, each with how often it is there.
    std::map<std::string, int> Received() {
        std::vector<model::MessageRecord> all;
        chat::SessionHistory().ReadHistory(m_peer, 0, all, false, true, nullptr, 0);
        std::map<std::string, int> out;
        for (const model::MessageRecord& r : all)
            if (r.m_n64SenderID == m_peer && r.m_byType == 2)
                ++out[chat::ParseChatPayload(r.m_abyPayload.data(), r.m_abyPayload.size()).text];
        return out;
    }
    // How this side sees the peer, and what the conversation's head shows.
    std::string PeerState() {
        const model::ContactRecord c = model::GetContactCopy(m_peer);
        return "online=" + std::to_string(c.m_bOnline) + " status=" + std::to_string(c.m_enumOnlineStatus) +
 " linked=" + std::to_string(c.m_bLinked) + " at=" + c.m_strIP + ":" + std::to_string(c.m_nPort) +
               " mode=" + std::to_string(c.m_nLinkMode) + " hs=" + c.m_strIPHS + ":" + std::to_string(c.m_nPortHS) +
               " quiet=" + std::to_string(model::Now() - c.m_n64LastLiveTime) + " head=" + ChatEval("$('#peer_status_label').text()");
    }
    void Finish() {
        m_step = 999;
        Event("peer " + PeerState());
        std::string got;
        for (const auto& [text, n] : Received()) got += (got.empty() ? "" : ",") + text + ":" + std::to_string(n);
        Event("received " + got);
        Event("exit-requested");
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
        e2e::SweepExitWhenQuiet(m_dlg);
    }
    // Address changes and what the main page shows of the network.
    void Watch() {
        const bool changing = net::Engine().g_bAddrChanging.load() != 0;
        if (changing != m_changing) {
            m_changing = changing;
            Event(changing ? "addr-changing" : "addr-changed port=" + std::to_string(net::Engine().g_nPortLocal.load()));
        }
        const std::string shown = Eval(m_dlg, "String($('#network_tip').is(':visible'))");
        if ((shown == "true" || shown == "false") && shown != m_networkShown) {
            m_networkShown = shown;
            Event(shown == "true" ? "network-dead" : "network-alive");
            if (shown == "true") e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_DEAD_SHOT"));
        }
    }

    bool Tick() {
        if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return false;
        if (m_step == 999) return false;
        const char* timeout = Env("PALVO_E2E_TIMEOUT_MS");
        if (Ms() > (timeout ? std::atoll(timeout) : 150000)) {
            Event("timeout step=" + std::to_string(m_step));
            Finish();
            return false;
        }
        if (m_step >= 2) Watch();
        switch (m_step) {
        case 0:
            if (m_dlg->IsMapped() && !m_dlg->LastInitArgs().empty() && Eval(m_dlg, "typeof $") == "function") {
                Eval(m_dlg, "$('#login_user_id').val(" + JsQuote(Env("PALVO_E2E_USER")) + ");$('#login_pwd').val(" +
                                JsQuote(Env("PALVO_E2E_PWD")) + ");$('#login_btn').click();1");
                Event("login-clicked ms=" + std::to_string(Ms()));
                Next(1);
            }
            break;
        case 1:
            // When the login ended, apart from the link that follows it.
            if (mainwnd::g_bLoggedIn && !m_loginSeen) {
                m_loginSeen = true;
                Event("login-done ms=" + std::to_string(Ms()));
            }
            if (!m_routers.empty() && mainwnd::g_bLoggedIn && m_dlg->m_bDocComplete) {
                Event("logged-in port=" + std::to_string(net::Engine().g_nPortLocal.load()));
                Next(m_routers == "serve" ? 30 : 31);
            } else if (m_dup && mainwnd::g_bLoggedIn && m_dlg->m_bDocComplete) {
                Event("logged-in port=" + std::to_string(net::Engine().g_nPortLocal.load()));
                Next(20);
            } else if (!m_dup && mainwnd::g_bLoggedIn && Linked()) {
                Event("linked ms=" + std::to_string(Ms()));
                Event("engine-port " + std::to_string(net::Engine().g_nPortLocal.load()));
                Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(m_peer) + "');1");
                Next(2);
            }
            break;
        case 2:
            if (Chat() && Chat()->IsMapped() && ChatEval("String(g_bPageInited)") == "true") {
                Event("chat-open peer " + PeerState());
                Next(3);
            }
            break;
        case 3:
            if (StepMs() < 1200) break;
            if (m_sent < m_count) {
                char text[32];
                std::snprintf(text, sizeof(text), "%s-%03d", m_tag.c_str(), m_sent);
                ChatEval("$('#local_textbox').text(" + JsQuote(text) + "); document.getElementById('ok_btn').click(); 1");
                Event("sent " + std::to_string(m_sent));
                ++m_sent;
                Next(3);
            } else {
                Next(4);
            }
            break;
        case 4: {
            // Every text of the peer, then a while longer: a late double would show.
            const auto got = Received();
            if (static_cast<int>(got.size()) < m_count && StepMs() < 90000) break;
            if (StepMs() < 8000) break;
            // The peer may still be sending again what it wrote into the change.
            const char* hold = Env("PALVO_E2E_HOLD_FILE");
            if (hold && !g_file_test(hold, G_FILE_TEST_EXISTS) && StepMs() < 120000) break;
            e2e::SaveWindowShot(Chat(), Env("PALVO_E2E_SHOT"));
            Finish();
            return false;
        }
        case 30:
            // The router's side: the peer subscribed to us.
            if (net::IsURSubscriber(m_peer) && !m_armedSeen) {
                m_armedSeen = true;
                Event("ur-subscriber " + std::to_string(m_peer));
                e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_SHOT"));
            }
            if (m_armedSeen && Held()) {
                Finish();
                return false;
            }
            break;
        case 31:
            if (!Held("PALVO_E2E_GO_FILE")) break;
            net::LeaseUserRouters(kStream);
            Next(32);
            break;
        case 32: {
            // Renew every second, as a reception would every 5 s.
            if (StepMs() < 1000) break;
            std::string pool;
            for (const net::RelayEndpoint& e : net::RelayEndpointsCopy())
                pool += (pool.empty() ? "" : ",") + e.m_strIP + ":" + std::to_string(e.m_nPort);
            if (!pool.empty() && pool != m_pool) {
                m_pool = pool;
                Event("routers " + pool);
                e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_SHOT"));
            }
            net::LeaseUserRouters(kStream);
            if (Held()) {
                Finish();
                return false;
            }
            Next(32);
            break;
        }
        case 20: {
            // The notice of a second login: shown once, then the program ends by itself.
            const std::string err = Eval(m_dlg, "$('#global_err').is(':visible') ? $('#global_err').text() : ''");
            if (!err.empty() && err != m_lastErr) {
                Event("prompt " + err);
                e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_SHOT"));
            }
            m_lastErr = err;
            if (m_dlg->Get<mainwnd::ConnController>().DupLoginArmed() && !m_armedSeen) {
                m_armedSeen = true;
                Event("dup-login-armed ms=" + std::to_string(Ms()));
            }
            break;
        }
        }
        return true;
    }

    static constexpr uint32_t kStream = 4711;
    bool Held(const char* var = "PALVO_E2E_HOLD_FILE") {
        const char* f = Env(var);
        return f && g_file_test(f, G_FILE_TEST_EXISTS);
    }

    mainwnd::CPalvoDlg* m_dlg = nullptr;
    std::string m_routers, m_pool;
    int64_t m_peer = 0;
    int m_count = 0;
    int m_sent = 0;
    std::string m_tag;
    bool m_dup = false;
    bool m_changing = false;
    bool m_armedSeen = false;
    bool m_loginSeen = false;
    std::string m_networkShown;
    std::string m_lastErr;
    int64_t m_start = 0;
    int64_t m_stepStart = 0;
    int m_step = 0;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
