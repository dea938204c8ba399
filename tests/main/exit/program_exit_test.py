"""The exit on the real program (app/palvo) against a slow service: the
service takes the exit report at once but answers it only 2 s later. A text
to a contact who is offline waits in the program and the chat's font was
made bold; the person closes the main window. Its windows go at once, the
program stays until the service has answered and ends right after; the
service then holds the text for the contact and the new option.

Times are what is under test here: each is taken when its event comes (the
X server telling that a window went, the process ending, the service's line
saying when it answered), never by waiting a fixed while."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ROOT, start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program, until  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../service"))
import state  # noqa: E402

A, A_PWD = "123456", "test123"
B = "8888888"
TEXT = "see you tomorrow at nine"
ANSWER_DELAY_S = 2
# The windows go at once, the process right after the answer: measured here
# 0.0-0.1 s and 0.1-0.3 s. The bounds leave a loaded two-core machine room and
# still tell both faults apart: windows that wait for the report (2 s) and a
# process that waits out the 6 s bound (4 s after the answer).
WINDOWS_GONE_S = 1.0
PROCESS_GONE_S = 2.0

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool") and shutil.which("xev")
             and shutil.which("stdbuf"))


class Lines:
    """The lines a process writes, each with the monotonic time it was read."""

    def __init__(self, stream):
        self.q = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.q.put((time.monotonic(), line.rstrip("\n")))
        self.q.put((time.monotonic(), None))

    def next(self, timeout):
        try:
            return self.q.get(timeout=timeout)
        except queue.Empty:
            return time.monotonic(), None


class WindowsGone:
    """Watches the display's top-level windows and notes when each is
    unmapped or destroyed (the first of the two)."""

    def __init__(self, program):
        self.program = program
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-display", program.display.name, "-root", "-event",
                                      "substructure"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = Lines(self.proc.stdout)
        self.gone = {}
        self.started = False

    def wait_started(self, win):
        """xev says nothing until an event comes: window `win` is moved to
        and fro until its move is seen, so the watch is on."""
        w = [x for x in self.program.windows() if x["win"] == Program._win(win)][0]
        step = [1]

        def seen():
            self.program.xdotool("windowmove", w["xid"], w["x"] + step[0], w["y"])
            step[0] = 1 - step[0]
            self._drain(0.2)
            return self.started
        until(seen, 10, "xev watching the root window")

    def _drain(self, timeout):
        at, line = self.lines.next(timeout)
        while line is not None:
            if line.startswith("ConfigureNotify event"):
                self.started = True
            if line.startswith(("UnmapNotify event", "DestroyNotify event")):
                # The next line names the child window: "event 0x.., window 0x.., ..."
                _, detail = self.lines.next(5)
                for part in (detail or "").split(","):
                    part = part.strip()
                    if part.startswith("window "):
                        self.gone.setdefault(int(part.split()[1], 16), at)
            at, line = self.lines.next(0)
        return False

    def wait_gone(self, xids, timeout):
        def all_gone():
            self._drain(0.05)
            return all(x in self.gone for x in xids)
        until(all_gone, timeout, "windows %s gone (seen %s)" % (xids, sorted(self.gone)))
        return {x: self.gone[x] for x in xids}

    def stop(self):
        self.proc.kill()
        self.proc.wait()


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, xev and stdbuf")
class SlowServiceExitTest(unittest.TestCase):
    def test_windows_go_at_once_and_the_report_reaches_a_slow_service(self):
        fd, saved = tempfile.mkstemp(prefix="palvo-exit-state-", suffix=".json")
        os.close(fd)
        self.addCleanup(os.remove, saved)
        # B among A's friends, the list a first login shows.
        with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
            fx = json.load(f)
        for u in fx["users"]:
            if str(u["user_id"]) == A:
                u["contacts"] = [{"contact_id": int(B), "group_id": 8}]
        fd, fixture = tempfile.mkstemp(prefix="palvo-exit-fixture-", suffix=".json")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(fx, f, ensure_ascii=False)
        self.addCleanup(os.remove, fixture)
        service, host = start_service("--fixture", fixture, "--save-state", saved,
                                      "--answer-delay", "appexit=%d" % ANSWER_DELAY_S)
        running = [service]
        self.addCleanup(lambda: running and stop_service(running.pop()))
        said = Lines(service.stdout)

        a = Program("a", host)
        self.addCleanup(a.stop)
        a.start()
        a.login(A, A_PWD)
        # B never logs in: the text waits in the program.
        chat = a.open_chat(B)
        a.eval(chat, "$('#local_textbox').text(%s).length" % json.dumps(TEXT))
        a.click(chat, "#ok_btn")
        until(lambda: a.state()["pending"] >= 1, 30, "the text to B waiting")
        a.click(chat, "#a_fontbold")
        a.wait(chat, "g_nFontBold == 1", 10)

        main = a.window("main")
        windows = {w["kind"]: w["xid"] for w in a.windows()}
        self.assertTrue(windows.get("main") and windows.get("chat"), windows)
        watch = WindowsGone(a)
        self.addCleanup(watch.stop)
        watch.wait_started(chat)
        ended = {}

        def wait_end():
            a.proc.wait()
            ended["at"] = time.monotonic()
        waiter = threading.Thread(target=wait_end, daemon=True)
        waiter.start()

        a.held_click(main, "#a_sysmenu_close")
        clicked = time.monotonic()
        gone = watch.wait_gone(list(windows.values()), 10)
        answered_at = None
        while answered_at is None:
            at, line = said.next(ANSWER_DELAY_S + 10)
            self.assertIsNotNone(line, "the service never answered the exit report")
            if line.startswith("answered appexit "):
                answered_at = float(line.split()[2])
        waiter.join(10 + ANSWER_DELAY_S)
        self.assertIn("at", ended, "the program did not end")
        self.assertEqual(a.proc.returncode, 0, a.errors())

        print("\nwindows gone %s s after the click; process gone %.3f s after the answer (%.3f s after the click)"
              % (", ".join("%s %.3f" % (k, gone[x] - clicked) for k, x in windows.items()), ended["at"] - answered_at,
                 ended["at"] - clicked))
        for kind, xid in windows.items():
            self.assertLess(gone[xid] - clicked, WINDOWS_GONE_S, "the %s window stayed after the close" % kind)
        self.assertGreaterEqual(ended["at"], answered_at, "the program ended before the service answered")
        self.assertLess(ended["at"] - answered_at, PROCESS_GONE_S, "the program stayed after the answer")

        stop_service(running.pop())
        st = state.State.load(saved)
        self.assertEqual([m["message"] for m in st.user(B)["offline_msgs"]], [TEXT])
        self.assertEqual(st.user(A)["options"]["palvo_opt_font_bold"], 1)


if __name__ == "__main__":
    unittest.main()
