"""The real program under X: start-up, fade-in, orderly exit, page errors.

Runs the test build of the program (PALVO_TEST_BINARY) with its test hooks,
under xvfb-run when no display is set, in a session of its own so that any
web process left behind can be found.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("PALVO_TEST_BINARY", "")
ARTIFACTS = os.environ.get("PALVO_ARTIFACTS", os.path.join(os.path.dirname(__file__), "..", "artifacts"))


def session_members(sid):
    """Processes (pid, name) still in session `sid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid and int(entry) != sid:
            found.append((int(entry), name))
    return found


def program_members(sid):
    """Session members other than the private bus's own daemons (accessibility)."""
    return [(pid, name) for pid, name in session_members(sid)
            if not name.startswith("at-spi") and name != "dbus-daemon"]


def stacks_of_session(sid):
    """The threads' stacks of the program in session `sid`, to show where it hung."""
    if not shutil.which("gdb"):
        return ""
    out = []
    for pid, name in session_members(sid) + [(sid, "session leader")]:
        if BINARY and not name.startswith(os.path.basename(BINARY)[:15]):
            continue
        try:
            r = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                               capture_output=True, text=True, timeout=60)
            out.append(f"== {pid} {name}\n{r.stdout[-20000:]}")
        except (OSError, subprocess.TimeoutExpired) as e:
            out.append(f"== {pid} {name}: {e}")
    return "\n".join(out)


@unittest.skipUnless(BINARY and os.path.exists(BINARY), "PALVO_TEST_BINARY not built")
class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="palvo-app-test-")
        self.addCleanup(shutil.rmtree, self.home, True)
        # No router discovery from a test: it would leave loopback.
        system = os.path.join(self.home, "data", "tarevo", "system")
        os.makedirs(system, mode=0o700)
        with open(os.path.join(system, "settings.ini"), "w") as f:
            f.write("[Network]\nUPnP=0\nBindAddress=127.0.0.1\nLocalAddress=127.0.0.1\n")

    def run_program(self, timeout=60, **env):
        full = dict(os.environ)
        full.update({
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
        })
        full.update({k: str(v) for k, v in env.items()})
        cmd = [BINARY]
        # A private session bus that ends with the program, so the bus GLib
        # would otherwise start on demand is not counted as left behind.
        if shutil.which("dbus-run-session"):
            cmd = ["dbus-run-session", "--"] + cmd
        if not full.get("DISPLAY"):
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"] + cmd
        # Output goes to files, and the end is the process's end, not the end
        # of its output: the private bus starts the accessibility registry on
        # demand, which inherits the output and may outlive the program by
        # tens of seconds (it is the bus's daemon, not the program's child).
        with tempfile.TemporaryFile("w+") as out_f, tempfile.TemporaryFile("w+") as err_f:
            proc = subprocess.Popen(cmd, env=full, stdout=out_f, stderr=err_f,
                                    text=True, start_new_session=True)
            timed_out = False
            try:
                proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                # Who is still there, and where the program's threads stand.
                members = session_members(proc.pid)
                stacks = stacks_of_session(proc.pid)
                os.killpg(proc.pid, 9)
                proc.wait()
            out_f.seek(0)
            err_f.seek(0)
            out, err = out_f.read(), err_f.read()
        if timed_out:
            self.fail(f"program did not end within {timeout} s\nstill running: {members}\n{out}\n{err}\n{stacks}")
        # Web processes end when the program does; allow them a moment. The
        # private bus's accessibility daemons are not the program's.
        deadline = time.monotonic() + 5
        left = program_members(proc.pid)
        while left and time.monotonic() < deadline:
            time.sleep(0.1)
            left = program_members(proc.pid)
        try:
            os.killpg(proc.pid, 9)
        except ProcessLookupError:
            pass
        events = [l[len("event: "):] for l in out.splitlines() if l.startswith("event: ")]
        return proc.returncode, events, left, err

    def test_starts_hidden_fades_in_and_exits_cleanly(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "shell_main_window.png")
        if os.path.exists(shot):
            os.remove(shot)
        rc, events, left, err = self.run_program(PALVO_TEST_EXIT_MS=1500, PALVO_TEST_SCREENSHOT=shot)
        self.assertEqual(rc, 0, err)
        self.assertEqual(left, [], "processes left behind")
        self.assertIn("created mapped=0", events)
        # The page completes while the window is still unmapped, then it shows.
        self.assertIn("complete mapped=0", events)
        self.assertLess(events.index("complete mapped=0"), events.index("mapped alpha=2"))
        fades = [e for e in events if e.startswith("alpha=")]
        self.assertTrue(fades and fades[-1].startswith("alpha=229 "), events)  # 90 percent
        self.assertEqual(events[-2:], ["exit-requested", "loop-ended"])
        self.assertTrue(os.path.exists(shot), events)
        self.assertGreater(os.path.getsize(shot), 5000)

    def test_page_script_error_reaches_the_crash_record(self):
        rc, events, left, err = self.run_program(PALVO_TEST_PAGE="test/jserror.html", PALVO_TEST_EXIT_MS=6000)
        self.assertEqual(rc, 0, err)
        self.assertEqual(left, [])
        record = os.path.join(self.home, "data", "tarevo", "system", "log.txt")
        self.assertTrue(os.path.exists(record), events)
        with open(record, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertIn("[Exception]", text)
        self.assertRegex(text, r"AddrJ=jserror\.html:\d+")
        self.assertRegex(text, r"TypeJ=.*notDefinedAnywhere")

    def test_main_page_that_cannot_load_ends_the_program(self):
        rc, events, left, err = self.run_program(timeout=40, PALVO_TEST_PAGE="test/no-such-page.html")
        self.assertEqual(rc, 0, err)
        self.assertEqual(left, [])
        self.assertNotIn("mapped alpha=2", events)
        self.assertEqual(events[-1], "loop-ended")


if __name__ == "__main__":
    unittest.main()
