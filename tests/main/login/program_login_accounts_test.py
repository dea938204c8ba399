"""The remembered accounts of the login view on the real program (app/palvo as
the README starts it), on a display of its own: an account deleted from the
list (asked first) loses its data folder, and stays gone when the main
window's page comes back after its web process ended; the login box then
offers the account that is left, not the deleted one with its remembered
password. An account pushed off the list of ten by the login of an eleventh
keeps what it owns: logged in again, its conversation still shows the
picture it sent. Pictures of the login view and of that conversation go to
the artifacts."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program, until  # noqa: E402

GONE, KEPT = "100001", "100002"
# The fixture's 阿明 and his contact Bob (who stays offline), and 小红, the
# eleventh account.
A, A_PWD = "123456", "test123"
BOB = "12345678901"
RED, RED_PWD = "8888888", "test456"
PICTURE_RED = (0xD0, 0x20, 0x20)
WORD = "look "
SENT = "$('#remote_textbox img').filter(function () { return this.naturalWidth == 60 && this.complete; }).length"
NOT_FOUND = "$('#remote_textbox img.img_notfound').length"

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"))


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramLoginAccounts(unittest.TestCase):
    def start(self):
        proc, host = start_service()
        self.addCleanup(stop_service, proc)
        p = Program("a", host)
        self.addCleanup(p.stop)
        # Two accounts remembered from earlier logins, each with its folder.
        p.data = tempfile.mkdtemp(prefix="palvo-accounts-")
        os.chmod(p.data, 0o700)
        system = os.path.join(p.data, "tarevo", "system")
        os.makedirs(system)
        for user in (GONE, KEPT):
            os.makedirs(os.path.join(p.data, "tarevo", user, "history"))
            with open(os.path.join(p.data, "tarevo", user, "history", "555"), "w") as f:
                f.write("history")
        with open(os.path.join(system, "settings.ini"), "w") as f:
            f.write("[Service]\nHost=%s\n[Network]\nUPnP=0\nBindAddress=127.0.0.1\nLocalAddress=127.0.0.1\n"
                    "[0]\nID=%s\n[1]\nID=%s\n" % (host, GONE, KEPT))
        p._launch()
        return p

    def users(self, p, main):
        return p.eval(main, "$('#login_users .login_user').map(function () { return $(this).attr('user_id'); })"
                            ".get().join(',')")

    def test_a_deleted_account_stays_gone_when_the_page_comes_back(self):
        p = self.start()
        main = p.window("main")
        p.wait(main, "typeof $ == 'function' && TEXT_LOGIN_ERR !== '' && $('#login_users .login_user').length == 2", 30)
        self.assertEqual(self.users(p, main), "%s,%s" % (GONE, KEPT))
        self.assertEqual(p.eval(main, "$('#login_user_id').val()"), GONE)
        p.click(main, "#login_users_toggle")
        p.wait(main, "$('#login_users').is(':visible')", 10)
        p.click(main, ".login_user[user_id='%s'] .login_user_del" % GONE)
        p.wait(main, "$('#global_cfm').is(':visible')", 10)
        self.assertEqual(p.eval(main, "$('#global_cfm_text').text()"), "您要删除\"%s\"，是否确认？" % GONE)
        p.click(main, "#global_cfm_ok")
        p.wait(main, "$('#login_users .login_user').length == 1", 10)
        self.assertEqual(self.users(p, main), KEPT)
        self.assertFalse(os.path.exists(os.path.join(p.data, "tarevo", GONE)))
        self.assertTrue(os.path.exists(os.path.join(p.data, "tarevo", KEPT, "history", "555")))

        # The page's process ends under the window; the page comes back.
        p.end_page_process(main)
        p.wait(main, "typeof $ == 'function' && TEXT_LOGIN_ERR !== ''", 10)
        p.wait(main, "$('#login_user_id').val() !== ''", 10)
        p.eval(main, "$('#login_users').show()")
        p.shot(main, "login_accounts_after_page_back")
        with self.subTest("the list holds only the account left"):
            self.assertEqual(self.users(p, main), KEPT)
        with self.subTest("the login box offers the account left"):
            self.assertEqual(p.eval(main, "$('#login_user_id').val()"), KEPT)


    def test_an_account_pushed_off_the_list_keeps_the_pictures_it_sent(self):
        proc, host = start_service()
        self.addCleanup(stop_service, proc)
        p = Program("a", host)
        self.addCleanup(p.stop)
        p.start()
        p.login(A, A_PWD)
        # A word and a picture pasted after it, sent to Bob.
        chat = p.open_chat(BOB)
        p.focus(chat, "#local_textbox")
        p.type(WORD)
        p.wait_value(chat, "$('#local_textbox').text()", WORD, 15)
        p.copy(image="60x40:%02X%02X%02X" % PICTURE_RED)
        p.key("ctrl+v")
        p.wait(chat, "$('#local_textbox img[filepath]').length == 1", 15)
        p.click(chat, "#ok_btn")
        p.wait(chat, SENT + " == 1", 15)
        p._end(30)

        # Ten remembered accounts, 阿明 the oldest: the login of a new one,
        # 小红, pushes him off the list.
        ini = os.path.join(p.data, "tarevo", "system", "settings.ini")
        with open(ini, encoding="utf-8") as f:
            kept = f.read().split("\n[0]\n")[0]
        with open(ini, "w", encoding="utf-8") as f:
            f.write(kept + "\n" + "".join("[%d]\nID=%d\n" % (n, 300001 + n) for n in range(9)) + "[9]\nID=%s\n" % A)
        p._launch()
        main = p.window("main")
        p.wait(main, "typeof $ == 'function' && TEXT_LOGIN_ERR !== '' && $('#login_users .login_user').length == 10", 30)
        p.login(RED, RED_PWD)
        until(lambda: A not in open(ini, encoding="utf-8").read(), 30, "阿明 gone from the remembered accounts")
        p._end(30)

        # 阿明 logs in again: his conversation with Bob shows the picture he
        # sent with the word, not the word alone.
        p._launch()
        p.login(A, A_PWD)
        chat = p.open_chat(BOB)
        p.wait(chat, "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(WORD.strip()), 30)
        # Its row is there; a picture in it has loaded.
        p.wait(chat, "$('#remote_textbox img.external_img').length == 0 || %s == 1" % SENT, 15)
        shot = p.shot(chat, "login_accounts_pushed_off_keeps_pictures")
        with self.subTest("the sent picture is shown with its word"):
            self.assertEqual(p.eval(chat, NOT_FOUND), "0")
            self.assertEqual(p.eval(chat, SENT), "1")
        x, y, w, h = (int(v) for v in p.eval(chat, "(function(){var r=$('#remote_textbox')[0].getBoundingClientRect();"
                                                   "return [r.left,r.top,r.width,r.height].map(Math.round).join(',');})()")
                      .split(","))
        with self.subTest("the picture is on the screen"):
            self.assertTrue([c for c in Picture(shot).colours(x, y, w, h, 1)
                             if all(abs(a - b) <= 40 for a, b in zip(c, PICTURE_RED))])


if __name__ == "__main__":
    unittest.main()
