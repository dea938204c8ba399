#pragma once
// What the desktop says of a window's state.

namespace platform {

// True when a window manager marks minimised windows itself. Without one,
// GDK reports any unmap of a shown window as a minimise, the program's own
// hide-and-show included. UI thread.
bool WindowManagerReportsMinimise();

}  // namespace platform
