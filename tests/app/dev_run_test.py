"""The README's two clients on a machine without a display: `./dev.sh run`
starts a display with a window manager and the first client, `./dev.sh client
b` finds that display by itself, and both log in and see each other, their
the window manager giving the newest window the keys."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from e2e_common import ARTIFACTS, ROOT  # noqa: E402
from palvo_control import PROGRAM, Program, until  # noqa: E402


def port_free(port):
    import socket
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


@unittest.skipUnless(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("openbox"),
                     "needs build/app/palvo, Xvfb and openbox")
class DevRun(unittest.TestCase):
    def start(self, *args, control):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(PALVO_DEMO_DIR=self.demo, PALVO_TEST_CONTROL=control, NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.demo, "no-session-bus"))
        log = open(os.path.join(self.demo, "%s.log" % args[0]), "w")
        proc = subprocess.Popen([os.path.join(ROOT, "dev.sh")] + list(args), env=env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.end, proc)
        return proc

    def end(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def test_run_and_a_second_client_without_a_display(self):
        if not port_free(18080):
            self.skipTest("the demo service's port 18080 is taken (a ./dev.sh run is up)")
        self.demo = tempfile.mkdtemp(prefix="palvo-devrun-")
        self.addCleanup(shutil.rmtree, self.demo, True)
        ca, cb = os.path.join(self.demo, "a.sock"), os.path.join(self.demo, "b.sock")
        run = self.start("run", control=ca)
        until(lambda: os.path.exists(ca) or run.poll() is not None, 300, "./dev.sh run started its client", 0.2)
        self.assertIsNone(run.poll(), open(os.path.join(self.demo, "run.log")).read())
        display = open(os.path.join(self.demo, "display")).read().strip()
        a = Program.attach("a", run, display, ca)
        a.login("123456", "test123")
        client = self.start("client", "b", control=cb)
        until(lambda: os.path.exists(cb) or client.poll() is not None, 60, "./dev.sh client b started", 0.2)
        self.assertIsNone(client.poll(), open(os.path.join(self.demo, "client.log")).read())
        b = Program.attach("b", client, display, cb)
        # Its login window is the newest: the window manager gave it the focus.
        b.wait(b.window("main"), "typeof $ == 'function' && $('#login_user_id').is(':visible')", 30)
        b.login("8888888", "test456")
        a.wait_linked(["8888888"])
        b.wait_linked(["123456"])
        # A window manager runs there (b's login above took its keys because
        # it gave the newest window the focus).
        wm = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=dict(os.environ, DISPLAY=display),
                            capture_output=True, text=True)
        self.assertIn("window id", wm.stdout)
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "dev_run_two_clients.png")],
                       env=dict(os.environ, DISPLAY=display), check=True)


if __name__ == "__main__":
    unittest.main()
