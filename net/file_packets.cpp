/*
 * Turns the file transfer structs into their fixed-size wire form and back. Each Write clears the
 * whole record and then sets the fields at their offsets, so the caller must supply kSize writable
 * bytes. The datagram Reads check length and type byte before taking a field, and return nullopt
 * on a mismatch; MergedFileEntry::Read has no such check and needs a full entry from its caller.
 * Numbers are passed on as sent, so their ranges are the caller's to test.
 */
#include "net/file_packets.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace net {

namespace {

// Tested unsigned, because a signed char of 0xB0 is -80 and would pass as below 0x80. A zero byte
// is refused since it would end the text early for the reader.
bool IsPlainAscii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u != 0 && u < 0x80;
}

// The address fields of every piece and acknowledgement hold dotted ip
// texts, which are the same bytes in GBK: they skip the converter, which
// was a quarter of the sender's time. Any other text takes the converter.
int PutAddressText(uint8_t* p, size_t off, size_t size, const std::string& text) {
    if (text.size() < size && std::all_of(text.begin(), text.end(), IsPlainAscii)) {
        std::memcpy(p + off, text.data(), text.size());
        std::memset(p + off + text.size(), 0, size - text.size());
        return static_cast<int>(text.size());
    }
    return PutText(p, off, size, text);
}

std::string GetAddressText(const uint8_t* p, size_t off, size_t size) {
    const char* b = reinterpret_cast<const char*>(p + off);
    // Stops at the field's end, so a text without a zero byte yields all `size` bytes instead of
    // running into the next field.
    const size_t n = strnlen(b, size);
    if (std::all_of(b, b + n, IsPlainAscii)) return std::string(b, n);
    return GetText(p, off, size);
}

}  // namespace

bool FileControlPacket::Write(uint8_t* out) const {
    // Bytes 1, 6 and 7 belong to no field; clearing them keeps what the buffer held before off the
    // wire.
    std::memset(out, 0, kSize);
    PutU8(out, 0, TYPE_FILECONTROL);
    PutU16(out, kSenderSlotOffset, senderSlot);
    PutU16(out, kReceiverSlotOffset, receiverSlot);
    PutI64(out, kSenderIdOffset, senderId);
    PutU32(out, kTaskIdOffset, taskId);
    PutU32(out, kFileIdOffset, fileId);
    PutI64(out, kSizeOffset, size);
    PutU32(out, kMergedOffset, merged);
    // On false the fields behind the name are still unset, so the buffer must not be sent.
    if (PutText(out, kNameOffset, kNameSize, name) < 0) return false;
    PutU32(out, kFolderOffset, folder);
    PutU32(out, kPortraitOffset, portrait);
    PutU32(out, kLanOffset, lan);
    PutU32(out, kRelayedOffset, relayed);
    if (PutText(out, kRsIpOffset, kIpSize, rsIp) < 0) return false;
    PutU32(out, kRsPortOffset, rsPort);
    if (PutText(out, kExtIpOffset, kIpSize, extIp) < 0) return false;
    PutU32(out, kExtPortOffset, extPort);
    return true;
}

std::optional<FileControlPacket> FileControlPacket::Read(const uint8_t* in, size_t len) {
    // A longer datagram is accepted and its tail ignored: 351 bytes are refused, 352 or more are
    // read.
    if (len < kSize || in[0] != TYPE_FILECONTROL) return std::nullopt;
    // Every writer ends its texts inside their fields; a text that runs on
    // has written over the flags and addresses behind it.
    for (auto [off, size] : {std::pair{kNameOffset, kNameSize}, {kRsIpOffset, kIpSize}, {kExtIpOffset, kIpSize}})
        if (!std::memchr(in + off, 0, size)) return std::nullopt;
    FileControlPacket p;
    p.senderSlot = GetU16(in, kSenderSlotOffset);
    p.receiverSlot = GetU16(in, kReceiverSlotOffset);
    p.senderId = GetI64(in, kSenderIdOffset);
    p.taskId = GetU32(in, kTaskIdOffset);
    p.fileId = GetU32(in, kFileIdOffset);
    // Signed and taken as sent; OnFileControl itself tests that a portrait's size lies between 1
    // and kPortraitMaxSize.
    p.size = GetI64(in, kSizeOffset);
    p.merged = GetU32(in, kMergedOffset);
    p.name = GetText(in, kNameOffset, kNameSize);
    p.folder = GetU32(in, kFolderOffset);
    p.portrait = GetU32(in, kPortraitOffset);
    p.lan = GetU32(in, kLanOffset);
    p.relayed = GetU32(in, kRelayedOffset);
    p.rsIp = GetText(in, kRsIpOffset, kIpSize);
    p.rsPort = GetU32(in, kRsPortOffset);
    p.extIp = GetText(in, kExtIpOffset, kIpSize);
    p.extPort = GetU32(in, kExtPortOffset);
    return p;
}

void FileControlAck::Write(uint8_t* out) const {
    std::memset(out, 0, kSize);
    PutU8(out, 0, TYPE_FILECONTROLACK);
    // The writer's own slot goes at 2 and the addressee's at 4, as in the control packet, so the
    // two names trade places here.
    PutU16(out, 2, receiverSlot);
    PutU16(out, 4, senderSlot);
    PutU32(out, 8, fileId);
    PutU32(out, 12, exists);
}

std::optional<FileControlAck> FileControlAck::Read(const uint8_t* in, size_t len) {
    if (len < kSize || in[0] != TYPE_FILECONTROLACK) return std::nullopt;
    FileControlAck a;
    a.receiverSlot = GetU16(in, 2);
    a.senderSlot = GetU16(in, 4);
    a.fileId = GetU32(in, 8);
    a.exists = GetU32(in, 12);
    return a;
}

bool FileDataHeader::Write(uint8_t* out) const {
    std::memset(out, 0, kSize);
    PutU8(out, 0, type);
    PutU16(out, 2, slotA);
    // The addressee's slot in both types, which lets HandleFileDatagram look up its task the same
    // way for a piece and for an acknowledgement.
    PutU16(out, 4, slotB);
    PutU16(out, 6, percent);
    PutU32(out, 8, fileId);
    PutU32(out, 12, lan);
    PutU32(out, kPieceOffset, piece);
    PutI32(out, kLengthOffset, length);
    PutU32(out, kLoopOffset, loop);
    PutU32(out, kLastOffset, last);
    PutU32(out, kRelayedOffset, relayed);
    if (PutAddressText(out, kAnswerIpOffset, kIpSize, answerIp) < 0) return false;
    PutU32(out, kAnswerPortOffset, answerPort);
    if (PutAddressText(out, kClientIpOffset, kIpSize, clientIp) < 0) return false;
    PutU32(out, kClientPortOffset, clientPort);
    PutU32(out, kUserRouterOffset, userRouter);
    return true;
}

std::optional<FileDataHeader> FileDataHeader::Read(const uint8_t* in, size_t len) {
    // Both types share this layout, and the caller branches on the type kept in the result. What
    // follows the 96 bytes is left to the caller, and `length` is not compared with `len` here.
    if (len < kSize || (in[0] != TYPE_FILE && in[0] != TYPE_FILEACK)) return std::nullopt;
    FileDataHeader h;
    h.type = in[0];
    h.slotA = GetU16(in, 2);
    h.slotB = GetU16(in, 4);
    h.percent = GetU16(in, 6);
    h.fileId = GetU32(in, 8);
    h.lan = GetU32(in, 12);
    h.piece = GetU32(in, kPieceOffset);
    h.length = GetI32(in, kLengthOffset);
    h.loop = GetU32(in, kLoopOffset);
    h.last = GetU32(in, kLastOffset);
    h.relayed = GetU32(in, kRelayedOffset);
    h.answerIp = GetAddressText(in, kAnswerIpOffset, kIpSize);
    h.answerPort = GetU32(in, kAnswerPortOffset);
    h.clientIp = GetAddressText(in, kClientIpOffset, kIpSize);
    h.clientPort = GetU32(in, kClientPortOffset);
    h.userRouter = GetU32(in, kUserRouterOffset);
    return h;
}

bool MergedFileEntry::Write(uint8_t* out) const {
    std::memset(out, 0, kSize);
    PutU32(out, 0, offset);
    PutI32(out, 4, size);
    // A name that does not fit fails the entry, and MakeMergedFile then gives up the whole pack.
    return PutText(out, 8, kNameSize, name) >= 0;
}

// Reads 268 bytes unconditionally. A size below -1 also comes through; ThreadMergeFileWriter
// refuses it.
MergedFileEntry MergedFileEntry::Read(const uint8_t* in) {
    MergedFileEntry e;
    e.offset = GetU32(in, 0);
    e.size = GetI32(in, 4);
    e.name = GetText(in, 8, kNameSize);
    return e;
}

}  // namespace net
