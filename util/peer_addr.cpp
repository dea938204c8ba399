#include "util/peer_addr.h"

#include <arpa/inet.h>
#include <cstring>

#include "util/text.h"

namespace util {

namespace {

sockaddr_in Invalid(int32_t port) {
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    return sa;
}

// A 16-byte field that may lack its terminator.
std::string FieldText(const char* field16) {
    return std::string(field16, strnlen(field16, 16));
}

}  // namespace

sockaddr_in SockAddrFromText(const std::string& ipText, int32_t port) {
    sockaddr_in sa = Invalid(port);
    // inet_pton takes only the strict dotted form; inet_addr turned bad text
    // into 255.255.255.255, the broadcast address.
    in_addr addr {};
    if (inet_pton(AF_INET, ipText.c_str(), &addr) == 1)
        sa.sin_addr = addr;
    return sa;
}

bool IsValidSockAddr(const sockaddr_in& sa) {
    return sa.sin_family == AF_INET && sa.sin_port != 0 &&
           sa.sin_addr.s_addr != htonl(INADDR_ANY) && sa.sin_addr.s_addr != htonl(INADDR_BROADCAST);
}

void SockAddrFromText(PeerLinkRecord& record) {
    // A text longer than an address leaves the copy empty, and so invalid.
    (void)WideToGbk(record.m_strIP, record.m_szIP);
    record.m_saDirect = SockAddrFromText(FieldText(record.m_szIP), record.m_nPort);
    record.m_saRelay = SockAddrFromText(FieldText(record.m_szRSIP), record.m_nRSPort);
}

void SetPeerSockAddr(PeerLinkRecord& record, int32_t lan, int64_t id, int32_t linkMode,
                     const char* rsIp16, int32_t rsPort, const std::string& directIp,
                     int32_t directPort, const std::string& ipSeenByRs, int32_t portSeenByRs) {
    record.m_n64ID = id;
    record.m_bLan = lan;
    record.m_nLinkMode = linkMode;
    if (rsIp16)
        std::memcpy(record.m_szRSIP, rsIp16, sizeof record.m_szRSIP);
    else
        std::memset(record.m_szRSIP, 0, sizeof record.m_szRSIP);
    record.m_nRSPort = rsPort;
    record.m_strIP = directIp;
    record.m_nPort = directPort;
    record.m_strIPRS = ipSeenByRs;
    record.m_nPortRS = portSeenByRs;
    record.m_nIdleScans = 0;
    SockAddrFromText(record);
}

}  // namespace util
