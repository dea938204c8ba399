"""A contact's new portrait reaches the windows that show it, three real
programs (app/palvo as the README starts it) each on its own display.

A (owner of the fixture's crowd 测试群) sets a red portrait; B, a member
and A's contact, logs in later and opens A's one-to-one window: red. A
changes the portrait to blue. B then opens the crowd's window for the first
time: the program asks the service for the crowd's members (the login gave
none), lists A and B, finds A's portrait out of date, fetches it and hands
the new picture to both open windows, which turn blue without being opened
again. Then C, a stranger to A, joins the crowd: C's program fetches the
members' portraits it lacks, so C's crowd window shows A in blue; B's open
window lists C at once and still shows A online. Pictures of B's and C's windows go to the
artifacts."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from crowd_programs import A, A_PWD, B, B_PWD, C, C_PWD, CROWD, CROWD_ITEM as item, READY, open_crowd  # noqa: E402
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import Program, until  # noqa: E402
from portrait_pictures import image_colour, set_own_portrait  # noqa: E402

RED, BLUE = (220, 30, 30), (30, 40, 220)


def near(colour, wanted):
    return colour is not None and all(abs(a - b) <= 40 for a, b in zip(colour, wanted))


def grey(rgb):
    """The colour as the pages draw the portrait of a member shown offline."""
    v = round(0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2])
    return (v, v, v)


def near_or_grey(colour, wanted):
    return near(colour, wanted) or (colour is not None and all(abs(a - b) <= 8 for a, b in zip(colour, grey(wanted))))


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramCrowdPortraits(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="palvo-crowd-portraits-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.files = os.path.join(self.dir, "files")
        self.service, self.host = start_service("--file-root", self.files)
        self.addCleanup(stop_service, self.service)

    def program(self, name):
        p = Program(name, self.host)
        self.addCleanup(p.stop)
        return p.start()

    def set_portrait(self, prog, rgb, name):
        """The user picks a new picture in the base information; the service
        holds it once the upload is through."""
        set_own_portrait(prog, prog.window("main"), A, os.path.join(self.dir, name + ".png"), rgb, self.files)

    def colour(self, prog, win, selector, shot):
        return image_colour(prog, win, selector, shot)

    def wait_colour(self, prog, win, selector, rgb, shot, timeout=60, test=near):
        seen = []

        def shows():
            seen.append(self.colour(prog, win, selector, shot))
            return test(seen[-1], rgb)
        try:
            until(shows, timeout, "%s in %s" % (rgb, shot), 0.5)
        except AssertionError:
            raise AssertionError("%s: %s never showed %s; last %s\n%s" % (prog.name, selector, rgb, seen[-1:],
                                                                          prog.errors()))

    def test_new_portrait_reaches_open_windows_and_a_newcomer(self):
        a = self.program("a")
        a.login(A, A_PWD)
        self.set_portrait(a, RED, "red")

        b = self.program("b")
        b.login(B, B_PWD)
        b.wait_linked([A])
        chat = b.open_chat(A)
        self.wait_colour(b, chat, "#peer_portrait", RED, "crowd_portraits_b_chat_red")

        self.set_portrait(a, BLUE, "blue")
        # Nothing has told B yet.
        self.assertTrue(near(self.colour(b, chat, "#peer_portrait", "crowd_portraits_b_chat_red"), RED))

        # 我加入的群 from the contacts menu, then the crowd by a double click.
        crowd = open_crowd(b, "a")
        # The members come with the crowd's data, asked for as the window opened.
        member = "#crowd_members .crowd_member[member_id='%s']" % A
        b.wait(crowd, "$(%s).length > 0" % json.dumps(member), 30)
        # The list and its count are of the other members: B has no row of its own.
        self.assertEqual(b.eval(crowd, "$('#crowd_members .crowd_member').map(function(){"
                                       "return $(this).attr('member_id');}).get().sort().join(',')"), A)
        self.assertEqual(b.eval(crowd, "$('#crowd_members_count').text()"), "(1)")

        # The fetched portrait reaches both open windows.
        self.wait_colour(b, crowd, member + " .member_portrait", BLUE, "crowd_portraits_b_crowd_blue")
        self.wait_colour(b, chat, "#peer_portrait", BLUE, "crowd_portraits_b_chat_blue")

        # C joins (the crowd takes anyone) and opens the crowd from its list.
        c = self.program("c")
        cm = c.login(C, C_PWD)
        c.eval(cm, "fnAttendCrowdSubmit('%s')" % CROWD)
        c.wait(cm, "$(%s).length > 0" % json.dumps(item), 30)
        c.click(cm, item, double=True)
        joined = c.window("crowd", CROWD)
        c.wait(joined, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
        c.wait(joined, "$('#crowd_members .crowd_member').length == 2", 30)
        # A may still be shown offline there (its picture greyed); the picture is A's new one all the same.
        self.wait_colour(c, joined, member + " .member_portrait", BLUE, "crowd_portraits_c_crowd_joined",
                         test=near_or_grey)
        # B's open window takes the newcomer without a refresh from the service.
        b.wait(crowd, "$(%s).length > 0" % json.dumps("#crowd_members .crowd_member[member_id='%s']" % C), 30)
        self.assertEqual(b.eval(crowd, "$('#crowd_members_count').text()"), "(2)")
        # The members' data fetched anew for the newcomer leave A shown as its link last told.
        self.assertEqual(b.eval(crowd, "$(%s).attr('class')" % json.dumps(member + " .status_icon")),
                         "status_icon status_0")
        b.shot(crowd, "crowd_portraits_b_crowd_newcomer")


if __name__ == "__main__":
    unittest.main()
