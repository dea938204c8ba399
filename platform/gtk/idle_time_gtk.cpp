/*
 * Reports the desktop's idle time in milliseconds, asking the X screen saver extension first and
 * GNOME's monitor over the session bus if that gives nothing. Both helpers return -1 for no
 * answer, and the caller gets -1 when both fail.
 */
#include "platform/idle_time.h"
#include "platform/message_queue.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

namespace platform {

namespace {

int64_t XssIdleMs() {
    GdkDisplay* d = gdk_display_get_default();
    // On a Wayland display there is no Xlib handle to fetch, so this must come before the X11
    // call.
    if (!d || !GDK_IS_X11_DISPLAY(d)) return -1;
    Display* dpy = gdk_x11_display_get_xdisplay(d);
    int ev = 0, err = 0;
    if (!XScreenSaverQueryExtension(dpy, &ev, &err)) return -1;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return -1;
    int64_t ms = -1;
    if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) ms = static_cast<int64_t>(info->idle);
    XFree(info);
    return ms;
}

// GNOME's idle monitor (Wayland sessions have no X screen saver).
int64_t DesktopMonitorIdleMs() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return -1;
    // NO_AUTO_START keeps the query from launching the service; the 1000 ms limit bounds how long
    // the call blocks the UI thread.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                              "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    int64_t ms = -1;
    if (r) {
        guint64 v = 0;
        g_variant_get(r, "(t)", &v);
        ms = static_cast<int64_t>(v);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return ms;
}

}  // namespace

int64_t SystemIdleMs() {
    AssertOnUiThread();
    const int64_t ms = XssIdleMs();
    // Zero is a real answer, input just now, so only a negative value falls through.
    return ms >= 0 ? ms : DesktopMonitorIdleMs();
}

}  // namespace platform
