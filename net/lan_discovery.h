// LAN discovery: every client announces its local address once a second to a
// multicast group; every client that hears it answers with a LAN hello (a
// heartbeat plus the sender's local address) straight to the announcer.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "net/dispatch.h"
#include "platform/thread.h"

namespace net {

class EngineRuntime;

inline constexpr const char* kLanGroupAddress = "239.240.240.240";
inline constexpr uint16_t kLanGroupPort = 19876;

// The 32-byte announcement.
struct LanPresenceDatagram {
    static constexpr size_t kLocalIpOffset = 0;
    static constexpr size_t kLocalPortOffset = kLocalIpOffset + 16;
    static constexpr size_t kUserIdOffset = kLocalPortOffset + 4 + 4;  // 4 pad
    static constexpr size_t kSize = kUserIdOffset + 8;

    std::string localIp;
    uint32_t localPort = 0;
    int64_t userId = 0;

    // False when the address text does not fit its field.
    bool Write(uint8_t* out) const;
    static std::optional<LanPresenceDatagram> Read(const uint8_t* in, size_t len);
};
static_assert(LanPresenceDatagram::kSize == 32);

// What the multicast receiver posts with WM_LANPRESENCE: the announcement and
// the address it came from.
struct LanPresence {
    LanPresenceDatagram datagram;
    std::string sourceIp;
    int32_t sourcePort = 0;
};

// The multicast sockets of the session: a receiving socket joined to the
// group, and a sending socket with time-to-live 1.
class CMulticastSocket {
public:
    CMulticastSocket() = default;
    ~CMulticastSocket();
    CMulticastSocket(const CMulticastSocket&) = delete;
    CMulticastSocket& operator=(const CMulticastSocket&) = delete;

    // Receiving socket: address reuse, bound to the group port on every
    // address, joined on the interface of `localIp`. True when joined.
    bool JoinGroup(const std::string& localIp);
    // Sending socket: time-to-live 1 (refused: false, so that nothing is
    // announced beyond the local network), loopback on, sent from the
    // interface of `localIp`.
    bool CreateSendSocket(const std::string& localIp);
    // Leaves the group and closes both sockets.
    void Close();

    // Sends one announcement to the group; false on a send error.
    bool SendAnnouncement(const LanPresenceDatagram& d);
    // Waits up to `ms` for one datagram and handles it (OnReceive): an
    // announcement of someone else is posted to the main window. False when
    // the receiving socket is closed or the stop signal was raised.
    bool ReceiveOnce(int ms);

    // True for my own announcement come back through multicast loopback.
    bool IsOwnDatagram(const std::string& sourceIp, int32_t sourcePort) const;

    std::atomic<bool> m_bJoined{false};
    // Announcements handled by ReceiveOnce: posted, and own ones ignored.
    std::atomic<uint64_t> m_nPosted{0}, m_nOwnIgnored{0};

private:
    void OnReceive();

    // The sockets and the sender/own addresses. Lock order: a leaf; a send
    // goes out under it (non-blocking datagram), a receive waits outside it.
    mutable std::mutex m_mutex;
    int m_sockRecv = -1;
    int m_sockSend = -1;
    ip_mreq m_mreq{};
    std::string m_strLastSenderIp;
    uint32_t m_nLastSenderPort = 0;
    uint32_t m_nOwnPort = 0;
    std::string m_strOwnIp;
};

extern CMulticastSocket g_socketMulticastLAN;

// Opens LAN discovery for the session (when g_strIPLocal is private): joins
// the group and creates the sending socket unless already joined, then starts
// the receiver and ThreadDetectLAN on the runtime, which must outlive them.
// False when discovery stays closed.
bool StartLanDiscovery(EngineRuntime& rt);
// The final exit step: leaves the group and closes both sockets.
void StopLanDiscovery();

// The announcing thread: once a second until the stop signal or an address
// change.
void ThreadDetectLAN(EngineRuntime& rt);

// Whether an announcement gets a hello: not while my address changes, not my
// own id, and only when it came from the address it announces, a private one
// (else any host could make us send a hello to an address of its choice).
bool ShouldAnswerPresence(const LanPresence& p, int64_t myId, bool addrChanging);

// The 344-byte hello for the announcing user (OnLanPresence steps 2-5).
std::array<uint8_t, LanHelloPacket::kSize> BuildLanHello(EngineRuntime& rt, int64_t peerId, int32_t openScope);

// WM_LANPRESENCE: answers with a hello from a temporary socket. True when a
// hello was sent.
bool OnLanPresence(EngineRuntime& rt, const LanPresence& p, int32_t openScope);

// Puts the user into the LAN user list (or refreshes it) under g_csGlobal.
void UpdateLanUser(int64_t id, const std::string& lanIp, int32_t lanPort, const std::string& statusInfo,
                   int32_t status, const std::string& nickname);

}  // namespace net
