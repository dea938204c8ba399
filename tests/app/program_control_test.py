"""The test control socket of app/palvo (PALVO_TEST_CONTROL): owner-only,
it lists the program's windows, runs script in a page, keeps a picture of a
window's own pixels and reads the session's state; a login typed into the
real login page through XTEST shows in it. Unknown or malformed requests get
an error answer and the socket goes on serving. A request on a second
connection that comes while the first one's script runs is answered once
that script is done, with nothing more sent on its connection."""
import json
import os
import shutil
import socket
import stat
import sys
import time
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

    def test_a_request_on_another_connection_while_one_is_in_hand(self):
        service, host = start_service()
        self.addCleanup(stop_service, service)
        p = Program("ctl2", host)
        self.addCleanup(p.stop)
        p.start()
        main = p.window("main")
        other = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(other.close)
        other.connect(p.control)
        other.settimeout(20)
        # The page's script holds the program's answer for 2 s; the other
        # connection asks in the middle of it.
        busy = "(function(){var t=Date.now();while(Date.now()-t<2000){}return 'done';})()"
        p.sock.sendall((json.dumps({"cmd": "eval", "win": main["win"], "js": "String(" + busy + ")"}) + "\n").encode())
        # In the middle of the script's 2 s (when is what is tested here).
        time.sleep(0.5)
        other.sendall(b'{"cmd":"windows"}\n')
        buf = b""
        while b"\n" not in buf:
            try:
                chunk = other.recv(1 << 20)
            except socket.timeout:
                self.fail("no answer on the second connection in 20 s")
            self.assertTrue(chunk, "the control socket closed the second connection")
            buf += chunk
        self.assertTrue(json.loads(buf.split(b"\n", 1)[0])["ok"])
        first = b""
        while b"\n" not in first:
            first += p.sock.recv(1 << 20)
        self.assertEqual(json.loads(first.split(b"\n", 1)[0])["value"], "done")


if __name__ == "__main__":
    unittest.main()
