"""A video call between two real programs (app/palvo), each on its own
display with its own sound server and the test camera (PALVO_TEST_CAMERA),
steered as a user would: the call screen lies in its place over each chat
window with the peer's moving picture large and the own camera in the corner;
the full-size button grows the window and the screen and brings them back;
a double click on the screen swaps the two pictures and the switch button
swaps them back; words typed during the call show, as text, in the sender's
own speech box and in the receiver's box of its peer, and the answer in the
sender's box of the peer; a picture said during the call shows in the boxes
too, the receiver's once its file has come; the
screen and the boxes follow the window when it
moves; the snapshot button keeps the peer's picture in the user's snapshots
folder and says so. Pictures of the windows and boxes go to the artifacts."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from palvo_control import Picture, until  # noqa: E402
from x_keyboard import double_click  # noqa: E402
from program_calls_test import READY, TwoPrograms  # noqa: E402
from program_call_roads_test import HUNG_UP, lines, plain  # noqa: E402

# Markup in the words must show as text, never as elements of the box.
WORDS = "<b>bold</b><img src=x onerror=alert(1)>hi"
REPLY = "got it"
# The chat window and the screen on it: normal and full size.
SIZES = {False: ((423, 521), (421, 316)), True: ((642, 574), (640, 480))}
# Where the speech boxes stand beside the chat window (left, top offsets):
# the own one right of it, the peer's left of it.
SELF_BOX, PEER_BOX = ("width", 2, 2), (None, -128, 2)


def jpeg_size(path):
    """(width, height) of a JPEG from its frame header."""
    with open(path, "rb") as f:
        data = f.read()
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        length = int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big")
        i += 2 + length
    return None


class Side:
    def __init__(self, p, win):
        self.p, self.win = p, win

    def window(self):
        return [x for x in self.p.windows() if x["win"] == self.win["win"]][0]

    def call(self):
        return self.p.call(self.win)

    def laid_out(self, full):
        """The window at its size with the screen in place over it (one
        pixel in, below the 23-pixel title bar) and the corner view on it."""
        w, c = self.window(), self.call()
        (ww, wh), (sw, sh) = SIZES[full]
        screen = [w["x"] + 1, w["y"] + 24, sw, sh]
        # The own camera's corner view in the screen's top right corner.
        corner = [screen[0] + sw - 45, screen[1], 45, 34]
        return (w["width"], w["height"]) == (ww, wh) and c.get("screen") == screen and c.get("self_view") == corner

    def box(self, which):
        """The speech box window (`which` "self" or "peer") once its page shows
        something; None before."""
        win = self.call().get("chatbox_" + which)
        boxes = [x for x in self.p.windows() if x["win"] == win and x["loaded"] and x["mapped"]]
        return boxes[0] if boxes else None

    def box_text(self, which):
        b = self.box(which)
        return self.p.eval(b, "$('#msg').text()") if b else None

    def keyboard_here(self):
        """The keyboard goes to this chat window (not to a speech box)."""
        r = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True,
                           env=dict(os.environ, DISPLAY=self.p.display.name))
        return r.stdout.strip() == str(self.window()["xid"])

    def say(self, text):
        """Types `text` into the empty input box, once, and sends it."""
        self.p.focus(self.win, "#local_textbox")
        until(self.keyboard_here, 10, "%s's keyboard in its chat window" % self.p.name, 0.1)
        self.p.wait_value(self.win, "$('#local_textbox').text()", "", 5)
        self.p.type(text)
        self.p.wait_value(self.win, "$('#local_textbox').text()", text, 30)
        self.p.click(self.win, "#ok_btn")

    def boxes_beside(self):
        """Both speech boxes stand beside the window where they belong."""
        w = self.window()
        for which, (grow, dx, dy) in (("self", SELF_BOX), ("peer", PEER_BOX)):
            b = self.box(which)
            if not b or (b["x"], b["y"]) != (w["x"] + (w["width"] if grow else 0) + dx, w["y"] + dy):
                return False
        return True


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramCallScreen(unittest.TestCase):
    @staticmethod
    def shows(side, pic, rect):
        """Whether the rectangle (screen coordinates) of a picture of the
        side's window holds more than one colour."""
        w = side.window()
        return len(pic.colours(rect[0] - w["x"], rect[1] - w["y"], rect[2], rect[3], step=1)) > 1

    def varied(self, side, rect, name, wait=False):
        """A picture of the window; the rectangle (screen coordinates) shows
        no uniform area (with wait, once a frame has come to fill it)."""
        w = side.window()
        r = (rect[0] - w["x"], rect[1] - w["y"], rect[2], rect[3])
        # A window shown again has its full size drawn a moment later.
        whole = lambda q: (q.width, q.height) == (w["width"], w["height"])  # noqa: E731
        if wait:
            pic = until(lambda: (lambda q: q if whole(q) and len(q.colours(*r)) > 1 else None)(
                Picture(side.p.shot(side.win, name))), 5, "%s: %s showing a picture" % (side.p.name, rect), 0.1)
            return pic, r
        pic = until(lambda: (lambda q: q if whole(q) else None)(
            Picture(side.p.shot(side.win, name))), 5, "%s's window drawn whole" % side.p.name, 0.1)
        self.assertGreater(len(pic.colours(*r)), 1, "%s: %s is uniform in %s" % (side.p.name, rect, name))
        return pic, r

    def test_screen_speech_boxes_and_snapshot(self):
        cam = {"PALVO_TEST_CAMERA": "1"}
        pair = TwoPrograms(self, "pipe", cam, cam)
        a, b = Side(pair.a, pair.chat_a), Side(pair.b, pair.chat_b)
        pair.place("video")
        for s in (a, b):
            until(lambda: s.call().get("pictures", 0) > 10, 20, "%s's pictures from the peer" % s.p.name, 0.1)
            until(lambda: s.laid_out(False), 10, "%s's screen over its window" % s.p.name, 0.1)
            c = s.call()
            self.assertTrue(c["remote_large"], "%s shows its own camera large" % s.p.name)
            pic, r = self.varied(s, c["screen"], "program_call_screen_%s" % s.p.name)
            self.assertTrue(self.shows(s, pic, c["self_view"]), "%s's corner view without its own camera" % s.p.name)
            until(lambda: Picture(s.p.shot(s.win, "program_call_screen_%s_later" % s.p.name)).area(*r) != pic.area(*r),
                  5, "%s's large picture moving" % s.p.name, 0.2)

        # Full size and back, from the toolbar's button.
        for full in (True, False):
            a.p.click(a.win, "#av_screensize")
            until(lambda: a.laid_out(full), 10, "A's window and screen at %s size" % ("full" if full else "normal"), 0.1)
            until(lambda: a.call().get("shown", 0) > 0, 5, "A's screen showing pictures", 0.1)
            self.varied(a, a.call()["screen"], "program_call_screen_a_%s" % ("full" if full else "back"))

        # A double click on the screen puts the own camera large; the switch
        # button puts the peer back.
        c = a.call()
        screen, corner = c["screen"], c["self_view"]
        a.p.xdotool("mousemove", "--sync", screen[0] + screen[2] // 2, screen[1] + screen[3] // 2)
        double_click(a.p.display.name)
        until(lambda: a.call().get("remote_large") is False, 10, "A's pictures swapped by the double click", 0.1)
        # The peer's picture now moves in the corner, the own camera's beside
        # it (the corner is drawn afresh from the peer's next frame).
        pic, r = self.varied(a, corner, "program_call_screen_a_swapped", wait=True)
        until(lambda: Picture(a.p.shot(a.win, "program_call_screen_a_swapped_later")).area(*r, step=1) !=
              pic.area(*r, step=1), 5, "A's corner view moving after the swap", 0.2)
        large = [screen[0], screen[1], corner[0] - screen[0], screen[3]]
        until(lambda: self.shows(a, Picture(a.p.shot(a.win, "program_call_screen_a_swapped_own")), large), 5,
              "A's own camera large", 0.2)
        a.p.click(a.win, "#av_switch")
        until(lambda: a.call().get("remote_large") is True, 10, "A's pictures swapped back by the button", 0.1)

        # Words with markup, and the answer.
        a.say(WORDS)
        until(lambda: a.box_text("self") == WORDS, 15, "A's own speech box with the words", 0.2)
        until(lambda: b.box_text("peer") == WORDS, 15, "B's speech box of A with the words", 0.2)
        # B was typing nowhere, but a box that shows must hand the keyboard
        # back to the window within its first ticks.
        until(b.keyboard_here, 5, "B's keyboard back in its chat window after the speech box showed", 0.1)
        for s, which in ((a, "self"), (b, "peer")):
            box = s.box(which)
            self.assertEqual(s.p.eval(box, "$('#msg b, #msg img, #msg script').length"), "0",
                             "%s's %s box holds the words' markup" % (s.p.name, which))
        b.say(REPLY)
        until(lambda: a.box_text("peer") == REPLY, 15, "A's speech box of B with the answer", 0.2)

        # A picture with the words: in A's own box at once, in B's box of A
        # once the picture's file has come.
        a.p.focus(a.win, "#local_textbox")
        until(a.keyboard_here, 10, "A's keyboard in its chat window", 0.1)
        a.p.type("看")
        a.p.wait_value(a.win, "$('#local_textbox').text()", "看", 15)
        a.p.copy(image="60x40:D02020")
        a.p.key("ctrl+v")
        a.p.wait_value(a.win, "$('#local_textbox img[filepath]').length", "1", 15)
        a.p.click(a.win, "#ok_btn")
        drawn = ("$('#msg img').filter(function(){return this.complete && this.naturalWidth > 0;})"
                 ".map(function(){return this.className + ':' + this.getAttribute('src').split(':')[0];}).get().join(',')")
        for s, which in ((a, "self"), (b, "peer")):
            until(lambda: s.box(which) and s.p.eval(s.box(which), drawn) == "external_img:file", 30,
                  "%s's %s speech box with the picture" % (s.p.name, which), 0.2)
            box = s.box(which)
            self.assertEqual(s.p.eval(box, "$('#msg').text()"), "看")
            at = s.p.eval(box, "(function(){var r=$('#msg img.external_img')[0].getBoundingClientRect();"
                               "return [r.left,r.top,r.width,r.height].map(Math.round).join(',');})()")
            x, y, w, h = (int(v) for v in at.split(","))
            self.assertTrue(0 < w <= 106 and 0 < h <= 92, at)
            pic = Picture(s.p.shot(box["win"], "program_call_screen_%s_box_%s_picture" % (s.p.name, which)))
            self.assertTrue([c for c in pic.colours(x, y, w, h, 1)
                             if abs(c[0] - 0xD0) < 40 and c[1] < 70 and c[2] < 70],
                            "%s's %s box does not show the picture" % (s.p.name, which))
        for s in (a, b):
            until(s.boxes_beside, 5, "%s's speech boxes beside its window" % s.p.name, 0.1)
            for which in ("self", "peer"):
                s.p.shot(s.box(which)["win"], "program_call_screen_%s_box_%s" % (s.p.name, which))

        # The window moves; the screen, its corner view and the boxes follow.
        w = a.window()
        a.p.xdotool("windowmove", w["xid"], w["x"] + 40, w["y"] + 30)
        until(lambda: (a.window()["x"], a.window()["y"]) == (w["x"] + 40, w["y"] + 30), 10, "A's window moved", 0.1)
        until(lambda: a.laid_out(False), 10, "A's screen and corner view following its window", 0.1)
        until(a.boxes_beside, 5, "A's speech boxes following its window", 0.1)
        self.varied(a, a.call()["screen"], "program_call_screen_a_moved")

        # The snapshot of the peer's picture.
        a.p.click(a.win, "#av_snapshot")

        def kept():
            for folder, _, files in os.walk(a.p.data):
                if os.path.basename(folder) == "snapshots":
                    return [os.path.join(folder, f) for f in files if f.endswith(".jpg")]
            return None
        shots = until(kept, 10, "A's snapshot in its snapshots folder", 0.2)
        self.assertEqual(jpeg_size(shots[0]), (640, 480), shots[0])
        until(lambda: "已截图" in lines(a.p, a.win), 5, "A's line about the snapshot", 0.1)

        a.p.click(a.win, "#av_exit")
        for s in (a, b):
            until(lambda: plain(s.p, s.win), 20, "%s's window back to the conversation" % s.p.name, 0.2)
            until(lambda: "screen" not in s.call(), 5, "%s's screen gone" % s.p.name, 0.1)
            s.p.shot(s.win, "program_call_screen_%s_ended" % s.p.name)
        until(lambda: HUNG_UP in lines(b.p, b.win), 5, "B's line about the hang-up", 0.1)


def share(pic, rect, colour):
    """The share of a rectangle's pixels (in the picture's coordinates) that
    have the colour ("green" or "blue") as a field's strong colour."""
    want = {"green": lambda p: p[1] > 170 and p[0] < 90 and p[2] < 90,
            "blue": lambda p: p[2] > 170 and p[0] < 90 and p[1] < 90}[colour]
    px = pic.area(*rect, step=2)
    return sum(1 for p in px if want(p)) / max(1, len(px))


class Cover:
    """Another application's window over the rectangle, raised above
    everything, as a person brings one up; gone again on close()."""

    def __init__(self, p, rect):
        x, y, w, h = rect
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      "../../support/cover_window.py"), str(w), str(h), str(x), str(y)],
                                     env=dict(os.environ, DISPLAY=p.display.name), stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "shown"
        xid = subprocess.run(["xdotool", "search", "--sync", "--name", "^cover$"], capture_output=True, text=True,
                             env=dict(os.environ, DISPLAY=p.display.name)).stdout.split()[0]
        p.xdotool("windowactivate", "--sync", xid)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


@unittest.skipUnless(READY and os.path.exists("/usr/bin/python3"),
                     "needs build/app/palvo, Xvfb, xdotool, pulseaudio, parec and the system Python")
class ProgramCallScreenOnTheDesktop(unittest.TestCase):
    def test_pictures_go_and_come_with_the_chat_window(self):
        """On a desktop (openbox with xcompmgr), as the screen shows it: the
        peer's picture and the own camera's lie over the chat window; they go
        with it when it is minimised by its own button or by the window
        manager, and come back when it is restored; another application's
        window brought over the chat window covers them as well."""
        pair = TwoPrograms(self, "pipe", {"PALVO_TEST_CAMERA": "blue"}, {"PALVO_TEST_CAMERA": "green"}, wm=True,
                           compositor=True)
        a = Side(pair.a, pair.chat_a)
        pair.place("video")
        until(lambda: a.call().get("pictures", 0) > 10, 20, "A's pictures from B", 0.1)
        until(lambda: a.laid_out(False), 10, "A's screen over its window", 0.1)
        w, c = a.window(), a.call()
        screen, corner = c["screen"], c["self_view"]
        # The peer's picture left of the corner view, the own camera in it.
        peer = (screen[0], screen[1], corner[0] - screen[0], screen[3])

        def desktop(name):
            pic = Picture(a.p.screen_shot((0, 0, 1280, 800), name))
            return share(pic, peer, "green"), share(pic, corner, "blue")

        def wait(name, test, what, timeout):
            """Waits until the shares of B's green in the peer's picture and
            of A's blue in the corner pass `test`."""
            seen = []

            def holds():
                seen[:] = [desktop(name)]
                return test(*seen[0])
            try:
                until(holds, timeout, what, 0.2)
            except AssertionError:
                raise AssertionError("waited %d s for %s; green %.2f of %r, blue %.2f of %r; window %r" %
                                     (timeout, what, seen[0][0], peer, seen[0][1], corner, a.window())) from None

        def shown(name, what):
            wait(name, lambda g, b: g > 0.5 and b > 0.5, what, 15)

        def gone(name, what):
            wait(name, lambda g, b: g < 0.02 and b < 0.02, what, 10)

        # The pointer away from the window: a tooltip of the button it rests
        # on would lie over the corner view.
        away = lambda: a.p.xdotool("mousemove", "--sync", 5, 795)  # noqa: E731
        away()
        shown("program_call_desktop_a", "B's picture and A's camera on A's desktop")
        xid = w["xid"]
        covers = []
        cases = (
            ("own_button", lambda: a.p.click(a.win, "#a_sysmenu_min"),
             lambda: a.p.xdotool("windowactivate", "--sync", xid)),
            ("window_manager", lambda: a.p.xdotool("windowminimize", "--sync", xid),
             lambda: a.p.xdotool("windowactivate", "--sync", xid)),
            ("covered", lambda: covers.append(Cover(a.p, (w["x"] - 10, w["y"] - 10, w["width"] + 20,
                                                          w["height"] + 20))),
             lambda: covers.pop().close()),
        )
        for name, off, back in cases:
            with self.subTest(name):
                off()
                gone("program_call_desktop_a_%s_off" % name, "B's picture and A's camera gone from A's desktop")
                away()
                back()
                shown("program_call_desktop_a_%s_back" % name, "B's picture and A's camera back on A's desktop")
        self.assertEqual(a.call()["state"], "in call")
        pair.hang_up()


if __name__ == "__main__":
    unittest.main()
