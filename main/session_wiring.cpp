#include "main/session_wiring.h"

#include <atomic>
#include <memory>

#include "chat/call_media.h"
#include "chat/core/file_transfers.h"
#include "chat/core/open_crowds.h"
#include "chat/palvo_chat.h"
#include "chat/received_rows.h"
#include "main/accounts.h"
#include "main/chat_list.h"
#include "main/transfers_controller.h"
#include "media/av_peers.h"
#include "media/media_hooks.h"
#include "media/media_player.h"
#include "model/globals.h"
#include "model/session_state.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/file_transfer.h"
#include "net/heartbeat_thread.h"
#include "net/keep_alive.h"
#include "net/lan_discovery.h"
#include "net/link_detect.h"
#include "net/msg_receiver.h"
#include "net/network_monitor.h"
#include "net/pending_resend.h"
#include "net/port_mapper.h"
#include "net/user_routers.h"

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

void WireSessionEngine(net::EngineRuntime& rt, std::shared_ptr<SessionTargets> targets) {
    rt.Rewire([&rt, targets](net::EngineWiring& w) {
        w.heartbeat = {};
        // The heartbeat thread asks; the options page writes under the lock.
        w.heartbeat.openScope = [] {
            std::lock_guard lock(model::g_csGlobal);
            return model::Session().g_Options.privacy_openscope;
        };
        // Crowd members see my status while I have their crowd open.
        w.heartbeat.openCrowdWindows = [] { return chat::OpenCrowdWindows(); };
        // A message to a stranger tells my online time and membership;
        // asked under g_csGlobal, under which the session writes them.
        w.stranger.onlineSeconds = [] { return model::Session().m_loginReply.g_n64OnlineSeconds; };
        w.stranger.paidMemberValidTime = [] { return model::Session().m_loginReply.g_n64PaidMemberValidTime; };
        if (!w.dispatch.onMessagePiece) net::WireMessages(rt, w);
        net::WireFileTransfer(rt, w);
        media::WireMedia(w, media::AvPeers());
        if (!w.dispatch.onSubscribeUserRouter) net::WireUserRouters(rt, w);
        // The crowds' controller starts its timer while it lives (UI thread).
        w.lateCrowdSendWake = [targets] {
            if (targets->lateCrowdSendWake) targets->lateCrowdSendWake();
        };
    });
}

void WireLinkDetectHooks(SessionHooks& h, LinkDetectStarter start) {
    // The contacts' run's stop request, shared by the two hooks: an address
    // change replaces that run (a crowd's or the queue's goes on), and starts
    // its own only after the last was asked to stop.
    auto round = std::make_shared<std::shared_ptr<std::atomic<bool>>>();
    h.startLinkDetect = [start, round](int32_t kind, int64_t id) {
        net::LinkDetectParams p;
        p.kind = static_cast<net::LinkDetectParams::Kind>(kind);
        p.id = id;
        auto stop = start(p);
        if (p.kind == net::LinkDetectParams::AllContacts) *round = std::move(stop);
    };
    h.stopLinkDetect = [round] {
        if (*round) **round = true;
        round->reset();
    };
}

SessionHooks MakeSessionHooks() {
    SessionHooks h;
    // The session's start-up: the one place the program's runtime is taken.
    net::EngineRuntime& rt = net::Runtime();
    h.runtime = &rt;
    h.targets = std::make_shared<SessionTargets>();
    h.wireEngine = [&rt, targets = h.targets] { WireSessionEngine(rt, targets); };
    h.startHeartBeat = [&rt] { net::StartHeartBeatOnce(rt, net::GetOldLoginInfo(rt)); };
    WireLinkDetectHooks(h, [&rt](const net::LinkDetectParams& p) { return net::StartLinkDetect(rt, p); });
    h.startPendingResend = [&rt](std::vector<int64_t> ids) { net::ThreadSendPendingMsgs(rt, std::move(ids)); };
    // A contact's new address (from its heartbeats) reaches the running
    // sends and the call.
    h.updateTransferAddresses = [&rt](const model::ContactRecord& c) { net::UpdateTransferAddresses(rt, c); };
    h.keepServerLinkAlive = [&rt] { net::KeepServerLinkAlive(rt); };
    h.startLanPresence = [&rt] { net::StartLanDiscovery(rt); };
    h.startNetworkMonitor = [&rt] { net::StartNetworkMonitor(rt); };
    h.startPortRetrieval = [&rt] {
        if (rt.Settings().upnpEnabled) net::StartPortRetrieval(rt);
    };
    // The player threads hold the routes: they outlive the wiring. The
    // wiring holds the session's port to the pool and its conversations'
    // offers.
    auto routes = std::make_shared<chat::CallRoutes>();
    h.calls = std::make_shared<const chat::CallWiring>(chat::CallWiring {
        .devicePrefs = PreferredDevices, .engineFiles = chat::EngineTransfers(rt), .routes = routes,
        .requestEnded = RemoveRequestNotifier, .runtime = rt});
    h.startLoopbackReceivers = [&rt, routes] {
        net::StartFileReceiver(rt);
        return media::StartPlayerThreads(rt,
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
