"""The tray icon's blinking on the real program (app/palvo), as a desktop's
tray shows it (our StatusNotifierWatcher on a private session bus reads the
icon five times a second). Messages from two users on mobile clients come
through the test service's push server one after the other: the first
notifier starts the blinking, and the second one, arriving while the icon
blinks, restarts it: the icon goes on blinking. Opening a notifier stops
it, leaving the application icon, which stays while the main window goes
to the tray and comes back, until a status is chosen: the one in force
brings its picture back as a new one does."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import service_control, start_service, stop_service  # noqa: E402
from palvo_control import until  # noqa: E402
from program_roads_test import A, A_PWD, B, BOB, READY, start  # noqa: E402
from program_session_roads_test import desktop_tray, tray_menu  # noqa: E402

APP, BLINK, ONLINE, BUSY = "palvo-tray-1229", "palvo-tray-1234", "palvo-tray-1230", "palvo-tray-1529"
NOTIFIERS = "$('#msg_notifiers .msg_notifier').length"


def icon(state):
    try:
        with open(state, encoding="utf-8") as f:
            return next((line[5:] for line in f.read().splitlines() if line.startswith("icon ")), None)
    except FileNotFoundError:
        return None


class Icons:
    """The pictures the tray showed one after the other, from now on."""

    def __init__(self, state):
        self.state, self.seen = state, []

    def look(self):
        shown = icon(self.state)
        if shown and (not self.seen or self.seen[-1] != shown):
            self.seen.append(shown)
        return self.seen


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class ProgramTrayBlink(unittest.TestCase):
    def test_a_new_notifier_blinks_on_and_the_stop_leaves_the_application_icon_until_a_status_is_chosen(self):
        env, state = desktop_tray(self)
        service, host = start_service("--control", "127.0.0.1:0")
        self.addCleanup(stop_service, service)
        p = start(self, "a", host, A, A_PWD, env=env)
        main = p.window("main")
        until(lambda: icon(state) == ONLINE, 30, "the status icon in the tray")

        self.assertEqual(service_control(host, "mob %s %s 你好" % (A, B)), "ok")
        p.wait(main, "%s == 1" % NOTIFIERS, 30)
        until(lambda: icon(state) == BLINK, 10, "the tray blinking for the first notifier")
        self.assertEqual(service_control(host, "mob %s %s 在吗" % (A, BOB)), "ok")
        p.wait(main, "%s == 2" % NOTIFIERS, 30)
        # The second notifier restarts the blinking: the icon goes on
        # changing (each picture stays half a second).
        icons = Icons(state)
        until(lambda: len(icons.look()) >= 5, 15, "the tray blinking on after the second notifier", 0.05)
        self.assertEqual(set(icons.seen), {BLINK, APP}, icons.seen)

        # The person opens a notifier: the blinking stops on the application
        # icon, which going to the tray and back leaves.
        p.click(main, "#msg_notifiers .msg_notifier[contact_id='%s']" % BOB)
        p.window("chat", BOB)
        until(lambda: icon(state) == APP, 10, "the blinking stopped")
        icons = Icons(state)
        p.click(main, "#a_sysmenu_min")
        until(lambda: icons.look() and tray_menu(state).get("恢复(_R)"), 20, "the main window in the tray", 0.05)
        with open(state + ".cmd", "w") as f:
            f.write("click 恢复(_R)\n")
        # The menu and the icon are read together: the icon as it is once
        # the window came back.
        until(lambda: icons.look() and tray_menu(state).get("最小化(_M)"), 20, "the main window back", 0.05)
        self.assertEqual(icons.look(), [APP])
        # The status in force chosen again shows its picture.
        with open(state + ".cmd", "w") as f:
            f.write("click 有空(_S)\n")
        until(lambda: icon(state) == ONLINE, 20, "the online picture back")
        # A new status shows its picture.
        with open(state + ".cmd", "w") as f:
            f.write("click 忙碌(_B)\n")
        until(lambda: icon(state) == BUSY, 20, "the busy picture")


if __name__ == "__main__":
    unittest.main()
