/*
 * Turns a chat text or typing notice into a send task; the plain copy from BuildChatTask is what
 * BuildSentHistoryRecord takes for the history.
 */
#include "chat/core/outgoing.h"

#include <algorithm>
#include <cstring>

#include "net/message_payload.h"

namespace chat {

bool BuildChatTask(const std::string& text, const std::vector<LocalImage>& imgs, int32_t attachedFiles,
                   int32_t whisper, uint8_t type, net::TransferTask& task, std::vector<uint8_t>* plain) {
    std::vector<uint8_t> p = BuildChatPayload(text, imgs, attachedFiles, whisper);
    // Checked before any output is written: an overlong payload leaves task and plain untouched.
    if (p.size() > kPayloadMax) return false;
    // A 20-byte payload becomes 64 bytes, the last 44 zero.
    const int len = static_cast<int>(std::max(p.size(), kMinPayload));
    p.resize(static_cast<size_t>(len), 0);
    // Filled even if SetPayload then fails, so go by the return value.
    if (plain) *plain = p;
    return net::SetPayload(task, p.data(), p.size(), len, type, false);
}

bool BuildTypingTask(net::TransferTask& task) {
    uint8_t buf[net::kPayloadBufferSize] = {};
    return net::SetPayload(task, buf, sizeof(buf), static_cast<int>(kMinPayload), kTypeWrittingNotify, false);
}

model::MessageRecord BuildSentHistoryRecord(const net::TransferTask& task, const std::vector<uint8_t>& plain,
                                            int64_t myUserId) {
    model::MessageRecord r = net::InitMessageRecord();
    r.m_byType = kTypeText;
    r.m_n64SenderID = myUserId;
    r.m_nMsgID = task.m_nMsgID;
    // Bytes beyond the record's array are cut.
    std::memcpy(r.m_abyPayload.data(), plain.data(), std::min(plain.size(), model::MessageRecord::kPayloadMax));
    return r;
}

}  // namespace chat
