// Sending to peers and servers on the engine's socket, and the waits of the
// link and message threads. Both can be replaced so that the protocol logic
// runs without real sockets and with short waits. Time itself comes from
// platform::GetClock().
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace net {

using PeerSendFn = std::function<bool(const uint8_t* data, size_t len, const sockaddr_in& to)>;

// Sends one datagram. Refuses (false, nothing sent) an address that may not be
// sent to (util::IsValidSockAddr).
bool SendToPeer(const uint8_t* data, size_t len, const sockaddr_in& to);
bool SendToPeer(const uint8_t* data, size_t len, const std::string& ip, int32_t port);

// The waits of the heartbeat, link-detection and message threads, in
// milliseconds. Peers and servers expect the defaults; tests shorten them.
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
PeerTimings GetPeerTimings();
void SetPeerTimings(const PeerTimings& t);

}  // namespace net
