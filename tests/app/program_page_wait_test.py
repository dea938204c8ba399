"""A page that waits in a request only the program's main loop answers (a
synchronous request to the program's own scheme) while the program waits for
that page: the program answers the request meanwhile, so the page's call
returns its value at once instead of failing when the wait runs out, and the
other windows keep answering."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program  # noqa: E402

# The page asks for its own document synchronously: WebKit hands the request
# to the program's main thread, which is waiting for this very page.
SYNC_REQUEST = ("(function(){var x=new XMLHttpRequest();x.open('GET',location.href,false);x.send();"
                "return String(x.status)+':'+(x.responseText.length>0);})()")


@unittest.skipUnless(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"),
                     "needs build/app/palvo, Xvfb and xdotool")
class ProgramPageWait(unittest.TestCase):
    def test_page_in_a_request_while_the_program_calls_it(self):
        service, host = start_service()
        self.addCleanup(stop_service, service)
        a = Program("pw", host)
        self.addCleanup(a.stop)
        a.start()
        main = a.login("123456", "test123")
        chat = a.open_chat("12345678901")
        for win in (chat, main, chat):
            started = time.monotonic()
            self.assertEqual(a.eval(win, SYNC_REQUEST), "200:true")
            # Not the page-call bound (5 s) run out and the request served after.
            self.assertLess(time.monotonic() - started, 2.5)
        # Both windows still answer plain calls.
        self.assertEqual(a.eval(main, "1 + 1"), "2")
        self.assertEqual(a.eval(chat, "2 + 2"), "4")


if __name__ == "__main__":
    unittest.main()
