#pragma once
// Keeping the desktop from idling while something is being watched (a video
// call): no screen saver, no blanking, no idle status.

namespace platform {

// One zero-distance relative pointer move through the X server's input queue
// (XTEST), which resets the desktop's idle time as any real input does, and
// a reset of the screen saver's countdown. Nothing on a display that is not
// X or has no XTEST; the pointer itself stays where it is. The session's
// screen saver is also asked not to idle for the next 65 s (SessionIdleInhibit),
// which is what a Wayland desktop heeds. UI thread. True when the move went out.
bool SendZeroMouseMove();

}  // namespace platform
