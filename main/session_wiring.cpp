#include "main/session_wiring.h"

#include <atomic>
#include <memory>

#include "chat/call_media.h"
#include "chat/palvo_chat.h"
#include "chat/received_rows.h"
#include "main/accounts.h"
#include "main/chat_list.h"
#include "media/media_player.h"
#include "net/engine.h"
#include "net/file_transfer.h"
#include "net/heartbeat_thread.h"
#include "net/keep_alive.h"
#include "net/lan_discovery.h"
#include "net/link_detect.h"
#include "net/network_monitor.h"
#include "net/pending_resend.h"
#include "net/port_mapper.h"

namespace mainwnd {
namespace {

chat::CallDevicePrefs PreferredDevices() {
    chat::CallDevicePrefs p;
    const auto& accounts = Accounts().g_vecAccounts;
    if (accounts.empty()) return p;
    p.camera = static_cast<uint64_t>(accounts.front().m_n64PreferedCamera);
    p.microphone = static_cast<uint64_t>(accounts.front().m_n64PreferedMicrophone);
    p.speaker = static_cast<uint64_t>(accounts.front().m_n64PreferedSpeaker);
    return p;
}

}  // namespace

SessionHooks MakeSessionHooks() {
    SessionHooks h;
    h.startHeartBeat = [] { net::StartHeartBeatOnce(net::GetOldLoginInfo()); };
    // The running link-detection round's stop request, shared by the two
    // hooks: a new round is started only after the last was asked to stop.
    auto round = std::make_shared<std::shared_ptr<std::atomic<bool>>>();
    h.startLinkDetect = [round](int32_t kind, int64_t id) {
        net::LinkDetectParams p;
        p.kind = static_cast<net::LinkDetectParams::Kind>(kind);
        p.id = id;
        *round = net::StartLinkDetect(p);
    };
    h.stopLinkDetect = [round] {
        if (*round) **round = true;
        round->reset();
    };
    h.startPendingResend = [](std::vector<int64_t> ids) { net::ThreadSendPendingMsgs(std::move(ids)); };
    // A contact's new address (from its heartbeats) reaches the running
    // sends and the call.
    h.updateTransferAddresses = [](const model::ContactRecord& c) { net::UpdateTransferAddresses(c); };
    h.keepServerLinkAlive = [] { net::KeepServerLinkAlive(); };
    h.startLanPresence = [] { net::StartLanDiscovery(); };
    h.startNetworkMonitor = [] { net::StartNetworkMonitor(); };
    h.startPortRetrieval = [] {
        if (net::GetEngineSettings().upnpEnabled) net::StartPortRetrieval();
    };
    // The player threads hold the routes: they outlive the wiring.
    auto routes = std::make_shared<chat::CallRoutes>();
    h.calls = std::make_shared<const chat::CallWiring>(chat::CallWiring {.devicePrefs = PreferredDevices, .routes = routes});
    h.startLoopbackReceivers = [routes] {
        net::StartFileReceiver();
        return media::StartPlayerThreads(
            [routes](int64_t sender, const media::MediaFrameSlot& slot) { routes->PlayVideoFrame(sender, slot); },
            [routes](int64_t sender, const media::MediaFrameSlot& slot) { routes->PlayAudioFrame(sender, slot); });
    };
    // A contact's name, status text and status reach its open window.
    h.updateChatPeerState = [](int64_t id, const std::string& nickname, const std::string& statusInfo, int32_t status) {
        if (g_bMergeChatWindows)
            if (chat::CPalvoChat* merged = FindOtherChatWindow(0)) merged->Merge()->MergeUpdateOnlineStatus(id, status);
        if (chat::CPalvoChat* w = FindChatWindow(id, chat::CHAT_SINGLE))
            chat::ShowPeerState(*w, nickname.empty() ? std::to_string(id) : nickname, statusInfo, status);
    };
    return h;
}

}  // namespace mainwnd
