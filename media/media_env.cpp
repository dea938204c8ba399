#include <sys/socket.h>

#include "media/av_peers.h"
#include "media/media_io.h"
#include "model/globals.h"
#include "net/engine.h"
#include "net/user_routers.h"
#include "platform/clock.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"

namespace media {

namespace {

class EngineSocketSend final : public IUdpSend {
public:
    bool SendTo(const uint8_t* d, size_t len, const sockaddr_in& to) override {
        if (!util::IsValidSockAddr(to)) return false;
        int sock = net::Engine().g_skMsgEngine.load();
        if (sock < 0) return false;
        return ::sendto(sock, d, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(len);
    }
};

}  // namespace

std::atomic<bool>& CallWindowOpen() {
    static std::atomic<bool> open {false};
    return open;
}

MediaEnv DefaultMediaEnv() {
    static EngineSocketSend send;
    MediaEnv env;
    env.udp = &send;
    env.clock = &platform::GetClock();
    env.peers = &AvPeers();
    env.self = [] {
        SelfAddresses s;
        s.id = static_cast<uint64_t>(model::Session().g_n64UserID.load());
        s.idText = util::Process().g_strUserID;
        std::lock_guard lock(model::g_csGlobal);
        const auto& a = model::AddressesUnderLock();
        s.rsIp = a.g_strIPRS;
        s.rsPort = a.g_nPortRS;
        s.extRsIp = a.g_strIPExternalRS;
        s.extRsPort = a.g_nPortExternalRS;
        s.extIp = a.g_strIPExternal;
        s.extPort = a.g_nPortExternal;
        return s;
    };
    env.gate = [] {
        MediaGate g;
        g.appClosing = platform::AppStop().IsRaised();
        g.avStopped = net::Engine().g_bAvStopped.load() != 0;
        g.networkDown = model::Session().g_bNetworkAlive.load() == 0;
        g.addrChanging = net::Engine().g_bAddrChanging.load() != 0;
        return g;
    };
    env.hasCallWindow = [] { return CallWindowOpen().load(); };
    env.leaseUserRouters = [](uint32_t streamId) { net::LeaseUserRouters(streamId); };
    env.leasedRouterAt = [](const std::string& ip, int32_t port) { return net::LeasedRouterAt(ip, port); };
    return env;
}

}  // namespace media
