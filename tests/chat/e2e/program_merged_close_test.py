"""Closing conversations of the merged window while their file offers wait,
on three real programs (app/palvo as the README starts it), each on its own
display. A merges its chats and offers a file to Bob and one to 小红, each
from their conversation. Closing Bob's conversation asks "还有未完成的任务，
是否退出？"; yes takes his conversation out (his offer withdrawn) and shows
小红's. Closing hers asks again: A's yes was for Bob's offer only, and her
offer still waits until A says yes. Pictures of the window go to the
artifacts."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program, until  # noqa: E402

A, A_PWD = "123456", "test123"
RED, RED_PWD = "8888888", "test456"
BOB, BOB_PWD = "12345678901", "bobpw"
ITEMS = "JSON.stringify($('#merge_panel .merge_item').map(function(){return $(this).attr('contact_id');}).get())"
ASKED = "$(\"#dlg_confirm[dlg_id='keywork_cfm']\").is(':visible') && $('#dlg_confirm .dlg_text').text() == '还有未完成的任务，是否退出？'"
OFFER_WAITS = "$(\"#msg_notifiers .msg_notifier[msg_type='5']\").length > 0"

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class ProgramMergedClose(unittest.TestCase):
    def program(self, name, host, user, pwd):
        p = Program(name, host)
        self.addCleanup(p.stop)
        p.start()
        p.login(user, pwd)
        return p

    def test_each_conversation_with_a_waiting_offer_asks_before_it_closes(self):
        service, host = start_service()
        self.addCleanup(stop_service, service)
        a = self.program("a", host, A, A_PWD)
        red = self.program("red", host, RED, RED_PWD)
        bob = self.program("bob", host, BOB, BOB_PWD)
        a.wait_linked([RED, BOB])
        folder = tempfile.mkdtemp(prefix="palvo-offers-")
        self.addCleanup(shutil.rmtree, folder, True)
        files = {}
        for peer in (RED, BOB):
            files[peer] = os.path.join(folder, "for-%s.bin" % peer)
            with open(files[peer], "wb") as f:
                f.write(os.urandom(64 * 1024))

        # Bob's conversation, merged (合并会话窗口(&M) of the set-up menu),
        # then 小红's, from her group 同学 (the contacts menu's first group, (&0)).
        win = a.open_chat(BOB)
        a.choose(win, "#a_sysmenu_setup", "m")
        a.wait(win, "$('body').hasClass('merged')", 20)
        a.choose(a.window("main"), "#sf_contacts", "0")
        self.assertEqual(a.open_chat(RED)["win"], win["win"])
        a.wait_value(win, ITEMS, json.dumps([RED, BOB], separators=(",", ":")), 15)
        # A file offered in each conversation; each peer sees its offer wait.
        a.wait(win, "g_strPeerID == '%s'" % RED, 15)
        a.offer_file(win, files[RED])
        a.wait(win, "fnIsFileTranMode()", 30)
        # Back to Bob's conversation from the desktop (好友(&F)).
        a.choose(a.window("main"), "#sf_contacts", "f")
        self.assertEqual(a.open_chat(BOB)["win"], win["win"])
        a.wait(win, "g_strPeerID == '%s' && !fnIsFileTranMode()" % BOB, 20)
        a.offer_file(win, files[BOB])
        a.wait(win, "fnIsFileTranMode()", 30)
        for p in (red, bob):
            p.wait(p.window("main"), OFFER_WAITS, 30)

        # Closing Bob's conversation asks first; yes takes it out.
        a.click(win, "#a_sysmenu_close")
        a.wait(win, ASKED, 15)
        a.click(win, "#keywork_cfm_ok")
        a.wait_value(win, ITEMS, json.dumps([RED]), 15)
        a.wait(win, "g_strPeerID == '%s' && fnIsFileTranMode()" % RED, 15)

        # Closing hers asks again, and her offer still waits.
        a.click(win, "#a_sysmenu_close")
        with self.subTest("the close of the next conversation asks too"):
            a.wait(win, ASKED, 15)
        a.shot(win, "merged_close_asks_again")
        with self.subTest("小红's offer still waits"):
            self.assertEqual(a.eval(win, "g_strPeerID + ' ' + fnIsFileTranMode()"), RED + " true")
        # Yes: the window goes, and her offer with it.
        a.click(win, "#keywork_cfm_ok")
        until(lambda: not [w for w in a.windows() if w["kind"] == "chat"], 15, "A's merged window closed")

if __name__ == "__main__":
    unittest.main()
