"""Esc in a chat window on the real program (app/palvo): a person types a
text, opens the emoticon panel and presses Esc to close it. The panel goes;
the window and the typed text stay. A second Esc with no panel open changes
nothing either. A picture of the window after the Esc goes to the
artifacts."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program, until  # noqa: E402

A, A_PWD = "123456", "test123"
B = "12345678901"
DRAFT = "half a thought"

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class EscapeInChatTest(unittest.TestCase):
    def test_escape_closes_the_emoticon_panel_and_keeps_the_window_and_its_draft(self):
        service, host = start_service()
        self.addCleanup(stop_service, service)
        a = Program("a", host)
        self.addCleanup(a.stop)
        a.start()
        a.login(A, A_PWD)
        chat = a.open_chat(B)
        xid = str(chat["xid"])

        def keyboard_in_chat():
            r = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True,
                               env=dict(os.environ, DISPLAY=a.display.name))
            return r.stdout.strip() == xid

        a.click(chat, "#local_textbox")
        a.wait(chat, "document.activeElement === $('#local_textbox')[0]", 10)
        until(keyboard_in_chat, 10, "the keyboard in the chat window", 0.1)
        a.type(DRAFT)
        a.wait(chat, "$('#local_textbox').text() == %s" % json.dumps(DRAFT), 15)
        a.click(chat, "#a_emotion")
        a.wait(chat, "$('#emotion_picker').is(':visible')", 10)

        a.key("Escape")
        a.wait(chat, "!$('#emotion_picker').is(':visible')", 10)
        # The window saw the key before its page did: a close it asked for
        # was posted before the panel went. Esc with nothing open, then the
        # window must still be there with its draft.
        a.key("Escape")
        kinds = [(w["kind"], str(w["key"]), w["mapped"]) for w in a.windows()]
        self.assertIn(("chat", B, True), kinds)
        self.assertEqual(a.eval(chat, "$('#local_textbox').text()"), DRAFT)
        # The draft is on the screen: its box holds more than its background.
        box = a.eval(chat, "(function(){var r=$('#local_textbox')[0].getBoundingClientRect();"
                           "return [r.left,r.top,r.width,r.height].map(Math.round).join(',');})()")
        x, y, w, h = (int(v) for v in box.split(","))
        pic = Picture(a.shot(chat, "chat_escape_keeps_draft"))
        self.assertGreater(len(pic.colours(x + 2, y + 2, w - 4, h - 4, 1)), 2)


if __name__ == "__main__":
    unittest.main()
