/*
 * Converts a message record to and from its fixed byte layout, one field at a time at the offsets
 * the header defines. Assembling integers byte by byte makes the result independent of the host's
 * byte order and of the struct's in-memory padding. A field added to Write must be added to Read
 * at the same offset.
 */
#include "model/message_record.h"

#include <cstring>
#include <type_traits>

namespace model {

namespace {

// Stores the lowest byte first: the slot 0x1234 becomes 34 12.
template <class T>
void PutLE(uint8_t* out, size_t offset, T value) {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

template <class T>
T GetLE(const uint8_t* in, size_t offset) {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // The byte is widened to U before the shift, since a 64-bit field needs shifts of up to 56
        // bits.
        v |= static_cast<U>(static_cast<U>(in[offset + i]) << (8 * i));
    }
    return static_cast<T>(v);
}

}  // namespace

void MessageRecord::Write(uint8_t* out) const {
    // Clears the gaps no field covers, bytes 1, 6-7, 9865-9867 and 9892-9895, so equal records
    // give equal bytes. The buffer must hold kSize bytes.
    std::memset(out, 0, kSize);
    PutLE(out, kTypeOffset, m_byType);
    PutLE(out, kSlotOffset, m_wSlot);
    PutLE(out, kPeerSlotOffset, m_wPeerSlot);
    PutLE(out, kSenderIDOffset, m_n64SenderID);
    PutLE(out, kCrowdIDOffset, m_n64CrowdID);
    std::memcpy(out + kPayloadOffset, m_abyPayload.data(), kPayloadSize);
    PutLE(out, kMsgIDOffset, m_nMsgID);
    PutLE(out, kTimeOffset, m_n64Time);
    PutLE(out, kTime2Offset, m_n64Time2);
    PutLE(out, kFlagOffset, m_nFlag);
    PutLE(out, kKeyCRCOffset, m_n64KeyCRC);
}

bool MessageRecord::Read(const uint8_t* in, size_t len) {
    // Checked before the first assignment, so a refused input cannot leave the record half filled.
    if (in == nullptr || len != kSize) {
        return false;
    }
    m_byType = GetLE<uint8_t>(in, kTypeOffset);
    m_wSlot = GetLE<uint16_t>(in, kSlotOffset);
    m_wPeerSlot = GetLE<uint16_t>(in, kPeerSlotOffset);
    m_n64SenderID = GetLE<int64_t>(in, kSenderIDOffset);
    m_n64CrowdID = GetLE<int64_t>(in, kCrowdIDOffset);
    std::memcpy(m_abyPayload.data(), in + kPayloadOffset, kPayloadSize);
    m_nMsgID = GetLE<uint32_t>(in, kMsgIDOffset);
    m_n64Time = GetLE<int64_t>(in, kTimeOffset);
    m_n64Time2 = GetLE<int64_t>(in, kTime2Offset);
    m_nFlag = GetLE<uint32_t>(in, kFlagOffset);
    m_n64KeyCRC = GetLE<int64_t>(in, kKeyCRCOffset);
    return true;
}

MessageRecord InitMessageRecord(int64_t now, uint32_t keyCRC) {
    MessageRecord r;
    r.m_n64Time = now;
    r.m_n64Time2 = now;
    r.m_n64KeyCRC = static_cast<int64_t>(keyCRC);
    return r;
}

}  // namespace model
