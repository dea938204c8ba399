"""A user who exits and logs in again while a contact stays online: the
contact's program must hear the new run (the list and the chat header show
the user online) and a text from the contact must reach the new run. Two
ways a person does it: after the contact's list showed the user offline, and
at once, while the contact still holds the ended run's address and key.

Each sign between the programs is a file; its time of creation is the
program's own clock of that step, so the bounds below are measured between
the two programs' own events."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, StepScriptRuns, shot, start_service, stop_service  # noqa: E402
from windows_e2e_test import listed, open_chat, said, send  # noqa: E402

BINARY = os.environ.get("PALVO_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "12345678901", "bobpw"
# The protocol's own timers: a heartbeat every 3 s, a peer silent for 15 s
# is shown offline; a link-detection run takes a few seconds before the
# heartbeats start. Heard again within three heartbeats of that is in time.
SILENCE_S = 15
HEARD_WITHIN_S = 15
# A text is sent at once to a linked peer; a lost one is sent again after
# 9 s when the peer's address moves.
TEXT_WITHIN_S = 15


def online(peer):
    """Steps: B's list and B's open conversation show `peer` online."""
    return ["showcontact " + peer,
            "wait online %s.hasClass('online_status_online')" % listed(peer),
            "chatwait %s $('#peer_status_label').text() == '有空'" % peer]


@unittest.skipUnless(BINARY, "needs the program")
class LoginAgainTest(StepScriptRuns, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.service, cls.web = start_service()

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.service)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="palvo_relogin_")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def sign(self, name):
        return os.path.join(self.tmp, name)

    def wait_sign(self, name, timeout, proc):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not os.path.exists(self.sign(name)):
            self.assertIsNone(proc.poll(), "the contact's program ended before %s" % name)
            time.sleep(0.1)
        self.assertTrue(os.path.exists(self.sign(name)), name)

    def apart(self, first, then):
        """Seconds from one sign to a later one."""
        return os.path.getmtime(self.sign(then)) - os.path.getmtime(self.sign(first))

    def test_the_contact_hears_the_new_run_and_reaches_it(self):
        s = self.sign
        bob = self.launch_script(BINARY, "relogin_bob", open_chat(A) + [
            "touch " + s("b-ready"),
            # After A's exit, once the list shows A offline.
            "filewait " + s("a1-gone"),
            "showcontact " + A,
            "wait offline %s.hasClass('online_status_offline')" % listed(A),
            "touch " + s("b-saw-offline"),
            "filewait " + s("a2-linked"),
        ] + online(A) + [
            "touch " + s("b-heard-a2"),
            send(A, "第一句"),
            # A exits and starts again at once: A's first heartbeats of the new
            # run find B still holding the old run's address and key.
            "filewait " + s("a3-linked"),
            # Time is under test: by now the ended run's last heartbeat is
            # older than the silence that shows a peer offline (counted from
            # the run's end: its last heartbeat went before).
            "sleepafter %s %d" % (s("a2-gone"), (SILENCE_S + 2) * 1000),
            "touch " + s("b-slept"),
        ] + online(A) + [
            "touch " + s("b-heard-a3"),
            "chatshot %s %s" % (A, shot("relogin_b_conversation.png")),
            send(A, "第二句"),
            "filewait " + s("a3-done"),
        ], B, B_PWD)

        def run_of_a(n, text, data=None):
            then = [said(B, text), "touch " + s("a%d-got" % n)] if text else ["filewait " + s("b-ready")]
            return self.launch_script(BINARY, "relogin_a%d" % n, open_chat(B) + ["touch " + s("a%d-linked" % n)] + then,
                                      A, A_PWD, data=data)

        first = run_of_a(1, None)
        self.finish_script(first)
        open(s("a1-gone"), "w").close()
        self.wait_sign("b-saw-offline", 60, bob)
        second = run_of_a(2, "第一句", data=first.data)
        self.finish_script(second)
        open(s("a2-gone"), "w").close()
        third = run_of_a(3, "第二句", data=first.data)
        self.finish_script(third)
        open(s("a3-done"), "w").close()
        self.finish_script(bob)

        heard2 = self.apart("a2-linked", "b-heard-a2")
        got2 = self.apart("b-heard-a2", "a2-got")
        heard3 = self.apart("b-slept", "b-heard-a3")
        got3 = self.apart("b-heard-a3", "a3-got")
        print("\nafter an offline spell: heard %.1f s, text %.1f s; at once: heard %.1f s, text %.1f s"
              % (heard2, got2, heard3, got3))
        self.assertLessEqual(heard2, HEARD_WITHIN_S)
        self.assertLessEqual(got2, TEXT_WITHIN_S)
        self.assertLessEqual(heard3, HEARD_WITHIN_S)
        self.assertLessEqual(got3, TEXT_WITHIN_S)


if __name__ == "__main__":
    unittest.main()
