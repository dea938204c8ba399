/*
 * Checks how address texts and ports become socket addresses, and how a peer's link record is
 * filled from them. SockAddrFromText reports bad text only through its result, so callers must ask
 * IsValidSockAddr before they send. SetPeerSockAddr builds the direct and the relay address the
 * same way and keeps the texts beside them.
 */
#include "util/peer_addr.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

using namespace util;

TEST(SockAddrFromText, ValidAndInvalidTexts) {
    const sockaddr_in sa = SockAddrFromText("192.168.1.20", 5000);
    EXPECT_EQ(sa.sin_family, AF_INET);
    // The bytes are read as they lie in memory, which checks the network order itself on any host.
    const auto* port = reinterpret_cast<const uint8_t*>(&sa.sin_port);
    EXPECT_EQ(port[0], 0x13);  // 5000 = 0x1388, network order
    EXPECT_EQ(port[1], 0x88);
    const auto* addr = reinterpret_cast<const uint8_t*>(&sa.sin_addr.s_addr);
    EXPECT_EQ(addr[0], 192);
    EXPECT_EQ(addr[1], 168);
    EXPECT_EQ(addr[2], 1);
    EXPECT_EQ(addr[3], 20);
    EXPECT_TRUE(IsValidSockAddr(sa));

    // Bad text must never turn into the broadcast address.
    for (const char* bad : {"", "not an address", "256.1.1.1", "1.2.3", "1.2.3.4.5", " 1.2.3.4",
                            "0x7f.1.1.1", "1.2.3.4 "}) {
        const sockaddr_in b = SockAddrFromText(bad, 5000);
        EXPECT_FALSE(IsValidSockAddr(b)) << bad;
        EXPECT_NE(b.sin_addr.s_addr, htonl(INADDR_BROADCAST)) << bad;
    }
    // Well-formed but not a peer: never sent to either.
    EXPECT_FALSE(IsValidSockAddr(SockAddrFromText("255.255.255.255", 5000)));
    EXPECT_FALSE(IsValidSockAddr(SockAddrFromText("0.0.0.0", 5000)));
    EXPECT_FALSE(IsValidSockAddr(SockAddrFromText("10.0.0.1", 0)));
    // Only the low 16 bits of the port count.
    EXPECT_EQ(ntohs(SockAddrFromText("10.0.0.1", 0x10000 + 80).sin_port), 80);
}

TEST(SetPeerSockAddr, FillsRecordAndBothAddresses) {
    PeerLinkRecord r;
    // A non-zero start value shows that filling the record resets the counter.
    r.m_nIdleScans = 57;
    char rs[16] = "10.1.2.3";
    SetPeerSockAddr(r, 1, 123456789, 1, rs, 7000, "192.168.1.20", 5000, "203.0.113.9", 6000);
    EXPECT_EQ(r.m_n64ID, 123456789);
    EXPECT_EQ(r.m_bLan, 1);
    EXPECT_EQ(r.m_nLinkMode, 1);
    EXPECT_STREQ(r.m_szIP, "192.168.1.20");
    EXPECT_EQ(std::memcmp(r.m_szRSIP, rs, 16), 0);
    EXPECT_EQ(r.m_strIPRS, "203.0.113.9");
    EXPECT_EQ(r.m_nPortRS, 6000);
    EXPECT_EQ(r.m_nIdleScans, 0);
    EXPECT_EQ(r.m_saDirect.sin_addr.s_addr, inet_addr("192.168.1.20"));
    EXPECT_EQ(ntohs(r.m_saDirect.sin_port), 5000);
    EXPECT_EQ(r.m_saRelay.sin_addr.s_addr, inet_addr("10.1.2.3"));
    EXPECT_EQ(ntohs(r.m_saRelay.sin_port), 7000);
    EXPECT_TRUE(IsValidSockAddr(r.m_saDirect));
    EXPECT_TRUE(IsValidSockAddr(r.m_saRelay));

    // A relay field without a terminator and an over-long direct text stay invalid.
    char junk[16];
    // Sixteen digits with no terminator: reading must stop at the end of the field.
    std::memset(junk, '1', sizeof junk);
    SetPeerSockAddr(r, 0, 5, 0, junk, 7000, "192.168.100.200 x", 5000, "", 0);
    EXPECT_FALSE(IsValidSockAddr(r.m_saDirect));
    EXPECT_FALSE(IsValidSockAddr(r.m_saRelay));
    EXPECT_EQ(r.m_szIP[0], 0);

    // A null relay text is allowed and gives an invalid relay address.
    SetPeerSockAddr(r, 0, 5, 0, nullptr, 7000, "192.168.1.20", 5000, "", 0);
    EXPECT_FALSE(IsValidSockAddr(r.m_saRelay));
}
