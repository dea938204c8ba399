#pragma once
// What the main page's new-message notifier asks of the program: a click
// opens what the entry announces, and requests count down from their start.

#include <cstdint>
#include <vector>

#include "main/main_faces.h"
#include "ui/param_blocks.h"

namespace net {
class EngineRuntime;
}

namespace mainwnd {

enum class NotifierTarget { None, ContactChat, CrowdChat, GiftsBox, Conference };

// By message type: texts, came-online notices, added notices, calls and file
// offers open the contact's chat; a crowd's acceptance its crowd chat; gifts
// the gifts box; conference invitations their conference.
NotifierTarget FiredTarget(uint8_t msgType);

// Seconds a request has left: start + 90 - now on the low 32 bits of both
// times, 0 once that is negative.
int32_t CalcMsgNotifierLeftSeconds(int64_t startTime, int64_t now);

// What a click on an entry opens, in the main window that shows the notifier.
struct NotifierOpeners {
    ChatOpener& chats;
    GiftsShown& gifts;
    ConferenceWindows& conference;
};

// The user clicked an entry: id is the contact (the crowd for a crowd's
// acceptance, the conference for an invitation).
void OnMsgNotifierFired(const NotifierOpeners& open, uint8_t msgType, int64_t id, int64_t startTime);

// The 64-byte payload of the message (type 8) that refuses a request from
// the notifier, before it is enciphered: the refusal record (kind at byte 0;
// for conference invitations, kinds 37 and 38, the conference id widened
// with its sign at bytes 8-15, else 0) and zeros.
std::vector<uint8_t> NotifierRefusalPayload(uint8_t kind, int32_t conferenceId);

// The user refused a request in the notifier: the contact's stored request is
// cleared, or for a conference invitation the record of that contact's
// conference (unless it is `liveConfId`, the conference whose window runs);
// the refusal is sent to it. A contact that cannot be a receiver gets
// nothing. Sent through `rt`.
int64_t OnMsgNotifierDenyReq(net::EngineRuntime& rt, const ui::NotifierDenyParams& params, uint32_t liveConfId);

// The external object's notifier methods (once per process); the click
// (fnMsgNotifierFired) is the main window's own (ChatsController).
void RegisterNotifierMethods();

}  // namespace mainwnd
