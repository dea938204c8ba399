// The real program with a driver for a conversation that goes on while the
// network changes under one side. It logs in (PALVO_E2E_USER, PALVO_E2E_PWD),
// waits for the link to the peer (PALVO_E2E_PEER), reports its engine port,
// opens the conversation and sends PALVO_E2E_COUNT texts "<tag>-NNN", one
// every 1.2 s (tag PALVO_E2E_TAG). Meanwhile it reports each address change
// ("addr-changing", "addr-changed port=N") and what the main page shows of
// the network ("network-dead", "network-alive"). At the end it reports every
// text of the peer its history holds with how often ("received ..."), keeps
// the chat window's picture (PALVO_E2E_SHOT) and ends (once the file
// PALVO_E2E_HOLD_FILE exists, when that is given); before that it waits for
// the peer's word, through PALVO_E2E_MEET, that every text it sent was
// acknowledged, and gives its own word once its texts were. With PALVO_E2E_DUP
// it only logs in and waits for the duplicate-login notice, then reports
// what the page showed and lets the program end by itself.
// With PALVO_E2E_ROUTERS=serve it logs in and reports when the peer became
// its user-router subscriber; with PALVO_E2E_ROUTERS=lease it waits for
// PALVO_E2E_GO_FILE, leases routers for a stream (the pool is empty, so the
// page fetches the list from the web service), reports the pool and keeps
// leasing until the hold file exists.
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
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
#include "net/engine_runtime.h"
#include "net/engine.h"
#include "net/engine_wiring.h"
#include "net/user_routers.h"
#include "platform/message_queue.h"
#include "tests/support/e2e_driver.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

// The texts (type 2) to the peer each acknowledged at least once, by message id.
std::mutex g_deliveredMutex;
std::set<uint32_t> g_delivered;

class Driver : public e2e::PeerDriver {
public:
    void OnHostLoopEnded() override { Event("loop-ended"); }

private:
    void Started() override {
        e2e::PeerDriver::Started();
        m_defaultLimitMs = 150000;
        m_count = Env("PALVO_E2E_COUNT") ? std::atoi(Env("PALVO_E2E_COUNT")) : 10;
        m_tag = Env("PALVO_E2E_TAG") ? Env("PALVO_E2E_TAG") : "A";
        m_dup = Env("PALVO_E2E_DUP") != nullptr;
        m_routers = Env("PALVO_E2E_ROUTERS") ? Env("PALVO_E2E_ROUTERS") : "";
        m_dlg->EngineRt().Rewire([peer = m_peer](net::EngineWiring& w) {
            w.sendObserver = [peer](const net::TransferTask& task, int64_t receiver, bool delivered) {
                if (!delivered || receiver != peer || task.m_byType != 2) return;
                std::lock_guard lock(g_deliveredMutex);
                g_delivered.insert(task.m_nMsgID);
            };
        });
    }
    int Delivered() const {
        std::lock_guard lock(g_deliveredMutex);
        return static_cast<int>(g_delivered.size());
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
    void Finish() override {
        Event("peer " + PeerState());
        std::string got;
        for (const auto& [text, n] : Received()) got += (got.empty() ? "" : ",") + text + ":" + std::to_string(n);
        Event("received " + got);
        e2e::PeerDriver::Finish();
    }
    // Address changes and what the main page shows of the network.
    void Watch() {
        const bool changing = m_dlg->EngineRt().State().g_bAddrChanging.load() != 0;
        if (changing != m_changing) {
            m_changing = changing;
            Event(changing ? "addr-changing" : "addr-changed port=" + std::to_string(m_dlg->EngineRt().State().g_nPortLocal.load()));
        }
        const std::string shown = Eval(m_dlg, "String($('#network_tip').is(':visible'))");
        if ((shown == "true" || shown == "false") && shown != m_networkShown) {
            m_networkShown = shown;
            Event(shown == "true" ? "network-dead" : "network-alive");
            if (shown == "true") e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_DEAD_SHOT"));
        }
    }

    bool Step() override {
        if (LoginStep()) return true;
        if (m_step >= 2) Watch();
        if (!m_deliveredTold && m_sent == m_count && Delivered() >= m_count) {
            // The peer waits for it before it reads its history.
            m_deliveredTold = true;
            Tell("texts-delivered");
        }
        switch (m_step) {
        case 1:
            // When the login ended, apart from the link that follows it.
            if (mainwnd::g_bLoggedIn && !m_loginSeen) {
                m_loginSeen = true;
                Event("login-done ms=" + std::to_string(Ms()));
            }
            if (!m_routers.empty() && mainwnd::g_bLoggedIn && m_dlg->m_bDocComplete) {
                Event("logged-in port=" + std::to_string(m_dlg->EngineRt().State().g_nPortLocal.load()));
                Next(m_routers == "serve" ? 30 : 31);
            } else if (m_dup && mainwnd::g_bLoggedIn && m_dlg->m_bDocComplete) {
                Event("logged-in port=" + std::to_string(m_dlg->EngineRt().State().g_nPortLocal.load()));
                Next(20);
            } else if (!m_dup && mainwnd::g_bLoggedIn && PeerLinked()) {
                Event("linked ms=" + std::to_string(Ms()));
                Event("engine-port " + std::to_string(m_dlg->EngineRt().State().g_nPortLocal.load()));
                Eval(m_dlg, "window.external.fnPrepareToChat('" + std::to_string(m_peer) + "');1");
                Next(2);
            }
            break;
        case 2:
            if (ChatReady()) {
                Event("chat-open peer " + PeerState());
                Next(3);
            }
            break;
        case 3:
            // Time under test: the texts are spread over the change, one every 1.2 s.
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
        case 4:
            if (!Awaited(static_cast<int>(Received().size()) >= m_count, "the peer's texts in the history")) break;
            Next(5);
            break;
        case 5:
            // A late double would be a text the peer sent again; once it has
            // every text acknowledged it sends none any more.
            if (!Awaited(PeerTold("texts-delivered"), "the peer's texts all acknowledged")) break;
            // Ours too: a text written into the change goes again once the
            // link is back, and ending before that would keep it from the
            // peer until our next login.
            if (!Awaited(m_deliveredTold, "our texts all acknowledged")) break;
            Next(6);
            break;
        case 6:
            // The peer may still be sending again what it wrote into the change.
            if (Env("PALVO_E2E_HOLD_FILE") && !Awaited(Held(), "the peer's end (the hold file)")) break;
            e2e::SaveWindowShot(Chat(), Env("PALVO_E2E_SHOT"));
            Finish();
            return false;
        case 30:
            // The router's side: the peer subscribed to us.
            if (net::IsURSubscriber(m_dlg->EngineRt(), m_peer) && !m_armedSeen) {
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
            net::LeaseUserRouters(m_dlg->EngineRt(), kStream);
            Next(32);
            break;
        case 32: {
            // Time under test: a lease is renewed by the clock, here every
            // second, as a reception would every 5 s.
            if (StepMs() < 1000) break;
            std::string pool;
            for (const net::RelayEndpoint& e : net::RelayEndpointsCopy(m_dlg->EngineRt()))
                pool += (pool.empty() ? "" : ",") + e.m_strIP + ":" + std::to_string(e.m_nPort);
            if (!pool.empty() && pool != m_pool) {
                m_pool = pool;
                Event("routers " + pool);
                e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_SHOT"));
            }
            net::LeaseUserRouters(m_dlg->EngineRt(), kStream);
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

    std::string m_routers, m_pool;
    int m_count = 0;
    int m_sent = 0;
    std::string m_tag;
    bool m_dup = false;
    bool m_changing = false;
    bool m_armedSeen = false;
    bool m_loginSeen = false;
    bool m_deliveredTold = false;
    std::string m_networkShown;
    std::string m_lastErr;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
