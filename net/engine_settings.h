// The engine's settings in one record: the start-up's addresses and waits,
// and the waits of the peer and file threads. Peers and servers expect the
// defaults; tests and deployments that run client and servers on one host
// change them.
#pragma once

#include <cstdint>
#include <string>

namespace net {

// The waits of the heartbeat, link-detection and message threads, in
// milliseconds.
struct PeerTimings {
    uint32_t windowWaitMs = 3000;       // a window slot of the message sender
    uint32_t passPauseDirectMs = 500;   // between passes, direct
    uint32_t passPauseRelayMs = 1000;   // between passes, through MS
    uint32_t textStartDelayMs = 500;    // a text leaves at the earliest after this
    uint32_t heartbeatIntervalMs = 3000;
    uint32_t noticeGapMs = 100;         // after each old-address notice
    uint32_t linkStartMs = 1100;        // before a link-detection run builds its packet
    uint32_t linkAfterGateMs = 500;     // after the wait for an address change
    uint32_t linkPassMs = 200;          // after each link-detection pass or send
    uint32_t linkPhaseMs = 1000;        // after each phase
    uint32_t pendingPauseMs = 9000;     // before pending messages are sent again
    uint32_t pendingGapMs = 1000;       // between two pending messages
};

// The waits of the file sender.
struct FileTimings {
    uint32_t controlWaitMs = 11250;  // for each control acknowledgement
    int controlTries = 8;
    uint32_t windowWaitMs = 3000;    // for a window permit
    uint32_t retryLanMs = 100;       // between retransfer passes
    uint32_t retryWanMs = 200;
    uint32_t relayGapMs = 20;        // after each relayed piece
    uint32_t addrChangePauseMs = 30000;  // per check while my address changes
    bool relayOnLowRate = true;       // a slow direct road sends its pieces through the RS
};

struct EngineSettings {
    // Local address the engine socket binds to.
    std::string bindAddress = "0.0.0.0";
    // Ask the router for a port mapping (off in tests outside a private
    // network namespace).
    bool upnpEnabled = true;
    // The local address to report when no adapter with a gateway is found
    // (or to force one); empty: found by FindLocalAddress.
    std::string localAddressOverride;
    // Added to each address byte of a probe reply; must match the servers.
    uint8_t probeAddressOffset = 90;
    // The constant C of a user-router push (port field = C - port); must be
    // the same on every client.
    uint32_t routerPushPortConstant = 324478056;
    // Waits of the start-up, in milliseconds.
    uint32_t portListWaitMs = 5000;
    uint32_t portMappedWaitMs = 5000;
    uint32_t probeWaitMs = 3000;
    uint32_t probeTries = 4;
    uint32_t publicTestWaitMs = 3000;
    uint32_t gateWaitMs = 125000;
    PeerTimings peer;
    FileTimings file;
};

}  // namespace net
