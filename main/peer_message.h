#pragma once
// Received messages: WM_PEERMESSAGE hands the main window one MessageRecord
// from the engine (or from the offline and mobile fetches); it is checked,
// deciphered, written to the sender's history and shown in the sender's
// chat window, or announced by the main page's new-message notifier.

#include <cstdint>
#include <functional>
#include <memory>

#include "main/core/session.h"
#include "model/message_record.h"

namespace chat {
class CPalvoChat;
}

namespace mainwnd {

int64_t OnPeerMessage(std::unique_ptr<model::MessageRecord> record);

// 1 when the main page was asked to show the notifier, else 0. An offline
// message of the login reply gives its own names and texts.
int NotifyNewMessage(const model::MessageRecord& record, const StrangerMsg* offline = nullptr);

// Marks the window as wanting attention unless it is the active one.
void FlashChatWindow(chat::CPalvoChat* window);

// Heard at most once in a burst of messages (see chat::MsgSoundLimiter).
void PlayNewMessageSound();
// What plays the sound (none by default).
void SetMessageSoundPlayer(std::function<void()> player);

}  // namespace mainwnd
