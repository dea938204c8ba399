// The payload of a message task: its first 64 bytes enciphered under my own
// session key, and the MessageRecord that a received message becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/message_record.h"
#include "net/transfer_task.h"

namespace net {

inline constexpr size_t kCipherBytes = 64;
inline constexpr size_t kPayloadBufferSize = 1200;

// XXTEA over |n| words of the buffer in place under g_nSessionKey: 16
// enciphers the first 64 bytes, -16 deciphers them; |n| <= 1 does nothing.
// Refuses (false, nothing touched) a buffer shorter than |n| words.
bool CipherMsgBlock(uint8_t* buffer, size_t size, int n);

// Puts a payload into a task being built. length <= 0 or > 9,841: false,
// task unchanged. Not plain: the length is raised to 64 and the first 64
// bytes of the caller's buffer are enciphered in place; a buffer whose
// capacity is below 64 (or below length) is refused.
bool SetPayload(TransferTask& task, uint8_t* data, size_t capacity, int length, uint8_t type,
                bool plain);

// A fresh record: type '~', no slots, both times now, the key check of the
// current history key.
model::MessageRecord InitMessageRecord();
// The same made on the heap in place, as a received message is posted: no
// ten-kilobyte temporary to copy from.
std::unique_ptr<model::MessageRecord> NewMessageRecord();

}  // namespace net
