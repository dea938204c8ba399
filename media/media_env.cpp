/*
 * Connects the media core to the running program: datagrams go out on the engine's socket, and the
 * callbacks read the session's and the engine's state anew at each call. The environment keeps
 * references to the engine and its runtime, so both must outlive it and its copies.
 */
#include <sys/socket.h>

#include "media/av_peers.h"
#include "media/media_io.h"
#include "model/globals.h"
#include "net/engine_runtime.h"
#include "net/user_routers.h"
#include "platform/clock.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"

namespace media {

namespace {

class EngineSocketSend final : public IUdpSend {
public:
    explicit EngineSocketSend(net::EngineState& engine) : m_engine(engine) {}

    bool SendTo(const uint8_t* d, size_t len, const sockaddr_in& to) override {
        if (!util::IsValidSockAddr(to)) return false;
        // Read for each datagram, so a changed socket is picked up; a negative one means there is
        // none to send on.
        int sock = m_engine.g_skMsgEngine.load();
        if (sock < 0) return false;
        return ::sendto(sock, d, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(len);
    }

private:
    net::EngineState& m_engine;
};

}  // namespace

std::atomic<bool>& CallWindowOpen() {
    static std::atomic<bool> open {false};
    return open;
}

MediaEnv DefaultMediaEnv(net::EngineRuntime& rt) {
    net::EngineState& engine = rt.State();
    MediaEnv env;
    env.ownUdp = std::make_shared<EngineSocketSend>(engine);
    // A plain pointer into ownUdp; copies of the environment share that ownership, so it stays
    // valid in them.
    env.udp = env.ownUdp.get();
    env.clock = &platform::GetClock();
    env.peers = &AvPeers();
    env.self = [] {
        SelfAddresses s;
        s.id = static_cast<uint64_t>(model::Session().g_n64UserID.load());
        s.idText = util::Process().g_strUserID;
        // Taken for the addresses only, so that they are copied as one consistent set.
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
    // The flags are read one after another without a common lock, so they need not belong to the
    // same instant.
    env.gate = [&engine] {
        MediaGate g;
        g.appClosing = platform::AppStop().IsRaised();
        g.avStopped = engine.g_bAvStopped.load() != 0;
        g.networkDown = model::Session().g_bNetworkAlive.load() == 0;
        g.addrChanging = engine.g_bAddrChanging.load() != 0;
        return g;
    };
    env.hasCallWindow = [] { return CallWindowOpen().load(); };
    env.leaseUserRouters = [&rt](uint32_t streamId) { net::LeaseUserRouters(rt, streamId); };
    env.leasedRouterAt = [&rt](const std::string& ip, int32_t port) { return net::LeasedRouterAt(rt, ip, port); };
    return env;
}

}  // namespace media
