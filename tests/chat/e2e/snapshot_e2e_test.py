"""Two real clients under X against the local test service send a screen
capture: A opens the capture menu from its chat window, takes mode 2 (its
own window hidden), in which the right button does nothing, cancels it with the toolbar's 取消 and the
second, with every window hidden (mode 1), with Esc (the windows come back and no file is left), then drags a rectangle with real
pointer events in a second one and clicks "完成" on the toolbar. The picture
lands in A's input box as a private file of the dragged size in the data
folder's temp folder. A fourth capture, double-clicked without a drag, adds
the 240 x 40 hint box. Sent, B shows both at their sizes. A picture of the
overlay with its toolbar, of A's input box and of B's window go to the
artifacts."""
import functools
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import (ARTIFACTS, collect_peer, first_event, launch_peer, SharedService,  # noqa: E402
                        wait_login)

BINARY = os.environ.get("PALVO_SNAPSHOT_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"


launch = functools.partial(launch_peer, BINARY, "palvo_snapshot_e2e_", 90000)
collect = functools.partial(collect_peer, timeout_s=150)
first = first_event


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class SnapshotRoadTest(SharedService, unittest.TestCase):
    def test_capture_cancel_then_drag_confirm_and_send(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        art = lambda n: os.path.join(ARTIFACTS, "snapshot_e2e_%s.png" % n)  # noqa: E731
        meet = self.meeting()
        b = launch(B, B_PWD, A, "viewer", self.web, {"PALVO_E2E_SHOT_RECEIVED": art("b_received"), "PALVO_E2E_MEET": meet})
        # A logs in once B is in, so it finds B on line.
        self.assertTrue(wait_login(b), "B did not log in")
        a = launch(A, A_PWD, B, "snapper", self.web, {
            "PALVO_E2E_DRAG": "1000 30 1240 190", "PALVO_E2E_SHOT_OVERLAY": art("a_overlay"),
            "PALVO_E2E_SHOT_HINT": art("a_hint"),
            "PALVO_E2E_SHOT_INPUT": art("a_input"), "PALVO_E2E_MEET": meet})
        ((rc_a, ev_a, err_a), (rc_b, ev_b, err_b)), why = self.collect_runs([("A", a), ("B", b)], collect)

        # The capture menu, as the chat window shows it.
        self.assertEqual(first(ev_a, "menu "),
                         "menu 33429:模式1: 隐藏所有窗口|33427:模式2: 隐藏当前窗口|33425:模式3: 显示所有窗口|", why)
        # Mode 2 hides the chat window while the overlay shows (capture mode 1).
        self.assertEqual(first(ev_a, "capture-shown"), "capture-shown chat-mapped=0 mode=1 screen=1280x800", why)
        # The right button does nothing; "取消" cancels: the window is back, nothing is left.
        self.assertEqual(first(ev_a, "right-button"), "right-button capture-kept=1", why)
        self.assertEqual(first(ev_a, "cancelled"), "cancelled chat-mapped=1 files-left=0", why)
        # Mode 1 hides every window; Esc cancels and every window comes back.
        self.assertEqual(first(ev_a, "all-hidden-capture"), "all-hidden-capture chat-mapped=0 mode=0 toolbar-mapped=1", why)
        self.assertEqual(first(ev_a, "esc-cancelled"), "esc-cancelled chat-mapped=1 main-mapped=1 files-left=0", why)
        # The second capture starts on the hint box; the drag replaces it.
        self.assertEqual(first(ev_a, "initial-selection"), "initial-selection 520,320,760,360 hint-gone=0", why)
        self.assertEqual(first(ev_a, "selection "),
                         "selection 1000,30,1240,190 toolbar=1132,200,107x48 hint-gone=1 titles=完成|取消", why)
        self.assertTrue(os.path.exists(art("a_overlay")) and os.path.exists(art("a_hint")), why)
        # "完成": a private 240 x 160 file in the temp folder, in the input box.
        self.assertEqual(first(ev_a, "input-picture"),
                         "input-picture count=1 size=240x160 mode=600 in-temp=1 chat-mapped=1 files-new=1", why)
        # A double click without a drag keeps the 240 x 40 hint box.
        self.assertEqual(first(ev_a, "double-click-picture"), "double-click-picture count=2 size=240x40 files-new=2", why)
        # Sent, B shows both at their sizes.
        self.assertEqual(first(ev_b, "picture-shown"), "picture-shown 240x160|240x40", why)


if __name__ == "__main__":
    unittest.main()
