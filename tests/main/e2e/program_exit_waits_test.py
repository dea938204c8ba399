"""Quitting while the exit still waits, two real programs (app/palvo as the
README starts it) each on its own display, the owner's with a desktop tray.

A owns the fixture's crowd 测试群 and has the service's notice open; B, a
member, stops answering (its process is stopped) and A sets a new crowd
notice and quits from the tray: A's exit waits for B's answer (at most
5 s), and from the person's click on there is no tray icon to bring a
window back from and the notice has gone with the main window, long before
the exit's waits are over."""
import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../roads"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crowd_programs import A, A_PWD, B, B_PWD, CROWD, READY, member_row, open_crowd, service_with  # noqa: E402
from palvo_control import Program, until  # noqa: E402
from program_session_roads_test import desktop_tray, tray_menu  # noqa: E402

NOTICE = "<b>系统通知</b><br>今晚十点维护"
CROWD_NOTICE = "明早九点见"
# The exit's longest wait for crowd notices, and some room for the rest of the exit.
EXIT_BOUND = 5.0 + 3.0


def with_notice(fixture):
    fixture["sys"] = dict(fixture.get("sys", {}), notice_html=NOTICE)


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramExitWaits(unittest.TestCase):
    def program(self, name, host, env=None):
        p = Program(name, host, env=env)
        self.addCleanup(p.stop)
        return p.start()

    def test_an_exit_waiting_for_a_member_leaves_no_tray_icon_and_no_notice(self):
        host = service_with(self, with_notice)
        env, state = desktop_tray(self)
        a = self.program("a", host, env)
        am = a.login(A, A_PWD)
        b = self.program("b", host)
        b.login(B, B_PWD)
        a.wait_linked([B])
        # A's crowd window lists B: the crowd's members are known.
        crowd = open_crowd(a, "c")
        a.wait(crowd, "$(%s).length > 0" % json.dumps(member_row(B)), 30)
        until(lambda: tray_menu(state).get("退出(_X)"), 30, "the tray menu")
        a.wait(am, "$('#notice_tip').is(':visible')", 30)
        a.held_click(am, "#notice_tip")
        a.wait(a.window("notice"), "$('#notice b').text() == '系统通知'", 10)

        b.proc.send_signal(signal.SIGSTOP)
        try:
            a.eval(am, "fnCrowdSetupSubmit('%s','0','','',%s,1)" % (CROWD, json.dumps(CROWD_NOTICE)))
            # The service has answered and the page has handed the notice over.
            a.wait(am, "$.active == 0", 20)
            with open(state + ".cmd", "w") as f:
                f.write("click 退出(_X)\n")
            until(lambda: not [w for w in a.windows() if w["kind"] == "main" and w["mapped"]], 10,
                  "the main window gone")
            until(lambda: open(state, encoding="utf-8").read() == "none\n", 10, "the tray icon gone")
            try:
                until(lambda: not [w for w in a.windows() if w["kind"] == "notice"], 10, "the notice gone")
                # All that while the exit still waits for B (up to its bound of 5 s).
                now = a.state()
            except OSError:
                self.fail("the program had ended: the tray icon went only at the exit's end")
            self.assertTrue(now["exit_asked"], now)
            self.assertFalse(now["exiting"], "the tray icon and the notice went only after the exit's waits")
        finally:
            b.proc.send_signal(signal.SIGCONT)
        a.proc.wait(EXIT_BOUND + 5)


if __name__ == "__main__":
    unittest.main()
