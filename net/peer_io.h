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

class EngineRuntime;

// Sends one datagram through the runtime's wiring or socket. Refuses (false,
// nothing sent) an address that may not be sent to (util::IsValidSockAddr).
bool SendToPeer(EngineRuntime& rt, const uint8_t* data, size_t len, const sockaddr_in& to);
bool SendToPeer(EngineRuntime& rt, const uint8_t* data, size_t len, const std::string& ip, int32_t port);

}  // namespace net
