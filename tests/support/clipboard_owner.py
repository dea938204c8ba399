"""Owns the clipboard of $DISPLAY as a person's copy does, until ended:
`--text-file PATH` a UTF-8 text (read whole), or `--image WxH:RRGGBB` a
picture of one colour. Prints "owned" once it owns it. Runs under the
system's Python (gi)."""
import argparse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, Gtk  # noqa: E402

p = argparse.ArgumentParser()
p.add_argument("--text-file")
p.add_argument("--image")
a = p.parse_args()
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
if a.text_file:
    with open(a.text_file, encoding="utf-8") as f:
        text = f.read()
    clipboard.set_text(text, -1)
else:
    size, colour = a.image.split(":")
    w, h = (int(v) for v in size.split("x"))
    picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, w, h)
    picture.fill(int(colour, 16) << 8 | 0xFF)
    clipboard.set_image(picture)
print("owned", flush=True)
Gtk.main()
