#include "main/conn_controller.h"

#include "chat/core/call_state.h"
#include "chat/parts/call.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/core/session_hooks.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "media/av_peers.h"
#include "net/engine_runtime.h"
#include "net/engine.h"
#include "net/file_transfer.h"
#include "net/keep_alive.h"
#include "net/network_monitor.h"
#include "net/port_mapper.h"
#include "platform/clock.h"
#include "util/log.h"

namespace mainwnd {

namespace {

constexpr const char* kDuplicateLoginText = "您的账号重复登录，本程序将退出。";
constexpr uint32_t kDupLoginExitMs = 5000;
constexpr uint32_t kServerLinkCheckMs = 30000;
constexpr uint32_t kEngineRestartRetryMs = 200;
constexpr int kEngineRestartTries = 50;
constexpr uint32_t kServerListRetryMs = 10000;

template <class F>
ui::WindowMaps::MessageFn Plain(F f) {
    return [f](platform::Message&) { return f(); };
}

}  // namespace

ConnController::ConnController(CPalvoDlg& dlg, const SessionHooks& hooks, DesktopView& desktop)
    : MainController(dlg), m_hooks(hooks), m_desktop(desktop) {}

void ConnController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_EXTERNALADDRCHANGED, Plain([this] { return OnExternalAddrChanged(); }));
    maps.OnMessage(platform::WM_IPSFETCHED, Plain([this] { return OnIPsFetched(); }));
    maps.OnMessage(platform::WM_NETWORKSTATE, Plain([this] { return OnNetworkState(); }));
    maps.OnMessage(platform::WM_DUPLICATELOGIN, Plain([this] { return OnDuplicateLogin(); }));
    maps.OnMessage(platform::WM_PORTMAP_NOTIFY, [this](platform::Message& m) { return OnPortMapNotify(m); });
    maps.OnTimer(TIMER_SERVERLINKCHECK, [this] { OnServerLinkCheck(); });
    maps.OnTimer(TIMER_ENGINERESTART, [this] { OnEngineRestartTimer(); });
    maps.OnTimer(TIMER_SERVERLISTRETRY, [this] { OnServerListRetry(); });
    maps.OnTimer(TIMER_EXITPORTMAP, [this] {
        util::WriteLog("exit: the router did not answer the mapping's deletion");
        EndExitPortMapWait();
    });
}

void ConnController::OnWindowCreated() {
    Dlg().StartTimer(TIMER_SERVERLINKCHECK, kServerLinkCheckMs);
    chat::WatchStandStills();
}

// ---- Address change ----

int64_t ConnController::OnExternalAddrChanged() {
    if (!Dlg().m_bDocComplete) return 0;
    util::WriteLog("OnExternalAddrChanged");
    net::ResetOnAddrChanged(Dlg().EngineRt());
    // The call's participants wait, unlinked, for link detection to bring
    // them back at the end of its round (UpdateTransferAddresses).
    if (chat::TheAvSession().Current()) media::AvPeers().ForgetLinks();
    g_bLoggedIn = 0;
    net::PortMapping().g_hPortListEvent.Reset();
    net::PortMapping().g_bPortListRetrieved = 0;
    CallHook(m_hooks.startPortRetrieval);
    // The page fetches the four server lists again and hands them in (fnIPs).
    Dlg().Call("fnQuery");
    Dlg().StartTimer(TIMER_SERVERLISTRETRY, kServerListRetryMs);
    return 0;
}

// A fetch that failed (the network only just came back) would leave the
// engine down for good: ask again until the lists came and the engine runs.
void ConnController::OnServerListRetry() {
    if (!Dlg().EngineRt().State().g_bAddrChanging.load() || net::IsMsgEngineRunning(Dlg().EngineRt()) || platform::AppStop().IsRaised()) {
        Dlg().StopTimer(TIMER_SERVERLISTRETRY);
        return;
    }
    util::WriteLog("server lists not fetched yet, query again");
    if (Dlg().m_bDocComplete) Dlg().Call("fnQuery");
}

int64_t ConnController::OnIPsFetched() {
    if (!Dlg().EngineRt().State().g_bAddrChanging.load()) return 0;
    m_nEngineStartTries = 0;
    OnEngineRestartTimer();
    return 0;
}

// A start while the ended engine still leaves its thread waits for it; one
// refused (an engine that never ended) is tried again shortly.
void ConnController::OnEngineRestartTimer() {
    Dlg().StopTimer(TIMER_ENGINERESTART);
    if (platform::AppStop().IsRaised() || !Dlg().EngineRt().State().g_bAddrChanging.load()) return;
    if (net::OnStartMsgEngine(Dlg().EngineRt())) {
        util::WriteLog("ThreadMsgEngine restarted after address change");
        return;
    }
    if (++m_nEngineStartTries < kEngineRestartTries) {
        Dlg().StartTimer(TIMER_ENGINERESTART, kEngineRestartRetryMs);
        return;
    }
    // The old engine never ended: the page restarts the program as after a
    // failed restart.
    util::WriteLog("ThreadMsgEngine still running, restart failed");
    platform::PostMessage(Dlg().GetSafeHwnd(), platform::WM_MSGENGINEFAILED);
}

// ---- Port mapping ----

// The router's answers: the engine start-up waits on the events they set,
// and the exit deletes only a mapping it saw made.
int64_t ConnController::OnPortMapNotify(platform::Message& m) {
    const auto code = static_cast<uint32_t>(m.wParam);
    net::OnPortMapperNotification(code, m.lParam);
    if (code == net::PMN_DELETE_DONE) EndExitPortMapWait();
    return 0;
}

// A mapping left on the router would send strangers' datagrams to this
// machine after the program is gone: the exit deletes it and waits for the
// router's answer (a discovery takes seconds), at most as long as for the
// exit report.
bool ConnController::HoldsExit(const std::function<void()>& resume) {
    if (m_bExitPortMapAsked) return static_cast<bool>(m_exitResume);  // waiting, or waited already
    m_bExitPortMapAsked = true;
    if (!g_bLoggedIn || !net::PortMapping().g_bPortMapped.load()) return false;
    // No renewal may put it back while the exit waits.
    Dlg().StopTimer(TIMER_HOUSEKEEPING);
    net::DeletePortMapping(Dlg().EngineRt());
    if (!net::PortMapping().g_PortMapper.Busy()) return false;
    m_exitResume = resume;
    Dlg().StartTimer(TIMER_EXITPORTMAP, kExitReportWaitMs);
    return true;
}

void ConnController::OnAppExit() { Dlg().StopTimer(TIMER_SERVERLINKCHECK); }

void ConnController::EndExitPortMapWait() {
    Dlg().StopTimer(TIMER_EXITPORTMAP);
    auto resume = std::move(m_exitResume);
    m_exitResume = nullptr;
    if (resume) resume();
}

// ---- Liveness ----

void ConnController::OnServerLinkCheck() {
    // A program that stood still heard no server meanwhile: the keep-alive
    // answers of the next seconds tell, not the silence it made itself.
    if (chat::StoodStillLately()) return;
    if (g_bLoggedIn && Dlg().EngineRt().State().g_n64LastServerAnswerTime.load() > 0)
        Dlg().EngineRt().State().g_bServerLinkAlive =
            net::IsServerLinkAlive(model::Now(), Dlg().EngineRt().State().g_n64LastServerAnswerTime.load()) ? 1 : 0;
}

int64_t ConnController::OnNetworkState() {
    const bool networkUp = model::Session().g_bNetworkAlive.load() != 0;
    const bool alive = networkUp && Dlg().EngineRt().State().g_bServerLinkAlive.load() != 0;
    const bool cameBack = networkUp && m_bNetworkWasDown;
    m_bNetworkWasDown = !networkUp;
    if (Dlg().m_bDocComplete) {
        if (alive) {
            Dlg().Call("fnNetworkIsAlive");
        } else {
            // Every check while it stays down: a window opened meanwhile goes too.
            HideAllChatWindows(Dlg().Faces().conference, chat::CoverReason::NetworkLost);
            Dlg().Call("fnNetworkIsDead");
        }
    }
    // Back after an outage: every NAT binding may be gone, so the engine
    // starts afresh through the address-change road.
    if (cameBack && g_bLoggedIn && !Dlg().EngineRt().State().g_bAddrChanging.load()) {
        util::WriteLog("network is back, restart ThreadMsgEngine");
        net::RequestMsgEngineRestart(Dlg().EngineRt());
    }
    return 0;
}

// ---- Duplicate login ----

int64_t ConnController::OnDuplicateLogin() {
    if (m_bDupLoginArmed) return 0;
    m_bDupLoginArmed = true;
    util::WriteLog("OnDuplicateLogin");
    // An open card would cover the bar.
    m_desktop.PromptGlobalErr(kDuplicateLoginText, 1);
    Dlg().StartTimer(TIMER_DUPLOGINEXIT, kDupLoginExitMs);
    return 0;
}

}  // namespace mainwnd
