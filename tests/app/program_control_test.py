"""The test control socket of app/palvo (PALVO_TEST_CONTROL): owner-only,
it lists the program's windows, runs script in a page, keeps a picture of a
window's own pixels and reads the session's state; a login typed into the
real login page through XTEST shows in it. Unknown or malformed requests get
an error answer and the socket goes on serving."""
import os
import shutil
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program  # noqa: E402


@unittest.skipUnless(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"),
                     "needs build/app/palvo, Xvfb and xdotool")
class ProgramControl(unittest.TestCase):
    def test_control_socket(self):
        service, host = start_service()
        self.addCleanup(stop_service, service)
        p = Program("ctl", host)
        self.addCleanup(p.stop)
        p.start()
        self.assertEqual(stat.S_IMODE(os.stat(p.control).st_mode), 0o600)
        main = p.window("main")
        self.assertGreater(main["xid"], 0)
        self.assertGreater(main["width"], 100)
        self.assertEqual(p.eval(main, "1 + 1"), "2")
        self.assertFalse(p.state()["logged_in"])
        pic = Picture(p.shot(main, "program_control_login"))
        self.assertEqual((pic.width, pic.height), (main["width"], main["height"]))
        self.assertGreater(len(pic.colours(0, 0, pic.width, pic.height)), 20, "the login window is uniform")
        for bad in ({"cmd": "nothing"}, {"cmd": "eval", "win": 999999, "js": "1"}, {"cmd": "call", "win": main["win"]}):
            self.assertFalse(p.request(**bad)["ok"], bad)
        self.assertFalse(p.send_line("not json")["ok"])
        self.assertTrue(p.request(cmd="windows")["ok"])
        p.login("123456", "test123")
        state = p.state(["8888888"])
        self.assertEqual(state["user"], 123456)
        self.assertIn("8888888", state["contacts"])
        p.wait(main, "$('#desktop_list .contact_item').length > 0", 30)
        p.shot(main, "program_control_desktop")


if __name__ == "__main__":
    unittest.main()
