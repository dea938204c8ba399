"""Portraits in end-to-end tests: a plain picture to choose, its upload as
the user's own portrait, and the colour an image shows in a window."""
import collections
import json
import os
import struct
import zlib

from palvo_control import Picture, until


def write_png(path, rgb, size=64):
    """A plain picture of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + bytes(rgb) * size for _ in range(size))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def set_own_portrait(prog, win, user, path, rgb, files):
    """`user` picks a new picture (written to `path`) in the base information
    of its main window `win`; returns once the file service under `files`
    holds it."""
    write_png(path, rgb)
    with open(path, "rb") as f:
        body = f.read()
    prog.eval(win, "window.external.fnBaseInfoSetted(%s,1,'阿明',1,1990,5,20,1,1,0)" % json.dumps(path))
    folder = os.path.join(files, "portraits", "0")

    def stored():
        for n in os.listdir(folder) if os.path.isdir(folder) else ():
            if n.startswith(user + ".") and not n.endswith(".part"):
                with open(os.path.join(folder, n), "rb") as f:
                    if f.read() == body:
                        return True
        return False
    until(stored, 60, "%s's portrait %s on the file service" % (user, os.path.basename(path)))


def image_colour(prog, win, selector, shot):
    """The colour that fills the middle of the image `selector` in the
    window's own picture (kept as `shot`); None while it is not drawn."""
    js = ("(function(){var e=document.querySelector(%s);if(!e||!e.complete||!e.naturalWidth)return '';"
          "var r=e.getBoundingClientRect();return [r.left,r.top,r.width,r.height].map(Math.round).join(',');})()"
          % json.dumps(selector))
    rect = prog.eval(win, js)
    if not rect:
        return None
    x, y, w, h = (int(v) for v in rect.split(","))
    pixels = Picture(prog.shot(win, shot)).area(x + w // 4, y + h // 4, max(1, w // 2), max(1, h // 2), 2)
    return collections.Counter(pixels).most_common(1)[0][0] if pixels else None
