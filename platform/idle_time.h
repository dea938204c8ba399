#pragma once
// How long the user has left keyboard and pointer alone, desktop-wide.

#include <cstdint>

namespace platform {

// Milliseconds since the last input on the desktop: the X screen-saver
// extension where the display has it, else the desktop's idle monitor on
// D-Bus; -1 when neither answers. UI thread.
int64_t SystemIdleMs();

}  // namespace platform
