// A one-to-one conversation: the peer's id, name and state, the page's start
// values for it, the window's title, the stale check, the unfinished-transfer
// prompt on close and the last-chat stamp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chat/parts/chat_part.h"

namespace chat {

class OneToOnePart : public ChatModePart {
public:
    using ChatModePart::ChatModePart;

    void Bind(ui::WindowMaps&) override {}
    void OnInit() override;
    void OnClose() override;
    int64_t ConversationKey() const override { return m_n64PeerID; }
    std::string Title() const override;
    void StartPage() override;
    bool CanClose() override;

    void SetChatPeer(int64_t id);
    // The peer's picture changed on disk; `file` is a copy the page may keep.
    void UpdatePortrait(const std::string& file);
    void UpdateInstantCoreData(const std::string& name, const std::string& statusInfo, int status);
    // The peer's medal and member badge under its name.
    void ShowMedals(int64_t onlineSeconds, int32_t memberFlag);

    std::string m_strPeerName;
    std::string m_strPeerStatusInfo;
    int m_nPeerOnlineStatus = 1;
    int64_t m_n64PeerID = 0;
    std::string m_strPeerID;
    int m_bPeerMobEnabled = 0;

    // The values of the last start call (for traces and tests).
    const std::vector<std::string>& LastInitArgs() const { return m_lastInitArgs; }

private:
    std::vector<std::string> m_lastInitArgs;
};

}  // namespace chat
