"""A stranger joins a crowd while its members have its window open, three
real programs (app/palvo as the README starts it) each on its own display.

A owns the fixture's crowd 测试群 and B is in it; both have its window open.
C, a stranger to both, joins and opens the window too. The moment A's window
lists C, A says something in the crowd and sets a new notice: C's window
shows both, although A had nothing but C's id and nickname from C's join
notice then. A's and B's windows show C online within a few heartbeats (a
member learns a stranger's status only from its heartbeats, which carry it
while the stranger has the crowd open), and C's window shows A and B online.

Then B stops answering for a moment (its process is stopped) and A sets
another notice and quits at once: A's exit waits for the notice, which goes
to B first and then to C, so C still gets it once B answers again, and A is
gone within the exit's bound all the same. Pictures of the windows go to the
artifacts."""
import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from crowd_programs import (A, A_PWD, B, B_PWD, C, C_PWD, CROWD, READY, CrowdProgramsTest,  # noqa: E402
                            member_row as row, open_crowd)
from palvo_control import until  # noqa: E402

TEXT = "欢迎新朋友"
NOTICE = "今晚八点见"
NOTICE_AFTER = "改到九点"
README = "本地测试用的群"  # the fixture crowd's description
# The exit's longest wait for crowd notices, and some room for the rest of the exit.
EXIT_BOUND = 5.0 + 3.0


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramCrowdNewcomer(CrowdProgramsTest):
    def status(self, prog, win, member):
        return prog.eval(win, "$(%s).attr('class')" % json.dumps(row(member) + " .status_icon"))

    def wait_online(self, prog, win, member, timeout=20):
        until(lambda: self.status(prog, win, member) == "status_icon status_0", timeout,
              "%s's window showing %s online (it shows %s)" % (prog.name, member, self.status(prog, win, member)))

    def read_notice(self, prog, win):
        """What the person sees after clicking the notice link once the unread mark is up."""
        prog.wait(win, "$('#crowd_notice_unread').is(':visible')", 30)
        prog.click(win, "#a_crowdnotice")
        prog.wait(win, "$('#crowd_notice_box').is(':visible')", 10)
        text = prog.eval(win, "$('#crowd_notice_text').text()")
        prog.click(win, "#crowd_notice_close")
        prog.wait(win, "!$('#crowd_notice_box').is(':visible')", 10)
        return text

    def test_a_newcomer_is_reached_at_once_and_seen_online(self):
        a = self.program("a")
        am = a.login(A, A_PWD)
        a_crowd = open_crowd(a, "c")
        b = self.program("b")
        b.login(B, B_PWD)
        b_crowd = open_crowd(b, "a")
        a.wait(a_crowd, "$(%s).length > 0" % json.dumps(row(B)), 30)
        # Both know the crowd from the login only; its description shows
        # under the name once its data came, without a reopen.
        for prog, win in ((a, a_crowd), (b, b_crowd)):
            with self.subTest("%s's window shows the description" % prog.name):
                prog.wait(win, "$('#peer_status_info').text() == %s" % json.dumps(README), 30)

        # A has a welcome typed, ready for the newcomer.
        a.focus(a_crowd, "#local_textbox")
        self.assertEqual(a.eval(a_crowd, "$('#local_textbox').text()"), "")
        a.type(TEXT)
        a.wait_value(a_crowd, "$('#local_textbox').text()", TEXT, 30)

        c = self.program("c")
        cm = c.login(C, C_PWD)
        c.eval(cm, "fnAttendCrowdSubmit('%s')" % CROWD)
        c_crowd = open_crowd(c, "a")
        c.wait(c_crowd, "$('#crowd_members .crowd_member').length == 2", 30)

        # The moment A's window lists C (its join notice came), A sets a new
        # notice and sends the welcome.
        a.wait(a_crowd, "$(%s).length > 0" % json.dumps(row(C)), 30)
        a.eval(am, "fnCrowdSetupSubmit('%s','0','','',%s,1)" % (CROWD, json.dumps(NOTICE)))
        a.click(a_crowd, "#ok_btn")
        said = "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(TEXT)
        a.wait(a_crowd, said, 10)

        # Each finding is told on its own, the later ones still checked.
        with self.subTest("the owner's text reaches the newcomer"):
            c.wait(c_crowd, said, 30)
        with self.subTest("the owner's notice reaches the newcomer"):
            self.assertEqual(self.read_notice(c, c_crowd), NOTICE)

        # C is seen online by the members, and sees them online.
        for prog, win, member in ((a, a_crowd, C), (b, b_crowd, C), (c, c_crowd, A), (c, c_crowd, B)):
            with self.subTest("%s sees %s online" % (prog.name, member)):
                self.wait_online(prog, win, member)
        a.shot(a_crowd, "crowd_newcomer_a_sees_c_online")
        b.shot(b_crowd, "crowd_newcomer_b_sees_c_online")
        c.shot(c_crowd, "crowd_newcomer_c_text_and_members")

        # B stops answering; A sets another notice and quits at once.
        b.proc.send_signal(signal.SIGSTOP)
        try:
            a.eval(am, "fnCrowdSetupSubmit('%s','0','','',%s,1)" % (CROWD, json.dumps(NOTICE_AFTER)))
            # The service has answered and the page has handed the notice over.
            a.wait(am, "$.active == 0", 20)
            quit_at = time.monotonic()
            a.proc.send_signal(signal.SIGTERM)
            # B answers again only after A's exit has begun (time itself is
            # what is under test: a member slow to answer while A quits).
            time.sleep(1.0)
        finally:
            b.proc.send_signal(signal.SIGCONT)
        a.proc.wait(EXIT_BOUND + 5)
        self.assertLess(time.monotonic() - quit_at, EXIT_BOUND)
        with self.subTest("the notice set right before quitting reaches the newcomer"):
            self.assertEqual(self.read_notice(c, c_crowd), NOTICE_AFTER)
        c.shot(c_crowd, "crowd_newcomer_c_notice_after_owner_quit")


if __name__ == "__main__":
    unittest.main()
