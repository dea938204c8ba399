#pragma once
// Window timers: each window has its own timer ids. A running timer delivers
// WM_TIMER (wParam = the timer id, no payload) to its window's handler on the
// UI thread, from the main context the queue is attached to. Ticks that fall
// due while the UI thread is busy are merged into one, so a slow handler
// never builds up a backlog.

#include <cstdint>

#include "platform/message_queue.h"

namespace platform {

// Starts timer `id` of `hwnd` with a period of `ms` milliseconds (0 counts as
// 1). Setting an id that already runs replaces it and restarts its period.
// Returns false when `hwnd` is not a window or the queue is not attached.
// Any thread.
bool SetTimer(HWND hwnd, uint32_t id, uint32_t ms);

// Stops timer `id` of `hwnd`; no WM_TIMER for it is delivered afterwards.
// Returns false when no such timer runs. Any thread.
bool KillTimer(HWND hwnd, uint32_t id);

// Number of running timers, for tests.
size_t ActiveTimerCount();

}  // namespace platform
