"""The main page's own buttons on the real program under X: clicks the window
does not bind change nothing, the browser addresses of registration and
password recovery, the login-status and skins menus, minimising and
restoring, and the close button that ends the program cleanly."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import ctypes
import unittest

BINARY = os.environ.get("PALVO_EVENTS_BINARY", "")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))
ARTIFACTS = os.environ.get("PALVO_ARTIFACTS", os.path.join(ROOT, "tests/artifacts"))


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def become_subreaper():
    """Orphans of the program (web processes it left behind) become our children."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def own_children():
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        # "pid (comm) state ppid ...": comm may hold blanks.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == os.getpid() and fields[0] != "Z":
            found.append((int(pid), comm))
    return found


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class MainPageButtonsTest(unittest.TestCase):
    def run_steps(self, steps, timeout_s=90, extra=None):
        data = tempfile.mkdtemp(prefix="palvo_events_")
        self.addCleanup(shutil.rmtree, data, True)
        os.makedirs(os.path.join(data, "tarevo", "system"))
        self.host = "127.0.0.1:%d" % closed_port()
        with open(os.path.join(data, "tarevo", "system", "settings.ini"), "w") as f:
            f.write("[Service]\nHost=%s\n" % self.host)
        env = dict(os.environ, XDG_DATA_HOME=data, PALVO_EVENTS_STEPS=",".join(steps), NO_AT_BRIDGE="1")
        env.update(extra or {})
        cmd = [BINARY]
        if not os.environ.get("DISPLAY"):
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"] + cmd
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = proc.communicate(timeout=timeout_s)
        events = [l[len("event: "):] for l in out.splitlines() if l.startswith("event: ")]
        return proc.returncode, events, err

    def test_buttons_of_the_login_view(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "mainwnd_login_status_menu.png")
        if os.path.exists(shot):
            os.remove(shot)
        rc, events, err = self.run_steps(["foreign", "forget", "status", "skin", "contacts", "min"],
                                         extra={"PALVO_EVENTS_SHOT": shot})
        self.assertEqual(rc, 0, err[-3000:])
        self.assertIn("login-view", events)
        self.assertFalse([e for e in events if e.startswith(("timeout", "no-element", "unknown-step"))], events)
        urls = [e[len("open-url "):] for e in events if e.startswith("open-url ")]
        # Only the bound element behind the foreign clicks did anything.
        self.assertIn("still-shown 1", events)
        # Registration carries no user data; recovery only a typed account of 6 to 11 digits
        # (this typed text is none, so the page opens without it).
        self.assertEqual(urls, ["http://%s?p=1" % self.host,
                                "http://%s/fetch-password" % self.host])
        self.assertIn("menu status items=4 border-held=1", events)
        self.assertIn("status 2 page=2 忙碌", events)
        self.assertIn("menu skin items=3 border-held=1", events)
        skin = [e for e in events if e.startswith("skin ")]
        self.assertEqual(len(skin), 1, events)
        self.assertTrue(skin[0].startswith("skin 1 page=") and "skin_1" in skin[0], skin)
        self.assertIn("screenshot " + shot, events)
        # Friends, a separator and the blacklist without own groups; the blacklist shows.
        # friends, blacklist, new group and locate, with two separators
        self.assertIn("menu contacts items=6 border-held=1", events)
        self.assertIn("contacts view=0", events)
        self.assertIn("iconify-asked hidden=1 border=0", events)
        restored = [e for e in events if e.startswith("restored ")]
        self.assertTrue(restored and restored[0].endswith("border=1"), events)

    def test_close_button_ends_the_program_cleanly(self):
        self.assertTrue(become_subreaper())
        start = time.monotonic()
        rc, events, err = self.run_steps(["close"])
        self.assertEqual(rc, 0, err[-3000:])
        self.assertIn("close-clicking", events)
        self.assertIn("loop-ended", events)
        # The program ended by itself, not through the driver.
        self.assertNotIn("exit-requested", events)
        self.assertLess(time.monotonic() - start, 60)
        # No web or network process outlives it (orphans would be ours now).
        deadline = time.monotonic() + 10
        while own_children() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(own_children(), [])


if __name__ == "__main__":
    unittest.main()
