// The argument lists of the chat page's start calls: the 144 texts and
// options every mode shares, then the conversation's own values.
#pragma once

#include <cstdint>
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

// fnShowMedals(level, medal type, tip, member flag) for a one-to-one peer:
// the medal its online seconds have earned and its paid-member flag.
std::vector<std::string> PeerMedalsArgs(int64_t onlineSeconds, int32_t memberFlag);

struct CrowdArgs {
    std::string crowdId, name, readme, portrait;
    int admin = 0;
    int dataReceived = 0;
};
// The 150 arguments of fnInitCrowd.
std::vector<std::string> BuildInitCrowdArgs(const ChatPageOptions& o, const CrowdArgs& a);

// One member of the crowd window's list.
struct CrowdMemberItem {
    int64_t id = 0;
    std::string nickname, portrait;
    int onlineStatus = 1;
};
// The JSON array the page's member list takes (names are data; the page
// inserts them as text).
std::string BuildCrowdMembersJson(const std::vector<CrowdMemberItem>& members);

// The 162 arguments of fnInitConference: the common ones, the media ("1"
// audio), the conference's 15 texts, the creator's name and whether this
// user created it.
std::vector<std::string> BuildInitConferenceArgs(const ChatPageOptions& o, bool audio, const std::string& creatorNick,
                                                 bool creator);

}  // namespace chat
