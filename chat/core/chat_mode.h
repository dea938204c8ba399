// The kinds of conversation a chat window holds.
#pragma once

namespace chat {

enum ChatMode : int { CHAT_SINGLE = 0, CHAT_CROWD = 1, CHAT_CONFERENCE = 2 };

}  // namespace chat
