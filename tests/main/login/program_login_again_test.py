"""A login cancelled while the engine starts, then a login again, on two real
programs (app/palvo as the README starts it), each on its own display.

The service's RS servers keep silent while A's engine starts, so A's engine
is still learning its addresses when A clicks 取消; A then logs in again,
either at once (the cancelled engine still starting) or once the cancelled
engine has ended. The second login must bring a working engine: a text A
sends reaches B's chat window, and B's answer comes back to A's."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ROOT, service_control, start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program, until  # noqa: E402

A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"))


def shown(text):
    return "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(text)


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramLoginAgain(unittest.TestCase):
    def setUp(self):
        # B among A's friends, the list a first login shows.
        with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
            fx = json.load(f)
        for u in fx["users"]:
            if str(u["user_id"]) == A:
                u["contacts"] = [{"contact_id": int(B), "group_id": 8}]
        fd, fixture = tempfile.mkstemp(prefix="palvo-login-again-", suffix=".json")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(fx, f, ensure_ascii=False)
        self.addCleanup(os.remove, fixture)
        proc, self.host = start_service("--fixture", fixture, "--control", "0")
        self.addCleanup(stop_service, proc)
        self.b = self.program("b")
        self.b.login(B, B_PWD)

    def program(self, name):
        p = Program(name, self.host)
        self.addCleanup(p.stop)
        p.start()
        return p

    def silent_rs(self, on):
        self.assertEqual(service_control(self.host, "silent rs %s" % ("on" if on else "off")), "ok")

    def cancelled_login(self):
        """A's login cancelled while its engine waits for the RS servers; A's
        main window, the login view usable again."""
        a = self.program("a")
        main = a.window("main")
        a.wait(main, "typeof $ == 'function' && TEXT_LOGIN_ERR !== '' && $('#login_user_id').is(':visible')", 30)
        a.fill(main, "#login_user_id", A)
        a.fill(main, "#login_pwd", A_PWD)
        self.silent_rs(True)
        a.click(main, "#login_btn")
        # The page has the server lists and asked for the engine, which now
        # waits for an RS server.
        a.wait(main, "g_login.state == 'engine' && $('#login_cancel').is(':visible')", 30)
        a.click(main, "#login_cancel")
        a.wait(main, "g_login.state == 'idle' && $('#login_btn').is(':visible')", 10)
        return a, main

    def login_again(self, a, main):
        a.click(main, "#login_btn")
        until(lambda: a.state()["logged_in"], 60, "A logged in again", 0.1)

    def texts_both_ways(self, a, name):
        # A's engine learns of B (its heartbeats): without an engine it never does.
        until(lambda: a.state([B])["contacts"][B]["online"], 60, "A seeing B online")
        b_chat = self.b.open_chat(A)
        a_chat = a.open_chat(B)
        there, back = "到了吗 %s" % name, "到了 %s" % name
        a.eval(a_chat, "$('#local_textbox').text(%s)" % json.dumps(there))
        a.click(a_chat, "#ok_btn")
        a.wait(a_chat, shown(there), 10)
        with self.subTest("A's text reaches B's chat window"):
            self.b.wait(b_chat, shown(there), 60)
        self.b.eval(b_chat, "$('#local_textbox').text(%s)" % json.dumps(back))
        self.b.click(b_chat, "#ok_btn")
        with self.subTest("B's answer reaches A's chat window"):
            a.wait(a_chat, shown(back), 60)
        self.b.shot(b_chat, "login_again_%s_b_chat" % name)
        a.shot(a_chat, "login_again_%s_a_chat" % name)

    def test_at_once_while_the_cancelled_engine_still_starts(self):
        a, main = self.cancelled_login()
        # Again before the cancelled engine got any RS answer.
        a.click(main, "#login_btn")
        self.silent_rs(False)
        until(lambda: a.state()["logged_in"], 60, "A logged in again", 0.1)
        self.texts_both_ways(a, "at_once")

    def test_after_the_cancelled_engine_ended(self):
        a, main = self.cancelled_login()
        self.silent_rs(False)
        until(lambda: not a.state()["engine_running"], 30, "A's cancelled engine ended", 0.1)
        self.login_again(a, main)
        self.texts_both_ways(a, "after")


if __name__ == "__main__":
    unittest.main()
