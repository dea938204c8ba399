// The four datagrams of file transfer: control (4), control ack (132), data
// piece (3) and data ack (131). Little-endian fields at fixed offsets, text
// fields in code page 936; a text that does not fit is refused, never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "net/wire.h"

namespace net {

inline constexpr int32_t kPieceWan = 1200;
inline constexpr int32_t kPieceLan = 64512;
inline constexpr uint16_t kNoPeerSlot = 0xFFFF;

struct FileControlPacket {
    static constexpr size_t kNameSize = 260;
    static constexpr size_t kIpSize = 16;
    static constexpr size_t kSenderSlotOffset = 2;
    static constexpr size_t kReceiverSlotOffset = 4;
    static constexpr size_t kSenderIdOffset = 8;
    static constexpr size_t kTaskIdOffset = 16;
    static constexpr size_t kFileIdOffset = 20;
    static constexpr size_t kSizeOffset = 24;
    static constexpr size_t kMergedOffset = 32;
    static constexpr size_t kNameOffset = 36;
    static constexpr size_t kFolderOffset = kNameOffset + kNameSize;
    static constexpr size_t kPortraitOffset = kFolderOffset + 4;
    static constexpr size_t kLanOffset = kPortraitOffset + 4;
    static constexpr size_t kRelayedOffset = kLanOffset + 4;
    static constexpr size_t kRsIpOffset = kRelayedOffset + 4;
    static constexpr size_t kRsPortOffset = kRsIpOffset + kIpSize;
    static constexpr size_t kExtIpOffset = kRsPortOffset + 4;
    static constexpr size_t kExtPortOffset = kExtIpOffset + kIpSize;
    static constexpr size_t kSize = kExtPortOffset + 4;

    uint16_t senderSlot = kNoPeerSlot;
    uint16_t receiverSlot = kNoPeerSlot;
    int64_t senderId = 0;
    uint32_t taskId = 0;
    uint32_t fileId = 0;
    int64_t size = 0;
    uint32_t merged = 0;
    std::string name;  // relative name, '\' separated as on the wire
    uint32_t folder = 0;
    uint32_t portrait = 0;
    uint32_t lan = 0;
    uint32_t relayed = 0;
    std::string rsIp;
    uint32_t rsPort = 0;
    std::string extIp;
    uint32_t extPort = 0;

    // All 352 bytes; false when a text does not fit its field.
    bool Write(uint8_t* out) const;
    static std::optional<FileControlPacket> Read(const uint8_t* in, size_t len);
};
static_assert(FileControlPacket::kFolderOffset == 296);
static_assert(FileControlPacket::kRsIpOffset == 312);
static_assert(FileControlPacket::kExtPortOffset == 348);
static_assert(FileControlPacket::kSize == 352);

struct FileControlAck {
    static constexpr size_t kSize = 16;
    uint16_t receiverSlot = kNoPeerSlot;
    uint16_t senderSlot = kNoPeerSlot;
    uint32_t fileId = 0;
    uint32_t exists = 0;
    void Write(uint8_t* out) const;
    static std::optional<FileControlAck> Read(const uint8_t* in, size_t len);
};

// The 96-byte header of a piece (type 3) and of its acknowledgement (131).
struct FileDataHeader {
    static constexpr size_t kIpSize = 16;
    static constexpr size_t kSourceOffset = 16;
    static constexpr size_t kPieceOffset = 32;
    static constexpr size_t kLengthOffset = 36;
    static constexpr size_t kLoopOffset = 40;
    static constexpr size_t kLastOffset = 44;
    static constexpr size_t kRelayedOffset = 48;
    static constexpr size_t kAnswerIpOffset = 52;
    static constexpr size_t kAnswerPortOffset = kAnswerIpOffset + kIpSize;
    static constexpr size_t kClientIpOffset = kAnswerPortOffset + 4;
    static constexpr size_t kClientPortOffset = kClientIpOffset + kIpSize;
    static constexpr size_t kUserRouterOffset = kClientPortOffset + 4;
    static constexpr size_t kSize = kUserRouterOffset + 4;

    uint8_t type = TYPE_FILE;
    uint16_t slotA = kNoPeerSlot;  // piece: sender's slot; ack: receiver's slot
    uint16_t slotB = kNoPeerSlot;  // piece: receiver's slot; ack: sender's slot
    uint16_t percent = 0;          // ack only
    uint32_t fileId = 0;
    uint32_t lan = 0;
    uint32_t piece = 0;
    int32_t length = 0;
    uint32_t loop = 0;
    uint32_t last = 0;
    uint32_t relayed = 0;
    std::string answerIp;
    uint32_t answerPort = 0;
    std::string clientIp;
    uint32_t clientPort = 0;
    uint32_t userRouter = 0;

    // Writes the 96 bytes (bytes 16-31 zero); false when a text does not fit.
    bool Write(uint8_t* out) const;
    static std::optional<FileDataHeader> Read(const uint8_t* in, size_t len);
};
static_assert(FileDataHeader::kAnswerIpOffset == 52);
static_assert(FileDataHeader::kClientPortOffset == 88);
static_assert(FileDataHeader::kSize == 96);

// One 268-byte table entry of a merged file.
struct MergedFileEntry {
    static constexpr size_t kNameSize = 260;
    static constexpr size_t kSize = 8 + kNameSize;
    uint32_t offset = 0;
    int32_t size = 0;  // -1: a folder
    std::string name;
    bool Write(uint8_t* out) const;
    static MergedFileEntry Read(const uint8_t* in);
};
static_assert(MergedFileEntry::kSize == 268);

inline constexpr uint32_t kMergedMaxEntries = 1000;
inline constexpr int64_t kMergedMaxFile = 4194304;
inline constexpr int64_t kMergedMaxData = 78643200;
// A portrait offer of more bytes is no portrait.
inline constexpr int64_t kPortraitMaxSize = 512000;

// The largest relayed datagram of the file protocol (header + 1,352 inner).
inline constexpr size_t kFileRelayedControlSize = 1428;

}  // namespace net
