"""Crowd texts a member gets before it opens the crowd's window, and a text
that reaches no member, on two real programs (app/palvo as the README starts
it), each on its own display.

A owns the fixture's crowd 测试群 and has its window open; B, a member, has
logged in but never opened the crowd, so B knows the crowd from the login
only, without its member list. A text A sends then waits in B's crowd
history: B's window shows it when B opens it, and so does its history view.
The same holds after B quits and logs in again (its earlier history kept).

A text that reaches no member (the only other member has not logged in
yet, so none of its addresses is known and it may still come) is told as not
sent in A's window once A has given up waiting for the member. Pictures of the windows
go to the artifacts."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from crowd_programs import (A, A_PWD, B, B_PWD, CROWD, READY, CrowdProgramsTest, member_row as row,  # noqa: E402
                            open_crowd)
from palvo_control import until  # noqa: E402

FIRST = "第一条 hello before the window"
SECOND = "第二条 again after a new login"
LOST = "没人收得到 nobody there"
UNSENT = "群里暂时没有可以送达的成员，这条消息没有发出。"
# How long the sender keeps a text for a member not reachable yet, and room
# for the check that gives it up.
LATE_WAIT = 20 + 15


def shown(text):
    return "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(text)


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramCrowdUnopened(CrowdProgramsTest):
    def say(self, prog, win, text):
        """Puts the text into the window's input box (no keys: they cannot
        race the input method) and clicks 发送; the own row shows it."""
        prog.eval(win, "$('#local_textbox').text(%s)" % json.dumps(text))
        prog.click(win, "#ok_btn")
        prog.wait(win, shown(text), 10)

    def status(self, prog, win, member):
        return prog.eval(win, "$(%s).attr('class')" % json.dumps(row(member) + " .status_icon"))

    def history_view(self, prog, win):
        """The text of the crowd window's history view, opened by the history
        button's 查看(&V)."""
        prog.click(win, "#a_history")
        until(lambda: len(prog.popups()) == 1, 15, "the history menu")
        prog.key("v")
        prog.wait(win, "$('#history_box').is(':visible') && $('#history_list .msg_row').length > 0", 10)
        return prog.eval(win, "$('#history_list').text()")

    def test_a_text_before_the_crowd_was_opened_waits_in_its_history(self):
        a = self.program("a")
        a.login(A, A_PWD)
        a_crowd = open_crowd(a, "c")
        b = self.program("b")
        b.login(B, B_PWD)

        for n, text in enumerate((FIRST, SECOND), 1):
            # A sends once its window shows B online (B's addresses are known).
            until(lambda: self.status(a, a_crowd, B) == "status_icon status_0", 60,
                  "A's window showing B online (it shows %s)" % self.status(a, a_crowd, B))
            a.wait_linked([B])
            self.say(a, a_crowd, text)
            # The text is on B's side once B's crowd history holds it.
            until(lambda: b.state(crowds=[CROWD])["crowd_history"][CROWD] >= n, 30,
                  "B's crowd history holding A's text %d (it holds %s)" %
                  (n, b.state(crowds=[CROWD])["crowd_history"][CROWD]))
            b_crowd = open_crowd(b, "a")
            with self.subTest("B's window shows the text", text=text):
                b.wait(b_crowd, shown(text), 10)
            b.shot(b_crowd, "crowd_unopened_b_window_%d" % n)
            history = self.history_view(b, b_crowd)
            with self.subTest("B's history view holds the text", text=text):
                self.assertIn(text, history)
            if n == 2:
                with self.subTest("the earlier text is still in the history"):
                    self.assertIn(FIRST, history)
            b.shot(b_crowd, "crowd_unopened_b_history_%d" % n)
            if n == 1:
                # B quits and logs in again, the crowd not opened; A sees B
                # gone before B comes back.
                b.restart()
                until(lambda: not a.state([B])["contacts"][B]["online"], 60, "A seeing B offline")
                b.login(B, B_PWD)

    def test_a_text_that_reached_no_member_is_told_unsent(self):
        # B has not logged in: A knows no address of it, nor that it is offline.
        a = self.program("a")
        a.login(A, A_PWD)
        a_crowd = open_crowd(a, "c")
        a.wait(a_crowd, "$(%s).length > 0" % json.dumps(row(B)), 30)
        self.say(a, a_crowd, LOST)
        # Kept for B (with nobody to wait for it would have been told at
        # once, in the same step that shows the text).
        self.assertEqual(a.eval(a_crowd, shown(UNSENT)), "false")
        with self.subTest("A's window says the text did not go"):
            a.wait(a_crowd, shown(UNSENT), LATE_WAIT)
            # Told after the text, not for an earlier one.
            order = a.eval(a_crowd, "$('#remote_textbox').text().indexOf(%s) > $('#remote_textbox').text()"
                                    ".indexOf(%s)" % (json.dumps(UNSENT), json.dumps(LOST)))
            self.assertEqual(order, "true")
        a.shot(a_crowd, "crowd_unopened_a_text_unsent")
        with self.subTest("A's history keeps the text"):
            self.assertIn(LOST, self.history_view(a, a_crowd))


if __name__ == "__main__":
    unittest.main()
