/*
 * Sends the keep-alive probes to the four chosen servers and, when my address changes, wipes what
 * was learned at the old one. A round copies the server addresses under g_csGlobal and sends after
 * releasing it. The reset raises g_bAddrChanging, which makes rounds do nothing until the
 * link-detection run for the new address lowers it. It also puts contacts and crowd members back
 * into the state in which link detection probes them.
 */
#include "net/keep_alive.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "model/globals.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/port_mapper.h"
#include "net/wire.h"
#include "platform/message_queue.h"
#include "util/log.h"
#include "util/peer_addr.h"

namespace net {

int KeepServerLinkAlive(EngineRuntime& rt) {
    const int sock = rt.State().g_skMsgEngine.load();
    return KeepServerLinkAlive(rt, [sock](const uint8_t* d, size_t len, const sockaddr_in& to) {
        return ::sendto(sock, d, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(len);
    });
}

int KeepServerLinkAlive(EngineRuntime& rt, const KeepAliveSendFn& send) {
    EngineState& e = rt.State();
    // Tested before the sequence is replaced, so a skipped round leaves g_nKeepAliveSeq as it was.
    if (e.g_bAddrChanging.load() || e.g_skMsgEngine.load() == INVALID_SOCKET) return 0;
    AddressProbe probe;
    probe.seq = NewMsgId();
    // Stored before the first send: an answer may come back at once.
    e.g_nKeepAliveSeq = probe.seq;
    uint8_t out[AddressProbe::kSize];
    probe.Write(out);
    sockaddr_in servers[4];
    {
        std::lock_guard lock(model::g_csGlobal);
        const model::EngineAddresses& a = model::AddressesUnderLock();
        servers[0] = util::SockAddrFromText(a.g_strIPPS, a.g_nPortPS);
        servers[1] = util::SockAddrFromText(a.g_strIPHS, a.g_nPortHS);
        servers[2] = util::SockAddrFromText(a.g_strIPMS, a.g_nPortMS);
        servers[3] = util::SockAddrFromText(a.g_strIPRS, a.g_nPortRS);
    }
    int tried = 0;
    for (const sockaddr_in& to : servers) {
        // A server without a valid address is logged and not sent to, yet still counted, so a
        // round that runs returns 4.
        ++tried;
        if (!util::IsValidSockAddr(to) || !send(out, sizeof(out), to))
            util::WriteLogF("KeepServerLinkAlive socket error %d", errno);
    }
    return tried;
}

bool IsServerLinkAlive(int64_t now, int64_t lastServerAnswerTime) {
    // The limit is exclusive: an answer 29 seconds old counts as alive, one 30 seconds old does
    // not.
    return now - lastServerAnswerTime < kServerLinkAliveSeconds;
}

namespace {

// Back to the address the PS server gave, unlinked, off the LAN.
void ResetPeer(model::ContactRecord& c) {
    if (!c.m_strPublicIP.empty() && c.m_nPublicPort > 0) {
        c.m_strIP = c.m_strPublicIP;
        c.m_nPort = c.m_nPublicPort;
        model::SyncAddressTexts(c);
    }
    // NeedsLink passes over a record with either flag set, so both must fall for the peer to be
    // probed again.
    c.m_bLan = 0;
    c.m_bLinked = 0;
}

}  // namespace

void ResetOnAddrChanged(EngineRuntime& rt) {
    platform::AssertOnUiThread();
    util::WriteLog("ResetOnAddrChanged");
    EngineState& e = rt.State();
    // Link detection waits until the new engine is in its loop.
    e.g_hLinkDetectEvent.Reset();
    // Raised only after the event is reset: a run that saw the flag first could pass through a
    // gate still open from before.
    e.g_bAddrChanging = 1;
    e.g_nKeepAliveSeq = 0;
    e.g_bReadyForLoginPosted = 0;
    PortMapping().g_bPortListRetrieved = 0;
    PortMapping().g_bPortMapped = 0;
    e.g_nPortLocal = 0;
    // Swapped out before the close, so that later readers find INVALID_SOCKET and not a closed
    // descriptor.
    const int sock = e.g_skMsgEngine.exchange(INVALID_SOCKET);
    if (sock >= 0) ::close(sock);

    std::lock_guard lock(model::g_csGlobal);
    model::EngineAddresses& a = model::AddressesUnderLock();
    a.g_bHasPublicAddress = 0;
    a.g_strMAC.clear();
    a.g_strIPLocal.clear();
    for (std::string* s : {&a.g_strIPExternal, &a.g_strIPExternalHS, &a.g_strIPExternalMS, &a.g_strIPExternalRS,
                           &a.g_strIPPS, &a.g_strIPHS, &a.g_strIPMS, &a.g_strIPRS})
        s->clear();
    for (int32_t* p : {&a.g_nPortExternal, &a.g_nPortExternalHS, &a.g_nPortExternalMS, &a.g_nPortExternalRS,
                       &a.g_nPortPS, &a.g_nPortHS, &a.g_nPortMS, &a.g_nPortRS})
        *p = 0;
    // Sixteen bytes hold the longest dotted IPv4 text, 15 characters, and its terminator.
    for (char* sz : {e.g_szIPExternal, e.g_szIPLocal, e.g_szIPPS, e.g_szIPHS, e.g_szIPMS, e.g_szIPRS})
        std::memset(sz, 0, 16);

    model::SessionLists& l = model::Lists();
    for (model::ContactRecord& c : l.g_vecContacts)
        if (c.m_n64ContactID > 0) ResetPeer(c);
    for (auto* crowds : {&l.g_vecCreatedCrowds, &l.g_vecAttendedCrowds})
        for (model::CrowdRecord& crowd : *crowds)
            for (model::ContactRecord& m : crowd.m_vecMembers) ResetPeer(m);
    l.g_vecLanUsers.clear();
    l.g_vecStrangersOut.clear();
    l.g_vecStrangersIn.clear();
}

}  // namespace net
