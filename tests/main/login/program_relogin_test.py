"""用其它账户登录 from the tray on the real program (app/palvo, here a copy of
it in a folder of the test's own), on a display of its own with a desktop's
tray standing by.

When a package upgrade has replaced the program's file while it ran, the
program ends and the new file at the same path starts: a person gets the
login window again, the account they used offered, and can log in. When the
program's file is gone and nothing took its place, nothing happens: the
session goes on, logged in, its window there. Pictures of the windows go to
the artifacts."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../roads"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program, until  # noqa: E402
from program_session_roads_test import desktop_tray, tray_menu  # noqa: E402

A, A_PWD = "123456", "test123"
RELOGIN = "用其它账户登录(_O)"
MINIMISE, RESTORE = "最小化(_M)", "恢复(_R)"

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool") and
             shutil.which("dbus-daemon"))


@unittest.skipUnless(READY, "needs the program, Xvfb, xdotool and dbus-daemon")
class ProgramRelogin(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="palvo-installed-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.file = os.path.join(folder, "palvo")
        shutil.copy2(PROGRAM, self.file)
        service, host = start_service()
        self.addCleanup(stop_service, service)
        env, self.tray = desktop_tray(self)
        self.p = Program("a", host, env=env, program=self.file)
        self.addCleanup(self.p.stop)
        self.p.start()
        self.p.login(A, A_PWD)
        until(lambda: tray_menu(self.tray).get(RELOGIN) is True, 30, "the tray menu offering " + RELOGIN, 0.1)

    def tray_click(self, label):
        """Chooses the tray menu's entry as a desktop's tray does; returns once
        the tray has passed the click on."""
        cmd = self.tray + ".cmd"
        with open(cmd, "w", encoding="utf-8") as f:
            f.write("click %s\n" % label)
        until(lambda: not os.path.exists(cmd) or self.p.proc.poll() is not None, 20,
              "the tray passing on the click of " + label, 0.05)

    def test_an_upgraded_program_comes_back_at_its_login_window(self):
        p = self.p
        # The upgrade writes the new file beside the running one and renames
        # it into place, as a package manager does.
        shutil.copy2(PROGRAM, self.file + ".new")
        os.rename(self.file + ".new", self.file)
        old = p.proc
        self.tray_click(RELOGIN)
        p.sock.close()
        p.sock = None
        self.assertEqual(old.wait(60), 0, p.errors())
        p.adopt_new_run(30)
        self.assertEqual(os.readlink("/proc/%d/exe" % p.proc.pid), self.file)
        main = p.window("main", timeout=60)
        p.wait(main, "typeof $ == 'function' && TEXT_LOGIN_ERR !== '' && $('#login_user_id').is(':visible') && "
                     "$('#login_user_id').val() == '%s'" % A, 30)
        # Kept once the new window has drawn itself (a shot before that is empty).
        until(lambda: Picture(p.shot(main, "relogin_after_upgrade_login_window")).width == main["width"], 30,
              "the new run's login window drawn")
        p.login(A, A_PWD)
        self.assertTrue(p.state()["logged_in"])

    def test_a_program_whose_file_is_gone_stays_logged_in(self):
        p = self.p
        os.remove(self.file)
        self.tray_click(RELOGIN)
        # A later choice of the same menu is handled after that one.
        self.tray_click(MINIMISE)
        until(lambda: tray_menu(self.tray).get(RESTORE) is True or p.proc.poll() is not None, 20,
              "the tray menu offering " + RESTORE)
        self.assertIsNone(p.proc.poll(), "the program ended, with no new run to take its place: %s" % p.errors())
        self.assertTrue(p.state()["logged_in"])
        self.assertEqual([w["kind"] for w in p.windows() if w["kind"] == "main"], ["main"])
        self.tray_click(RESTORE)
        main = p.window("main")
        p.wait(main, "$('#desktop_list .contact_item').length > 0", 30)
        p.shot(main, "relogin_without_program_file_stays")


if __name__ == "__main__":
    unittest.main()
