// A conference. Today it holds the conference's start values, its opaque
// window and the words timer; the conference's own behaviour (media,
// invitations, the words shown on TIMER_CONFWORDS) is added here as rows of
// this part.
#pragma once

#include <cstdint>
#include <vector>

#include "chat/parts/chat_part.h"

namespace chat {

class ConferencePart : public ChatModePart {
public:
    using ChatModePart::ChatModePart;

    void Bind(ui::WindowMaps& maps) override;
    void OnInit() override;
    int64_t ConversationKey() const override { return static_cast<int64_t>(m_nConfID); }
    void ApplyLook() override;

    int m_nConfMedia = 0;
    int m_bConfCreator = 0;
    int m_nConfID = 0;
    std::vector<int64_t> m_vecConfPendingIds;
};

}  // namespace chat
