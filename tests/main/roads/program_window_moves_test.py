"""The main window moved, on the real program (app/palvo as the README starts
it), each program on its own display: dragged by its title bar (and, under
openbox, moved by the window manager too), it shows a contact's card beside
its new place and opens its status menu there; the next login opens it where
it was left; with the audio/video set-up panel open, the camera preview and
the level meter go with it, and on a desktop (openbox with xcompmgr) they go
under another application's window that covers it and away with it when it
is minimised. Pictures of the screen go to the artifacts."""
import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program, Pulse, until  # noqa: E402
from program_roads_test import at_main_place, item, show_card  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../chat/e2e"))
from program_call_screen_test import Cover  # noqa: E402

A, A_PWD = "123456", "test123"
CARD_WIDTH = 242
# Where the status menu opens, from the window's top-left.
STATUS_MENU_AT = (43, 38)
# The set-up screens' places on the panel, from the window's top-left.
CAMERA_AT, METER_AT = (16, 35), (16, 307)
TITLE = ".titlebar .app_name"

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool") and
             shutil.which("import") and shutil.which("openbox") and shutil.which("pulseaudio"))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, ImageMagick, openbox and pulseaudio")
class ProgramWindowMoves(unittest.TestCase):
    def start(self, wm=False, env=None, pulse=None, compositor=False):
        proc, host = start_service()
        self.addCleanup(stop_service, proc)
        p = Program("a", host, pulse, env, wm=wm, compositor=compositor)
        self.addCleanup(p.stop)
        p.start()
        main = self.login(p)
        return p, main

    @staticmethod
    def login(p):
        login = p.window("main")
        main = p.login(A, A_PWD)
        p.wait(main, "$('#desktop_list .contact_item').length > 0", 30)
        # The list fills before the window moves from the login place.
        at_main_place(p, login)
        return main

    @staticmethod
    def main_window(p):
        return [w for w in p.windows() if w["kind"] == "main"][0]

    def card_beside(self, p, main, shot):
        """Rests the pointer on the first contact of the list: its card shows
        beside the window where the window now is."""
        contact = p.eval(main, "$('#desktop_list .contact_item:not(.crowd_item)').first().attr('contact_id')")
        rect = json.loads(p.eval(main, "JSON.stringify((function () { var r = $(%s)[0].getBoundingClientRect();"
                                       " return [Math.round(r.left), Math.round(r.top)]; })())" %
                                 json.dumps(item(contact))))
        card = show_card(p, main, contact)
        w = self.main_window(p)
        until(lambda: [c for c in p.windows() if c["kind"] == "info" and
                       (c["x"], c["y"]) == (w["x"] + rect[0] - CARD_WIDTH, w["y"] + rect[1])], 30,
              "the card beside the window at (%d, %d)" % (w["x"], w["y"]), 0.1)
        p.display.screen_shot(shot)
        return card

    def status_menu_at_the_window(self, p, main, shot):
        w = self.main_window(p)
        p.click(main, "#online_status")
        menu = until(lambda: p.overlays()["menu"], 20, "the status menu", 0.1)
        self.assertEqual((menu[0], menu[1]), (w["x"] + STATUS_MENU_AT[0], w["y"] + STATUS_MENU_AT[1]))
        p.display.screen_shot(shot)
        p.key("Escape")
        until(lambda: not p.overlays()["menu"], 20, "the status menu closed", 0.1)

    def test_dragged_window_keeps_its_card_its_menu_and_its_place(self):
        p, main = self.start()
        before = self.main_window(p)
        p.drag(main, TITLE, -560, 140)
        moved = self.main_window(p)
        self.assertEqual((moved["x"], moved["y"]), (before["x"] - 560, before["y"] + 140))
        self.card_beside(p, main, "program_window_moves_card")
        self.status_menu_at_the_window(p, main, "program_window_moves_status_menu")
        # The next run opens the window where it was left.
        p.restart()
        main = self.login(p)
        until(lambda: (lambda w: (w["x"], w["y"]) == (moved["x"], moved["y"]))(self.main_window(p)), 30,
              "the window where it was left", 0.1)
        p.display.screen_shot("program_window_moves_next_login")

    def test_window_moved_under_openbox_by_drag_and_by_the_window_manager(self):
        p, main = self.start(wm=True)
        before = self.main_window(p)
        p.drag(main, TITLE, -400, 100)
        self.card_beside(p, main, "program_window_moves_openbox_drag_card")
        # The window manager moves it (as by its keys or rules): the program learns the place too.
        target = (before["x"] - 700, before["y"] + 200)
        p.xdotool("windowmove", before["xid"], *target)
        until(lambda: (lambda w: (w["x"], w["y"]) == target)(self.main_window(p)), 20, "the window moved", 0.1)
        self.card_beside(p, main, "program_window_moves_openbox_wm_card")
        self.status_menu_at_the_window(p, main, "program_window_moves_openbox_status_menu")

    def open_setup(self, **desktop):
        """The program with the set-up panel open, its camera preview and
        level meter in their places on it."""
        pulse = Pulse("sine")
        self.addCleanup(pulse.stop)
        p, main = self.start(env={"PALVO_TEST_CAMERA": "1"}, pulse=pulse, **desktop)
        # System menu, 音视频设置(&S)...: chosen by its key, as a person does.
        p.choose(main, "#sf_system", "s")
        p.wait(main, "$('#av_setup_dlg').is(':visible')", 20)
        until(lambda: self.on_the_panel(p), 30, "the camera preview and the level meter on the panel", 0.1)
        return p, main

    def on_the_panel(self, p):
        w, o = self.main_window(p), p.overlays()
        return all(o.get(kind) and (o[kind][0], o[kind][1]) == (w["x"] + at[0], w["y"] + at[1])
                   for kind, at in (("camera", CAMERA_AT), ("meter", METER_AT)))

    @staticmethod
    def setup_drawn(p, o, name):
        """(the camera's ball (white on black), the meter's green line) seen
        on the screen where the set-up screens `o` stand."""
        pic = Picture(p.display.screen_shot(name))
        ball = any(min(px) > 200 for px in pic.area(*o["camera"], step=2))
        line = any(px[1] > 120 and px[0] < 100 and px[2] < 100 for px in pic.area(*o["meter"], step=1))
        return ball, line

    def test_setup_screens_go_with_the_dragged_window(self):
        p, main = self.open_setup()
        p.drag(main, "#av_setup_dlg .av_title", -500, 120)
        until(lambda: self.on_the_panel(p), 30, "the camera preview and the level meter on the moved panel", 0.1)
        o = p.overlays()
        until(lambda: self.setup_drawn(p, o, "program_window_moves_setup_panel") == (True, True), 30,
              "the camera's picture and the meter's line drawn on the moved panel", 0.2)

    @unittest.skipUnless(shutil.which("xcompmgr") and os.path.exists("/usr/bin/python3"),
                         "needs xcompmgr and the system Python")
    def test_setup_screens_go_under_a_covering_window_and_with_the_minimised_window(self):
        """On a desktop (openbox with xcompmgr), as the screen shows it: the
        camera preview and the level meter lie over the main window's page;
        another application's window brought over the main window covers
        them, and they go with the window when the window manager minimises
        it; both come back with the window."""
        p, main = self.open_setup(wm=True, compositor=True)
        o, w = p.overlays(), self.main_window(p)
        # The pointer away from the window and its screens.
        p.xdotool("mousemove", "--sync", 1275, 795)

        def seen(name, want, what):
            got = []

            def holds():
                got[:] = [self.setup_drawn(p, o, name)]
                return got[0] == want
            try:
                until(holds, 20, what, 0.2)
            except AssertionError:
                raise AssertionError("%s: (ball, line) seen %r in %r" % (what, got[0], o)) from None

        seen("program_window_moves_setup_desktop", (True, True), "the camera's picture and the meter's line shown")
        covers = []
        self.addCleanup(lambda: [c.close() for c in covers])
        cases = (
            ("covered", lambda: covers.append(Cover(p, (w["x"] - 10, w["y"] - 10, w["width"] + 20, w["height"] + 20))),
             lambda: covers.pop().close()),
            ("minimised", lambda: p.xdotool("windowminimize", "--sync", w["xid"]),
             lambda: p.xdotool("windowactivate", "--sync", w["xid"])),
        )
        for name, off, back in cases:
            with self.subTest(name):
                off()
                seen("program_window_moves_setup_%s" % name, (False, False),
                     "no camera picture nor meter line with the main window %s" % name)
                back()
                seen("program_window_moves_setup_%s_back" % name, (True, True),
                     "the camera's picture and the meter's line back with the main window")


if __name__ == "__main__":
    unittest.main()
