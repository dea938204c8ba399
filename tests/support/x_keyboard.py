"""Text typed as key presses on a test's own X display, whatever its
characters.

`xdotool type` of a character outside the keymap binds it to a spare keycode
for that one key and unbinds it right after; the program reads the keymap
when it handles the key, which on a loaded machine is after a later binding,
so the key comes out as another character or as none. Here every character
of the text outside the keymap is bound to a keycode of its own before the
first key goes out, and a binding stays until a later text needs its
keycode: the keymap never changes while a key of the text is on its way.
ASCII runs are typed by xdotool as before.

The keys go where the keyboard's focus is; the caller waits for the text to
show before typing a text that needs other keycodes (a binding is reused
only then)."""
import ctypes
import os
import subprocess

_X = ctypes.CDLL("libX11.so.6")
_XTST = ctypes.CDLL("libXtst.so.6")
_X.XOpenDisplay.restype = ctypes.c_void_p
_X.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X.XCloseDisplay.argtypes = [ctypes.c_void_p]
_X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_X.XFree.argtypes = [ctypes.c_void_p]
_X.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_X.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
_X.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
_X.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.c_int]
_XTST.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_XTST.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# Keysyms of the XF86 media and launch keys: nothing a test presses.
_XF86 = range(0x1008FF00, 0x1008FFFF + 1)


def keysym(ch):
    """The X keysym of a character: Latin-1 ones are their code point, the
    others 0x01000000 plus it."""
    cp = ord(ch)
    return cp if 0x20 <= cp <= 0x7E or 0xA0 <= cp <= 0xFF else 0x01000000 | cp


class _Connection:
    def __init__(self, display_name):
        self.d = _X.XOpenDisplay(display_name.encode())
        if not self.d:
            raise RuntimeError("cannot open display %s" % display_name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        _X.XCloseDisplay(self.d)
        return False

    def keymap(self):
        """{keycode: [keysyms]} of the whole keyboard."""
        lo, hi, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        _X.XDisplayKeycodes(self.d, ctypes.byref(lo), ctypes.byref(hi))
        n = hi.value - lo.value + 1
        m = _X.XGetKeyboardMapping(self.d, lo.value, n, ctypes.byref(per))
        try:
            return {lo.value + i: [m[i * per.value + j] for j in range(per.value)] for i in range(n)}
        finally:
            _X.XFree(m)

    def bind(self, code, sym):
        syms = (ctypes.c_ulong * 2)(sym, sym)
        _X.XChangeKeyboardMapping(self.d, code, 2, syms, 1)

    def press(self, code):
        _XTST.XTestFakeKeyEvent(self.d, code, 1, 0)
        _XTST.XTestFakeKeyEvent(self.d, code, 0, 0)

    def sync(self):
        _X.XSync(self.d, 0)


def _is_char(sym):
    return 0xA0 <= sym <= 0xFF or 0x01000100 <= sym <= 0x0110FFFF


def _bound(syms):
    """Whether a key is one of our bindings: one character's keysym in
    every place the server shows it."""
    used = {s for s in syms if s}
    return len(used) == 1 and _is_char(used.pop())


def _prepare(conn, text):
    """Binds each character of `text` that no key gives; {character: keycode}
    of them all."""
    keymap = conn.keymap()
    # A key gives its first keysym with no modifier held.
    where = {}
    for code, syms in keymap.items():
        if syms[0]:
            where.setdefault(syms[0], code)
    wanted = [ch for ch in dict.fromkeys(text) if ord(ch) > 0x7E]
    codes = {ch: where[keysym(ch)] for ch in wanted if keysym(ch) in where}
    needed = [ch for ch in wanted if ch not in codes]
    if needed:
        empty = [c for c, syms in keymap.items() if not any(syms)]
        # The last empty keycode stays for xdotool's own use.
        spare = empty[:-1] + [c for c, syms in keymap.items() if any(syms) and all(not s or s in _XF86 for s in syms)]
        # Then our earlier bindings this text does not use.
        spare += [c for c, syms in keymap.items() if _bound(syms) and c not in codes.values()]
        if len(needed) > len(spare):
            raise RuntimeError("%d characters to bind, %d spare keycodes" % (len(needed), len(spare)))
        for ch, code in zip(needed, spare):
            conn.bind(code, keysym(ch))
            codes[ch] = code
        conn.sync()
    return codes


def _ascii_runs(text):
    run = ""
    for ch in text:
        if ord(ch) <= 0x7E:
            run += ch
            continue
        if run:
            yield run
            run = ""
        yield ch
    if run:
        yield run


def type_text(display_name, text, delay_ms=30):
    """Types `text` on the display as key presses, in order."""
    env = dict(os.environ, DISPLAY=display_name)
    if all(ord(ch) <= 0x7E for ch in text):
        subprocess.run(["xdotool", "type", "--delay", str(delay_ms), text], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        return
    with _Connection(display_name) as conn:
        codes = _prepare(conn, text)
        for part in _ascii_runs(text):
            if part in codes:
                conn.press(codes[part])
                # Sent before the next run's keys from xdotool's own connection.
                conn.sync()
            else:
                subprocess.run(["xdotool", "type", "--delay", str(delay_ms), part], env=env, check=True,
                               stdout=subprocess.DEVNULL)


def double_click(display_name, button=1):
    """Two clicks where the pointer is, as one double click whatever the load.
    The server stamps each event with its time when it handles it: clicks sent
    80 ms apart by xdotool could be handled more than the double-click time
    apart on a loaded machine and count as two single clicks. Sent in one
    request stream, they are handled together."""
    with _Connection(display_name) as conn:
        for _ in range(2):
            _XTST.XTestFakeButtonEvent(conn.d, button, 1, 0)
            _XTST.XTestFakeButtonEvent(conn.d, button, 0, 0)
        conn.sync()
