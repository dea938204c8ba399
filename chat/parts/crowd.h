// A crowd conversation. Today it holds the crowd's start values, its wide
// window, border and title; the crowd's own behaviour (members, whisper,
// admin tools, the member refresh on TIMER_MEMBERREFRESH) is added here as
// rows of this part.
#pragma once

#include <cstdint>
#include <string>

#include "chat/parts/chat_part.h"

namespace chat {

class CrowdPart : public ChatModePart {
public:
    using ChatModePart::ChatModePart;

    void Bind(ui::WindowMaps&) override {}
    int64_t ConversationKey() const override { return m_n64CrowdID; }
    std::string Title() const override;
    int Width() const override;
    void ApplyLook() override;

    int64_t m_n64CrowdID = 0;
    std::string m_strCrowdNumber;
    std::string m_strCrowdName;
    int m_bWhisper = 0;
    int m_bCrowdAdmin = 0;
};

}  // namespace chat
