// The records of the file-offer handshake (message types 5, 6, 7 and 8) and
// the window's display-free rules around them: which root names a receiver
// takes, where an accepted offer is written, what the page's receive-bar
// answer says, and which line a cancelled transfer leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace chat {

inline constexpr uint8_t kTypeFileOffer = 5;
inline constexpr uint8_t kTypeFileAccept = 6;
inline constexpr uint8_t kTypeTransferCancel = 7;
inline constexpr uint8_t kTypeRequestCancel = 8;

// The kind byte of a cancel or refusal a chat window sends.
inline constexpr uint8_t kCancelKindWindow = 0x7E;
inline constexpr size_t kMaxOfferedFiles = 1000;
inline constexpr int kOfferSeconds = 90;
inline constexpr uint16_t kNoTransferSlot = 0xFFFF;

// Type 5: what is offered. Little-endian, 280 bytes.
struct FileOfferRecord {
    static constexpr size_t kKindOffset = 0;
    static constexpr size_t kCountOffset = kKindOffset + 4;
    static constexpr size_t kTotalOffset = kCountOffset + 4;
    static constexpr size_t kNameOffset = kTotalOffset + 8;
    static constexpr size_t kNameSize = 260;
    static constexpr size_t kPadSize = 4;
    static constexpr size_t kSize = kNameOffset + kNameSize + kPadSize;

    enum : uint32_t { kFiles = 0, kFolder = 1 };
    uint32_t kind = kFiles;
    uint32_t fileCount = 0;
    uint64_t totalBytes = 0;
    // UTF-8 here, code page 936 on the wire; empty for a set of files.
    std::string rootName;

    // Null when fewer than kSize bytes are given.
    static std::optional<FileOfferRecord> Read(const uint8_t* data, size_t size);
    // Empty when the name does not fit its field with its terminator.
    std::vector<uint8_t> Write() const;
};
static_assert(FileOfferRecord::kSize == 280);

// Type 6: the receiver accepts; names the offering side's slot and message.
struct FileAcceptRecord {
    static constexpr size_t kSlotOffset = 0;
    static constexpr size_t kMsgIdOffset = kSlotOffset + 2 + 2;
    static constexpr size_t kSize = kMsgIdOffset + 4;

    uint16_t peerSlot = kNoTransferSlot;
    uint32_t msgId = 0;

    static std::optional<FileAcceptRecord> Read(const uint8_t* data, size_t size);
    std::vector<uint8_t> Write() const;
};
static_assert(FileAcceptRecord::kSize == 8);

// Types 7 and 8: a cancel or a refusal.
struct RequestCancelRecord {
    static constexpr size_t kKindOffset = 0;
    static constexpr size_t kConfIdOffset = kKindOffset + 1 + 7;
    static constexpr size_t kSize = kConfIdOffset + 8;

    uint8_t kind = kCancelKindWindow;
    int64_t conferenceId = 0;

    static std::optional<RequestCancelRecord> Read(const uint8_t* data, size_t size);
    std::vector<uint8_t> Write() const;
};
static_assert(RequestCancelRecord::kSize == 16);

// A received root folder name is used only as one plain path component: not
// empty, no "/", "\" or ":", not "." or "..", no control character.
bool IsPlainRootName(const std::string& name);

// The folder an accepted offer is written to, ending in "/". With an empty
// chosen folder: <received>/<timestamp>/<root>/; else <chosen>/<root>/.
// Empty when the root name is not plain (a set of files has none).
std::string ReceivePath(const std::string& chosenFolder, const std::string& receivedFolder,
                        const std::string& timestamp, const std::string& rootName);

// The receive bar's answer (fnGetFileRecvParas). Values the page did not
// give, or a text that does not parse, keep the defaults below.
struct FileRecvParas {
    uint32_t msgId = 0;
    int32_t peerSlot = -1;
    int64_t totalBytes = 0;
    std::string rootFolder;
};
FileRecvParas ParseFileRecvParas(const std::string& json);

// The line a cancelled transfer leaves (empty: none), by who cancelled and
// the slot's direction (0 sending, 1 receiving, 2 no file transfer).
enum class CancelBy { Me, Peer };
std::string CancelLine(CancelBy by, int direction);

// "您一次最多可以发送 1000 个文件".
std::string TooManyFilesLine();

}  // namespace chat
