"""Keys typed into a chat window the moment it comes up, as a person does:
the contact double-clicked on the real program (app/palvo) under a window
manager, and as soon as the new window is the active one, a text typed key
by key. Every key lands in the input box, in order, none lost, on a quiet
machine and on one kept busy (a busy loop per processor, started by the test
and ended with the open); under openbox alone and with a compositor."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program, until  # noqa: E402
from x_keyboard import ActiveWindowWatch, prepare_keys  # noqa: E402

CONTACT = "12345678901"
BOX = "$('#local_textbox').text()"
TEXTS = {"quiet": "hello 你好 at once", "busy": "busy 忙 typed at once"}


def busy_loops():
    """One busy loop per processor at normal priority; ended by the caller."""
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 1)]


def end(procs):
    for p in procs:
        p.kill()
    for p in procs:
        p.wait(10)


@unittest.skipUnless(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool") and
                     shutil.which("openbox"), "needs build/app/palvo, Xvfb, xdotool and openbox")
class ProgramOpenTyping(unittest.TestCase):
    def run_case(self, compositor):
        service, host = start_service()
        self.addCleanup(stop_service, service)
        p = Program("open-typing", host, wm=True, compositor=compositor)
        self.addCleanup(p.stop)
        p.start()
        main = p.login("123456", "test123")
        item = "#desktop_list .contact_item[contact_id='%s']" % CONTACT
        p.wait(main, "$(%s).length > 0" % json.dumps(item), 30)
        watch = ActiveWindowWatch(p.display.name)
        self.addCleanup(watch.close)
        for load, text in TEXTS.items():
            with self.subTest(load):
                prepare_keys(p.display.name, text)
                loops = busy_loops() if load == "busy" else []
                try:
                    p.click(main, item, double=True)
                    # The chat window's title ends with the contact's id.
                    try:
                        watch.wait_active(lambda title: title.endswith("(%s)" % CONTACT), 120)
                    except AssertionError as e:
                        raise AssertionError("%s; the program's windows: %s" % (e, p.windows())) from None
                    p.type(text)
                    chat = p.window("chat", CONTACT, 60)
                    p.wait_value(chat, BOX, text, 60)
                    p.shot(chat, "program_open_typing_%s%s" % (load, "_composited" if compositor else ""))
                finally:
                    end(loops)
                    # Closed again, so that the next double click opens a new window.
                    for w in p.windows():
                        if w["kind"] == "chat":
                            p.click(w, "#a_sysmenu_close")
                    until(lambda: not [w for w in p.windows() if w["kind"] == "chat"], 60, "the chat window closed")

    def test_openbox(self):
        self.run_case(False)

    def test_openbox_with_a_compositor(self):
        self.run_case(True)


if __name__ == "__main__":
    unittest.main()
