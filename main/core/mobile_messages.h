// Mobile messages fetched from the web service become type-47 message
// records that the main window handles like texts just arrived from the peer.
#pragma once

#include <string>
#include <vector>

#include "model/message_record.h"

namespace mainwnd {

inline constexpr size_t kMobReplyMax = 262143;
inline constexpr size_t kMobTextMax = 9600;

// One record per element of the reply's JSON array, in order, each with the
// next message id. A reply that is too long, does not parse or is no array
// gives none; a content longer than kMobTextMax bytes in code page 936 is
// cut at a character boundary so the message still arrives.
std::vector<model::MessageRecord> BuildMobileMessages(const std::string& reply);

}  // namespace mainwnd
