"""A plain window of another program for the window tests: solid red, of
the given size and place, printing "shown" once it is mapped and
"pressed X Y" (in the window) for each button press it gets. Needs the
system Python with PyGObject (python3-gi).

    /usr/bin/python3 cover_window.py WIDTH HEIGHT X Y"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

css = Gtk.CssProvider()
css.load_from_data(b"window { background: #cc1a1a; }")
w = Gtk.Window(title="cover")
w.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
w.set_default_size(int(sys.argv[1]), int(sys.argv[2]))
w.move(int(sys.argv[3]), int(sys.argv[4]))
w.connect("destroy", Gtk.main_quit)
w.connect("map-event", lambda *a: print("shown", flush=True))
w.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
w.connect("button-press-event", lambda _w, e: print("pressed %d %d" % (e.x, e.y), flush=True))
w.show_all()
Gtk.main()
