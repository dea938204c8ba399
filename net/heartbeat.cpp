/*
 * Turns the heartbeat packet and the envelope around it into fixed-size byte images and back, and
 * fills fresh ones from the session globals. A sender starts with BuildOwnHeartbeat, adds the key
 * block for one receiver with FillKeyBlock and writes the packet. On the relayed road those bytes
 * become the inner part of an envelope, which is then written in its turn. The addresses are read
 * under g_csGlobal, and the builders return copies that can be used after it is released.
 */
#include "net/heartbeat.h"

#include <cstring>
#include <mutex>

#include "model/globals.h"
#include "util/session_globals.h"

namespace net {

// The buffer must have room for 320 bytes; clearing them first gives the pad bytes a fixed value.
// A text that does not fit turns the result false without ending the work, so the later fields are
// still written.
bool HeartbeatPacket::Write(uint8_t* out) const {
    std::memset(out, 0, kSize);
    PutU8(out, 0, type);
    PutI64(out, kIdOffset, id);
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        // For example, pair 2 starts at 16 + 2 * 20 = 56 and its port lies at 72.
        size_t off = kSeenOffset + i * kAddrPairSize;
        ok &= PutText(out, off, kIpSize, seen[i].ip) >= 0;
        PutI32(out, off + kIpSize, seen[i].port);
    }
    ok &= PutText(out, kStatusTextOffset, kStatusTextSize, statusText) >= 0;
    PutI32(out, kStatusOffset, status);
    ok &= PutText(out, kNicknameOffset, kNicknameSize, nickname) >= 0;
    std::memcpy(out + kKeyBlockOffset, keyBlock.data(), kKeyBlockSize);
    PutU64(out, kKeyCrcOffset, keyCrc);
    PutU8(out, kOpenScopeOffset, openScope);
    PutI64(out, kLoginTimeOffset, loginTime);
    PutU32(out, kSeqOffset, seq);
    for (int i = 0; i < 4; ++i) {
        // The last pair starts at 236 + 3 * 20 = 296 and ends at 316, which leaves the four pad
        // bytes up to 320.
        size_t off = kServersOffset + i * kAddrPairSize;
        ok &= PutText(out, off, kIpSize, servers[i].ip) >= 0;
        PutI32(out, off + kIpSize, servers[i].port);
    }
    return ok;
}

std::optional<HeartbeatPacket> HeartbeatPacket::Read(const uint8_t* in, size_t len) {
    // This one test covers every fixed offset read below. A longer buffer is accepted and its tail
    // ignored; the type byte is handed on unchecked.
    if (len < kSize) return std::nullopt;
    HeartbeatPacket p;
    p.type = GetU8(in, 0);
    p.id = GetI64(in, kIdOffset);
    for (int i = 0; i < 4; ++i) {
        size_t off = kSeenOffset + i * kAddrPairSize;
        p.seen[i] = {GetText(in, off, kIpSize), GetI32(in, off + kIpSize)};
    }
    p.statusText = GetText(in, kStatusTextOffset, kStatusTextSize);
    p.status = GetI32(in, kStatusOffset);
    p.nickname = GetText(in, kNicknameOffset, kNicknameSize);
    std::memcpy(p.keyBlock.data(), in + kKeyBlockOffset, kKeyBlockSize);
    p.keyCrc = GetU64(in, kKeyCrcOffset);
    p.openScope = GetU8(in, kOpenScopeOffset);
    p.loginTime = GetI64(in, kLoginTimeOffset);
    p.seq = GetU32(in, kSeqOffset);
    for (int i = 0; i < 4; ++i) {
        size_t off = kServersOffset + i * kAddrPairSize;
        p.servers[i] = {GetText(in, off, kIpSize), GetI32(in, off + kIpSize)};
    }
    return p;
}

bool HsEnvelope::Write(uint8_t* out) const {
    bool ok = header.Write(out);
    // The header already fills the first 76 bytes, so the clearing must start behind them or it
    // would wipe what was just written.
    std::memset(out + RelayHeader::kSize, 0, kSize - RelayHeader::kSize);
    ok &= PutText(out, kHsIpOffset, 16, hsIp) >= 0;
    PutU16(out, kHsPortOffset, hsPort);
    // The inner packet is a heartbeat already in wire form, copied raw to 94 through 413; the last
    // two bytes stay zero.
    std::memcpy(out + kInnerOffset, inner.data(), kInnerSize);
    return ok;
}

std::optional<HsEnvelope> HsEnvelope::Read(const uint8_t* in, size_t len) {
    if (len < kSize) return std::nullopt;
    HsEnvelope e;
    // The dereference relies on the length test above, as 416 bytes more than cover the header's
    // 76.
    e.header = *RelayHeader::Read(in, len);
    e.hsIp = GetText(in, kHsIpOffset, 16);
    e.hsPort = GetU16(in, kHsPortOffset);
    std::memcpy(e.inner.data(), in + kInnerOffset, kInnerSize);
    return e;
}

HeartbeatPacket InitHeartbeat() {
    HeartbeatPacket p;
    p.seq = NewMsgId();
    return p;
}

HsEnvelope InitHsEnvelope() {
    HsEnvelope e;
    e.header = RelayHeader{};
    e.header.type = TYPE_TEMPLATE;
    // HeartbeatTo gets here with g_csGlobal already held by the same thread, so it must be a mutex
    // that its owner can lock again.
    std::lock_guard lock(model::g_csGlobal);
    e.hsIp = model::AddressesUnderLock().g_strIPHS;
    e.hsPort = static_cast<uint16_t>(model::AddressesUnderLock().g_nPortHS);
    return e;
}

HsEnvelope InitHsEnvelopeTo(const std::string& receiverId, const std::string& receiverIp, int32_t receiverPort,
                            const std::string& senderIp, int32_t senderPort) {
    HsEnvelope e = InitHsEnvelope();
    e.header.type = TYPE_HEARTBEATSERVER;
    e.header.senderId = model::UserIdText();
    e.header.receiverId = receiverId;
    e.header.receiverIp = receiverIp;
    // The header has 16-bit ports while the records and the heartbeat keep 32-bit ones, so only
    // the low 16 bits travel here.
    e.header.receiverPort = static_cast<uint16_t>(receiverPort);
    e.header.senderIp = senderIp;
    e.header.senderPort = static_cast<uint16_t>(senderPort);
    e.header.extra = 0;
    return e;
}

// Entries 0-3 become the seen addresses and 4-7 the servers, so ips[5] lands in servers[1]. The
// ports are left to the caller.
void FillHeartbeatAddresses(HeartbeatPacket& p, const std::string (&ips)[8]) {
    for (int i = 0; i < 4; ++i) {
        p.seen[i].ip = ips[i];
        p.servers[i].ip = ips[4 + i];
    }
}

HeartbeatPacket BuildOwnHeartbeat() {
    HeartbeatPacket p = InitHeartbeat();
    // One lock spans all the copies, so an address and its port come from the same moment. Status,
    // status text, open scope and key block keep their defaults for the caller to fill.
    std::lock_guard lock(model::g_csGlobal);
    p.type = TYPE_HEARTBEAT;
    p.id = model::Session().g_n64UserID;
    const std::string ips[8] = {model::AddressesUnderLock().g_strIPExternal, model::AddressesUnderLock().g_strIPExternalHS,
                                model::AddressesUnderLock().g_strIPExternalMS, model::AddressesUnderLock().g_strIPExternalRS,
                                model::AddressesUnderLock().g_strIPPS, model::AddressesUnderLock().g_strIPHS, model::AddressesUnderLock().g_strIPMS,
                                model::AddressesUnderLock().g_strIPRS};
    FillHeartbeatAddresses(p, ips);
    // Must keep the order of ips above, since both arrays are split by the same index.
    const int32_t ports[8] = {model::AddressesUnderLock().g_nPortExternal, model::AddressesUnderLock().g_nPortExternalHS,
                              model::AddressesUnderLock().g_nPortExternalMS, model::AddressesUnderLock().g_nPortExternalRS,
                              model::AddressesUnderLock().g_nPortPS, model::AddressesUnderLock().g_nPortHS, model::AddressesUnderLock().g_nPortMS,
                              model::AddressesUnderLock().g_nPortRS};
    for (int i = 0; i < 4; ++i) {
        p.seen[i].port = ports[i];
        p.servers[i].port = ports[4 + i];
    }
    p.loginTime = model::Session().g_n64ServerLoginTime;
    p.nickname = model::Session().g_strNickname;
    return p;
}

// Block and checksum are made from the receiver's key, so a packet meant for several receivers
// needs this call again for each of them.
void FillKeyBlock(HeartbeatPacket& p, const uint32_t receiverKey[4], const std::string& text) {
    MakeKeyBlock(receiverKey, text, p.keyBlock, p.keyCrc);
}

}  // namespace net
