// Work of the session that other areas carry out: engine threads (heartbeat,
// link detection, pending resends, keep-alives), the tray and the chat
// windows. Built once with the main window (MakeSessionHooks) and handed to
// the controllers that call them. An empty hook does nothing, so a test
// gives only the hooks it watches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/contact_record.h"

namespace chat {
struct CallWiring;
}

namespace net {
class EngineRuntime;
}

namespace mainwnd {

// Hooks of the engine whose targets are made after the session's wiring:
// the controller that owns one sets it while it lives. UI thread only.
struct SessionTargets {
    // Something was kept for late crowd members.
    std::function<void()> lateCrowdSendWake;
};

struct SessionHooks {
    // The engine's runtime the session runs (none: the main window makes a
    // runtime of its own, for tests that start no engine).
    net::EngineRuntime* runtime = nullptr;
    // Gives the engine the session's one wiring (the session's start).
    std::function<void()> wireEngine;
    // Set by the controllers that own them.
    std::shared_ptr<SessionTargets> targets;
    // Engine threads.
    std::function<void()> startHeartBeat;
    // Kind and id as the link-detection block carries them.
    std::function<void(int32_t kind, int64_t id)> startLinkDetect;
    std::function<void()> stopLinkDetect;
    std::function<void(std::vector<int64_t> idsThenContact)> startPendingResend;
    std::function<void(const model::ContactRecord&)> updateTransferAddresses;
    std::function<void()> keepServerLinkAlive;
    std::function<void()> startLanPresence;
    // Start-up threads that run before any login.
    std::function<void()> startNetworkMonitor;
    std::function<void()> startPortRetrieval;
    std::function<bool()> startLoopbackReceivers;
    // Windows of other areas.
    std::function<void(int64_t id, const std::string& nickname, const std::string& statusInfo, int32_t status)>
        updateChatPeerState;
    std::function<void(int32_t status, const std::string& tip)> updateTrayIcon;
    // What the chat windows' calls and transfers reach, given to each chat
    // window the main window opens (none: the empty wiring).
    std::shared_ptr<const chat::CallWiring> calls;
};

template <class F, class... Args>
void CallHook(const F& f, Args&&... args) {
    if (f) f(std::forward<Args>(args)...);
}

}  // namespace mainwnd
