// An audio or video call in a one-to-one chat or a conference: its state,
// the call box's tick that brings the page forward, and the AV-end timer
// (TIMER_AVEND) the call's end adds as a row here.
#pragma once

#include "chat/parts/chat_part.h"

namespace chat {

class CallPart : public ChatPart {
public:
    using ChatPart::ChatPart;

    void Bind(ui::WindowMaps& maps) override;

    // True once when the window is to close without the usual close steps
    // because a hang-up asked for it.
    bool TakeCloseAfterHangUp();

    int m_bAudioCall = 1;
    int m_nSpeakerVolume = 50;
    int m_bCloseAfterHangUp = 0;
};

}  // namespace chat
