// The argument lists of the chat page's start calls: the 144 texts and
// options every mode shares, then the conversation's own values.
#pragma once

#include <string>
#include <vector>

namespace chat {

struct ChatPageOptions {
    std::string albumPath;
    int fontBold = 0;
    int fontColor = 0;
    int fontColorPeer = 0;
};

// Positions 1 to 144 (index 0 is position 1).
std::vector<std::string> BuildCommonChatArgs(const ChatPageOptions& o);

// "有空" 0, "忙碌" 2, "离开" 3, "离线" any other value.
std::string OnlineStatusLabel(int status);

struct OneToOneArgs {
    std::string peerId, portrait, name, statusInfo;
    int status = 1;
    int skin = 0;
    std::string custSkin;
};
// The 155 arguments of fnInit.
std::vector<std::string> BuildInitArgs(const ChatPageOptions& o, const OneToOneArgs& a);

}  // namespace chat
