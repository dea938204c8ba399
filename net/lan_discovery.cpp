/*
 * Makes clients on one local network find each other without a server. StartLanDiscovery opens the
 * two multicast sockets and starts two threads: one announces my address, the other receives and
 * posts foreign announcements to the main window. The answer to such a message is a hello built
 * for that peer and sent from a short-lived socket. The socket object guards its descriptors with
 * its own mutex, while addresses, session values and user records are read under g_csGlobal.
 * Closing the sockets ends the receiver; the announcer ends on the stop signal or an address
 * change.
 */
#include "net/lan_discovery.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/globals.h"
#include "model/record_lists.h"
#include "model/session_state.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/heartbeat.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "util/log.h"
#include "util/peer_addr.h"

namespace net {

// Shared by the announcing thread, the receiving thread and whoever starts or stops discovery,
// hence the mutex inside.
CMulticastSocket g_socketMulticastLAN;

// ---- LanPresenceDatagram ----

bool LanPresenceDatagram::Write(uint8_t* out) const {
    // Clears the pad bytes too, so no leftover stack content goes out on the network.
    std::memset(out, 0, kSize);
    // The numbers are written even when the text does not fit, so a caller must drop the buffer on
    // false.
    bool ok = PutText(out, kLocalIpOffset, 16, localIp) >= 0;
    PutU32(out, kLocalPortOffset, localPort);
    PutI64(out, kUserIdOffset, userId);
    return ok;
}

std::optional<LanPresenceDatagram> LanPresenceDatagram::Read(const uint8_t* in, size_t len) {
    // Only a short datagram is refused; of a longer one the first 32 bytes count.
    if (len < kSize) return std::nullopt;
    LanPresenceDatagram d;
    d.localIp = GetText(in, kLocalIpOffset, 16);
    d.localPort = GetU32(in, kLocalPortOffset);
    d.userId = GetI64(in, kUserIdOffset);
    return d;
}

// ---- CMulticastSocket ----

namespace {

in_addr AddrOf(const std::string& ip) {
    in_addr a{};
    // Empty or unreadable text becomes INADDR_ANY, which leaves the choice of interface to the
    // system.
    if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &a) != 1) a.s_addr = htonl(INADDR_ANY);
    return a;
}

void CloseLanSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    // The -1 makes a second close harmless, so both setup methods can start by closing whatever an
    // earlier call left.
    fd = -1;
}

}  // namespace

CMulticastSocket::~CMulticastSocket() { Close(); }

bool CMulticastSocket::JoinGroup(const std::string& localIp) {
    std::lock_guard lock(m_mutex);
    CloseLanSocket(m_sockRecv);
    m_sockRecv = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_sockRecv < 0) return false;
    int one = 1;
    ::setsockopt(m_sockRecv, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kLanGroupPort);
    // Not the local address: on Linux a socket bound to a unicast address does not get datagrams
    // sent to the group address.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Another client on this host may hold the port too; the reuse lets
    // both hear the group.
    (void)::bind(m_sockRecv, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    // Kept as a member because Close must name the same group and interface to leave it.
    m_mreq.imr_multiaddr = AddrOf(kLanGroupAddress);
    // Joined on the interface of the local address we announce, so that a
    // host without a route for the group still joins on its LAN.
    m_mreq.imr_interface = AddrOf(localIp);
    if (::setsockopt(m_sockRecv, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m_mreq, sizeof(m_mreq)) != 0) {
        // Logged before the close, which may overwrite errno.
        util::WriteLogF("Multicast: join failed %d", errno);
        CloseLanSocket(m_sockRecv);
        return false;
    }
    return true;
}

bool CMulticastSocket::CreateSendSocket(const std::string& localIp) {
    std::lock_guard lock(m_mutex);
    CloseLanSocket(m_sockSend);
    m_sockSend = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_sockSend < 0) return false;
    unsigned char ttl = 1;
    // The system's own multicast time-to-live is 1 as well: a failure here
    // leaves the announcements on the local network.
    if (::setsockopt(m_sockSend, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
        util::WriteLog("Multicast: Warning! Error Setting TTL");
    in_addr iface = AddrOf(localIp);
    ::setsockopt(m_sockSend, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof(iface));
    // SetLoopback: other clients on this host hear us through the loopback.
    unsigned char loop = 1;
    ::setsockopt(m_sockSend, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    // The port stays 0, so the system picks a free one; getsockname below reads back which.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_sockSend, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        CloseLanSocket(m_sockSend);
        return false;
    }
    socklen_t n = sizeof(local);
    ::getsockname(m_sockSend, reinterpret_cast<sockaddr*>(&local), &n);
    // Address and port together identify my announcements when the loopback returns them to
    // IsOwnDatagram.
    m_strOwnIp = localIp;
    m_nOwnPort = ntohs(local.sin_port);
    return true;
}

void CMulticastSocket::Close() {
    std::lock_guard lock(m_mutex);
    if (m_sockRecv >= 0) ::setsockopt(m_sockRecv, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m_mreq, sizeof(m_mreq));
    CloseLanSocket(m_sockRecv);
    CloseLanSocket(m_sockSend);
    // Lets a later StartLanDiscovery open the sockets again; the receiver thread ends when its
    // next ReceiveOnce finds -1.
    m_bJoined = false;
}

bool CMulticastSocket::SendAnnouncement(const LanPresenceDatagram& d) {
    uint8_t buf[LanPresenceDatagram::kSize];
    if (!d.Write(buf)) return false;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kLanGroupPort);
    group.sin_addr = AddrOf(kLanGroupAddress);
    std::lock_guard lock(m_mutex);
    if (m_sockSend < 0) return false;
    return ::sendto(m_sockSend, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&group), sizeof(group)) ==
           static_cast<ssize_t>(sizeof(buf));
}

bool CMulticastSocket::IsOwnDatagram(const std::string& sourceIp, int32_t sourcePort) const {
    std::lock_guard lock(m_mutex);
    return sourceIp == m_strOwnIp && static_cast<uint32_t>(sourcePort) == m_nOwnPort;
}

bool CMulticastSocket::ReceiveOnce(int ms) {
    int fd;
    {
        // Only the descriptor is copied under the lock. Holding it through the poll would block
        // announcements and Close for up to `ms`.
        std::lock_guard lock(m_mutex);
        fd = m_sockRecv;
    }
    if (fd < 0 || platform::AppStop().IsRaised()) return false;
    // The second entry wakes the poll on the stop signal; without a wake descriptor only the
    // socket is watched and the stop is noticed after the timeout.
    pollfd fds[2] = {{fd, POLLIN, 0}, {platform::AppStop().WakeFd(), POLLIN, 0}};
    int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, ms);
    if (platform::AppStop().IsRaised()) return false;
    if (n > 0 && (fds[0].revents & POLLIN)) OnReceive();
    // A timeout is also true, so the receiver loop simply waits again.
    return true;
}

void CMulticastSocket::OnReceive() {
    uint8_t buf[LanPresenceDatagram::kSize];
    sockaddr_in from{};
    socklen_t n = sizeof(from);
    int fd;
    {
        std::lock_guard lock(m_mutex);
        fd = m_sockRecv;
    }
    // Does not block even if the datagram poll reported is gone, for example dropped for a bad
    // checksum; that case returns without a log line.
    ssize_t got = ::recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            util::WriteLog("Multicast: Error receiving data from the host group");
        return;
    }
    LanPresence p;
    p.sourceIp = SockAddrIp(from);
    p.sourcePort = SockAddrPort(from);
    {
        // The block must end before IsOwnDatagram, which locks the same non-recursive mutex and
        // would deadlock.
        std::lock_guard lock(m_mutex);
        m_strLastSenderIp = p.sourceIp;
        m_nLastSenderPort = static_cast<uint32_t>(p.sourcePort);
    }
    if (IsOwnDatagram(p.sourceIp, p.sourcePort)) {
        ++m_nOwnIgnored;
        return;
    }
    auto d = LanPresenceDatagram::Read(buf, static_cast<size_t>(got));
    if (!d) return;
    p.datagram = *d;
    ++m_nPosted;
    // The receiver thread only posts; the hello is built where the main window handles the
    // message.
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_LANPRESENCE,
                          platform::MakePayload<LanPresence>(std::move(p)), 0, 0);
}

// ---- Session start and exit ----

bool StartLanDiscovery(EngineRuntime& rt) {
    std::string local;
    {
        std::lock_guard lock(model::g_csGlobal);
        // Copied so that g_csGlobal is released before the socket calls take their own mutex.
        local = model::AddressesUnderLock().g_strIPLocal;
    }
    if (!model::IsPrivateIPv4(local)) return false;
    CMulticastSocket& s = g_socketMulticastLAN;
    // Guards the receiver thread as well as the sockets: a second login while joined starts
    // neither again.
    if (!s.m_bJoined) {
        if (!s.JoinGroup(local) || !s.CreateSendSocket(local)) {
            // Undoes a join that succeeded when only the sending socket failed, so no half-open
            // state remains.
            s.Close();
            util::WriteLog("LAN discovery closed for this session");
            return false;
        }
        s.m_bJoined = true;
        platform::StartThread("LanReceiver", [] {
            while (g_socketMulticastLAN.ReceiveOnce(500)) {
            }
        });
    }
    // One announcer per process: a second login while it still runs keeps it.
    static std::atomic<platform::ThreadId> announcer{platform::kNoThread};
    // The announcer returns on an address change, so the next call finds it ended and starts a new
    // one.
    if (!platform::IsThreadRunning(announcer.load()))
        announcer = platform::StartThread("ThreadDetectLAN", [&rt] { ThreadDetectLAN(rt); });
    return true;
}

void StopLanDiscovery() { g_socketMulticastLAN.Close(); }

void ThreadDetectLAN(EngineRuntime& rt) {
    util::WriteLog("enter ThreadDetectLAN");
    EngineState& e = rt.State();
    while (!platform::AppStop().IsRaised()) {
        if (e.g_bAddrChanging.load()) return;
        // Filled afresh each round, so a changed address, port or user id shows in the next
        // announcement.
        LanPresenceDatagram d;
        {
            std::lock_guard lock(model::g_csGlobal);
            d.localIp = model::AddressesUnderLock().g_strIPLocal;
            d.localPort = static_cast<uint32_t>(e.g_nPortLocal.load());
            d.userId = model::Session().g_n64UserID;
        }
        if (!g_socketMulticastLAN.SendAnnouncement(d)) util::WriteLog("g_socketMulticastLAN.SendTo failed");
        if (platform::PauseOrStop(1000)) break;
    }
    util::WriteLog("app will close, exit from ThreadDetectLAN");
}

// ---- Answer: the hello ----

bool ShouldAnswerPresence(const LanPresence& p, int64_t myId, bool addrChanging) {
    if (addrChanging || p.datagram.userId == myId || p.datagram.userId <= 0) return false;
    // The wire field has 32 bits, so the range is checked here: 65535 passes, 65536 does not.
    // OnLanPresence relies on it when it narrows the port.
    if (p.datagram.localPort == 0 || p.datagram.localPort > 65535) return false;
    return p.sourceIp == p.datagram.localIp && model::IsPrivateIPv4(p.sourceIp);
}

namespace {

// Any of the three tests that hide my status from this contact.
bool HiddenFromContact(int64_t id) {
    model::ContactRecord c = model::GetContactCopy(id);
    // Showing myself to one contact overrides only the hiding of its group, not a hide set on the
    // contact or the blacklist.
    return model::GetContactHideToPeer(id) || model::IsBlacklisted(id) ||
           (model::GetGroupHideFlag(c.m_nGroupID) && !model::GetContactShowToPeer(id));
}

}  // namespace

std::array<uint8_t, LanHelloPacket::kSize> BuildLanHello(EngineRuntime& rt, int64_t peerId, int32_t openScope) {
    LanHelloPacket hello;
    hello.hb = BuildOwnHeartbeat();
    hello.hb.type = TYPE_LANHELLO;
    std::lock_guard lock(model::g_csGlobal);
    hello.localIp = model::AddressesUnderLock().g_strIPLocal;
    hello.localPort = static_cast<uint32_t>(rt.State().g_nPortLocal.load());
    const bool contact = model::IsContact(peerId);
    // Hiding applies to contacts alone; a crowd member or stranger gets my real status.
    hello.hb.status = contact && HiddenFromContact(peerId) ? model::OFFLINE : model::OnlineStatus();
    hello.hb.nickname = model::Session().g_strNickname;
    hello.hb.statusText = model::Session().g_strStatusInfo;
    // The field is one byte, so only the low eight bits travel: 257 would go out as 1.
    hello.hb.openScope = static_cast<uint8_t>(openScope & 0xFF);
    hello.hb.loginTime = model::Session().g_n64ServerLoginTime;
    // The contact record is preferred for the session key, then the crowd member's. For anyone
    // else it stays empty and FillKeyBlock is not called.
    std::optional<model::ContactRecord> keyed;
    int64_t crowdId = 0;
    if (contact)
        keyed = model::GetContactCopy(peerId);
    else if (model::FindCrowdOfMember(peerId, &crowdId))
        keyed = model::GetCrowdMemberCopy(crowdId, peerId);
    if (keyed) FillKeyBlock(hello.hb, keyed->m_anSessionKey, model::Session().g_strSessionKey);
    std::array<uint8_t, LanHelloPacket::kSize> out{};
    if (!hello.Write(out.data())) {
        // A nickname or status text too long for its field goes out empty
        // rather than cut in the middle of a character.
        hello.hb.nickname.clear();
        hello.hb.statusText.clear();
        hello.Write(out.data());
    }
    return out;
}

bool OnLanPresence(EngineRuntime& rt, const LanPresence& p, int32_t openScope) {
    if (!ShouldAnswerPresence(p, model::Session().g_n64UserID, rt.State().g_bAddrChanging.load() != 0)) return false;
    auto hello = BuildLanHello(rt, p.datagram.userId, openScope);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // From the local address the hello names: the receiver takes a hello
    // only from the address inside it.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    {
        std::lock_guard lock(model::g_csGlobal);
        local.sin_addr = AddrOf(model::AddressesUnderLock().g_strIPLocal);
    }
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in to = util::SockAddrFromText(p.datagram.localIp, static_cast<int32_t>(p.datagram.localPort));
    bool ok = util::IsValidSockAddr(to) &&
              ::sendto(fd, hello.data(), hello.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
                  static_cast<ssize_t>(hello.size());
    ::close(fd);
    return ok;
}

void UpdateLanUser(int64_t id, const std::string& lanIp, int32_t lanPort, const std::string& statusInfo,
                   int32_t status, const std::string& nickname) {
    // Finds or adds the user in one locked step, so two hellos from the same id cannot create two
    // records.
    std::lock_guard lock(model::g_csGlobal);
    auto& users = model::Lists().g_vecLanUsers;
    model::ContactRecord* r = model::FindRecord(users, id);
    if (!r) {
        model::ContactRecord fresh;
        fresh.m_n64ContactID = id;
        users.push_back(fresh);
        // Taken after push_back, which may move the whole vector and invalidate earlier pointers.
        r = &users.back();
    }
    r->m_bOnline = 1;
    r->m_strIP = lanIp;
    r->m_nPort = lanPort;
    model::SyncAddressTexts(*r);
    r->m_strStatusInfo = statusInfo;
    r->m_enumOnlineStatus = status;
    r->m_strNickname = nickname;
    r->m_bLinked = 1;
    r->m_bLan = 1;
    r->m_n64LastLiveTime = model::Now();
}

}  // namespace net
