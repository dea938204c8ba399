// MessageRecord: one message as the engine posts it and as a history file
// stores it. The disk/wire form is a fixed 9,904-byte little-endian layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace model {

struct MessageRecord {
    // Field sizes of the fixed layout.
    static constexpr size_t kTypeSize = 1;
    static constexpr size_t kReserved1Size = 1;
    static constexpr size_t kSlotSize = 2;
    static constexpr size_t kPeerSlotSize = 2;
    static constexpr size_t kReserved2Size = 2;
    static constexpr size_t kSenderIDSize = 8;
    static constexpr size_t kCrowdIDSize = 8;
    static constexpr size_t kPayloadSize = 9841;  // holds at most kPayloadMax used bytes
    static constexpr size_t kPayloadMax = 9840;
    static constexpr size_t kPadding1Size = 3;
    static constexpr size_t kMsgIDSize = 4;
    static constexpr size_t kTimeSize = 8;
    static constexpr size_t kTime2Size = 8;
    static constexpr size_t kFlagSize = 4;
    static constexpr size_t kPadding2Size = 4;
    static constexpr size_t kKeyCRCSize = 8;

    // Offsets, each the sum of the fields before it.
    static constexpr size_t kTypeOffset = 0;
    static constexpr size_t kSlotOffset = kTypeOffset + kTypeSize + kReserved1Size;
    static constexpr size_t kPeerSlotOffset = kSlotOffset + kSlotSize;
    static constexpr size_t kSenderIDOffset = kPeerSlotOffset + kPeerSlotSize + kReserved2Size;
    static constexpr size_t kCrowdIDOffset = kSenderIDOffset + kSenderIDSize;
    static constexpr size_t kPayloadOffset = kCrowdIDOffset + kCrowdIDSize;
    static constexpr size_t kMsgIDOffset = kPayloadOffset + kPayloadSize + kPadding1Size;
    static constexpr size_t kTimeOffset = kMsgIDOffset + kMsgIDSize;
    static constexpr size_t kTime2Offset = kTimeOffset + kTimeSize;
    static constexpr size_t kFlagOffset = kTime2Offset + kTime2Size;
    static constexpr size_t kKeyCRCOffset = kFlagOffset + kFlagSize + kPadding2Size;
    static constexpr size_t kSize = kKeyCRCOffset + kKeyCRCSize;

    // The enciphered head of the payload (first 64 bytes = 16 words).
    static constexpr size_t kCipherBytes = 64;
    static constexpr uint8_t kTypeUnset = 0x7E;  // '~'
    static constexpr uint16_t kNoSlot = 0xFFFF;

    uint8_t m_byType = kTypeUnset;
    uint16_t m_wSlot = kNoSlot;
    uint16_t m_wPeerSlot = kNoSlot;
    int64_t m_n64SenderID = 0;
    int64_t m_n64CrowdID = 0;
    std::array<uint8_t, kPayloadSize> m_abyPayload{};
    uint32_t m_nMsgID = 0;
    int64_t m_n64Time = 0;
    int64_t m_n64Time2 = 0;
    uint32_t m_nFlag = 0;
    int64_t m_n64KeyCRC = 0;

    // Writes all kSize bytes (reserved bytes and padding zero).
    void Write(uint8_t* out) const;
    // Reads a record of exactly kSize bytes; any other length is refused and
    // leaves the record unchanged. Reserved bytes and padding are ignored.
    bool Read(const uint8_t* in, size_t len);

    bool operator==(const MessageRecord&) const = default;
};

static_assert(MessageRecord::kSlotOffset == 2);
static_assert(MessageRecord::kPeerSlotOffset == 4);
static_assert(MessageRecord::kSenderIDOffset == 8);
static_assert(MessageRecord::kCrowdIDOffset == 16);
static_assert(MessageRecord::kPayloadOffset == 24);
static_assert(MessageRecord::kMsgIDOffset == 9868);
static_assert(MessageRecord::kTimeOffset == 9872);
static_assert(MessageRecord::kTime2Offset == 9880);
static_assert(MessageRecord::kFlagOffset == 9888);
static_assert(MessageRecord::kKeyCRCOffset == 9896);
static_assert(MessageRecord::kSize == 9904);

// InitMessageRecord: a fresh record with both times set to `now` and the key
// check `keyCRC` (the text CRC of the history key, upper half 0).
MessageRecord InitMessageRecord(int64_t now, uint32_t keyCRC);

}  // namespace model
