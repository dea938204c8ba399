/*
 * Supplies the default window width and border look, which a conversation mode can override or
 * build on.
 */
#include "chat/parts/chat_part.h"

#include "chat/palvo_chat.h"

namespace chat {

int ChatModePart::Width() const { return kChatWidth; }

void ChatModePart::ApplyLook() {
    m_w.m_fBorderScaleX = 1.5608857f;
    m_w.m_fBorderScaleY = 1.0096899f;
    // Needs the scales set above; the cast truncates, so 71.8 becomes 71 and 46.4 becomes 46.
    m_w.m_nBorderOffsetX = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleX));
    m_w.m_nBorderOffsetY = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleY));
}

}  // namespace chat
