#include "chat/parts/call.h"

#include "chat/palvo_chat.h"

namespace chat {

void CallPart::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_AVCHATBOXTICK, [this](platform::Message&) -> int64_t {
        m_w.ActivatePage(1);
        return 0;
    });
}

bool CallPart::TakeCloseAfterHangUp() {
    if (!m_bCloseAfterHangUp) return false;
    m_bCloseAfterHangUp = 0;
    return true;
}

}  // namespace chat
