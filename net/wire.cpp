/*
 * Packs the engine's shared packet structures into bytes at fixed offsets and reads them back.
 * Text goes through PutText and GetText, which convert between UTF-8 and code page 936, while
 * numbers use the inline field helpers. A writer whose text does not fit still fills the remaining
 * fields and reports the refusal in its result. Readers check the length once, before the first
 * access; writers check nothing, so the caller's buffer must hold the structure's full kSize.
 */
#include "net/wire.h"

#include <atomic>
#include <mutex>

#include "model/globals.h"
#include "util/text.h"

namespace net {

bool IsMessageDataType(uint8_t t) {
    // IsMessageAckType reuses this list, so a type added here also makes that type plus 128 an
    // acknowledgement.
    return t == 2 || (t >= 5 && t <= 8) || (t >= 12 && t <= 20) || t == 25 || t == 29 ||
           (t >= 33 && t <= 41) || t == 46;
}

bool IsMessageAckType(uint8_t t) {
    // Type 130 gives 2 and counts as an acknowledgement; 131 gives 3, file data, which is not in
    // the list.
    return t >= 128 && IsMessageDataType(static_cast<uint8_t>(t - 128));
}

int PutText(uint8_t* p, size_t off, size_t size, const std::string& utf8) {
    return util::WideToGbk(utf8, reinterpret_cast<char*>(p + off), size);
}

std::string GetText(const uint8_t* p, size_t off, size_t size) {
    return util::Cp936ToString(reinterpret_cast<const char*>(p + off), size);
}

int WideToGbk16(uint8_t* field16, const std::string& utf8) {
    return util::WideToGbk(utf8, reinterpret_cast<char*>(field16), 16);
}

uint32_t NewMsgId() {
    // Held across both the read and the increment, so two threads cannot draw the same number.
    std::lock_guard lock(model::g_csGlobal);
    return model::Session().g_nSeqBase + model::Lists().g_nSeqCounter++;
}

// ---- RelayHeader ----

bool RelayHeader::Write(uint8_t* out) const {
    std::memset(out, 0, kSize);
    PutU8(out, kTypeOffset, type);
    // The &= does not short-circuit: later fields are written even after one text is refused.
    bool ok = PutText(out, kSenderIdOffset, kIdSize, senderId) >= 0;
    ok &= PutText(out, kReceiverIdOffset, kIdSize, receiverId) >= 0;
    ok &= PutText(out, kReceiverIpOffset, kIpSize, receiverIp) >= 0;
    PutU16(out, kReceiverPortOffset, receiverPort);
    ok &= PutText(out, kSenderIpOffset, kIpSize, senderIp) >= 0;
    PutU16(out, kSenderPortOffset, senderPort);
    PutU32(out, kExtraOffset, extra);
    return ok;
}

std::optional<RelayHeader> RelayHeader::Read(const uint8_t* in, size_t len) {
    // A longer datagram passes, since a payload may follow the envelope. The type byte is returned
    // unchecked.
    if (len < kSize) return std::nullopt;
    RelayHeader h;
    h.type = GetU8(in, kTypeOffset);
    h.senderId = GetText(in, kSenderIdOffset, kIdSize);
    h.receiverId = GetText(in, kReceiverIdOffset, kIdSize);
    h.receiverIp = GetText(in, kReceiverIpOffset, kIpSize);
    h.receiverPort = GetU16(in, kReceiverPortOffset);
    h.senderIp = GetText(in, kSenderIpOffset, kIpSize);
    h.senderPort = GetU16(in, kSenderPortOffset);
    h.extra = GetU32(in, kExtraOffset);
    return h;
}

void ClearRelayHeader(uint8_t* header) {
    // BuildRelayHeader leaves byte 0 and the pad bytes 49, 70 and 71 untouched, so this has to run
    // before it on a fresh buffer.
    std::memset(header + 1, 0, RelayHeader::kSize - 1);
    header[0] = TYPE_RELAYSERVER;
}

bool BuildRelayHeader(uint8_t* h, const std::string& senderIdText, int64_t receiverId,
                      const std::string& receiverIp, int32_t receiverPort,
                      const std::string& senderIp, int32_t senderPort, uint32_t extra) {
    using R = RelayHeader;
    bool ok = PutText(h, R::kSenderIdOffset, R::kIdSize, senderIdText) >= 0;
    ok &= PutText(h, R::kReceiverIdOffset, R::kIdSize, util::Int64ToString(receiverId)) >= 0;
    ok &= WideToGbk16(h + R::kReceiverIpOffset, receiverIp) >= 0;
    // Keeps the low 16 bits only: 65537 would go out as 1.
    PutU16(h, R::kReceiverPortOffset, static_cast<uint16_t>(receiverPort));
    ok &= WideToGbk16(h + R::kSenderIpOffset, senderIp) >= 0;
    PutU16(h, R::kSenderPortOffset, static_cast<uint16_t>(senderPort));
    PutU32(h, R::kExtraOffset, extra);
    return ok;
}

// ---- Probe and reply ----

void AddressProbe::Write(uint8_t* out) const {
    std::memset(out, 0, kSize);
    PutU8(out, 0, TYPE_ADDRESSPROBE);
    PutU32(out, kSeqOffset, seq);
}

bool AddressProbeReply::Write(uint8_t* out, uint8_t k) const {
    std::memset(out, 0, kSize);
    PutU8(out, 0, TYPE_ADDRESSPROBEREPLY);
    bool ok = PutText(out, kIpOffset, kIpSize, ip) >= 0;
    // Shifts the whole field, terminator and zero fill included. With k = 90, '1' (49) becomes 215
    // and a zero becomes 166.
    for (size_t i = 0; i < kIpSize; ++i) out[kIpOffset + i] = static_cast<uint8_t>(out[kIpOffset + i] - k);
    PutU16(out, kPortOffset, static_cast<uint16_t>(0xFFFF - port));
    PutU16(out, kServerPortOffset, serverPort);
    PutU32(out, kSeqOffset, seq);
    return ok;
}

std::optional<AddressProbeReply> AddressProbeReply::Read(const uint8_t* in, size_t len, uint8_t k) {
    if (len < kSize) return std::nullopt;
    uint8_t text[kIpSize];
    // Restored in a local copy, leaving the input intact, and before GetText, which needs the real
    // zero to find the end. The cast wraps: 215 + 90 = 305 gives 49 again.
    for (size_t i = 0; i < kIpSize; ++i) text[i] = static_cast<uint8_t>(in[kIpOffset + i] + k);
    AddressProbeReply r;
    r.ip = GetText(text, 0, kIpSize);
    // The complement is its own inverse: 8000 travels as 57535 and comes back as 8000.
    r.port = static_cast<uint16_t>(0xFFFF - GetU16(in, kPortOffset));
    r.serverPort = GetU16(in, kServerPortOffset);
    r.seq = GetU32(in, kSeqOffset);
    return r;
}

// ---- LinkDetectReply ----

void LinkDetectReply::Write(uint8_t* out) const {
    // Clears the pad bytes too, so no stale memory is sent.
    std::memset(out, 0, kSize);
    PutU8(out, 0, type);
    PutI64(out, kIdOffset, id);
    PutU32(out, kSeqOffset, seq);
}

std::optional<LinkDetectReply> LinkDetectReply::Read(const uint8_t* in, size_t len) {
    if (len < kSize) return std::nullopt;
    LinkDetectReply r;
    r.type = GetU8(in, 0);
    r.id = GetI64(in, kIdOffset);
    r.seq = GetU32(in, kSeqOffset);
    return r;
}

}  // namespace net
