#include "main/presence_controller.h"

#include <mutex>

#include "main/accounts.h"
#include "chat/core/chat_mode.h"
#include "chat/received_rows.h"
#include "main/chat_list.h"
#include "main/conference_controller.h"
#include "main/core/contact_address.h"
#include "main/core/contact_list.h"
#include "main/core/page_args.h"
#include "main/core/session.h"
#include "main/core/session_hooks.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/engine.h"
#include "net/heartbeat.h"
#include "net/message_payload.h"
#include "net/wire.h"
#include "net/link_detect.h"
#include "util/log.h"

namespace mainwnd {


PresenceController::PresenceController(CPalvoDlg& dlg, const SessionHooks& hooks, DesktopView& desktop,
                                       TrayIconView& tray)
    : MainController(dlg), m_hooks(hooks), m_desktop(desktop), m_tray(tray) {}

void PresenceController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    maps.OnMessage(platform::WM_HEARTBEATRECEIVED, [this](platform::Message& m) -> int64_t {
        if (auto p = m.Take<net::HeartbeatPacket>()) return OnHeartbeatReceived(*p, m.lParam != 0);
        return 0;
    });
    maps.OnMessage(platform::WM_CONTACTOFFLINE, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) {
            // The notice was queued behind heartbeats that were not yet
            // applied: when one of them brought the contact back, the list
            // shows it online and so must its conversation.
            if (ShownOnlineStatus(model::GetContactCopy(*id)) != model::OFFLINE) return 0;
            Dlg().Call("fnUpdateDesktopDeadContactOfflineStatus", {std::to_string(*id)});
            // Its open conversation shows it offline too, and so does its
            // entry in the merged panel.
            if (g_bMergeChatWindows)
                if (chat::CPalvoChat* merged = FindOtherChatWindow(0))
                    merged->Merge()->MergeUpdateOnlineStatus(*id, model::OFFLINE);
            if (chat::CPalvoChat* w = FindChatWindow(*id, chat::CHAT_SINGLE)) chat::ShowPeerOffline(*w);
            m_desktop.RefreshDesktop(model::Session().g_nDesktopView, 1);
        }
        return 0;
    });
    // The engine marked an offline contact online before its heartbeat was
    // applied, so that heartbeat finds nothing changed: show it here.
    maps.OnMessage(platform::WM_CONTACTLINKED, [this](platform::Message& m) -> int64_t {
        auto id = m.Take<int64_t>();
        if (!id) return 0;
        const model::ContactRecord c = model::GetContactCopy(*id);
        if (c.m_n64ContactID != *id || ShownOnlineStatus(c) == model::OFFLINE) return 0;
        ShowStatusChange(c);
        return 0;
    });
    maps.OnMessage(platform::WM_CONTACTONLINE, [this](platform::Message& m) -> int64_t {
        auto id = m.Take<int64_t>();
        // An open conversation shows the status itself.
        if (!id || FindChatWindow(*id, chat::CHAT_SINGLE)) return 0;
        model::MessageRecord r = net::InitMessageRecord();
        r.m_byType = net::TYPE_ONLINENOTIFY;
        r.m_n64SenderID = *id;
        NotifyNewMessage(Dlg().Faces(), r);
        return 0;
    });
    maps.OnMessage(platform::WM_LINKDETECTFINISHED, [this](platform::Message&) -> int64_t { return OnLinkDetectFinished(); });

    maps.OnTimer(TIMER_KEEPSERVERLINKALIVE, [this] { CallHook(m_hooks.keepServerLinkAlive); });
    maps.OnTimer(TIMER_ADDRUPDATE, [this] { OnAddrUpdateTimer(); });
    maps.OnTimer(TIMER_LINKDETECT, [this] {
        Dlg().StopTimer(TIMER_LINKDETECT);
        CallHook(m_hooks.startLinkDetect, 3, 0);
    });
}

int64_t PresenceController::OnLinkDetectFinished() {
    // A round that ends during the exit starts no next one.
    if (Dlg().IsExiting()) return 0;
    Dlg().StartTimer(TIMER_LINKDETECT, 60000);
    return 0;
}

void PresenceController::OnAppExit() {
    for (uint32_t t : {TIMER_KEEPSERVERLINKALIVE, TIMER_ADDRUPDATE, TIMER_LINKDETECT}) Dlg().StopTimer(t);
}

void PresenceController::StartSessionTimers() {
    Dlg().StartTimer(TIMER_KEEPSERVERLINKALIVE, 3000);
    Dlg().StartTimer(TIMER_ADDRUPDATE, 1000);
}

// ---- Online status ----

void PresenceController::SetOnlineStatus(int32_t status, int bSave) {
    std::string nickname;
    {
        std::lock_guard lock(model::g_csGlobal);
        nickname = model::Session().g_strNickname;
    }
    model::SetOnlineStatus(status);
    if (g_bLoggedIn) {
        if (bSave) Accounts().SaveOnlineStatus(status);
        CallHook(m_hooks.updateTrayIcon, status, TrayTip(nickname));
        m_tray.ShowStatusIcon();
    }
    Dlg().Call("fnSetOnlineStatus", {OnlineStatusLabel(status), std::to_string(status)});
}

void PresenceController::OnPageReloaded() {
    const int32_t status = model::OnlineStatus();
    Dlg().Call("fnSetOnlineStatus", {OnlineStatusLabel(status), std::to_string(status)});
}

void PresenceController::BindCommands(ui::WindowMaps& maps) {
    for (uint32_t id : {ID_LOGINSTATUS_ONLINE, ID_TRAY_ONLINE}) maps.OnCommand(id, [this] { SetOnlineStatusOnline(1); });
    for (uint32_t id : {ID_LOGINSTATUS_INVISIBLE, ID_TRAY_INVISIBLE})
        maps.OnCommand(id, [this] { SetOnlineStatusInvisible(1); });
    maps.OnCommand(ID_STATUS_BUSY, [this] { SetOnlineStatusBusy(1); });
    for (uint32_t id : {ID_LOGINSTATUS_AWAY, ID_TRAY_AWAY}) maps.OnCommand(id, [this] { SetOnlineStatusAway(1); });
}

// ---- Heartbeats ----

int64_t PresenceController::OnHeartbeatReceived(const net::HeartbeatPacket& packet, bool throughHs) {
    AddressUpdateEffects fx;
    if (ProcessHeartbeat(packet, throughHs, fx) != HeartbeatResult::Applied) return 0;
    const int64_t id = packet.id;
    // What follows runs after g_csGlobal was released: no page call or
    // thread start under the lock.
    if (fx.m_bNotifyOnline)
        platform::PostMessage(Dlg().GetSafeHwnd(), platform::WM_CONTACTONLINE, platform::MakePayload<int64_t>(id));
    if (!fx.m_vecResendIds.empty()) CallHook(m_hooks.startPendingResend, fx.m_vecResendIds);
    if (fx.m_bAddrChanged) {
        util::WriteLogF("%lld ip changed", static_cast<long long>(id));
        CallHook(m_hooks.updateTransferAddresses, fx.m_contactCopy);
    }
    // Every heartbeat: an attender made a contact for the conference is
    // announced to once it is linked, and its first heartbeat changes no
    // address.
    OnConferenceInvitationAccepted(Dlg().Faces(), id);
    if (fx.m_bStatusChanged) ShowStatusChange(fx.m_contactCopy);
    return 0;
}

void PresenceController::ShowStatusChange(const model::ContactRecord& c) {
    CallHook(m_hooks.updateChatPeerState, c.m_n64ContactID, c.m_strNickname, c.m_strStatusInfo, c.m_enumOnlineStatus);
    m_desktop.RefreshDesktop(model::Session().g_nDesktopView, 1);
}

void PresenceController::OnAddrUpdateTimer() {
    const int64_t now = model::Now();
    switch (AddrReportAt(now, model::Session().g_n64UserID, m_n64LastAddrUpdateTime, Dlg().EngineRt().State().g_bAddrChanging != 0)) {
    case AddrReport::None: break;
    case AddrReport::Arm: m_n64LastAddrUpdateTime = now; break;
    case AddrReport::Send:
        m_n64LastAddrUpdateTime = now;
        Dlg().Call("fnUpdateAddrToServer");
        break;
    }
}

}  // namespace mainwnd
