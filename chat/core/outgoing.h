// The tasks a chat window sends: a chat text (types 2 and 15) and the typing
// notice (type 29), each with its first 64 payload bytes enciphered under
// the user's own session key, and the history record of a sent text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chat/core/chat_payload.h"
#include "model/message_record.h"
#include "net/transfer_task.h"

namespace chat {

inline constexpr uint8_t kTypeText = 2;
inline constexpr uint8_t kTypeCrowdText = 15;
inline constexpr uint8_t kTypeWrittingNotify = 29;

// Fills the task's payload, length and type. `plain` receives the payload
// before enciphering (padded to 64 bytes). The text must be cut to its limit.
bool BuildChatTask(const std::string& text, const std::vector<LocalImage>& imgs, int32_t attachedFiles,
                   int32_t whisper, uint8_t type, net::TransferTask& task, std::vector<uint8_t>* plain);

// Type 29: 64 zero bytes, enciphered.
bool BuildTypingTask(net::TransferTask& task);

// The history record of my own text: type 2, my id, the task's message id,
// the plain payload.
model::MessageRecord BuildSentHistoryRecord(const net::TransferTask& task, const std::vector<uint8_t>& plain,
                                            int64_t myUserId);

}  // namespace chat
