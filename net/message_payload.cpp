/*
 * Enciphers the head of an outgoing payload while storing it in its task, and makes the records
 * that received messages fill. Both record makers stamp the current time and the CRC of the
 * current history key.
 */
#include "net/message_payload.h"

#include <cstdlib>
#include <cstring>

#include "model/globals.h"
#include "net/session_key.h"
#include "net/wire.h"
#include "util/crc32.h"
#include "util/xxtea.h"

namespace net {

bool CipherMsgBlock(uint8_t* buffer, size_t size, int n) {
    if (n >= -1 && n <= 1) return true;
    if (!buffer || size < static_cast<size_t>(std::abs(n)) * 4) return false;
    util::XxteaCodeBytes(buffer, n, g_nSessionKey);
    return true;
}

bool SetPayload(TransferTask& task, uint8_t* data, size_t capacity, int length, uint8_t type,
                bool plain) {
    if (length <= 0 || static_cast<size_t>(length) > TransferTask::kPayloadSize || !data) return false;
    if (!plain) {
        // A 10-byte payload grows to 64 here, and bytes 10 to 63 go out as they lie in the
        // caller's buffer.
        if (length < static_cast<int>(kCipherBytes)) length = static_cast<int>(kCipherBytes);
        if (capacity < static_cast<size_t>(length)) return false;
        // Works in place, so passing the same buffer in again would encipher it twice. The result
        // needs no check: capacity covers the 64 bytes of 16 words.
        CipherMsgBlock(data, capacity, 16);
    } else if (capacity < static_cast<size_t>(length)) {
        return false;
    }
    task.m_abyPayload.Write(0, data, static_cast<size_t>(length));
    task.m_nPayloadLen = length;
    task.m_byType = type;
    return true;
}

namespace {

uint32_t HistoryKeyCrc() {
    std::string key;
    {
        // Only the copy needs the lock; the hashing runs after it.
        std::lock_guard lock(model::g_csGlobal);
        key = model::Session().g_strHistoryKey;
    }
    return static_cast<uint32_t>(util::TextCrc32(key));
}

}  // namespace

model::MessageRecord InitMessageRecord() { return model::InitMessageRecord(model::Now(), HistoryKeyCrc()); }

std::unique_ptr<model::MessageRecord> NewMessageRecord() {
    auto r = std::make_unique<model::MessageRecord>();
    r->m_n64Time = r->m_n64Time2 = model::Now();
    r->m_n64KeyCRC = static_cast<int64_t>(HistoryKeyCrc());
    return r;
}

}  // namespace net
