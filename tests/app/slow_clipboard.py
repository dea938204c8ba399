"""Owns the clipboard of $DISPLAY with a text and answers a request only once
a line comes on stdin: prints "owned" once it owns it, "asked" at each
request while it holds the answers back. Runs under the system's Python (gi)."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

released = False


def on_get(widget, data, info, time):
    global released
    if not released:
        print("asked", flush=True)
        sys.stdin.readline()
        released = True
    data.set_text("12345678901", -1)


window = Gtk.Invisible()
window.connect("selection-get", on_get)
clipboard = Gdk.Atom.intern("CLIPBOARD", False)
Gtk.selection_add_target(window, clipboard, Gdk.Atom.intern("UTF8_STRING", False), 0)
Gtk.selection_add_target(window, clipboard, Gdk.Atom.intern("STRING", False), 0)
if not Gtk.selection_owner_set(window, clipboard, Gdk.CURRENT_TIME):
    sys.exit("cannot own the clipboard")
print("owned", flush=True)
Gtk.main()
