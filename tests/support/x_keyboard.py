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
import time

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
_X.XDefaultRootWindow.restype = ctypes.c_ulong
_X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_X.XInternAtom.restype = ctypes.c_ulong
_X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_X.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                  ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
_X.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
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


def prepare_keys(display_name, text):
    """Binds the keys `text` needs now, so that typing it later changes no
    keymap on the way (typing at the moment a window comes up)."""
    with _Connection(display_name) as conn:
        _prepare(conn, text)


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


class ActiveWindowWatch:
    """The window the window manager made active (_NET_ACTIVE_WINDOW), read
    straight from the X server on a connection of its own: a test learns
    the moment a window comes up focused without asking the program, whose
    answer would wait for its own busy loop."""

    def __init__(self, display_name):
        self.conn = _Connection(display_name)
        d = self.conn.d
        self.root = _X.XDefaultRootWindow(d)
        self.atom = _X.XInternAtom(d, b"_NET_ACTIVE_WINDOW", 0)

    def close(self):
        self.conn.__exit__()

    def active(self):
        """The active window's id, 0 when none."""
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        n, left, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)()
        if _X.XGetWindowProperty(self.conn.d, self.root, self.atom, 0, 1, 0, 33, ctypes.byref(kind), ctypes.byref(fmt),
                                 ctypes.byref(n), ctypes.byref(left), ctypes.byref(data)) != 0:
            return 0
        try:
            return data[0] if data and n.value else 0
        finally:
            if data:
                _X.XFree(data)

    def title(self, wid):
        """The window's name as its owner set it ("" when none)."""
        name = ctypes.c_char_p()
        if not wid or not _X.XFetchName(self.conn.d, wid, ctypes.byref(name)) or not name.value:
            return ""
        try:
            return name.value.decode("utf-8", "replace")
        finally:
            _X.XFree(name)

    def wait_active(self, wanted, timeout):
        """Polls until the active window's title satisfies `wanted`; its id.
        Every 2 ms, so that what follows comes as soon after as a person's
        first key."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            wid = self.active()
            if wid:
                last = self.title(wid)
                if wanted(last):
                    return wid
            time.sleep(0.002)
        raise AssertionError("waited %.0f s for an active window; last %r" % (timeout, last))
