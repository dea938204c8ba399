"""A crowd dismissed right after the owner's login, its window never opened,
on three real programs (app/palvo as the README starts it), each on its own
display.

A owns the fixture's crowd 测试群; 小红 (A's contact) and Carol (no contact
of A's) are its members, logged in, looking at their joined crowds without
having opened this one. A logs in and, from the list of the crowds A made,
dismisses it by its menu (解散(&D)) and the question after it. The service's
answer names the members: both are told though neither has the crowd's data
(so neither knows A as its owner until the service tells): the crowd stays
in both lists, and its window, opened from there, says it is over for them.
Pictures of the lists and windows go to the artifacts."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from crowd_programs import A, A_PWD, B, B_PWD, C, C_PWD, CROWD, CROWD_ITEM, READY, service_with_carol  # noqa: E402
from palvo_control import Program, until  # noqa: E402

LISTED = "$(%s).length" % json.dumps(CROWD_ITEM)
# What the crowd's window says to a member once the crowd is over.
OVER = ("您已不是该群的成员", "该群已解散")


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramCrowdDismissedUnopened(unittest.TestCase):
    def logged_in(self, name, user, pwd, view):
        """A program logged in, its list showing the crowds it made (view
        "c", 我创建的群) or joined ("a", 我加入的群), the crowd among them."""
        p = Program(name, self.host)
        self.addCleanup(p.stop)
        p.start()
        p.login(user, pwd)
        main = p.window("main")
        p.choose(main, "#sf_contacts", view)
        p.wait(main, LISTED + " == 1", 30)
        return p, main

    def test_members_who_never_opened_the_crowd_are_told(self):
        self.host = service_with_carol(self)
        red, red_main = self.logged_in("red", B, B_PWD, "a")
        carol, carol_main = self.logged_in("carol", C, C_PWD, "a")
        a, main = self.logged_in("a", A, A_PWD, "c")
        # The crowd's menu, 解散(&D), and yes to the question.
        a.xdotool("mousemove", "--sync", *a.point(main, CROWD_ITEM))
        a.xdotool("click", 3)
        until(lambda: a.overlays()["menu"], 30, "the crowd's menu", 0.05)
        a.key("d")
        until(lambda: not a.overlays()["menu"], 30, "the crowd's menu closed by its key", 0.05)
        a.wait(main, "$('#global_cfm').is(':visible') && $('#global_cfm_text').text().indexOf('您要解散群') == 0", 15)
        a.click(main, "#global_cfm_ok")
        a.wait(main, LISTED + " == 0", 30)
        a.shot(main, "crowd_dismissed_unopened_owner_list")

        told = " || ".join("$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(t) for t in OVER)
        for name, p, win in (("小红", red, red_main), ("Carol", carol, carol_main)):
            with self.subTest("the crowd stays in %s's list and its window tells her" % name):
                p.click(win, CROWD_ITEM, double=True)
                crowd = p.window("crowd", CROWD)
                p.wait(crowd, told, 60)
                self.assertEqual(p.eval(win, LISTED), "1")
                p.shot(crowd, "crowd_dismissed_unopened_%s_window" % p.name)
            p.shot(win, "crowd_dismissed_unopened_%s_list" % p.name)


if __name__ == "__main__":
    unittest.main()
