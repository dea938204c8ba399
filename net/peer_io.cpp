/*
 * Both overloads end in EngineRuntime::Send; the text one first turns address and port into a
 * sockaddr_in.
 */
#include "net/peer_io.h"

#include "net/engine_runtime.h"
#include "util/peer_addr.h"

namespace net {

bool SendToPeer(EngineRuntime& rt, const uint8_t* data, size_t len, const sockaddr_in& to) {
    return rt.Send(data, len, to);
}

bool SendToPeer(EngineRuntime& rt, const uint8_t* data, size_t len, const std::string& ip, int32_t port) {
    return rt.Send(data, len, util::SockAddrFromText(ip, port));
}

}  // namespace net
