/*
 * Packs and unpacks the file-offer handshake records and holds the rules around them that need no
 * window: name checks, target folder, the page's answer and the cancel texts. Each Read refuses
 * null or short input, and each Write starts from a zeroed buffer so that padding goes out as
 * zeros. A received root name is passed through IsPlainRootName inside ReceivePath before it
 * becomes part of a path. Failure is reported by an empty result or by defaults, so callers must
 * test for those.
 */
#include "chat/core/file_offer.h"

#include "net/wire.h"
#include <json/json.h>

#include <memory>

#include "util/text.h"

namespace chat {

namespace {

// Shifting instead of copying memory gives little-endian bytes on any host: 0x1234 is stored as
// 0x34, 0x12. The caller must leave room, as the index is not checked.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

std::optional<FileOfferRecord> FileOfferRecord::Read(const uint8_t* data, size_t size) {
    if (!data || size < kSize) return std::nullopt;
    FileOfferRecord r;
    r.kind = net::GetU32(data, kKindOffset);
    r.fileCount = net::GetU32(data, kCountOffset);
    r.totalBytes = net::GetU64(data, kTotalOffset);
    r.rootName = util::Cp936ToString(reinterpret_cast<const char*>(data + kNameOffset), kNameSize);
    return r;
}

std::vector<uint8_t> FileOfferRecord::Write() const {
    std::vector<uint8_t> b(kSize, 0);
    Put32(b, kKindOffset, kind);
    Put32(b, kCountOffset, fileCount);
    Put64(b, kTotalOffset, totalBytes);
    // An empty name leaves its field all zeros. A negative result from the conversion discards the
    // whole record, and the empty vector is then refused by PutRecord in file_transfers.cpp, so no
    // offer goes out with a damaged name.
    if (!rootName.empty() && util::WideToGbk(rootName, reinterpret_cast<char*>(b.data() + kNameOffset), kNameSize) < 0)
        return {};
    return b;
}

std::optional<FileAcceptRecord> FileAcceptRecord::Read(const uint8_t* data, size_t size) {
    if (!data || size < kSize) return std::nullopt;
    FileAcceptRecord r;
    r.peerSlot = Get16(data + kSlotOffset);
    r.msgId = net::GetU32(data, kMsgIdOffset);
    return r;
}

std::vector<uint8_t> FileAcceptRecord::Write() const {
    std::vector<uint8_t> b(kSize, 0);
    Put16(b, kSlotOffset, peerSlot);
    Put32(b, kMsgIdOffset, msgId);
    return b;
}

std::optional<RequestCancelRecord> RequestCancelRecord::Read(const uint8_t* data, size_t size) {
    if (!data || size < kSize) return std::nullopt;
    RequestCancelRecord r;
    r.kind = data[kKindOffset];
    r.conferenceId = static_cast<int64_t>(net::GetU64(data, kConfIdOffset));
    return r;
}

std::vector<uint8_t> RequestCancelRecord::Write() const {
    std::vector<uint8_t> b(kSize, 0);
    b[kKindOffset] = kind;
    // The cast keeps the bit pattern, so a negative id comes back unchanged through the opposite
    // cast in Read.
    Put64(b, kConfIdOffset, static_cast<uint64_t>(conferenceId));
    return b;
}

bool IsPlainRootName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The bytes are taken as unsigned because UTF-8 bytes from 0x80 up would be negative in a
    // signed char and fail the test below 0x20, refusing every non-ASCII name.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

// With received folder "/r", timestamp "t1" and root "docs" the result is "/r/t1/docs/"; with
// chosen folder "/c" it is "/c/docs/", and the timestamp is not used. An empty root adds no
// component.
std::string ReceivePath(const std::string& chosenFolder, const std::string& receivedFolder,
                        const std::string& timestamp, const std::string& rootName) {
    if (!rootName.empty() && !IsPlainRootName(rootName)) return {};
    std::string base;
    if (chosenFolder.empty()) {
        // Without this test an empty received folder would reach back() on an empty string, which
        // is undefined.
        if (receivedFolder.empty() || timestamp.empty()) return {};
        base = receivedFolder;
        if (base.back() != '/') base += '/';
        base += timestamp;
    } else {
        base = chosenFolder;
    }
    if (base.back() != '/') base += '/';
    if (!rootName.empty()) base += rootName + "/";
    return base;
}

FileRecvParas ParseFileRecvParas(const std::string& json) {
    FileRecvParas p;
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string err;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    // The page's answer must fit 1,024 bytes in code page 936, as it always did.
    if (util::StringToCp936(json).size() >= 1024 || !reader->parse(json.data(), json.data() + json.size(), &v, &err) || !v.isObject())
        return p;
    // Takes a number or a number written as a string, so 12 and "12" give the same value. A
    // missing key reads as null and gets the default, as does a fraction such as 1.5.
    auto num = [&](const char* key, int64_t def) -> int64_t {
        const Json::Value& x = v[key];
        if (x.isInt64()) return x.asInt64();
        if (x.isString()) {
            // stoll throws on text without a leading number and on overflow; both end in the
            // default instead of leaving the function.
            try {
                return std::stoll(x.asString());
            } catch (...) {
                return def;
            }
        }
        return def;
    };
    p.msgId = static_cast<uint32_t>(num("msg_id", 0));
    p.peerSlot = static_cast<int32_t>(num("peer_swpindex", -1));
    p.totalBytes = num("total_bytes", 0);
    if (v["root_folder"].isString()) p.rootFolder = v["root_folder"].asString();
    return p;
}

// The direction is this side's, so the peer's lines are mirrored: with 0 this side sends, and a
// peer that cancels has cancelled its receiving. Direction 2 gives no line for either party.
std::string CancelLine(CancelBy by, int direction) {
    if (by == CancelBy::Peer) {
        if (direction == 0) return "对方取消了文件接收";
        if (direction == 1) return "对方取消了文件发送";
        return {};
    }
    if (direction == 0) return "文件发送已取消";
    if (direction == 1) return "文件接收已取消";
    return {};
}

std::string TooManyFilesLine() { return "您一次最多可以发送 " + std::to_string(kMaxOfferedFiles) + " 个文件"; }

}  // namespace chat
