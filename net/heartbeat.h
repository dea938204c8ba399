// HeartbeatPacket (320 bytes: heartbeat 9, direct link detection 30, relayed
// link detection 31) and HsEnvelope (416 bytes, type 26), which carries one
// through the peer's HS server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "net/session_key.h"
#include "net/wire.h"

namespace net {

struct AddrPort {
    std::string ip;
    int32_t port = 0;
    bool operator==(const AddrPort&) const = default;
};

struct HeartbeatPacket {
    static constexpr size_t kIdOffset = 1 + 7;  // type, 7 pad
    static constexpr size_t kIpSize = 16;
    static constexpr size_t kAddrPairSize = kIpSize + 4;
    static constexpr size_t kSeenOffset = kIdOffset + 8;  // 4 pairs: PS, HS, MS, RS seen
    static constexpr size_t kStatusTextOffset = kSeenOffset + 4 * kAddrPairSize;
    static constexpr size_t kStatusTextSize = 26;
    static constexpr size_t kStatusOffset = kStatusTextOffset + kStatusTextSize + 2;  // 2 pad
    static constexpr size_t kNicknameOffset = kStatusOffset + 4;
    static constexpr size_t kNicknameSize = 16;
    static constexpr size_t kKeyBlockOffset = kNicknameOffset + kNicknameSize;
    static constexpr size_t kKeyCrcOffset = kKeyBlockOffset + kKeyBlockSize;
    static constexpr size_t kOpenScopeOffset = kKeyCrcOffset + 8;
    static constexpr size_t kLoginTimeOffset = kOpenScopeOffset + 1 + 7;  // 7 pad
    static constexpr size_t kSeqOffset = kLoginTimeOffset + 8;
    static constexpr size_t kServersOffset = kSeqOffset + 4;  // 4 pairs: PS, HS, MS, RS
    static constexpr size_t kSize = kServersOffset + 4 * kAddrPairSize + 4;  // 4 pad

    uint8_t type = TYPE_TEMPLATE;
    int64_t id = 0;
    AddrPort seen[4];     // my address as PS, HS, MS, RS see it
    std::string statusText;
    int32_t status = 0;
    std::string nickname;
    KeyBlock keyBlock{};
    uint64_t keyCrc = 0;
    uint8_t openScope = 0;
    int64_t loginTime = 0;
    uint32_t seq = 0;
    AddrPort servers[4];  // my chosen PS, HS, MS, RS

    // All 320 bytes; false when a text does not fit its field.
    bool Write(uint8_t* out) const;
    // The first 320 bytes; nullopt for a shorter buffer.
    static std::optional<HeartbeatPacket> Read(const uint8_t* in, size_t len);
    bool operator==(const HeartbeatPacket&) const = default;
};
static_assert(HeartbeatPacket::kSeenOffset == 16);
static_assert(HeartbeatPacket::kStatusTextOffset == 96);
static_assert(HeartbeatPacket::kStatusOffset == 124);
static_assert(HeartbeatPacket::kNicknameOffset == 128);
static_assert(HeartbeatPacket::kKeyBlockOffset == 144);
static_assert(HeartbeatPacket::kKeyCrcOffset == 208);
static_assert(HeartbeatPacket::kOpenScopeOffset == 216);
static_assert(HeartbeatPacket::kLoginTimeOffset == 224);
static_assert(HeartbeatPacket::kSeqOffset == 232);
static_assert(HeartbeatPacket::kServersOffset == 236);
static_assert(HeartbeatPacket::kSize == 320);

struct HsEnvelope {
    static constexpr size_t kHsIpOffset = RelayHeader::kSize;
    static constexpr size_t kHsPortOffset = kHsIpOffset + 16;
    static constexpr size_t kInnerOffset = kHsPortOffset + 2;
    static constexpr size_t kInnerSize = HeartbeatPacket::kSize;
    static constexpr size_t kSize = kInnerOffset + kInnerSize + 2;  // 2 pad

    RelayHeader header;
    std::string hsIp;
    uint16_t hsPort = 0;
    std::array<uint8_t, kInnerSize> inner{};

    bool Write(uint8_t* out) const;
    static std::optional<HsEnvelope> Read(const uint8_t* in, size_t len);
};
static_assert(HsEnvelope::kHsPortOffset == 92);
static_assert(HsEnvelope::kInnerOffset == 94);
static_assert(HsEnvelope::kSize == 416);

// A fresh packet: type '~', everything zero, a new sequence (NewMsgId).
HeartbeatPacket InitHeartbeat();
// A fresh envelope: type '~', header zero, my chosen HS server at 76/92.
HsEnvelope InitHsEnvelope();
// A fresh envelope for the HS road: type 26 from my id to the user, the
// user's address as its HS sees it, mine as my HS sees it, extra 0. The
// inner packet is the caller's.
HsEnvelope InitHsEnvelopeTo(const std::string& receiverId, const std::string& receiverIp, int32_t receiverPort,
                            const std::string& senderIp, int32_t senderPort);
// Seen addresses then server addresses, in the order PS, HS, MS, RS.
void FillHeartbeatAddresses(HeartbeatPacket& p, const std::string (&ips)[8]);
// Steps 1-5 of building a heartbeat-shaped packet from the session globals
// (type 9, id, the eight addresses and ports, login time, nickname).
HeartbeatPacket BuildOwnHeartbeat();
// Key block and checksum for one receiver, my key text inside.
void FillKeyBlock(HeartbeatPacket& p, const uint32_t receiverKey[4], const std::string& text);

}  // namespace net
