// The media datagrams: the 104-byte fragment header that goes in front of
// every piece of an encoded frame, the 24-byte acknowledgement, and their
// relayed forms (1,380 and 100 bytes behind the 76-byte relay envelope).
//
// Fields are written and read one by one at their offsets, little-endian;
// the source address at 40 is the socket-interface form (family as a
// little-endian u16, port and IPv4 address in network order, 8 zeros).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "net/wire.h"

namespace media {

inline constexpr size_t kFragmentMax = 1200;          // payload bytes per fragment
inline constexpr size_t kFrameMax = 60000;            // encoded frame bytes
inline constexpr int32_t kMaxFragments = 50;          // kFrameMax / kFragmentMax
inline constexpr int32_t kSlotsPerStream = 5;         // frame n uses slot n mod 5

struct MediaFragmentHeader {
    static constexpr size_t kKindOffset = 0;
    static constexpr size_t kSenderIdOffset = kKindOffset + 1 + 7;  // 7 reserved
    static constexpr size_t kSeqOffset = kSenderIdOffset + 8;
    static constexpr size_t kFlagOffset = kSeqOffset + 4;
    static constexpr size_t kCountOffset = kFlagOffset + 4;
    static constexpr size_t kIndexOffset = kCountOffset + 4;
    static constexpr size_t kLengthOffset = kIndexOffset + 4;
    static constexpr size_t kTotalOffset = kLengthOffset + 4;
    static constexpr size_t kSourceOffset = kTotalOffset + 4;
    static constexpr size_t kSourceSize = 16;
    static constexpr size_t kViaRelayOffset = kSourceOffset + kSourceSize;
    static constexpr size_t kRsIpOffset = kViaRelayOffset + 4;
    static constexpr size_t kTextSize = 16;
    static constexpr size_t kRsPortOffset = kRsIpOffset + kTextSize;
    static constexpr size_t kIpSeenByRsOffset = kRsPortOffset + 4;
    static constexpr size_t kPortSeenByRsOffset = kIpSeenByRsOffset + kTextSize;
    static constexpr size_t kSize = kPortSeenByRsOffset + 4 + 4;  // 4 reserved

    uint8_t kind = net::TYPE_TEMPLATE;
    uint64_t senderId = 0;
    int32_t seq = -1;
    int32_t flag = 0;
    int32_t count = 0;
    int32_t index = 0;
    int32_t length = 0;
    int32_t total = 0;
    uint8_t source[kSourceSize] {};
    int32_t viaRelay = 0;
    std::string rsIp;          // the sender's relay server
    int32_t rsPort = 0;
    std::string ipSeenByRs;    // the sender as its relay server sees it
    int32_t portSeenByRs = 0;

    // Writes all 104 bytes; false when a text does not fit its field.
    bool Write(uint8_t* out) const;
    // Reads the first 104 bytes; nullopt for a shorter datagram.
    static std::optional<MediaFragmentHeader> Read(const uint8_t* in, size_t len);
    bool operator==(const MediaFragmentHeader&) const = default;
};
static_assert(MediaFragmentHeader::kSenderIdOffset == 8);
static_assert(MediaFragmentHeader::kTotalOffset == 36);
static_assert(MediaFragmentHeader::kSourceOffset == 40);
static_assert(MediaFragmentHeader::kViaRelayOffset == 56);
static_assert(MediaFragmentHeader::kRsPortOffset == 76);
static_assert(MediaFragmentHeader::kIpSeenByRsOffset == 80);
static_assert(MediaFragmentHeader::kPortSeenByRsOffset == 96);
static_assert(MediaFragmentHeader::kSize == 104);

inline constexpr size_t kMediaPacketSize = MediaFragmentHeader::kSize + kFragmentMax;        // 1,304
inline constexpr size_t kRelayedFragmentSize = net::RelayHeader::kSize + kMediaPacketSize;   // 1,380
static_assert(kMediaPacketSize == 1304);
static_assert(kRelayedFragmentSize == 1380);

// Whether the header's numbers fit together and fit the datagram that
// brought them (`received` bytes in all): count 1..50, index below count,
// total 1..60,000 and at most count x 1,200, the fragment inside the total
// and no longer than 1,200 nor than what arrived after the header. A
// fragment that fails is dropped unanswered.
bool FragmentFits(const MediaFragmentHeader& h, size_t received);

// The fragment count of a frame of `total` bytes: ceil(total / 1,200).
constexpr int32_t FragmentCount(int32_t total) {
    return static_cast<int32_t>((static_cast<int64_t>(total) + kFragmentMax - 1) / kFragmentMax);
}

struct MediaAck {
    static constexpr size_t kTypeOffset = 0;
    static constexpr size_t kIdOffset = kTypeOffset + 1 + 7;  // 7 reserved
    static constexpr size_t kNextSeqOffset = kIdOffset + 8;
    static constexpr size_t kSize = kNextSeqOffset + 4 + 4;   // 4 reserved

    uint8_t type = net::TYPE_VIDEOREPORT;
    uint64_t id = 0;       // the acknowledging user
    int32_t nextSeq = 0;   // the first frame it still waits for

    void Write(uint8_t* out) const;
    // nullopt below 24 bytes or for a type other than 151 and 152.
    static std::optional<MediaAck> Read(const uint8_t* in, size_t len);
    bool operator==(const MediaAck&) const = default;
};
static_assert(MediaAck::kNextSeqOffset == 16);
static_assert(MediaAck::kSize == 24);
inline constexpr size_t kRelayedAckSize = net::RelayHeader::kSize + MediaAck::kSize;  // 100
static_assert(kRelayedAckSize == 100);

// The type of the ack that answers a fragment of `kind` (23 -> 151, 24 -> 152).
constexpr uint8_t AckTypeOf(uint8_t kind) { return kind == net::TYPE_VIDEO ? net::TYPE_VIDEOREPORT : net::TYPE_AUDIOREPORT; }

// The 76-byte envelope of a relayed media datagram: cleared, then filled
// (type byte `type`, 28 or 42). False when a text does not fit.
struct RelayTarget {
    std::string senderIdText;   // my id as decimal text
    int64_t receiverId = 0;
    std::string receiverIp;     // the receiver as the relay sees it
    int32_t receiverPort = 0;
    std::string senderIp;       // me as the relay sees me
    int32_t senderPort = 0;
};
bool WriteRelayEnvelope(uint8_t* out76, uint8_t type, const RelayTarget& t);

// The 16-byte socket-address form of bytes 40-55, written field by field,
// and read back (nullopt unless the family is 2).
void WriteSourceAddress(uint8_t* out16, const sockaddr_in& sa);
std::optional<sockaddr_in> ReadSourceAddress(const uint8_t* in16);

}  // namespace media
