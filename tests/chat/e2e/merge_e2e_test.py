"""The merged conversations panel on two real clients under X against the
local test service. A (阿明) opens 小红's chat and switches merging on from
the window's menu command; Bob's and Carol's chats then join the panel
instead of opening windows. A types in Carol's conversation, visits Bob's
(an empty box) and comes back to the text with its caret. 小红 sends a text:
A's panel flags 小红's item, no window opens and the main window raises no
notifier; the picture of the merged window goes to the artifacts. Merging
off splits the panel: Bob and 小红 open windows of their own, cascaded up
and left from the merged window by 40 pixels per place in the panel, and
Carol's draft stays in the window that kept her."""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, wait_login, ROOT, collect_peer, first_event, launch_peer, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_MERGE_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
BOB, CAROL = "12345678901", "20240001"


def launch(user, pwd, peer, role, host, meet, extra=None):
    return launch_peer(BINARY, "palvo_merge_e2e_", 120000, user, pwd, peer, role, host,
                       dict(extra or {}, PALVO_E2E_MEET=meet))


def collect(proc):
    return collect_peer(proc, 200)


def rect(text):
    x, y, size = text.split(",")
    return int(x), int(y), size


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class MergePanelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
            fixture = json.load(f)
        # Carol is A's contact too: a third conversation.
        for u in fixture["users"]:
            if u["user_id"] == int(A):
                u["contacts"].append({"contact_id": int(CAROL), "group_id": 0})
            if u["user_id"] == int(CAROL):
                u.setdefault("contacts", []).append(int(A))
        cls.tmp = tempfile.mkdtemp(prefix="palvo_merge_")
        fixture_path = os.path.join(cls.tmp, "fixture.json")
        with open(fixture_path, "w", encoding="utf-8") as f:
            json.dump(fixture, f, ensure_ascii=False)
        cls.service, cls.web = start_service("--fixture", fixture_path)

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.service)
        shutil.rmtree(cls.tmp, True)

    def test_conversations_share_one_window(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "merge_panel_e2e.png")
        meet = tempfile.mkdtemp(prefix="meet_", dir=self.tmp)
        b = launch(B, B_PWD, A, "peer", self.web, meet)
        # A logs in once B is in, so it finds B on line.
        self.assertTrue(wait_login(b), "B did not log in")
        a = launch(A, A_PWD, B, "host", self.web, meet, {"PALVO_E2E_MORE": "%s,%s" % (BOB, CAROL), "PALVO_E2E_SHOT": shot})
        rc_a, ev_a, err_a = collect(a)
        rc_b, ev_b, err_b = collect(b)
        why = "\nA: %s\nB: %s\n%s\n%s" % (ev_a, ev_b, err_a[-1500:], err_b[-1500:])
        self.assertFalse([e for e in ev_a + ev_b if e.startswith("timeout")], why)
        # The menu command turns merging on: the peer's window holds the panel.
        self.assertIn('merged mode=1 items=["%s"]' % B, ev_a, why)
        # Bob and Carol join it, the last one first and shown, in one 423 x 557 window.
        joined = first_event(ev_a, "joined ")
        self.assertIsNotNone(joined, why)
        self.assertIn('joined windows=1 items=["%s","%s","%s"] shown=%s name=Carol' % (CAROL, BOB, B, CAROL), joined)
        self.assertTrue(joined.endswith("x423x557") or joined.endswith(",423x557"), joined)
        # Bob's box is empty; Carol's text and caret come back.
        self.assertIn("away shown=%s box=[]" % BOB, ev_a, why)
        self.assertIn("back box=[还没写完的话] caret=2", ev_a, why)
        # 小红's text flags her item only; no window, no main notifier.
        self.assertIn("sent", ev_b, why)
        self.assertIn("flagged windows=1 main-notes=0 others=1", ev_a, why)
        self.assertIn("screenshot " + shot, ev_a, why)
        self.assertGreater(os.path.getsize(shot), 0)
        self.assertIn("read text=合并了吗？ flag=none", ev_a, why)
        # Split: Carol stays in the former merged window (no panel, 423 x 521); Bob
        # (place 1) and 小红 (place 2) open cascaded from it.
        split = first_event(ev_a, "split ")
        self.assertIsNotNone(split, why)
        m = re.match(r"split mode=0 windows=3 anchor=(\S+) (.*)$", split)
        self.assertIsNotNone(m, split)
        ax, ay, _ = rect(m.group(1))
        windows = dict(w.split("=", 1) for w in m.group(2).split())
        self.assertEqual(set(windows), {CAROL, BOB, B}, split)
        self.assertTrue(windows[CAROL].endswith("423x521*"), split)
        self.assertNotIn("+panel", split)
        for peer, place in ((BOB, 1), (B, 2)):
            x, y, size = rect(windows[peer])
            cx, cy = ax - 40 * (place + 1), ay - 40 * (place + 1)
            self.assertEqual(size, "423x521", split)
            # A place above the screen's top takes a random height of 0..99
            # and one step more to the left.
            if cy >= 0:
                self.assertEqual((x, y), (cx, cy), split)
            else:
                self.assertTrue(x == cx - 40 and 0 <= y <= 99, split)
        self.assertIn("draft-after-split box=[还没写完的话]", ev_a, why)
        self.assertEqual((rc_a, rc_b), (0, 0), why)


if __name__ == "__main__":
    unittest.main()
