"""The program (app/palvo, as the README starts it) met from outside: its
command line, many starts in a row each showing the login window, the exit
(time from the request to the process's end, temp files gone, a restart
right after it, an exit while the clipboard's owner has not answered), no
router discovery with UPnP=0, and a window counted as open only once the
window manager put it up on the screen.

Each test runs on displays of its own (Xvfb); the local test service is up
as for a person starting the program.
"""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import e2e_common  # noqa: E402
from x_display import XDisplay, have_x_tools, image_difference, image_stats  # noqa: E402
from palvo_control import Program, until  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "service"))
import state as service_state  # noqa: E402

PROGRAM = os.environ.get("PALVO_PROGRAM", "")
TEST_BINARY = os.environ.get("PALVO_TEST_BINARY", "")
ARTIFACTS = e2e_common.ARTIFACTS
MAIN_W, MAIN_H = 271, 516
# GTK and GLib complaints that mean the program misused them.
CRITICAL = re.compile(r"(Gtk|Gdk|GLib|GLib-GObject)-(CRITICAL|WARNING)")


def runnable():
    return PROGRAM and os.path.exists(PROGRAM) and have_x_tools()


class Run:
    """One start of the program on display `d`: a fresh data folder pointing at
    the service, a private temp folder, output kept in files."""

    def __init__(self, d, web, binary=PROGRAM, extra_ini="", args=(), wrap=(), data=None, **env):
        # A data folder of a run before is used again and left to its owner.
        self.own_data = data is None
        self.data = data or e2e_common.data_folder(web, "palvo-life-")
        if self.own_data:
            with open(os.path.join(self.data, "tarevo", "system", "settings.ini"), "a") as f:
                f.write("[Network]\nUPnP=0\nBindAddress=127.0.0.1\nLocalAddress=127.0.0.1\n" + extra_ini)
        self.tmp = tempfile.mkdtemp(prefix="palvo-life-tmp-")
        self.out = tempfile.TemporaryFile("w+")
        self.err = tempfile.TemporaryFile("w+")
        self.d = d
        self.wrapped = bool(wrap)
        # No session bus: unset, GLib starts one for the display (dbus-launch)
        # in a session of its own, and the accessibility bus it starts beside
        # it outlives the program's group and the test.
        env.setdefault("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + os.path.join(self.tmp, "no-session-bus"))
        full = d.env(XDG_DATA_HOME=self.data, XDG_CACHE_HOME=os.path.join(self.tmp, "cache"), TMPDIR=self.tmp,
                     NO_AT_BRIDGE=1, **env)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(list(wrap) + [binary] + list(args), env=full, stdout=self.out,
                                     stderr=self.err, text=True, start_new_session=True)

    def alive(self):
        return self.proc.poll() is None

    def login_window(self, timeout=90):
        """The main window once it is on the screen with its page painted, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            wid = self.d.wait_for_window(self.proc.pid, MAIN_W, MAIN_H, deadline - time.monotonic(), alive=self.alive)
            if not wid:
                return None
            # Mapped is not shown: the page must have painted into it.
            geo = self.d.geometry(wid)
            shot = os.path.join(self.tmp, "shot.png")
            if geo and self.d.screen_shot(shot, geo) and image_stats(shot)[0] > 20:
                return wid
            time.sleep(0.2)
        return None

    def end(self, timeout=30):
        """Asks the program to end (the orderly road a session's end takes) and
        returns the seconds from the request to the process's end."""
        t = time.monotonic()
        target = self.proc.pid
        if self.wrapped:
            # The program itself, not the tool it runs under.
            try:
                with open("/proc/%d/task/%d/children" % (target, target)) as f:
                    target = int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
        try:
            os.kill(target, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            return None
        return time.monotonic() - t

    def output(self):
        self.out.seek(0)
        self.err.seek(0)
        return self.out.read(), self.err.read()

    def close(self):
        if self.alive():
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)  # web processes left behind, if any
        except (ProcessLookupError, PermissionError):
            pass
        self.out.close()
        self.err.close()
        if self.own_data:
            shutil.rmtree(self.data, True)
        shutil.rmtree(self.tmp, True)

    def temp_left(self):
        """What the program left in its temp folders (the web cache aside)."""
        left = [n for n in os.listdir(self.tmp) if n not in ("cache", "shot.png")]
        app_temp = os.path.join(self.data, "tarevo", "temp")
        if os.path.isdir(app_temp):
            left += ["tarevo/temp/" + n for n in os.listdir(app_temp)]
        return left


@unittest.skipUnless(runnable(), "app/palvo or the X tools (Xvfb, xdotool, x11-utils, imagemagick) missing")
class CommandLineTest(unittest.TestCase):
    def no_display(self):
        """The environment without a display, and the empty data folder it names."""
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        home = tempfile.mkdtemp(prefix="palvo-cli-")
        self.addCleanup(shutil.rmtree, home, True)
        env["XDG_DATA_HOME"] = home
        return env, home

    def test_help_and_version_are_no_options_either(self):
        # The program parses no command line: these start it as any argument
        # does, and without a display it says so, printing nothing else.
        env, _ = self.no_display()
        for arg in ("--help", "--version"):
            with self.subTest(arg=arg):
                r = subprocess.run([PROGRAM, arg], env=env, capture_output=True, text=True, timeout=20)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stdout, "")
                self.assertIn("palvo: cannot open the display (DISPLAY is not set)", r.stderr)

    def test_a_start_without_a_display_says_so(self):
        env, _ = self.no_display()
        r = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertIn("palvo: cannot open the display (DISPLAY is not set)", r.stderr)

    def test_an_unknown_argument_changes_nothing(self):
        svc, web = e2e_common.start_service()
        self.addCleanup(e2e_common.stop_service, svc)
        with XDisplay() as d:
            run = Run(d, web, args=["--no-such-option", "x"])
            self.addCleanup(run.close)
            self.assertTrue(run.login_window(), "no login window: %s" % (run.output(),))
            self.assertIsNotNone(run.end())
            self.assertEqual(run.proc.returncode, 0)


@unittest.skipUnless(runnable(), "app/palvo or the X tools missing")
class StartAndExitTest(unittest.TestCase):
    STARTS = int(os.environ.get("PALVO_STARTS", "30"))
    DISPLAYS = 3

    def setUp(self):
        self.svc, self.web = e2e_common.start_service()
        self.addCleanup(e2e_common.stop_service, self.svc)

    def test_every_start_shows_the_login_window_and_the_exit_is_clean(self):
        results = []
        lock = threading.Lock()

        os.makedirs(ARTIFACTS, exist_ok=True)

        def starts(n, k):
            wm = k == 0
            with XDisplay(wm=wm) as d:
                for i in range(n):
                    run = Run(d, self.web)
                    try:
                        t0 = time.monotonic()
                        wid = run.login_window()
                        shown = time.monotonic() - t0 if wid else None
                        # The login window of each display's last start, as it shows.
                        if wid and i == n - 1:
                            d.settled_shot(os.path.join(ARTIFACTS, "lifecycle_start_%d%s.png" % (
                                k, "_openbox" if wm else "")), d.geometry(wid))
                        took = run.end() if run.alive() else None
                        out, err = run.output()
                        # A start that failed says whether its display was still there.
                        display_up = bool(d.x("xdpyinfo")) if not wid else True
                        rec = dict(wm=wm, display=k, start=i, display_up=display_up, shown=shown, exit=took,
                                   rc=run.proc.returncode, left=run.temp_left(),
                                   criticals=[l for l in err.splitlines() if CRITICAL.search(l)], err=err[-2000:])
                    finally:
                        run.close()
                    with lock:
                        results.append(rec)

        per = [self.STARTS // self.DISPLAYS + (1 if k < self.STARTS % self.DISPLAYS else 0)
               for k in range(self.DISPLAYS)]
        threads = [threading.Thread(target=starts, args=(n, k)) for k, n in enumerate(per)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(results), self.STARTS)
        shown = sorted(r["shown"] for r in results if r["shown"] is not None)
        exits = sorted(r["exit"] for r in results if r["exit"] is not None)
        print("\n%d starts: login window after %.1f..%.1f s; exit request to process end %.2f..%.2f s (median %.2f)"
              % (len(results), shown[0] if shown else -1, shown[-1] if shown else -1, exits[0] if exits else -1,
                 exits[-1] if exits else -1, exits[len(exits) // 2] if exits else -1))
        unshown = [r for r in results if r["shown"] is None]
        self.assertEqual(unshown, [], "%d of %d starts showed no login window" % (len(unshown), len(results)))
        for r in results:
            self.assertIsNotNone(r["exit"], "the program did not end: %s" % r)
            self.assertEqual(r["rc"], 0, r)
            self.assertEqual(r["left"], [], "temp files left: %s" % r)
            self.assertEqual(r["criticals"], [], r)

    def test_a_restart_right_after_the_exit_shows_the_login_window(self):
        with XDisplay(wm=True) as d:
            first = Run(d, self.web)
            self.addCleanup(first.close)
            self.assertTrue(first.login_window(), first.output())
            took = first.end()
            self.assertIsNotNone(took, "the program did not end")
            print("\nexit request to process end: %.2f s" % took)
            self.assertEqual(first.temp_left(), [])
            # The same data folder at once, as a person starting it again would.
            second = Run(d, self.web, data=first.data)
            self.addCleanup(second.close)
            wid = second.login_window()
            self.assertTrue(wid, second.output())
            os.makedirs(ARTIFACTS, exist_ok=True)
            shot = os.path.join(ARTIFACTS, "lifecycle_login_after_restart.png")
            self.assertTrue(d.screen_shot(shot, d.geometry(wid)))
            self.assertIsNotNone(second.end())
            self.assertEqual(second.proc.returncode, 0)

    def test_an_exit_while_the_clipboard_owner_has_not_answered_is_clean(self):
        # The login window looks at the clipboard every second. Its owner
        # here holds the answer back; the exit comes meanwhile, and the
        # answer only once the window is gone.
        with XDisplay() as d:
            owner = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "slow_clipboard.py")],
                                     env=d.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            self.addCleanup(owner.wait)
            self.addCleanup(owner.kill)

            def said(timeout=60):
                ready, _, _ = select.select([owner.stdout], [], [], timeout)
                return owner.stdout.readline().strip() if ready else None

            self.assertEqual(said(), "owned")
            # Freed memory is overwritten at once, so a use after the free
            # faults instead of reading what happened to be left there.
            run = Run(d, self.web, MALLOC_PERTURB_=165)
            self.addCleanup(run.close)
            wid = run.login_window()
            self.assertTrue(wid, run.output())
            self.assertEqual(said(), "asked", "the login window never looked at the clipboard")
            os.kill(run.proc.pid, signal.SIGTERM)
            # Gone, not only hidden: the close has run its course.
            until(lambda: not run.alive() or not d.x("xwininfo", "-id", str(wid)), 30, "the login window destroyed")
            owner.stdin.write("\n")
            owner.stdin.flush()
            # The one request to end is the one above.
            run.proc.wait(30)
            _, err = run.output()
            self.assertEqual(run.proc.returncode, 0, err)
            # The answer reaching the closed window's web view is refused by
            # WebKit with a critical when it does not crash.
            self.assertNotIn("CRITICAL", err)
            self.assertEqual(run.temp_left(), [])


def typed_login(test, d, web, control, **kw):
    """app/palvo on `d`, steered through `control`, logged in by the login
    page: its run, its control and the main window's place on the desktop."""
    run = Run(d, web, PALVO_TEST_CONTROL=control, **kw)
    test.addCleanup(run.close)
    wid = run.login_window()
    test.assertTrue(wid, run.output())
    x, y, _, _ = d.geometry(wid)
    p = Program.attach("a", run.proc, d.name, control)
    test.addCleanup(p.sock.close)
    # Typed into the fields, the login button clicked.
    p.login("123456", "test123")
    # Logged in: the window moves from the login place to the desktop's.
    moved = until(lambda: (lambda g: g if g and g[:2] != (x, y) else None)(d.geometry(wid)), 60,
                  "the desktop after the login")
    return run, p, moved


@unittest.skipUnless(runnable() and shutil.which("trayer"), "app/palvo, the X tools or trayer missing")
class LoginConsoleTest(unittest.TestCase):
    """A person's login, typed into the login window, on a desktop with a
    window manager and a tray, then the picture chooser of a chat window
    closed by Escape, by its 取消 button and by choosing a picture: GTK must
    not complain on the console. G_DEBUG stays as a person has it (unset), so
    the program runs on after a complaint and the console shows it."""

    CHOOSER = "请选择要发送的图片"

    def test_a_typed_login_and_the_chooser_raise_no_gtk_critical(self):
        svc, web = e2e_common.start_service()
        self.addCleanup(e2e_common.stop_service, svc)
        pictures = tempfile.mkdtemp(prefix="palvo-console-")
        self.addCleanup(shutil.rmtree, pictures, True)
        picture = os.path.join(pictures, "p.png")
        subprocess.run(["convert", "-size", "40x30", "xc:orange", picture], check=True)
        with mock.patch.dict(os.environ):
            os.environ.pop("G_DEBUG", None)
            self.login_and_choose(web, picture, pictures)

    def login_and_choose(self, web, picture, pictures):
        with XDisplay(wm=True, tray=True) as d:
            run, p, moved = typed_login(self, d, web, os.path.join(pictures, "control.sock"))
            os.makedirs(ARTIFACTS, exist_ok=True)
            shot = os.path.join(ARTIFACTS, "lifecycle_desktop_after_typed_login.png")
            self.assertTrue(d.settled_shot(shot, moved))
            self.assertGreater(image_stats(shot)[0], 20)

            chat = p.open_chat("12345678901")

            def shown():
                return d.x("xdotool", "search", "--onlyvisible", "--name", self.CHOOSER).split()

            def chooser():
                # One click, once the window stands where the program put it
                # (a click measured before that went astray).
                p.click(chat, "#a_sendimg")
                try:
                    found = until(shown, 60, "the picture chooser")
                except AssertionError:
                    d.screen_shot(os.path.join(ARTIFACTS, "lifecycle_chooser_missed.png"))
                    raise AssertionError("no chooser: pointer %s, page focused %s, windows %r" % (
                        d.x("xdotool", "getmouselocation").strip(), p.eval(chat, "document.hasFocus()"),
                        p.windows())) from None
                return found[0], until(lambda: d.geometry(found[0]), 10, "the chooser on the screen")

            def gone(timeout=20):
                until(lambda: not d.x("xdotool", "search", "--onlyvisible", "--name", self.CHOOSER).split(), timeout,
                      "the chooser closed")

            cid, _ = chooser()
            d.x("xdotool", "windowactivate", "--sync", cid)
            d.x("xdotool", "key", "Escape")
            gone()
            cid, (cx, cy, cw, ch) = chooser()
            # 取消 sits left of 确定 at the dialog's bottom right.
            d.x("xdotool", "mousemove", "--sync", str(cx + cw - 138), str(cy + ch - 24), "click", "1")
            gone()
            cid, _ = chooser()
            d.x("xdotool", "windowactivate", "--sync", cid)
            # A typed path, then one Return: the picture goes into the input
            # box. The keys come at once after Ctrl+L, before the location
            # entry is drawn, and faster than its folder loads.
            d.x("xdotool", "key", "ctrl+l")
            d.x("xdotool", "type", "--delay", "20", picture)
            d.x("xdotool", "key", "Return")
            gone()
            p.wait(chat, "$('#local_textbox img.local_img').length == 1", 20)
            p.shot(chat, "lifecycle_chat_after_chooser")
            self.assertTrue(run.alive(), run.output())
            self.assertIsNotNone(run.end())
            out, err = run.output()
            self.assertEqual(run.proc.returncode, 0, err)
            self.assertEqual([l for l in err.splitlines() if CRITICAL.search(l)], [])


# A contact of 123456 who never logs in here, and a text left for it.
OFFLINE_CONTACT = "12345678901"
WAITING_TEXT = "until tomorrow"
# The exit's longest road (crowd notices 5 s, the exit report 6 s, the
# workers 0.4 s) and its grace of 2 s; then the program is gone.
TERMINATION_BOUND = 5 + 6 + 0.4 + 2
# The signal's way in and the process's way out.
SLACK = 1.5


@unittest.skipUnless(runnable() and TEST_BINARY and os.path.exists(TEST_BINARY), "app/palvo, its test build or the X tools missing")
class TerminationTest(unittest.TestCase):
    """A termination request (SIGTERM, as a session's end or a shutdown sends
    it) ends the program within the exit's bound: by the orderly exit, which
    hands the service what it keeps, or, when the main thread is stuck, by
    the watchdog once the bound and its grace have passed."""

    def test_a_stuck_main_thread_still_ends_within_the_bound(self):
        svc, web = e2e_common.start_service()
        self.addCleanup(e2e_common.stop_service, svc)
        folder = tempfile.mkdtemp(prefix="palvo-stuck-")
        self.addCleanup(shutil.rmtree, folder, True)
        stuck = os.path.join(folder, "stuck")
        with XDisplay() as d:
            run = Run(d, web, binary=TEST_BINARY, PALVO_TEST_USER="123456", PALVO_TEST_PWD="test123",
                      PALVO_TEST_HANG_FILE=stuck)
            self.addCleanup(run.close)
            until(lambda: "event: logged-in" in run.output()[0] or not run.alive(), 120, "the login")
            self.assertTrue(run.alive(), run.output())
            open(stuck, "w").close()
            until(lambda: "event: main-thread-stuck" in run.output()[0], 30, "the main thread stuck")
            took = run.end(timeout=TERMINATION_BOUND + 15)
            _, err = run.output()
            self.assertIsNotNone(took, "still running %.0f s after the request: %s" % (TERMINATION_BOUND + 15, err))
            print("\ntermination request to process end, main thread stuck: %.2f s" % took)
            self.assertLess(took, TERMINATION_BOUND + SLACK)
            # Not the orderly exit: the watchdog's end, which says so.
            self.assertEqual(run.proc.returncode, 128 + signal.SIGTERM, err)
            self.assertIn("the exit did not finish", err)

    def test_a_termination_request_runs_the_orderly_exit(self):
        # A text to a contact who is not there waits in the program, and an
        # option was changed: the exit's report hands both to the service.
        folder = tempfile.mkdtemp(prefix="palvo-term-")
        self.addCleanup(shutil.rmtree, folder, True)
        saved = os.path.join(folder, "state.json")
        svc, web = e2e_common.start_service("--save-state", saved)
        running = [svc]
        self.addCleanup(lambda: running and e2e_common.stop_service(running.pop()))
        with XDisplay() as d:
            run, p, _ = typed_login(self, d, web, os.path.join(folder, "control.sock"))
            chat = p.open_chat(OFFLINE_CONTACT)
            p.eval(chat, "$('#local_textbox').text(%s).length" % json.dumps(WAITING_TEXT))
            p.click(chat, "#ok_btn")
            until(lambda: p.state()["pending"] >= 1, 30, "the text waiting for its contact")
            p.click(chat, "#a_fontbold")
            p.wait(chat, "g_nFontBold == 1", 10)
            took = run.end(timeout=TERMINATION_BOUND + 15)
            _, err = run.output()
            self.assertIsNotNone(took, err)
            print("\ntermination request to process end: %.2f s" % took)
            self.assertLess(took, TERMINATION_BOUND)
            self.assertEqual(run.proc.returncode, 0, err)
            self.assertNotIn("the exit did not finish", err)
        e2e_common.stop_service(running.pop())
        st = service_state.State.load(saved)
        self.assertEqual([m["message"] for m in st.user(OFFLINE_CONTACT)["offline_msgs"]], [WAITING_TEXT])
        self.assertEqual(st.user("123456")["options"]["palvo_opt_font_bold"], 1)


@unittest.skipUnless(runnable(), "app/palvo or the X tools missing")
class WindowOnScreenTest(unittest.TestCase):
    """The window manager puts a window the program shows up on the screen a
    moment later. On a loaded machine that moment was long enough for a click
    aimed at a new chat window's picture button to land on the desktop below
    it: no chooser, and the window left without the focus. The control counts
    a window mapped only once it is up. Held back here by a stopped window
    manager, the chat window is shown but not mapped; once it runs again, one
    click opens the chooser."""

    def test_a_window_counts_as_mapped_once_it_is_up(self):
        svc, web = e2e_common.start_service()
        self.addCleanup(e2e_common.stop_service, svc)
        with XDisplay(wm=True) as d:
            wm = d.procs[1]
            folder = tempfile.mkdtemp(prefix="palvo-onscreen-")
            self.addCleanup(shutil.rmtree, folder, True)
            # The window manager has placed the desktop before it is held.
            _, p, _ = typed_login(self, d, web, os.path.join(folder, "control.sock"))
            main = p.window("main")
            os.kill(wm.pid, signal.SIGSTOP)
            try:
                p.eval(main, "window.external.fnPrepareToChat('12345678901')")
                held = until(lambda: [w for w in p.windows() if w["kind"] == "chat" and w["shown"]], 30,
                             "the chat window shown")[0]
                p.wait(held, "typeof g_bPageInited != 'undefined' && g_bPageInited", 30)
                self.assertIn("IsUnMapped", d.x("xwininfo", "-id", str(held["xid"])))
                self.assertEqual([w["mapped"] for w in p.windows() if w["win"] == held["win"]], [False])
            finally:
                os.kill(wm.pid, signal.SIGCONT)
            chat = p.window("chat", "12345678901")
            self.assertIn("IsViewable", d.x("xwininfo", "-id", str(chat["xid"])))
            p.click(chat, "#a_sendimg")
            chooser = until(lambda: d.x("xdotool", "search", "--onlyvisible", "--name",
                                        LoginConsoleTest.CHOOSER).split(), 30, "the picture chooser")
            os.makedirs(ARTIFACTS, exist_ok=True)
            self.assertTrue(d.screen_shot(os.path.join(ARTIFACTS, "lifecycle_chooser_after_window_manager.png")))
            self.assertTrue(d.geometry(chooser[0]))


def have_gi():
    return subprocess.run(["/usr/bin/python3", "-c", "import gi"], capture_output=True).returncode == 0


@unittest.skipUnless(runnable() and have_gi(), "app/palvo, the X tools or python3-gi missing")
class RepaintTest(unittest.TestCase):
    """Another program's window is moved over the login window and away, in
    steps as a drag does; what it uncovered must show the page again at once."""

    def test_uncovered_areas_are_repainted(self):
        svc, web = e2e_common.start_service()
        self.addCleanup(e2e_common.stop_service, svc)
        os.makedirs(ARTIFACTS, exist_ok=True)
        cover_py = os.path.join(os.path.dirname(__file__), "..", "support", "cover_window.py")
        for wm in (False, True):
            with self.subTest(openbox=wm), XDisplay(wm=wm) as d:
                run = Run(d, web)
                self.addCleanup(run.close)
                wid = run.login_window()
                self.assertTrue(wid, run.output())
                geo = d.geometry(wid)
                x, y, w, h = geo
                name = "repaint_%s" % ("openbox" if wm else "bare")
                pic = lambda what: os.path.join(ARTIFACTS, "%s_%s.png" % (name, what))  # noqa: E731
                self.assertTrue(d.settled_shot(pic("before"), geo))
                cover = subprocess.Popen(["/usr/bin/python3", cover_py, "200", "300", str(x + 40), str(y + 60)],
                                         env=d.env(), stdout=subprocess.PIPE, text=True)
                self.addCleanup(cover.stdout.close)
                self.addCleanup(cover.wait)
                self.addCleanup(cover.terminate)
                self.assertEqual(cover.stdout.readline().strip(), "shown")
                cid = d.x("xdotool", "search", "--name", "^cover$").split()[0]
                self.assertTrue(d.screen_shot(pic("covered"), geo))
                self.assertGreater(image_difference(pic("before"), pic("covered")), 0.2)
                # Dragged across and away, one step per frame or so.
                for k in range(10):
                    d.x("xdotool", "windowmove", "--sync", cid, str(x + 40 + 30 * k), str(y + 60 + 20 * k))
                d.x("xdotool", "windowmove", "--sync", cid, "900", "450")
                # A redraw takes a frame or two: the picture may lag that much,
                # not seconds (the stale areas stayed until the page changed).
                deadline = time.monotonic() + 1.0
                diff = 1.0
                while time.monotonic() < deadline and diff > 0.002:
                    self.assertTrue(d.screen_shot(pic("uncovered"), geo))
                    diff = image_difference(pic("before"), pic("uncovered"))
                print("\n%s: %.4f of the uncovered window differs from before" % (name, diff))
                self.assertLessEqual(diff, 0.002, "stale areas: see %s" % pic("uncovered"))
                run.end()
                cover.terminate()


@unittest.skipUnless(TEST_BINARY and os.path.exists(TEST_BINARY) and have_x_tools() and shutil.which("strace"),
                     "palvo_test, the X tools or strace missing")
class NoRouterDiscoveryTest(unittest.TestCase):
    def test_upnp_off_sends_no_datagram_to_the_discovery_port(self):
        svc, web = e2e_common.start_service()
        self.addCleanup(e2e_common.stop_service, svc)
        trace = tempfile.mkdtemp(prefix="palvo-upnp-")
        self.addCleanup(shutil.rmtree, trace, True)
        log = os.path.join(trace, "sends")
        # Every send of the program and its children, whether or not a route
        # would carry it: the router discovery goes to 239.255.255.250:1900.
        strace = ["strace", "-f", "-qq", "-e", "trace=sendto,sendmsg,sendmmsg,connect", "-o", log]
        with XDisplay() as d:
            run = Run(d, web, binary=TEST_BINARY, wrap=strace, PALVO_TEST_USER="123456", PALVO_TEST_PWD="test123")
            self.addCleanup(run.close)
            deadline = time.monotonic() + 120
            logged_in = False
            while time.monotonic() < deadline and run.alive() and not logged_in:
                time.sleep(0.2)
                logged_in = "event: logged-in" in run.output()[0]
            self.assertTrue(logged_in, run.output())
            # Time is what is tested here: the session's housekeeping asks the
            # router again 30 s after the login.
            time.sleep(33)
            self.assertTrue(run.alive(), run.output())
            # Traced, the web processes take their time to go: not measured here.
            run.end(timeout=60)
        with open(log, errors="replace") as f:
            sends = f.read()
        # The trace saw the program's own datagrams to the service...
        self.assertRegex(sends, r'sin_port=htons\(\d+\), sin_addr=inet_addr\("127\.0\.0\.1"\)')
        # ...and none to the discovery port or group.
        found = [l for l in sends.splitlines() if "htons(1900)" in l or "239.255.255.250" in l]
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
