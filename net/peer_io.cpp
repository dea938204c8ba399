#include "net/peer_io.h"

#include <sys/socket.h>

#include <mutex>

#include "net/engine.h"
#include "net/engine_wiring.h"
#include "util/peer_addr.h"

namespace net {

namespace {
// The peer timings. Lock order: a leaf, held only to copy them; sends take
// no lock here.
std::mutex g_ioMutex;
PeerTimings g_timings;
}  // namespace

bool SendToPeer(const uint8_t* data, size_t len, const sockaddr_in& to) {
    if (!util::IsValidSockAddr(to)) return false;
    const auto wiring = Wiring();
    if (wiring->sendToPeer) return wiring->sendToPeer(data, len, to);
    int sock = Engine().g_skMsgEngine.load();
    if (sock < 0) return false;
    return ::sendto(sock, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(len);
}

bool SendToPeer(const uint8_t* data, size_t len, const std::string& ip, int32_t port) {
    return SendToPeer(data, len, util::SockAddrFromText(ip, port));
}

PeerTimings GetPeerTimings() {
    std::lock_guard lock(g_ioMutex);
    return g_timings;
}

void SetPeerTimings(const PeerTimings& t) {
    std::lock_guard lock(g_ioMutex);
    g_timings = t;
}

}  // namespace net
