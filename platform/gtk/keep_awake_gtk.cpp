#include "platform/keep_awake.h"
#include "platform/idle_inhibit.h"
#include "platform/message_queue.h"

#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace platform {

bool SendZeroMouseMove() {
    AssertOnUiThread();
    // A Wayland desktop counts its idle time without the X server's input.
    SessionIdleInhibit().Touch();
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return false;
    Display* dpy = gdk_x11_display_get_xdisplay(d);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) return false;
    // A real input event is what the idle counters of the desktop see; the
    // reset alone would leave them running on some servers.
    XTestFakeRelativeMotionEvent(dpy, 0, 0, CurrentTime);
    XResetScreenSaver(dpy);
    XFlush(dpy);
    return true;
}

}  // namespace platform
