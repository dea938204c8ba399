/*
 * Asks the X11 window manager's advertised hints whether it marks hidden windows; no screen gives
 * false, a non-X11 screen true.
 */
#include "platform/window_state.h"

#include <gtk/gtk.h>

#include <gdk/gdkx.h>

namespace platform {

bool WindowManagerReportsMinimise() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return false;
    if (!GDK_IS_X11_SCREEN(screen)) return true;
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_HIDDEN")) != FALSE;
}

}  // namespace platform
