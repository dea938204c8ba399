// The datagram conventions every packet of the engine shares: the type byte,
// little-endian field access at fixed offsets, the 16-byte text fields, the
// 76-byte relay envelope and the address probe with its reply.
//
// Layouts are written and read field by field at their offsets; nothing is
// ever copied to or from a native struct. Every size is the sum of its
// named fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace net {

// ---- Type bytes ----

enum PacketType : uint8_t {
    TYPE_ADDRESSPROBE = 0,
    TYPE_HOLEPUNCHINGSERVER = 1,
    TYPE_TEXT = 2,
    TYPE_FILE = 3,
    TYPE_FILECONTROL = 4,
    TYPE_FILETRANSFERREQUEST = 5,
    TYPE_HEARTBEAT = 9,
    TYPE_HOLEPUNCHINGREQUEST = 10,
    TYPE_LANHELLO = 11,
    TYPE_VIDEOCHATREQUEST = 12,
    TYPE_APPLYTOADDCONTACT = 13,
    TYPE_CONTACTADDEDNOTIFY = 14,
    TYPE_CROWDTEXT = 15,
    TYPE_VIDEO = 23,
    TYPE_AUDIO = 24,
    TYPE_HEARTBEATSERVER = 26,
    // Both relay kinds carry the historical name TYPE_RELAYSERVER; they get
    // distinct constants here.
    TYPE_RELAYSERVER_MS = 27,
    TYPE_RELAYSERVER = 28,  // the RS kind: file, media and router traffic
    TYPE_TYPINGNOTIFY = 29,
    TYPE_LINKDETECTDIRECTLY = 30,
    TYPE_LINKDETECTSERVERRELAY = 31,
    TYPE_CLOSETHREAD = 32,
    TYPE_APPLYTOATTENDCROWD = 33,
    TYPE_CROWDATTENDEDNOTIFY = 34,
    TYPE_AUDIOCHATREQUEST = 35,
    TYPE_GIFTSNOTIFY = 36,
    TYPE_CONFERENCEAUDIONOTIFY = 37,
    TYPE_CONFERENCEVIDEONOTIFY = 38,
    TYPE_RELAYUSER = 42,
    TYPE_PUBLICADDRESSTEST = 43,
    TYPE_SUBSCRIBEUSERROUTER = 44,
    TYPE_PUSHUSERROUTER = 45,
    TYPE_MOBTEXT = 47,
    TYPE_TEMPLATE = 0x7E,  // written by every initialiser; never a wire type
    TYPE_ADDRESSPROBEREPLY = 128,
    TYPE_FILEACK = 131,
    TYPE_FILECONTROLACK = 132,
    TYPE_VIDEOREPORT = 151,
    TYPE_AUDIOREPORT = 152,
    TYPE_LINKDETECTDIRECTLYREPLY = 158,
    TYPE_LINKDETECTSERVERRELAYREPLY = 159,
    TYPE_USERROUTERREPLY = 172,
    TYPE_ONLINENOTIFY = 255,  // a message the program makes for itself; never sent
};

// The reply of a request type, as a rule.
constexpr uint8_t ReplyType(uint8_t type) { return static_cast<uint8_t>(type + 128); }

// Message data types (one layout, one handling) and their acknowledgements.
bool IsMessageDataType(uint8_t type);
bool IsMessageAckType(uint8_t type);

// ---- Field access (little-endian, at an offset of a buffer) ----

inline void PutU8(uint8_t* p, size_t off, uint8_t v) { p[off] = v; }
inline void PutU16(uint8_t* p, size_t off, uint16_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, size_t off, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI32(uint8_t* p, size_t off, int32_t v) { PutU32(p, off, static_cast<uint32_t>(v)); }
inline void PutI64(uint8_t* p, size_t off, int64_t v) { PutU64(p, off, static_cast<uint64_t>(v)); }

inline uint8_t GetU8(const uint8_t* p, size_t off) { return p[off]; }
inline uint16_t GetU16(const uint8_t* p, size_t off) {
    return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}
inline uint32_t GetU32(const uint8_t* p, size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[off + i];
    return v;
}
inline uint64_t GetU64(const uint8_t* p, size_t off) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[off + i];
    return v;
}
inline int32_t GetI32(const uint8_t* p, size_t off) { return static_cast<int32_t>(GetU32(p, off)); }
inline int64_t GetI64(const uint8_t* p, size_t off) { return static_cast<int64_t>(GetU64(p, off)); }

// A fixed text field of `size` bytes: zero-filled, then the code page 936
// form of the UTF-8 text with its terminator. Returns the text's byte length,
// or -1 when it does not fit (the field is then all zero; never cut).
int PutText(uint8_t* p, size_t off, size_t size, const std::string& utf8);
// A fixed text field read back as UTF-8 (up to its first zero, at most size).
std::string GetText(const uint8_t* p, size_t off, size_t size);

// The error code a caller raises when a 16-byte field refuses its text.
inline constexpr uint32_t kTextTooLong = 0xE0000001u;

// Zeroes the 16-byte field and writes the text in when it fits with its
// terminator; returns its length, or -1 (field all zero) when it does not.
int WideToGbk16(uint8_t* field16, const std::string& utf8);

// ---- NewMsgId: the one sequence of message, stream, file and probe ids ----

// g_nSeqBase + g_nSeqCounter, then the counter grows; under g_csGlobal.
uint32_t NewMsgId();

// ---- RelayHeader (76 bytes) ----

struct RelayHeader {
    static constexpr size_t kTypeOffset = 0;
    static constexpr size_t kSenderIdOffset = kTypeOffset + 1;
    static constexpr size_t kIdSize = 16;
    static constexpr size_t kReceiverIdOffset = kSenderIdOffset + kIdSize;
    static constexpr size_t kReceiverIpOffset = kReceiverIdOffset + kIdSize;
    static constexpr size_t kIpSize = 16;
    static constexpr size_t kReceiverPortOffset = kReceiverIpOffset + kIpSize + 1;  // 1 pad
    static constexpr size_t kSenderIpOffset = kReceiverPortOffset + 2;
    static constexpr size_t kSenderPortOffset = kSenderIpOffset + kIpSize;
    static constexpr size_t kExtraOffset = kSenderPortOffset + 2 + 2;  // 2 pad
    static constexpr size_t kSize = kExtraOffset + 4;

    uint8_t type = TYPE_RELAYSERVER;
    std::string senderId;    // decimal text ("" for none)
    std::string receiverId;  // decimal text
    std::string receiverIp;
    uint16_t receiverPort = 0;
    std::string senderIp;
    uint16_t senderPort = 0;
    uint32_t extra = 0;

    // Writes all 76 bytes; false (and nothing usable) when a text does not fit.
    bool Write(uint8_t* out) const;
    // Reads the first 76 bytes; nullopt for a shorter datagram.
    static std::optional<RelayHeader> Read(const uint8_t* in, size_t len);
    bool operator==(const RelayHeader&) const = default;
};
static_assert(RelayHeader::kReceiverIdOffset == 17);
static_assert(RelayHeader::kReceiverIpOffset == 33);
static_assert(RelayHeader::kReceiverPortOffset == 50);
static_assert(RelayHeader::kSenderIpOffset == 52);
static_assert(RelayHeader::kSenderPortOffset == 68);
static_assert(RelayHeader::kExtraOffset == 72);
static_assert(RelayHeader::kSize == 76);

// Zeroes bytes 1..75 of a 76-byte header and sets byte 0 to 28.
void ClearRelayHeader(uint8_t* header);
// Writes every field but byte 0. The receiver id goes in as signed decimal.
// Returns false, raising kTextTooLong to the caller, when a text does not fit
// (dotted IPv4 texts and ids always do).
bool BuildRelayHeader(uint8_t* header, const std::string& senderIdText, int64_t receiverId,
                      const std::string& receiverIp, int32_t receiverPort,
                      const std::string& senderIp, int32_t senderPort, uint32_t extra);

// ---- AddressProbe (8 bytes) and AddressProbeReply (28 bytes) ----

struct AddressProbe {
    static constexpr size_t kSeqOffset = 1 + 3;  // type, 3 pad
    static constexpr size_t kSize = kSeqOffset + 4;
    uint32_t seq = 0;
    void Write(uint8_t* out) const;
};
static_assert(AddressProbe::kSize == 8);

// The additive offset of the reply's address bytes: a setting that must
// match the servers in use. Default 90.
inline constexpr uint8_t kDefaultProbeAddressOffset = 90;

struct AddressProbeReply {
    static constexpr size_t kIpOffset = 1;
    static constexpr size_t kIpSize = 16;
    static constexpr size_t kPortOffset = kIpOffset + kIpSize + 1;  // 1 pad
    static constexpr size_t kServerPortOffset = kPortOffset + 2;
    static constexpr size_t kSeqOffset = kServerPortOffset + 2 + 2;  // 2 pad
    static constexpr size_t kSize = kSeqOffset + 4;

    std::string ip;       // the restored text
    uint16_t port = 0;    // the restored port
    uint16_t serverPort = 0;
    uint32_t seq = 0;

    // Writes the reply as a server does (address bytes minus k, port
    // complemented); for tests and the fuzzer's seeds.
    bool Write(uint8_t* out, uint8_t k) const;
    // Restores address (plus k per byte) and port; nullopt below 28 bytes.
    static std::optional<AddressProbeReply> Read(const uint8_t* in, size_t len, uint8_t k);
};
static_assert(AddressProbeReply::kPortOffset == 18);
static_assert(AddressProbeReply::kServerPortOffset == 20);
static_assert(AddressProbeReply::kSeqOffset == 24);
static_assert(AddressProbeReply::kSize == 28);

// ---- LinkDetectReply (24 bytes, types 158 and 159) ----

struct LinkDetectReply {
    static constexpr size_t kIdOffset = 1 + 7;  // type, 7 pad
    static constexpr size_t kSeqOffset = kIdOffset + 8;
    static constexpr size_t kSize = kSeqOffset + 4 + 4;  // 4 pad

    uint8_t type = TYPE_LINKDETECTDIRECTLYREPLY;
    int64_t id = 0;
    uint32_t seq = 0;

    void Write(uint8_t* out) const;
    static std::optional<LinkDetectReply> Read(const uint8_t* in, size_t len);
};
static_assert(LinkDetectReply::kSeqOffset == 16);
static_assert(LinkDetectReply::kSize == 24);

}  // namespace net
