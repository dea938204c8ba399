// What the chat windows' calls and file transfers reach outside chat: the
// engine's file pool, the devices chosen for calls and the calls' media
// routes. The session builds it
// once at start; tests build their own. A new wiring replaces the old one
// whole, and whoever read the old one keeps it alive until done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace chat {

class CallRoutes;
class FileTransferPort;

// The devices chosen for calls (0: the default device).
struct CallDevicePrefs {
    uint64_t camera = 0, microphone = 0, speaker = 0;
    bool operator==(const CallDevicePrefs&) const = default;
};

struct CallWiring {
    // None: the default devices.
    std::function<CallDevicePrefs()> devicePrefs;
    // None: the engine's own pool. Outlives the wiring.
    FileTransferPort* files = nullptr;
    // What the player threads deliver into (call_media.h); made once for the
    // session and alive as long as its players. None: a call's media are
    // reached by no player thread.
    std::shared_ptr<CallRoutes> routes;
};

// The wiring in use; an empty one until one is given. Any thread.
std::shared_ptr<const CallWiring> CallWiringNow();
// Gives the chat side its wiring; returns the one it had.
std::shared_ptr<const CallWiring> WireCalls(CallWiring wiring);

// A wiring for one scope, the previous one back at its end (tests).
class ScopedCallWiring {
public:
    explicit ScopedCallWiring(CallWiring wiring) : m_previous(WireCalls(std::move(wiring))) {}
    ~ScopedCallWiring();
    ScopedCallWiring(const ScopedCallWiring&) = delete;
    ScopedCallWiring& operator=(const ScopedCallWiring&) = delete;

private:
    std::shared_ptr<const CallWiring> m_previous;
};

}  // namespace chat
