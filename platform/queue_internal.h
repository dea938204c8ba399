#pragma once
// Links between the queue and the timers inside palvo_platform.

#include <cstdint>

#include "platform/message_queue.h"

namespace platform::detail {

// Calls `hwnd`'s handler at once with a payload-less message. False when the
// window is gone or the queue is shut down. UI thread only.
bool DeliverNow(HWND hwnd, uint32_t msg, int64_t wParam, int64_t lParam);

// Stops every timer of `hwnd` / every timer.
void DropTimersOf(HWND hwnd);
void DropAllTimers();

}  // namespace platform::detail
