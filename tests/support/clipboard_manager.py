"""A desktop's clipboard manager for the tests, on the display of DISPLAY:
it owns CLIPBOARD_MANAGER; when a program asks it to keep the clipboard
(SAVE_TARGETS, as programs do when they end) it reads the clipboard's text,
prints "saved <hex of the UTF-8 bytes>", answers the program and from then
on serves that text as the clipboard's owner. Prints "ready" once it owns
the manager's selection.

    /usr/bin/python3 clipboard_manager.py"""
import ctypes
import ctypes.util
import sys

x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
Window = Atom = Time = ctypes.c_ulong


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", Time)]


class Selection(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom), ("target", Atom),
                ("property", Atom), ("time", Time)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", SelectionRequest), ("selection", Selection),
                ("pad", ctypes.c_long * 24)]


SELECTION_NOTIFY, SELECTION_REQUEST = 31, 30
XA_ATOM = 4
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = Atom
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = Window
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + \
    [ctypes.c_ulong] * 2
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, Time]
x.XGetSelectionOwner.restype = Window
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, Atom]
x.XConvertSelection.argtypes = [ctypes.c_void_p, Atom, Atom, Atom, Window, Time]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                              ctypes.c_int]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
                                 ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_void_p)]
x.XFree.argtypes = [ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]

d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")


def atom(name):
    return x.XInternAtom(d, name.encode(), 0)


MANAGER, SAVE, CLIPBOARD = atom("CLIPBOARD_MANAGER"), atom("SAVE_TARGETS"), atom("CLIPBOARD")
UTF8, TARGETS, KEPT = atom("UTF8_STRING"), atom("TARGETS"), atom("PALVO_TEST_KEPT")
me = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
x.XSetSelectionOwner(d, MANAGER, me, 0)
if x.XGetSelectionOwner(d, MANAGER) != me:
    sys.exit("CLIPBOARD_MANAGER taken")
print("ready", flush=True)


def next_event():
    ev = Event()
    x.XNextEvent(d, ctypes.byref(ev))
    return ev


def read_text(time):
    """The clipboard's owner's text, or None."""
    x.XConvertSelection(d, CLIPBOARD, UTF8, KEPT, me, time)
    while True:
        ev = next_event()
        if ev.type == SELECTION_NOTIFY and ev.selection.selection == CLIPBOARD:
            break
    if ev.selection.property == 0:
        return None
    kind, fmt, n, left, data = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    x.XGetWindowProperty(d, me, KEPT, 0, 1 << 20, 1, 0, ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n),
                         ctypes.byref(left), ctypes.byref(data))
    text = ctypes.string_at(data, n.value) if data else b""
    if data:
        x.XFree(data)
    return text


def answer(req, prop):
    ev = Event()
    ev.selection.type = SELECTION_NOTIFY
    ev.selection.requestor = req.requestor
    ev.selection.selection = req.selection
    ev.selection.target = req.target
    ev.selection.property = prop
    ev.selection.time = req.time
    x.XSendEvent(d, req.requestor, 0, 0, ctypes.byref(ev))
    x.XFlush(d)


kept = None
while True:
    ev = next_event()
    if ev.type != SELECTION_REQUEST:
        continue
    req = ev.request
    if req.selection == MANAGER and req.target == SAVE:
        text = read_text(req.time)
        if text is not None:
            kept = text
            x.XSetSelectionOwner(d, CLIPBOARD, me, 0)
            print("saved " + text.hex(), flush=True)
        # A request without a property names its target as the property.
        answer(req, (req.property or req.target) if text is not None else 0)
    elif req.selection == CLIPBOARD and kept is not None and req.target == TARGETS:
        targets = (Atom * 2)(TARGETS, UTF8)
        x.XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, 0, targets, 2)
        answer(req, req.property)
    elif req.selection == CLIPBOARD and kept is not None and req.target == UTF8:
        buf = ctypes.create_string_buffer(kept, len(kept))
        x.XChangeProperty(d, req.requestor, req.property, UTF8, 8, 0, buf, len(kept))
        answer(req, req.property)
    else:
        answer(req, 0)
