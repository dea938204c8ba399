// The addresses of one audio/video participant and their socket addresses.
#pragma once

#include <cstdint>
#include <string>

#include <netinet/in.h>

namespace util {

// One participant of a call or conference: the fields that the address
// helpers write. The media code adds its own fields.
struct PeerLinkRecord {
    int64_t m_n64ID = 0;        // participant id; <= 0: the record is free
    int32_t m_bLan = 0;         // reached on the local network
    int32_t m_nLinkMode = 0;    // non-zero: reachable only through a server
    std::string m_strIP;        // direct address text
    char m_szIP[16] {};         // its code page 936 copy
    int32_t m_nPort = 0;        // direct port
    char m_szRSIP[16] {};       // relay (RS) server address, code page 936
    int32_t m_nRSPort = 0;      // relay server port
    std::string m_strIPRS;      // the participant's address as its RS sees it
    int32_t m_nPortRS = 0;
    int32_t m_nIdleScans = 0;   // the state word reset when the record is filled
    sockaddr_in m_saDirect {};  // the participant itself
    sockaddr_in m_saRelay {};   // its relay server
};

// An IPv4 socket address from a dotted text and a port (low 16 bits, stored in
// network order). Text that is not a dotted IPv4 address gives an address
// that IsValidSockAddr rejects (0.0.0.0), never the broadcast address.
sockaddr_in SockAddrFromText(const std::string& ipText, int32_t port);

// True for an AF_INET address that may be sent to: not 0.0.0.0, not
// 255.255.255.255, port not 0. Senders check this before every send.
bool IsValidSockAddr(const sockaddr_in& sa);

// Fills the record's m_szIP from m_strIP and both socket addresses from the
// address texts and ports. A text that is no address leaves its socket
// address invalid (see IsValidSockAddr).
void SockAddrFromText(PeerLinkRecord& record);

// Stores the values (rsIp16: 16 bytes copied whole; may be null for none),
// resets m_nIdleScans to 0 and runs SockAddrFromText.
void SetPeerSockAddr(PeerLinkRecord& record, int32_t lan, int64_t id, int32_t linkMode,
                     const char* rsIp16, int32_t rsPort, const std::string& directIp,
                     int32_t directPort, const std::string& ipSeenByRs, int32_t portSeenByRs);

}  // namespace util
