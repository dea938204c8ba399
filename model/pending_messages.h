// Messages that wait for their receiver's final acknowledgement: a copy on
// g_vecPendingMsgs and the message id on the receiving contact. Each
// operation takes g_csGlobal for its whole run.
#pragma once

#include <cstdint>
#include <string>

#include "model/globals.h"

namespace model {

// Only for a receiver that is a contact; otherwise nothing is kept.
void AddPendingMessage(int64_t receiverId, const PendingMessage& message);
// Removes the first matching id from the contact and, independently, the first
// task of the list with this receiver and message id.
void RemovePendingMessage(int32_t msgId, int64_t receiverId);
// [["<receiver id>", 2, "A"], ["<receiver id>", 2, "B"], ...] for the exit
// data: one element per pending text, whole; receivers in the order of their
// last pending task from the end, each receiver's texts in the order written.
// Texts of nothing but blanks and full stops (a message of pictures only),
// and other message types, give none. Empties the list; "" when nothing is
// to be sent.
std::string PendingMessagesToJson();

}  // namespace model
