#pragma once
// What the main page's new-message notifier asks of the program: a click
// opens what the entry announces, and requests count down from their start.

#include <cstdint>

namespace mainwnd {

enum class NotifierTarget { None, ContactChat, CrowdChat, GiftsBox, Conference };

// By message type: texts, came-online notices, added notices, calls and file
// offers open the contact's chat; a crowd's acceptance its crowd chat; gifts
// the gifts box; conference invitations their conference.
NotifierTarget FiredTarget(uint8_t msgType);

// Seconds a request has left: start + 90 - now on the low 32 bits of both
// times, 0 once that is negative.
int32_t CalcMsgNotifierLeftSeconds(int64_t startTime, int64_t now);

// The user clicked an entry: id is the contact (the crowd for a crowd's
// acceptance, the conference for an invitation).
void OnMsgNotifierFired(uint8_t msgType, int64_t id, int64_t startTime);

// The external object's notifier methods (once per process).
void RegisterNotifierMethods();

}  // namespace mainwnd
