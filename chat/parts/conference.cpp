#include "chat/parts/conference.h"

#include "chat/palvo_chat.h"

namespace chat {

void ConferencePart::Bind(ui::WindowMaps& maps) {
    // The words of the conference are not shown yet; the timer runs as it always did.
    maps.OnTimer(TIMER_CONFWORDS, [] {});
}

void ConferencePart::OnInit() { m_w.StartTimer(TIMER_CONFWORDS, 10000); }

void ConferencePart::ApplyLook() {
    ChatModePart::ApplyLook();
    m_w.m_nOpacity = 100;
}

}  // namespace chat
