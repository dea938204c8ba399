/*
 * Converts the fragment header, the acknowledgement and the relay envelope between structs and
 * their fixed byte layouts. The readers check the length, and for an ack the type, but leave the
 * numbers as they came; FragmentFits has to pass before a fragment's index and length are used to
 * place its payload. Callers provide buffers of the full fixed size, as the writers take no
 * length.
 */
#include "media/media_wire.h"

#include <cstring>

#include "net/dispatch.h"

namespace media {

using namespace net;

bool MediaFragmentHeader::Write(uint8_t* out) const {
    // Clearing first leaves the reserved bytes, 1-7 and 100-103, at zero.
    std::memset(out, 0, kSize);
    PutU8(out, kKindOffset, kind);
    PutU64(out, kSenderIdOffset, senderId);
    PutI32(out, kSeqOffset, seq);
    PutI32(out, kFlagOffset, flag);
    PutI32(out, kCountOffset, count);
    PutI32(out, kIndexOffset, index);
    PutI32(out, kLengthOffset, length);
    PutI32(out, kTotalOffset, total);
    std::memcpy(out + kSourceOffset, source, kSourceSize);
    PutI32(out, kViaRelayOffset, viaRelay);
    bool ok = PutText(out, kRsIpOffset, kTextSize, rsIp) >= 0;
    PutI32(out, kRsPortOffset, rsPort);
    // `&=` does not short-circuit, so this field is written even when the first text did not fit.
    ok &= PutText(out, kIpSeenByRsOffset, kTextSize, ipSeenByRs) >= 0;
    PutI32(out, kPortSeenByRsOffset, portSeenByRs);
    return ok;
}

std::optional<MediaFragmentHeader> MediaFragmentHeader::Read(const uint8_t* in, size_t len) {
    if (len < kSize) return std::nullopt;
    MediaFragmentHeader h;
    h.kind = GetU8(in, kKindOffset);
    h.senderId = GetU64(in, kSenderIdOffset);
    h.seq = GetI32(in, kSeqOffset);
    h.flag = GetI32(in, kFlagOffset);
    h.count = GetI32(in, kCountOffset);
    h.index = GetI32(in, kIndexOffset);
    h.length = GetI32(in, kLengthOffset);
    h.total = GetI32(in, kTotalOffset);
    std::memcpy(h.source, in + kSourceOffset, kSourceSize);
    h.viaRelay = GetI32(in, kViaRelayOffset);
    h.rsIp = GetText(in, kRsIpOffset, kTextSize);
    h.rsPort = GetI32(in, kRsPortOffset);
    h.ipSeenByRs = GetText(in, kIpSeenByRsOffset, kTextSize);
    h.portSeenByRs = GetI32(in, kPortSeenByRsOffset);
    return h;
}

// Example: total 2,500 in 3 fragments. Index 2 with length 100 ends at 2 x 1,200 + 100 = 2,500 and
// passes; length 101 would end past the frame and fails.
bool FragmentFits(const MediaFragmentHeader& h, size_t received) {
    constexpr int64_t kFragmentMaxI = static_cast<int64_t>(kFragmentMax);
    if (h.count < 1 || h.count > kMaxFragments) return false;
    if (h.index < 0 || h.index >= h.count) return false;
    if (h.total < 1 || h.total > static_cast<int32_t>(kFrameMax)) return false;
    if (static_cast<int64_t>(h.total) > static_cast<int64_t>(h.count) * kFragmentMaxI) return false;
    if (h.length < 0 || h.length > static_cast<int32_t>(kFragmentMax)) return false;
    // The size test must come first: the subtraction is unsigned and would wrap for a datagram
    // shorter than the header.
    if (received < MediaFragmentHeader::kSize ||
        static_cast<size_t>(h.length) > received - MediaFragmentHeader::kSize)
        return false;
    // The fragment must lie inside the frame it claims to belong to.
    return static_cast<int64_t>(h.index) * kFragmentMaxI + h.length <= h.total;
}

void MediaAck::Write(uint8_t* out) const {
    std::memset(out, 0, kSize);
    PutU8(out, kTypeOffset, type);
    PutU64(out, kIdOffset, id);
    PutI32(out, kNextSeqOffset, nextSeq);
}

std::optional<MediaAck> MediaAck::Read(const uint8_t* in, size_t len) {
    if (len < kSize) return std::nullopt;
    MediaAck a;
    a.type = GetU8(in, kTypeOffset);
    if (a.type != TYPE_VIDEOREPORT && a.type != TYPE_AUDIOREPORT) return std::nullopt;
    a.id = GetU64(in, kIdOffset);
    // Taken unchecked, so it can be any 32-bit value, negative ones included.
    a.nextSeq = GetI32(in, kNextSeqOffset);
    return a;
}

// Must touch nothing beyond the envelope's 76 bytes, because SendFragment has already put the
// fragment behind them.
bool WriteRelayEnvelope(uint8_t* out, uint8_t type, const RelayTarget& t) {
    ClearRelayHeader(out);
    bool ok = BuildRelayHeader(out, t.senderIdText, t.receiverId, t.receiverIp, t.receiverPort, t.senderIp,
                               t.senderPort, 0);
    // Set last, so that `type` stands whatever the steps above left in byte 0.
    out[0] = type;
    return ok;
}

void WriteSourceAddress(uint8_t* out16, const sockaddr_in& sa) { net::WriteSockAddr(out16, sa); }

std::optional<sockaddr_in> ReadSourceAddress(const uint8_t* in16) {
    if (GetU16(in16, 0) != AF_INET) return std::nullopt;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    // Port and address are in network order both on the wire and in sockaddr_in, so the bytes are
    // copied unswapped: 1F 90 is port 8080. Only the family is read as little-endian.
    std::memcpy(&sa.sin_port, in16 + 2, 2);
    std::memcpy(&sa.sin_addr, in16 + 4, 4);
    return sa;
}

}  // namespace media
