"""A desktop's lock services for the window tests, on the message bus named
by DBUS_SESSION_BUS_ADDRESS (a private bus the test started, given to the
program as both its session and its system bus): logind's manager, which
names the session /org/freedesktop/login1/session/_31 to any process that
asks, and the freedesktop and GNOME screen savers. Prints "ready" once it
owns the three names; then reads commands, one a line, and prints "sent"
once each signal has left:

    lock FORM / unlock FORM    FORM: freedesktop, gnome or logind

Needs the system Python with PyGObject (python3-gi).

    /usr/bin/python3 desktop_lock_services.py"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SESSION = "/org/freedesktop/login1/session/_31"
MANAGER_XML = """<node><interface name='org.freedesktop.login1.Manager'>
<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>
<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>
</interface></node>"""
# name, object path, interface of each form's signal
FORMS = {
    "freedesktop": ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"),
    "gnome": ("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"),
    "logind": ("org.freedesktop.login1", SESSION, "org.freedesktop.login1.Session"),
}

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def manager_call(conn, sender, path, iface, method, params, invocation):
    invocation.return_value(GLib.Variant("(o)", (SESSION,)))


info = Gio.DBusNodeInfo.new_for_xml(MANAGER_XML)
bus.register_object("/org/freedesktop/login1", info.interfaces[0], manager_call, None, None)
for name, _, _ in FORMS.values():
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit("could not own " + name)
print("ready", flush=True)


def on_command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    what, form = line.split()
    _, path, iface = FORMS[form]
    locked = what == "lock"
    if form == "logind":
        bus.emit_signal(None, path, iface, "Lock" if locked else "Unlock", None)
    else:
        bus.emit_signal(None, path, iface, "ActiveChanged", GLib.Variant("(b)", (locked,)))
    bus.flush_sync(None)
    print("sent", flush=True)
    return True


loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN |
                  GLib.IOCondition.HUP, on_command)
loop.run()
