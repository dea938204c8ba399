"""A new user's first steps on the real program (app/palvo as the README
starts it), on its own display, by clicks and typing.

Bob (12345678901) logs in. An account number of twelve digits stays in the
field whole and the login says what an account number is; his own number
typed with blanks around it logs him in. He searches a crowd by its number:
the 按账号 field takes his typing at once and only that crowd is listed,
though the service knows another one; he joins it and its row counts him.
He starts a crowd of his own and browses for its picture: the chooser is
titled and labelled in Chinese as the program's others are. Pictures go to
the artifacts."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from crowd_programs import CROWD, READY, service_with  # noqa: E402
from palvo_control import Program, until  # noqa: E402

BOB, BOB_PWD = "12345678901", "bobpw"
OTHER_CROWD = "900002"
ID_FORMAT = "账号为6到11位数字"


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramFirstSteps(unittest.TestCase):
    def setUp(self):
        def another_crowd(fixture):
            fixture["crowds"].append(dict(fixture["crowds"][0], crowd_id=int(OTHER_CROWD), owner=8888888,
                                          name="另一个群", members={"8888888": ""}))
        self.host = service_with(self, another_crowd)

    def test_login_crowd_search_join_and_picture_chooser(self):
        b = Program("b", self.host)
        self.addCleanup(b.stop)
        b.start()
        main = b.window("main")
        b.wait(main, "typeof $ == 'function' && TEXT_LOGIN_ERR !== '' && $('#login_user_id').is(':visible')", 30)

        with self.subTest("twelve digits stay whole and are refused as no account number"):
            b.fill(main, "#login_user_id", BOB + "2")
            b.fill(main, "#login_pwd", BOB_PWD)
            b.click(main, "#login_btn")
            b.wait(main, "$('#login_err').is(':visible')", 15)
            self.assertEqual(b.eval(main, "$('#login_err').text()"), ID_FORMAT)
            self.assertEqual(b.eval(main, "$('#login_user_id').val()"), BOB + "2")
            self.assertFalse(b.state()["logged_in"])
        b.shot(main, "first_steps_twelve_digits")
        # His number with blanks around it, typed as a person does.
        b.eval(main, "$('#login_user_id').val('')")
        b.focus(main, "#login_user_id")
        b.type(" %s " % BOB)
        b.wait_value(main, "$('#login_user_id').val()", " %s " % BOB, 15)
        b.fill(main, "#login_pwd", BOB_PWD)
        b.click(main, "#login_btn")
        until(lambda: b.state()["logged_in"], 60, "Bob logged in", 0.1)
        self.assertEqual(str(b.state()["user"]), BOB)

        # The crowd search: a click into the 按账号 field, the number typed.
        b.choose(main, "#sf_search", "w")
        b.wait(main, "$('#scr_number').is(':visible')", 20)
        b.click(main, "#scr_number")
        b.type(CROWD)
        b.wait_value(main, "$('#scr_number').val()", CROWD, 15)
        b.shot(main, "first_steps_crowd_number_typed")
        b.click(main, "#scr_action")
        b.wait(main, "$('#scr_list .sr_item').length > 0", 30)
        items = json.loads(b.eval(main, "JSON.stringify($('#scr_list .sr_item').map(function () "
                                        "{ return $(this).attr('crowd_id'); }).get())"))
        self.assertEqual(items, [CROWD], "the rows found by the crowd's number")
        row = "#scr_list .sr_item[crowd_id='%s']" % CROWD
        count = "$(%s).find('.sr_line').text().match(/成员:(\\d+)/)[1]" % json.dumps(row)
        before = int(b.eval(main, count))
        b.click(main, row + " .scr_join")
        b.wait(main, "$(%s).find('.sr_added').length > 0" % json.dumps(row), 30)
        b.shot(main, "first_steps_crowd_joined")
        self.assertEqual(int(b.eval(main, count)), before + 1, "the row's member count after the join")
        b.click(main, "#scr_exit")

        # A crowd of his own: 浏览... opens the picture chooser.
        b.choose(main, "#sf_contacts", "n", "c")
        b.wait(main, "$('#create_crowd_browse').is(':visible')", 20)
        b.click(main, "#create_crowd_browse")
        env = dict(os.environ, DISPLAY=b.display.name)
        found = until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^打开$"], env=env,
                                             capture_output=True, text=True).stdout.split(), 15,
                      "the picture chooser titled 打开", 0.1)
        b.display.screen_shot("first_steps_picture_chooser")
        self.assertEqual(len(found), 1)
        b.key("Escape")
        until(lambda: not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^打开$"], env=env,
                                         capture_output=True, text=True).stdout.split(), 15, "the chooser closed", 0.1)


if __name__ == "__main__":
    unittest.main()
