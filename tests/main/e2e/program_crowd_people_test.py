"""People of a crowd who are not each other's contacts, on two real programs
(app/palvo as the README starts it), each on its own display; A's with a
sound server of its own whose speaker is recorded.

Carol is a member of A's crowd 测试群 and has A among her contacts; A does
not have her. Her text to A shows in A's notifier as "Carol", with the
message sound, and the chat window it opens names her and shows her online,
its history too. Her crowd text then shows in A's open crowd window with no
sound and no flashing. The crowd's notice, opened, pushes the member list
down instead of covering its head. A removes Carol from the crowd: her open
crowd window tells her, the crowd stays in her 我加入的群, and opened again
the window tells her once more. Pictures of the windows go to the
artifacts."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from crowd_programs import (A, A_PWD, C, C_PWD, CROWD_ITEM, READY, carol_in_the_crowd, member_row as row,  # noqa: E402
                            open_crowd, service_with)
from palvo_control import RATE, Program, Pulse, Recording, until  # noqa: E402

TO_A = "卡罗尔私下问一句 hello"
TO_CROWD = "卡罗尔在群里说 hi"
NOT_MEMBER = "您已不是该群的成员"
# The message sound plays at most once in 5 s: a sound due sooner is never
# heard, whatever the window.
SOUND_GAP_S = 6
# A sample above this is sound (the speaker is silent otherwise).
LOUD = 300


def shown(text):
    return "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(text)


def rect(prog, win, selector):
    """(top, bottom) of an element in its page."""
    return tuple(float(v) for v in prog.eval(win, "(function(){var r=$(%s)[0].getBoundingClientRect();"
                                                  "return r.top+','+r.bottom;})()" % json.dumps(selector)).split(","))


def urgent(prog, win):
    """Whether the window asks for attention (its WM_HINTS urgency flag)."""
    out = subprocess.run(["xprop", "-id", str(win["xid"]), "-f", "WM_HINTS", "32c", "WM_HINTS"],
                         env=dict(os.environ, DISPLAY=prog.display.name), capture_output=True, text=True).stdout
    if "=" not in out:
        return False
    flags = int(out.split("=", 1)[1].split(",")[0])
    return bool(flags & 256)


@unittest.skipUnless(READY and os.path.exists("/usr/bin/pulseaudio"), "needs the program, Xvfb, xdotool and pulseaudio")
class ProgramCrowdPeople(unittest.TestCase):
    def setUp(self):
        def change(fixture):
            carol_in_the_crowd(fixture)
            # She has A among her contacts; A does not have her.
            for u in fixture["users"]:
                if str(u["user_id"]) == C:
                    u.setdefault("contacts", []).append(int(A))
        self.host = service_with(self, change)

    def program(self, name, pulse=None):
        p = Program(name, host=self.host, pulse=pulse)
        self.addCleanup(p.stop)
        return p.start()

    @staticmethod
    def loud_from(rec, start):
        """Whether A's speaker sounded in the recording from sample `start`
        on: what played after the recording held `start` samples is there."""
        return max((abs(x) for x in rec.samples()[start:]), default=0) > LOUD

    @staticmethod
    def covered(rec, seconds):
        """Waits until the recording holds `seconds` more than it holds now."""
        want = len(rec.samples()) + int(seconds * RATE)
        until(lambda: len(rec.samples()) >= want, seconds + 30, "A's recording", 0.1)

    def test_a_member_who_is_no_contact_and_a_removed_member(self):
        pulse = Pulse("null")
        self.addCleanup(pulse.stop)
        rec = Recording(pulse)
        self.addCleanup(rec.remove)
        a = self.program("a", pulse)
        am = a.login(A, A_PWD)
        a_crowd = open_crowd(a, "c")
        c = self.program("c")
        cm = c.login(C, C_PWD)
        c.wait_linked([A])
        a.wait(a_crowd, "$(%s + ' .status_icon').hasClass('status_0')" % json.dumps(row(C)), 60)

        # Carol writes to A, who has no window with her.
        c_chat = c.open_chat(A)
        before_text = len(rec.samples())
        c.eval(c_chat, "$('#local_textbox').text(%s)" % json.dumps(TO_A))
        c.click(c_chat, "#ok_btn")
        nick = "#msg_notifiers .msg_notifier[contact_id='%s'] .notifier_nick" % C
        a.wait(am, "$(%s).length > 0" % json.dumps(nick), 30)
        notified = time.monotonic()
        a.shot(am, "crowd_people_a_notifier")
        with self.subTest("A's notifier names Carol, with the message sound"):
            self.assertEqual(a.eval(am, "$(%s).text()" % json.dumps(nick)), "Carol")
            until(lambda: self.loud_from(rec, before_text), 15, "the message sound at A", 0.1)
        a.click(am, nick)
        a_chat = a.window("chat", C)
        a.wait(a_chat, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
        a.wait(a_chat, shown(TO_A), 15)
        a.shot(a_chat, "crowd_people_a_chat_with_carol")
        with self.subTest("A's chat window names Carol and shows her online"):
            self.assertEqual(a.eval(a_chat, "$('#peer_name').text()"), "Carol")
            self.assertEqual(a.eval(a_chat, "$('#peer_status_label').text()"), "有空")
        a.choose(a_chat, "#a_history", "v")
        a.wait(a_chat, "$('#history_box').is(':visible') && $('#history_list').text().indexOf(%s) >= 0"
               % json.dumps(TO_A), 15)
        a.shot(a_chat, "crowd_people_a_history")
        with self.subTest("A's history names Carol on her row"):
            self.assertIn("Carol", a.eval(a_chat, "$('#history_list').text()"))
        # Out of the way of the crowd window beneath it; the crowd window
        # moved clear of the main window, which the notifier's click raised.
        a.click(a_chat, "#a_sysmenu_close")
        until(lambda: not [w for w in a.windows() if w["kind"] == "chat"], 15, "A's chat window closed")
        a.xdotool("windowmove", "--sync", a_crowd["xid"], 0, 140)

        # Her crowd text, in A's open crowd window, once the message sound
        # could be heard again (time itself: its 5-second limit).
        c_crowd = open_crowd(c, "a")
        until(lambda: time.monotonic() - notified > SOUND_GAP_S, SOUND_GAP_S + 1, "the message sound's gap", 0.2)
        before_text = len(rec.samples())
        c.eval(c_crowd, "$('#local_textbox').text(%s)" % json.dumps(TO_CROWD))
        c.click(c_crowd, "#ok_btn")
        a.wait(a_crowd, shown(TO_CROWD), 30)
        # The sound, when there is one, plays before the text shows; the
        # recording takes it in within a moment.
        self.covered(rec, 4)
        with self.subTest("A's crowd window shows the crowd text with no sound and no flashing"):
            self.assertFalse(self.loud_from(rec, before_text), "the crowd text sounded at A")
            self.assertFalse(urgent(a, a_crowd), "the crowd window flashes for a crowd text")

        # The notice opened: the member list's head and rows below it.
        a.click(a_crowd, "#a_crowdnotice")
        a.wait(a_crowd, "$('#crowd_notice_box').is(':visible')", 10)
        a.shot(a_crowd, "crowd_people_a_notice_open")
        with self.subTest("the open notice covers none of the member list"):
            box, head, members = (rect(a, a_crowd, s) for s in ("#crowd_notice_box", "#crowd_members_head",
                                                                 "#crowd_members"))
            self.assertLessEqual(box[1], head[0] + 1, "the notice over the list's head")
            self.assertLessEqual(head[1], members[0] + 1, "the list's first rows under its head")
        a.click(a_crowd, "#crowd_notice_close")

        # A removes Carol: her row, 删除成员, OK.
        a.click(a_crowd, row(C))
        a.click(a_crowd, "#action_delmember")
        a.wait(a_crowd, "$('#dlg_confirm').attr('dlg_id') == 'alert_del_cfm'", 10)
        a.click(a_crowd, "#alert_del_cfm_ok")
        a.wait(a_crowd, "$(%s).length == 0" % json.dumps(row(C)), 30)
        with self.subTest("Carol's open crowd window tells her"):
            c.wait(c_crowd, shown(NOT_MEMBER), 30)
            self.assertEqual(c.eval(c_crowd, "$('#crowd_members .crowd_member').length"), "0")
        c.shot(c_crowd, "crowd_people_c_removed")
        with self.subTest("the crowd stays in Carol's 我加入的群, and its window tells her again"):
            c.click(c_crowd, "#a_sysmenu_close")
            until(lambda: not [w for w in c.windows() if w["kind"] == "crowd"], 15, "Carol's crowd window closed")
            c_crowd = open_crowd(c, "a")
            c.wait(c_crowd, shown(NOT_MEMBER), 15)
            self.assertEqual(c.eval(c_crowd, "$('#remote_textbox').text().split(%s).length" % json.dumps(NOT_MEMBER)),
                             "2", "told once")
        c.shot(c_crowd, "crowd_people_c_removed_reopened")
        c.xdotool("windowmove", "--sync", c_crowd["xid"], 0, 140)
        c.choose(cm, "#sf_contacts", "a")
        c.wait(cm, "$(%s).length == 1" % json.dumps(CROWD_ITEM), 15)
        c.shot(cm, "crowd_people_c_attended_crowds")


if __name__ == "__main__":
    unittest.main()
