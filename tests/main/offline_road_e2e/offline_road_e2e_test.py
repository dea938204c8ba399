"""Texts to a contact who went away take the offline road. B logs in beside
A and quits; A sees B go offline (desktop and chat) and writes two texts, a
Chinese one and one of 4,800 characters, which stay pending; A quits and the
exit hands them to the service. B logs in later and gets each text once, whole,
with the time the service took it: one notifier each and one history record
each (plain text, that time). Pictures: A's main window and chat with B
offline, B's main window with the notifiers and B's chat opened from one.

A request refused from the notifier: A offers B a file while B's chat is
closed; B refuses it in the notifier, which sends A the refusal; A's chat
drops its waiting offer and says so. Pictures: B's notifier with the offer,
A's chat after the refusal."""
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import (ARTIFACTS, ProgramRuns, collect_peer, first_event, launch_peer, start_service,  # noqa: E402
                        stop_service)

BINARY = os.environ.get("PALVO_OFFLINE_ROAD_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
CHINESE = "你下线了？这条留言等你回来再看。"


def launch(user, pwd, peer, role, host, shots=(), extra=None):
    env = {key: os.path.join(ARTIFACTS, name) for key, name in shots}
    env.update(extra or {})
    return launch_peer(BINARY, "palvo_offline_road_", None, user, pwd, peer, role, host, env)


def collect(proc, timeout_s=200):
    return collect_peer(proc, timeout_s)


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class OfflineRoadTest(ProgramRuns, unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.service, self.web = start_service()

    def tearDown(self):
        stop_service(self.service)

    def test_texts_to_a_contact_who_left_arrive_at_its_next_login(self):
        before_a = int(time.time())
        # Both wait for their link before they act: they start together.
        meet = {"PALVO_E2E_MEET": self.meeting()}
        leaver = launch(B, B_PWD, A, "leaver", self.web, extra=meet)
        sender = launch(A, A_PWD, B, "sender", self.web,
                        (("PALVO_E2E_MAIN_SHOT", "offline_road_a_main.png"), ("PALVO_E2E_SHOT", "offline_road_a_chat.png")),
                        meet)
        rc_b1, ev_b1, err_b1 = collect(leaver)
        rc_a, ev_a, err_a = collect(sender)
        why = "\nB1: %s\nA: %s\n%s\n%s" % (ev_b1, ev_a, err_b1[-1500:], err_a[-1500:])
        self.assertFalse([e for e in ev_a + ev_b1 if e.startswith("timeout")], why)
        # A sees B go offline on the desktop and in the chat.
        off = first_event(ev_a, "peer-offline ")
        self.assertIsNotNone(off, why)
        self.assertIn(" status=1 desktop=1 1 chat-icon=status_icon status_1 chat-label=离线", off)
        # Both texts wait whole for B, shown and stored on A's side.
        self.assertIn("pending 2 %s:%d %s:4800" % (B, len(CHINESE), B), ev_a, why)
        self.assertIn("history 2", ev_a, why)
        self.assertEqual((rc_b1, rc_a), (0, 0), why)

        after_a = int(time.time())
        returner = launch(B, B_PWD, A, "returner", self.web,
                          (("PALVO_E2E_MAIN_SHOT", "offline_road_b_main.png"), ("PALVO_E2E_SHOT", "offline_road_b_chat.png")))
        rc_b2, ev_b2, err_b2 = collect(returner)
        why = "\nB2: %s\n%s" % (ev_b2, err_b2[-1500:])
        sys.stderr.write("B2 events: %s\n" % ev_b2)
        self.assertFalse([e for e in ev_b2 if e.startswith("timeout")], why)
        self.assertIn("logged-in offline-kept 2", ev_b2, why)
        # One notifier per text, no repeat.
        self.assertIn("notifier-count 2", ev_b2, why)
        notes = [e for e in ev_b2 if e.startswith("notifier [")]
        self.assertEqual(len(notes), 2, why)
        n1, n2 = (json.loads(n[len("notifier "):]) for n in notes)
        self.assertEqual(n1[:3] + n1[4:], [A, "阿明", "2", len(CHINESE), CHINESE])
        self.assertEqual((n2[0], n2[2]), (A, "2"))
        # The notifier counts from now (B's login), as for any notice.
        for n in (n1, n2):
            self.assertGreaterEqual(int(n[3]), after_a, n)
        # Each text once in B's history with that time, whole, as plain text.
        records = [e for e in ev_b2 if e.startswith("history-record ")]
        self.assertEqual(len(records), 2, why)
        fields = [dict(kv.split("=", 1) for kv in r[len("history-record "):].split(" ")) for r in records]
        self.assertEqual([(f["type"], f["sender"], f["flag"]) for f in fields], [("2", A, "1")] * 2)
        self.assertEqual([f["chars"] for f in fields], [str(len(CHINESE)), "4800"])
        self.assertEqual(fields[0]["head"], CHINESE[:4])  # 12 bytes
        self.assertEqual((fields[1]["head"][:2], fields[1]["tail"]), ("始长", "终"))
        # The history keeps the post time the service gave (A's exit), not B's login.
        for f in fields:
            self.assertTrue(before_a <= int(f["time"]) <= after_a, (f, before_a, after_a))
        self.assertTrue(first_event(ev_b2, "chat-open texts=2"), why)
        self.assertEqual(rc_b2, 0, why)
        for name in ("offline_road_a_main.png", "offline_road_a_chat.png", "offline_road_b_main.png",
                     "offline_road_b_chat.png"):
            self.assertTrue(os.path.getsize(os.path.join(ARTIFACTS, name)) > 0, name)

    def test_refusing_an_offer_from_the_notifier_tells_the_offerer(self):
        fd, path = tempfile.mkstemp(prefix="palvo_refused_", suffix=".txt")
        with os.fdopen(fd, "w") as f:
            f.write("offered, never sent\n" * 50)
        meet = self.meeting()
        try:
            refuser = launch(B, B_PWD, A, "refuser", self.web, (("PALVO_E2E_MAIN_SHOT", "refusal_b_notifier.png"),),
                             {"PALVO_E2E_MEET": meet})
            offerer = launch(A, A_PWD, B, "offerer", self.web, (("PALVO_E2E_SHOT", "refusal_a_chat.png"),),
                             {"PALVO_E2E_SEND_FILE": path, "PALVO_E2E_MEET": meet})
            rc_a, ev_a, err_a = collect(offerer)
            rc_b, ev_b, err_b = collect(refuser)
        finally:
            os.remove(path)
        why = "\nA: %s\nB: %s\n%s\n%s" % (ev_a, ev_b, err_a[-1500:], err_b[-1500:])
        sys.stderr.write("events: %s\n" % why)
        self.assertFalse([e for e in ev_a + ev_b if e.startswith("timeout")], why)
        # B: the offer waits in the notifier with its refusal link, no window open.
        self.assertIn('offer-notifier [["%s","5",1]] window=0' % A, ev_b, why)
        self.assertIn("refused notifiers=[] window=0", ev_b, why)
        shot = first_event(ev_b, "notifier-picture ")
        self.assertTrue(shot and not shot.startswith("notifier-picture dark=0 "), why)
        # A: the waiting offer goes and the chat says the peer cannot take it now.
        self.assertIn("offer-shown bar=true", ev_a, why)
        # The note names the refused file.
        self.assertTrue([e for e in ev_a if re.match(r"after bar=false lines=对方现在不方便：palvo_refused_\S+\.txt$", e)],
                        why)
        self.assertEqual((rc_a, rc_b), (0, 0), why)
        for name in ("refusal_b_notifier.png", "refusal_a_chat.png"):
            self.assertTrue(os.path.getsize(os.path.join(ARTIFACTS, name)) > 0, name)


if __name__ == "__main__":
    unittest.main()
