"""A crowd member's rows still name them after they left the crowd, on two
real programs (app/palvo as the README starts it), each on its own display.

Carol (not A's contact) is a member of A's crowd 测试群 and says something
there; A's window names her "Carol". A, the owner, removes her from the
crowd, closes the window and opens it again: the row restored from the
crowd's history still reads "Carol", not her account number. A picture of
the window goes to the artifacts."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from crowd_programs import (A, A_PWD, C, C_PWD, CROWD, READY, member_row as row, open_crowd,  # noqa: E402
                            service_with_carol)
from palvo_control import Program, until  # noqa: E402

SAID = "卡罗尔在群里说的话 hello"


def shown(text):
    return "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(text)


def sayer_of(text):
    """The name on the row that holds the text."""
    return ("$('#remote_textbox_inner .msg_row').filter(function () { return $(this).text().indexOf(%s) >= 0; })"
            ".find('.msg_label_box').contents().first().text().trim()" % json.dumps(text))


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramCrowdLeftMember(unittest.TestCase):
    def setUp(self):
        self.host = service_with_carol(self)

    def program(self, name):
        p = Program(name, self.host)
        self.addCleanup(p.stop)
        return p.start()

    def status(self, prog, win, member):
        return prog.eval(win, "$(%s).attr('class')" % json.dumps(row(member) + " .status_icon"))

    def test_a_removed_members_restored_row_keeps_her_name(self):
        a = self.program("a")
        a.login(A, A_PWD)
        a_crowd = open_crowd(a, "c")
        c = self.program("c")
        c.login(C, C_PWD)
        c_crowd = open_crowd(c, "a")
        until(lambda: self.status(c, c_crowd, A) == "status_icon status_0", 60,
              "Carol's window showing A online (it shows %s)" % self.status(c, c_crowd, A))
        c.eval(c_crowd, "$('#local_textbox').text(%s)" % json.dumps(SAID))
        c.click(c_crowd, "#ok_btn")
        a.wait(a_crowd, shown(SAID), 30)
        self.assertEqual(a.eval(a_crowd, sayer_of(SAID)), "Carol")
        until(lambda: a.state(crowds=[CROWD])["crowd_history"][CROWD] >= 1, 15, "the row in A's crowd history")

        # A removes her: her row in the member list, 删除成员, OK.
        a.click(a_crowd, row(C))
        a.click(a_crowd, "#action_delmember")
        a.wait(a_crowd, "$('#dlg_confirm').attr('dlg_id') == 'alert_del_cfm'", 10)
        a.click(a_crowd, "#alert_del_cfm_ok")
        a.wait(a_crowd, "$(%s).length == 0" % json.dumps(row(C)), 30)

        # Closed and opened again: the row comes back from the history.
        a.click(a_crowd, "#a_sysmenu_close")
        until(lambda: not [w for w in a.windows() if w["kind"] == "crowd"], 15, "A's crowd window closed")
        a_crowd = open_crowd(a, "c")
        a.wait(a_crowd, shown(SAID), 15)
        self.assertEqual(a.eval(a_crowd, sayer_of(SAID)), "Carol")
        self.assertEqual(a.eval(a_crowd, "$(%s).length" % json.dumps(row(C))), "0")
        a.shot(a_crowd, "crowd_left_member_row_keeps_name")


if __name__ == "__main__":
    unittest.main()
