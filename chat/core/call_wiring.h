// What the chat windows' calls and file transfers reach outside chat: the
// engine's file pool, the devices chosen for calls and the calls' media
// routes. The session builds it once at start and hands it to every chat
// window it opens; tests build their own. Fixed once made: a window keeps
// the one it was given for as long as it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace net {
class EngineRuntime;
}

namespace chat {

class CallRoutes;
class FileTransferPort;
class ConversationOffers;

// The devices chosen for calls (0: the default device).
struct CallDevicePrefs {
    uint64_t camera = 0, microphone = 0, speaker = 0;
    bool operator==(const CallDevicePrefs&) const = default;
};

// An empty set of a session's conversation offers (offer_state.h).
std::shared_ptr<ConversationOffers> NewConversationOffers();

struct CallWiring {
    // None: the default devices.
    std::function<CallDevicePrefs()> devicePrefs {};
    // None: the engine's own pool. Outlives the wiring.
    FileTransferPort* files = nullptr;
    // The session's port to the engine's pool (EngineTransfers,
    // file_transfers.h), used when `files` names none.
    std::shared_ptr<FileTransferPort> engineFiles {};
    // The session's conversations: one offer machine per contact, shared by
    // its windows and ended with it (the next session starts with none).
    std::shared_ptr<ConversationOffers> offers = NewConversationOffers();
    // What the player threads deliver into (call_media.h); made once for the
    // session and alive as long as its players. None: a call's media are
    // reached by no player thread.
    std::shared_ptr<CallRoutes> routes {};
    // A contact's request shown in a window is used up (answered, refused,
    // withdrawn, out of time): what announced it elsewhere goes. None: nothing.
    std::function<void(int64_t contactId)> requestEnded {};
    // The engine's runtime of the session (call_media.h EngineOf); always
    // given, and outlives the wiring.
    net::EngineRuntime& runtime;
};

// The empty wiring of `rt`: the default devices, the engine's own pool, no
// routes.
std::shared_ptr<const CallWiring> NoCallWiring(net::EngineRuntime& rt);

// The engine's runtime a wiring reaches.
net::EngineRuntime& EngineOf(const CallWiring& wiring);

}  // namespace chat
