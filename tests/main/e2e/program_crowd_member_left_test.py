"""Crowd members who quit, on three real programs (app/palvo as the README
starts it), each on its own display.

A owns the fixture's crowd 测试群; B (A's contact and a member) and C (a
stranger who joins) have its window open too. B quits: A's crowd window
shows B offline, as A's main list does. A's text then goes to C, who is
still there. C quits too: A's next text reaches nobody, and A's window says
so rather than counting it sent. Pictures of the windows go to the
artifacts."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from crowd_programs import (A, A_PWD, B, B_PWD, C, C_PWD, CROWD, READY, CrowdProgramsTest,  # noqa: E402
                            member_row as row, open_crowd, service_with)
from palvo_control import Picture, until  # noqa: E402

TO_C = "只有丙还在"
TO_NOBODY = "人都走了"
UNSENT = "群里暂时没有可以送达的成员，这条消息没有发出。"
# The page's colours of a member's status dot: online, offline.
GREEN, GREY = (0x3c, 0xcf, 0x5a), (0xa9, 0xb3, 0xbd)
# A peer is offline after 15 s without a heartbeat; the heartbeats come every
# 3 s and the crowd window reads its members every 6 s.
SEEN_GONE = 15 + 3 + 6 + 20


def without_b(fixture):
    """The crowd 测试群 without B."""
    for c in fixture["crowds"]:
        if str(c["crowd_id"]) == CROWD:
            del c["members"][B]


def shown(text):
    return "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(text)


def near(colour, want):
    return all(abs(a - b) <= 12 for a, b in zip(colour, want))


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramCrowdMemberLeft(CrowdProgramsTest):
    def status(self, prog, win, member):
        return prog.eval(win, "$(%s).attr('class')" % json.dumps(row(member) + " .status_icon"))

    def wait_status(self, prog, win, member, status, timeout):
        want = "status_icon status_%d" % status
        until(lambda: self.status(prog, win, member) == want, timeout,
              "%s's crowd window showing %s as %s (it shows %s)" % (prog.name, member, want,
                                                                    self.status(prog, win, member)))

    def dot_colour(self, prog, win, member, name):
        """The colour at the middle of the member's status dot in a picture
        of the window, kept as `name`."""
        at = prog.eval(win, "(function(){var r=$(%s)[0].getBoundingClientRect();"
                            "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()"
                       % json.dumps(row(member) + " .status_icon"))
        x, y = (int(v) for v in at.split(","))
        return Picture(prog.shot(win, name)).pixel(x, y)

    def say(self, prog, win, text):
        """Puts the text into the window's input box (no keys: they cannot
        race the input method) and clicks 发送; the own row shows it."""
        prog.eval(win, "$('#local_textbox').text(%s)" % json.dumps(text))
        prog.click(win, "#ok_btn")
        prog.wait(win, shown(text), 10)

    def test_members_who_quit_are_shown_offline_and_not_sent_to(self):
        a = self.program("a")
        am = a.login(A, A_PWD)
        a_crowd = open_crowd(a, "c")
        b = self.program("b")
        b.login(B, B_PWD)
        open_crowd(b, "a")
        c = self.program("c")
        cm = c.login(C, C_PWD)
        c.eval(cm, "fnAttendCrowdSubmit('%s')" % CROWD)
        c_crowd = open_crowd(c, "a")
        c.wait(c_crowd, "$('#crowd_members .crowd_member').length == 2", 30)
        # A's main list shows the group B is in (同学, the first of the
        # contacts menu's groups); the crowd window moved aside uncovers it.
        a.xdotool("windowmove", "--sync", a_crowd["xid"], 0, 140)
        a.click(am, "#sf_contacts")
        a.key("0")
        b_item = "#desktop_list .contact_item[contact_id='%s']" % B
        a.wait(am, "$(%s).hasClass('online_status_online')" % json.dumps(b_item), 60)
        for member in (B, C):
            self.wait_status(a, a_crowd, member, 0, 60)
        self.assertTrue(near(self.dot_colour(a, a_crowd, B, "crowd_member_left_a_all_there"), GREEN))

        b.stop()
        # The main list says 离线 first (the contact's own record) ...
        a.wait(am, "$(%s).hasClass('online_status_offline')" % json.dumps(b_item), SEEN_GONE)
        a.shot(am, "crowd_member_left_a_main_list_b_gone")
        with self.subTest("A's crowd window shows B offline as the main list does"):
            self.wait_status(a, a_crowd, B, 1, 6 + 5)
            self.assertTrue(near(self.dot_colour(a, a_crowd, B, "crowd_member_left_a_b_gone"), GREY))
        self.assertEqual(self.status(a, a_crowd, C), "status_icon status_0")

        self.say(a, a_crowd, TO_C)
        with self.subTest("C, still there, gets the text"):
            c.wait(c_crowd, shown(TO_C), 30)
        c.shot(c_crowd, "crowd_member_left_c_got_the_text")
        self.assertEqual(a.eval(a_crowd, shown(UNSENT)), "false")

        c.stop()
        self.wait_status(a, a_crowd, C, 1, SEEN_GONE)
        self.say(a, a_crowd, TO_NOBODY)
        with self.subTest("A's window says the text reached nobody"):
            # Nobody is waited for: every member is known offline. Sent to a
            # gone member, the text would read as sent and this never come;
            # the bound only allows for a loaded machine.
            a.wait(a_crowd, shown(UNSENT), 15)
            order = a.eval(a_crowd, "$('#remote_textbox').text().lastIndexOf(%s) > $('#remote_textbox').text()"
                                    ".indexOf(%s)" % (json.dumps(UNSENT), json.dumps(TO_NOBODY)))
            self.assertEqual(order, "true")
        a.shot(a_crowd, "crowd_member_left_a_text_unsent")

    def test_a_text_to_a_member_gone_unseen_says_it_did_not_go(self):
        # C closes the crowd's window: A's window shows C offline at once (C's
        # heartbeats say so), though C is still there to be written to. C
        # then quits, and A writes before C's heartbeats are missed: the text
        # goes to C, who never takes it. (B, never seen in this crowd, would
        # be waited for: the crowd is A's and C's alone.)
        self.host = service_with(self, without_b)
        a = self.program("a")
        a.login(A, A_PWD)
        a_crowd = open_crowd(a, "c")
        c = self.program("c")
        cm = c.login(C, C_PWD)
        c.eval(cm, "fnAttendCrowdSubmit('%s')" % CROWD)
        c_crowd = open_crowd(c, "a")
        self.wait_status(a, a_crowd, C, 0, 60)
        self.say(a, a_crowd, TO_C)
        c.wait(c_crowd, shown(TO_C), 30)
        c.click(c_crowd, "#a_sysmenu_close")
        until(lambda: not [w for w in c.windows() if w["kind"] == "crowd"], 15, "C's crowd window closed")
        self.wait_status(a, a_crowd, C, 1, 30)
        c.stop()
        self.say(a, a_crowd, TO_NOBODY)
        # The send gives up on C within seconds; C's silence is noticed only later.
        a.wait(a_crowd, shown(UNSENT), 15)
        a.shot(a_crowd, "crowd_member_left_a_text_to_the_gone_unsent")


if __name__ == "__main__":
    unittest.main()
