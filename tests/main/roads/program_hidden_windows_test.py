"""Windows the real program (app/palvo) hides, on a desktop as people have it:
openbox with the xcompmgr compositor, a plain window of another program
lying beneath. A hidden window takes no click and is no longer in the
window manager's list of windows (its task bar, window list and Alt+Tab).

Main window to the tray: after the minimise button a click at the main
window's place reaches the window beneath; the tray's 恢复(_R) brings the
main window back at its place, drawn over the window beneath (picture).

The desktop's lock, in each of its forms (the freedesktop and GNOME screen
savers' ActiveChanged, logind's Lock of the session), sent by the test's own
services on a private bus: during an audio call (which keeps the desktop
awake) it ends the call, and the peer says "对方取消了通话"; the chat
window goes and a click at its place reaches the window beneath; a call to
the locked side is answered at once with "对方现在不方便"; the unlock brings
the window back, drawn over the window beneath (pictures).

A window's shadow frame (a click-through window of its own, which a window
manager shows on every workspace) goes with its window: the chat window
minimised by its own button, the main window minimised by the window
manager (its task bar), both windows left on another workspace; each comes
back with its frame (pictures of the empty places).

The network lost (the program in a private network namespace, its only link
taken down) hides the chat window; the option to keep the windows on top,
ticked meanwhile, puts the main window on top and leaves the chat window
hidden, out of the window manager's list. A chat window opened while the
network stays down goes too."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import ROOT, start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Pulse, until  # noqa: E402
from program_roads_test import A, A_PWD, B, B_PWD, start  # noqa: E402
from program_session_roads_test import desktop_tray, tray_menu  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tests", "chat", "e2e"))
from program_calls_test import friends_fixture, service_and_places  # noqa: E402
from netns_topology import Topology, permitted  # noqa: E402

SUPPORT = os.path.join(ROOT, "tests", "support")
SYSTEM_PYTHON = "/usr/bin/python3"
PEER_HUNG_UP = "对方取消了通话"
PEER_AWAY = "对方现在不方便"

READY = bool(os.path.exists(PROGRAM) and all(shutil.which(t) for t in ("Xvfb", "xdotool", "openbox", "xcompmgr",
                                                                      "dbus-daemon", "xprop")) and
             os.path.exists(SYSTEM_PYTHON))


class Beneath:
    """A plain window of another program at (x, y, width, height), lying
    beneath the program's window `xid`, which is raised over it; `presses`
    holds the button presses it got."""

    def __init__(self, test, p, rect, xid):
        x, y, w, h = rect
        self.proc = subprocess.Popen([SYSTEM_PYTHON, os.path.join(SUPPORT, "cover_window.py"), str(w), str(h), str(x),
                                      str(y)], env=dict(os.environ, DISPLAY=p.display.name), stdout=subprocess.PIPE,
                                     text=True)
        test.addCleanup(self.proc.stdout.close)
        test.addCleanup(self.proc.wait)
        test.addCleanup(self.proc.terminate)
        test.assertEqual(self.proc.stdout.readline().strip(), "shown")
        self.presses = []
        self.display = p.display.name
        threading.Thread(target=self._read, daemon=True).start()
        p.xdotool("windowactivate", "--sync", xid)

    @property
    def xid(self):
        out = subprocess.run(["xdotool", "search", "--name", "^cover$"], env=dict(os.environ, DISPLAY=self.display),
                             capture_output=True, text=True).stdout.split()
        return out[0]

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("pressed"):
                self.presses.append(line.split()[1:])


def click_at(p, x, y):
    if p.pointer() != (x, y):
        p.xdotool("mousemove", "--sync", x, y)
    p.xdotool("click", 1)


def listed(p):
    """The windows the window manager lists (its _NET_CLIENT_LIST)."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=dict(os.environ, DISPLAY=p.display.name),
                         capture_output=True, text=True).stdout
    return {int(v.strip().rstrip(","), 16) for v in out.split("#", 1)[-1].split() if v.strip().startswith("0x")}


def window(p, win):
    return [w for w in p.windows() if w["win"] == win["win"]][0]


def hidden(p, win):
    """The program has hidden the window (whatever the screen shows)."""
    return window(p, win)["alpha"] == 0


def drawn_over_red(test, p, w, name):
    """The window back at its place, its own pixels over the red window
    beneath: a picture of that part of the screen, nearly no red in it."""
    rect = (w["x"] + 10, w["y"] + 10, w["width"] - 20, w["height"] - 20)

    def drawn():
        pic = Picture(p.screen_shot(rect, name))
        samples = pic.area(0, 0, pic.width, pic.height, 8)
        reds = [c for c in samples if c[0] > 180 and c[1] < 60 and c[2] < 60]
        return len(reds) * 50 < len(samples)
    until(drawn, 20, "%s drawn over the window beneath" % name, 0.2)


def frame_of(p, w):
    """The click-through window around `w` (its shadow frame) on the
    screen: (x, y, width, height), or None."""
    around = [r for r in p.popups() if r[0] < w["x"] and r[1] < w["y"] and r[0] + r[2] > w["x"] + w["width"] and
              r[1] + r[3] > w["y"] + w["height"]]
    return around[0] if around else None


def frame_colours(p, frame, w, name):
    """The colours of the frame's place outside the window's own rectangle,
    from a picture of that part of the screen."""
    # The part of the frame on the screen (1280 x 800).
    left, top = max(frame[0], 0), max(frame[1], 0)
    shot = (left, top, min(frame[0] + frame[2], 1280) - left, min(frame[1] + frame[3], 800) - top)
    pic = Picture(p.screen_shot(shot, name))
    x0, y0 = w["x"] - left, w["y"] - top
    return {pic.pixel(i, j) for j in range(0, pic.height, 3) for i in range(0, pic.width, 3)
            if not (x0 <= i < x0 + w["width"] and y0 <= j < y0 + w["height"])}


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, openbox, xcompmgr, dbus-daemon, xprop, python3-gi")
class ProgramHiddenWindows(unittest.TestCase):
    def test_a_window_away_takes_its_shadow_frame_along(self):
        service, host = start_service("--fixture", friends_fixture(self))
        self.addCleanup(stop_service, service)
        p = start(self, "a", host, A, A_PWD, wm=True, compositor=True)
        main = p.window("main")
        p.wait(main, "$('#desktop_list .contact_item').length > 0", 30)
        chat = p.open_chat(B)
        until(lambda: window(p, chat)["alpha"] > 200 and window(p, chat)["mapped"], 20, "the chat window shown")

        def activate(win):
            return lambda: p.xdotool("windowactivate", window(p, win)["xid"])

        def desktop(n):
            return lambda: p.xdotool("set_desktop", n)

        cases = [
            ("chat_minimised", [chat], lambda: p.click(chat, "#a_sysmenu_min"), activate(chat)),
            ("main_minimised", [main], lambda: p.xdotool("windowminimize", window(p, main)["xid"]), activate(main)),
            ("other_workspace", [main, chat], desktop(1), desktop(0)),
        ]
        for name, wins, away, back in cases:
            shown = {}
            for win in wins:
                until(lambda: window(p, win)["mapped"] and frame_of(p, window(p, win)), 20,
                      "%s: the frame around window %s" % (name, win["kind"]), 0.1)
                shown[win["kind"]] = (window(p, win), frame_of(p, window(p, win)))
                w, frame = shown[win["kind"]]
                until(lambda: len(frame_colours(p, frame, w, "hidden_windows_%s_%s_framed" % (name, win["kind"]))) > 1,
                      20, "%s: the shadow drawn around window %s" % (name, win["kind"]), 0.2)
            away()
            for win in wins:
                until(lambda: not window(p, win)["mapped"], 20, "%s: window %s away" % (name, win["kind"]), 0.1)
                w, frame = shown[win["kind"]]
                until(lambda: not frame_of(p, w), 20, "%s: the frame of window %s gone with it" % (name, win["kind"]),
                      0.1)
            for win in wins:
                w, frame = shown[win["kind"]]
                until(lambda: len(frame_colours(p, frame, w, "hidden_windows_%s_%s_place" % (name, win["kind"]))) == 1,
                      20, "%s: nothing drawn where the frame of window %s was" % (name, win["kind"]), 0.2)
            back()
            for win in wins:
                until(lambda: window(p, win)["mapped"] and frame_of(p, window(p, win)), 20,
                      "%s: window %s back with its frame" % (name, win["kind"]), 0.1)

    def network_lost(self, open_first):
        """A in a private network namespace, its only link taken down once
        the chat windows of `open_first` are open: (program, main window,
        those chat windows)."""
        net = Topology(0, 2)
        self.addCleanup(net.close)
        self.assertTrue(net.ok, net.log)
        host, places = service_and_places(self, net, 1, "--fixture", friends_fixture(self))
        p = start(self, "a", host, A, A_PWD, env=None, wm=True, compositor=True, prefix=places[0][0],
                  bind=places[0][1])
        main = p.window("main")
        chats = []
        for contact in open_first:
            chat = p.open_chat(contact)
            until(lambda: window(p, chat)["mapped"] and window(p, chat)["alpha"] > 200, 20, "the chat window shown")
            self.assertIn(chat["xid"], listed(p))
            chats.append(chat)
        # The link of A's namespace (pe<t>c1) is w<t>a.
        link = "w%sa" % net.c1[2:-2]
        subprocess.check_call(["ip", "-n", net.c1, "link", "set", link, "down"])
        self.addCleanup(subprocess.call, ["ip", "-n", net.c1, "link", "set", link, "up"])
        p.wait(main, "$('#network_tip').is(':visible')", 30)
        return p, main, chats

    @unittest.skipUnless(permitted(), "needs root, ip netns and nft")
    def test_windows_kept_on_top_leave_a_hidden_chat_window_hidden(self):
        p, main, (chat,) = self.network_lost([B])
        until(lambda: hidden(p, chat) and not window(p, chat)["mapped"], 20, "the chat window hidden by the network's loss")

        # 选项(&O)... of the system menu: the windows on top.
        p.choose(main, "#sf_system", "o")
        p.wait(main, "$('#dlg_options').length == 1 && !$('#opt_alwaystopmost').is(':checked')", 20)
        # Ticked and taken in the page (the box and its button lie below the
        # window's lower edge); the program's side is what is looked at.
        p.eval(main, "$('#opt_alwaystopmost').click().length")
        p.wait(main, "$('#opt_alwaystopmost').is(':checked')", 10)
        p.eval(main, "$('#opt_ok').click().length")

        def above():
            out = subprocess.run(["xprop", "-id", str(main["xid"]), "_NET_WM_STATE"],
                                 env=dict(os.environ, DISPLAY=p.display.name), capture_output=True, text=True).stdout
            return "_NET_WM_STATE_ABOVE" in out
        # The main window comes last: once it is on top, so is everything.
        until(above, 20, "the main window kept on top")
        self.assertFalse(window(p, chat)["mapped"], "the hidden chat window is on the screen again")
        self.assertNotIn(chat["xid"], listed(p), "the hidden chat window is in the window manager's list again")
        p.display.screen_shot("hidden_windows_on_top_network_lost")

    @unittest.skipUnless(permitted(), "needs root, ip netns and nft")
    def test_a_chat_window_opened_while_the_network_is_down_goes_too(self):
        p, main, _ = self.network_lost([])
        chat = p.open_chat(B)
        until(lambda: window(p, chat)["mapped"] and window(p, chat)["alpha"] > 200, 20, "the chat window opened")
        # The network's state is checked every 3 s.
        until(lambda: hidden(p, chat) and not window(p, chat)["mapped"], 20,
              "the chat window opened while the network is down hidden")
        self.assertNotIn(chat["xid"], listed(p))
        p.display.screen_shot("hidden_windows_opened_while_network_down")

    def test_main_window_hidden_to_the_tray_takes_no_clicks(self):
        env, state = desktop_tray(self)
        env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="palvo-runtime-")
        self.addCleanup(shutil.rmtree, env["XDG_RUNTIME_DIR"], True)
        service, host = start_service()
        self.addCleanup(stop_service, service)
        p = start(self, "a", host, A, A_PWD, env=env, wm=True, compositor=True)
        main = p.window("main")
        p.wait(main, "$('#desktop_list .contact_item').length > 0", 30)
        main = p.window("main")
        beneath = Beneath(self, p, (main["x"], main["y"], main["width"], main["height"]), main["xid"])
        self.assertIn(main["xid"], listed(p))

        p.click(main, "#a_sysmenu_min")
        until(lambda: hidden(p, main) and tray_menu(state).get("恢复(_R)"), 20, "the main window in the tray")
        # Where the contact list was.
        x, y = main["x"] + main["width"] // 2, main["y"] + main["height"] // 2
        click_at(p, x, y)
        until(lambda: beneath.presses, 20, "the click at the hidden main window's place reaching the window beneath")
        self.assertNotIn(main["xid"], listed(p), "the hidden main window is still in the window manager's list")

        with open(state + ".cmd", "w") as f:
            f.write("click 恢复(_R)\n")
        until(lambda: window(p, main)["mapped"] and window(p, main)["alpha"] > 200, 20, "the main window back")
        back = window(p, main)
        self.assertEqual((back["x"], back["y"]), (main["x"], main["y"]))
        self.assertIn(main["xid"], listed(p))
        drawn_over_red(self, p, back, "hidden_windows_main_restored")
        # It takes the clicks again.
        pressed = len(beneath.presses)
        p.click(main, "#sf_contacts")
        until(lambda: p.overlays()["menu"], 20, "the contacts menu")
        p.key("Escape")
        self.assertEqual(len(beneath.presses), pressed)

    def test_closing_a_chat_window_leaves_the_minimised_main_window_away(self):
        # The minimise button sends the main window to the tray where there is
        # one, else to the task bar (iconified, still in the window list).
        cases = [("tray", True), ("task_bar", False)]
        service, host = start_service("--fixture", friends_fixture(self))
        self.addCleanup(stop_service, service)
        for name, tray in cases:
            with self.subTest(name):
                env = None
                if tray:
                    env, state = desktop_tray(self)
                    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="palvo-runtime-")
                    self.addCleanup(shutil.rmtree, env["XDG_RUNTIME_DIR"], True)
                p = start(self, "a", host, A, A_PWD, env=env, wm=True, compositor=True)
                main = p.window("main")
                p.wait(main, "$('#desktop_list .contact_item').length > 0", 30)
                chat = p.open_chat(B)
                until(lambda: window(p, chat)["mapped"] and window(p, chat)["alpha"] > 200, 20, "the chat window shown")
                main = p.window("main")
                beneath = Beneath(self, p, (main["x"], main["y"], main["width"], main["height"]), main["xid"])

                p.click(main, "#a_sysmenu_min")
                until(lambda: not window(p, main)["mapped"], 20, "%s: the main window away" % name)
                if tray:
                    until(lambda: tray_menu(state).get("恢复(_R)"), 20, "the tray offering 恢复(_R)")
                p.click(chat, "#a_sysmenu_close")
                until(lambda: not [w for w in p.windows() if w["win"] == chat["win"]], 20, "the chat window closed")
                # The program's own view, taken in the step that closed the chat
                # window: a window in the tray is not even asked to show.
                if tray:
                    self.assertFalse(window(p, main)["shown"], "the main window in the tray was shown again")
                # Through the window manager after anything the close asked of
                # it (a move of the window beneath, waited for).
                p.xdotool("windowmove", "--sync", beneath.xid, main["x"] + 1, main["y"])
                self.assertFalse(window(p, main)["mapped"], "%s: the main window came back" % name)
                click_at(p, main["x"] + main["width"] // 2, main["y"] + main["height"] // 2)
                until(lambda: beneath.presses, 20, "%s: the click at the main window's place reaching the window "
                      "beneath" % name)
                self.assertEqual(main["xid"] in listed(p), not tray, "%s: the main window's place in the window "
                                 "manager's list" % name)
                p.display.screen_shot("hidden_windows_chat_closed_main_%s" % name)
                p.stop()

    def test_desktop_lock_ends_the_call_and_hides_the_chat_window(self):
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True).stdout.split()
        address, daemon = out[0], int(out[1])
        self.addCleanup(os.kill, daemon, 15)
        services = subprocess.Popen([SYSTEM_PYTHON, os.path.join(SUPPORT, "desktop_lock_services.py")],
                                    env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address), stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(services.wait, 10)
        self.addCleanup(services.stdin.close)
        self.addCleanup(services.stdout.close)
        self.assertEqual(services.stdout.readline().strip(), "ready")

        def send(what, form):
            services.stdin.write("%s %s\n" % (what, form))
            services.stdin.flush()
            self.assertEqual(services.stdout.readline().strip(), "sent")

        runtime = tempfile.mkdtemp(prefix="palvo-runtime-")
        self.addCleanup(shutil.rmtree, runtime, True)
        service, host = start_service("--fixture", friends_fixture(self))
        self.addCleanup(stop_service, service)
        pulses = [Pulse("null"), Pulse("null")]
        for pulse in pulses:
            self.addCleanup(pulse.stop)
        # The locked side's session and system bus are the test's.
        a = start(self, "a", host, A, A_PWD, pulses[0], {"DBUS_SESSION_BUS_ADDRESS": address,
                                                         "DBUS_SYSTEM_BUS_ADDRESS": address, "XDG_RUNTIME_DIR": runtime},
                  wm=True, compositor=True)
        b = start(self, "b", host, B, B_PWD, pulses[1])
        a.wait_linked([B])
        b.wait_linked([A])
        chat_a, chat_b = a.open_chat(B), b.open_chat(A)
        chat_a = until(lambda: [w for w in a.windows() if w["win"] == chat_a["win"] and w["alpha"] > 200], 20,
                       "A's chat window shown")[0]
        beneath = Beneath(self, a, (chat_a["x"], chat_a["y"], chat_a["width"], chat_a["height"]), chat_a["xid"])
        # A line without a link leaves the page 10 s after it came: the new
        # line is caught as it comes, not counted among those still shown.
        watch = ("(function () { window.__told = 0; if (window.__toldWatch) window.__toldWatch.disconnect();"
                 " window.__toldWatch = new MutationObserver(function (ms) { ms.forEach(function (m) {"
                 " $(m.addedNodes).each(function () { if ($(this).is('.sys_msg') && $(this).text().indexOf(%r) >= 0)"
                 " window.__told++; }); }); });"
                 " window.__toldWatch.observe(document.getElementById('remote_textbox_inner'), {childList: true});"
                 " return 1; })()" % PEER_HUNG_UP)

        for form in ("freedesktop", "gnome", "logind"):
            a.click(chat_a, "#launch_audio")
            b.wait(chat_b, "$('#avr_accept_audio').length > 0", 30)
            b.click(chat_b, "#avr_accept_audio")
            for p, w in ((a, chat_a), (b, chat_b)):
                until(lambda: p.call(w)["state"] == "in call", 20, "%s in the call" % p.name, 0.1)
            self.assertTrue(a.call(chat_a).get("keeps_awake"), "A's desktop may go idle in an audio call")
            self.assertEqual(b.eval(chat_b, watch), "1")

            send("lock", form)
            until(lambda: b.call(chat_b)["state"] == "idle", 20, "B's call ended by A's lock (%s)" % form, 0.1)
            b.wait(chat_b, "window.__told > 0", 10)
            until(lambda: hidden(a, chat_a), 20, "A's chat window hidden by the lock (%s)" % form)
            self.assertEqual(a.call(chat_a)["state"], "idle")
            self.assertNotIn(chat_a["xid"], listed(a), "%s: the hidden chat window is in the window manager's list" % form)
            pressed = len(beneath.presses)
            click_at(a, chat_a["x"] + chat_a["width"] // 2, chat_a["y"] + chat_a["height"] // 2)
            until(lambda: len(beneath.presses) > pressed, 20,
                  "the click at the hidden chat window's place reaching the window beneath")

            if form == "logind":
                # B calls the locked A: told at once that A is away; A's
                # window stays hidden and does not ring.
                b.click(chat_b, "#launch_audio")
                b.wait(chat_b, "$('#remote_textbox').text().indexOf(%r) >= 0" % PEER_AWAY, 20)
                until(lambda: b.call(chat_b)["state"] == "idle", 10, "B's request ended", 0.1)
                self.assertTrue(hidden(a, chat_a), "A's chat window came back behind the lock")
                self.assertEqual(a.call(chat_a)["state"], "idle", "A's hidden window rings")

            send("unlock", form)
            until(lambda: window(a, chat_a)["mapped"] and window(a, chat_a)["alpha"] > 200, 20,
                  "A's chat window back after the unlock (%s)" % form)
            back = window(a, chat_a)
            self.assertEqual((back["x"], back["y"]), (chat_a["x"], chat_a["y"]))
            drawn_over_red(self, a, back, "hidden_windows_chat_unlocked_%s" % form)
        b.shot(chat_b, "hidden_windows_peer_told")


if __name__ == "__main__":
    unittest.main()
