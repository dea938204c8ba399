"""Typing into the real program (app/palvo) as a person does, key by key:
Chinese with repeated characters, markup mixed with Chinese, emoji, accented
Latin and runs of more distinct characters than the keyboard has spare keys
arrive in a chat window's input box whole and in order, and a text sent from
there shows in the conversation as typed. The keyboard is the test's own
road for any character (palvo_control.Program.type); nothing is typed twice."""
import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program  # noqa: E402

BOX = "$('#local_textbox').text()"
# More distinct characters over the table than a keyboard has spare keys.
RUN_A = "".join(chr(0x4E00 + i) for i in range(90))
RUN_B = "".join(chr(0x5000 + i) for i in range(90))
TEXTS = (
    ("repeated characters", "朋友欢迎新朋友"),
    ("markup and Chinese", "<b>粗</b><i>x</i> 一二三四五六七八九十百千万亿兆京"),
    ("emoji", "好😀👍"),
    ("accented Latin", "café über"),
    ("a long run", RUN_A),
    ("another long run", RUN_B),
    ("the first run again", RUN_A[::-1]),
)
SENT = "里面说的话 ok"


@unittest.skipUnless(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"),
                     "needs build/app/palvo, Xvfb and xdotool")
class ProgramTyping(unittest.TestCase):
    def test_typed_text_arrives_whole(self):
        service, host = start_service()
        self.addCleanup(stop_service, service)
        p = Program("typing", host)
        self.addCleanup(p.stop)
        p.start()
        p.login("123456", "test123")
        chat = p.open_chat("12345678901")
        for what, text in TEXTS:
            with self.subTest(what):
                p.eval(chat, "$('#local_textbox').empty()")
                p.focus(chat, "#local_textbox")
                p.type(text)
                p.wait_value(chat, BOX, text, 60)
        p.shot(chat, "program_typing_long_run")
        p.eval(chat, "$('#local_textbox').empty()")
        p.focus(chat, "#local_textbox")
        p.type(SENT)
        p.wait_value(chat, BOX, SENT, 30)
        p.click(chat, "#ok_btn")
        p.wait(chat, "$('#remote_textbox').text().indexOf(%s) >= 0 && %s == ''" % (json.dumps(SENT), BOX), 30)
        pic = Picture(p.shot(chat, "program_typing_sent"))
        self.assertGreater(len(pic.colours(0, 0, pic.width, pic.height)), 20, "the chat window is uniform")


if __name__ == "__main__":
    unittest.main()
