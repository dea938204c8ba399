"""Three real clients under X against the local test service share a crowd:
A creates it, B finds it by its number and joins, C joins; each sees the
others in its member list. C forges one notice of each kind (a dismissal, a
removal of B, a new notice, a join under another id, a new nickname for B)
and then renames itself inside the crowd: A and B take the rename and none
of the forgeries. B leaves and comes back, A removes C (C's crowd empties
and leaves its views), A dismisses the crowd (B's crowd goes too). Pictures
of the crowd views go to the artifacts."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, data_folder, events_of, start_program, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_CROWDS_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
C, C_PWD = "20240001", "carolpw"
NAME = "三人群<b>x</b>"


def launch(user, pwd, role, host, share):
    data = data_folder(host, "palvo_crowds_e2e_")
    env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd, PALVO_E2E_ROLE=role,
               PALVO_E2E_OWNER=A, PALVO_E2E_JOINER=B, PALVO_E2E_THIRD=C, PALVO_E2E_SHARE=share,
               PALVO_E2E_TIMEOUT_MS="200000", NO_AT_BRIDGE="1",
               PALVO_E2E_SHOT_PREFIX=os.path.join(ARTIFACTS, "crowds_e2e_"))
    proc = start_program(BINARY, env)
    proc.data_dir = data
    return proc


def collect(proc, timeout_s=260):
    try:
        out, err = proc.communicate(timeout=timeout_s)
    finally:
        shutil.rmtree(proc.data_dir, True)
    return proc.returncode, events_of(out), err


def first(events, prefix):
    return next((e for e in events if e.startswith(prefix)), None)


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class CrowdsE2ETest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service, cls.web = start_service()

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.service)

    def test_three_clients_share_a_crowd(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        share = tempfile.mkdtemp(prefix="palvo_crowds_share_")
        try:
            procs = [launch(A, A_PWD, "owner", self.web, share)]
            time.sleep(2)
            procs.append(launch(B, B_PWD, "joiner", self.web, share))
            procs.append(launch(C, C_PWD, "third", self.web, share))
            (_, ev_a, err_a), (_, ev_b, err_b), (_, ev_c, err_c) = [collect(p) for p in procs]
        finally:
            shutil.rmtree(share, True)
        why = "\nA: %s\nB: %s\nC: %s\n%s\n%s\n%s" % (ev_a, ev_b, ev_c, err_a[-1200:], err_b[-1200:], err_c[-1200:])
        self.assertFalse([e for e in ev_a + ev_b + ev_c if e.startswith("timeout")], why)

        created = first(ev_a, "created crowd=")
        self.assertIsNotNone(created, why)
        crowd = created.split()[1].split("=")[1]
        mine = "%s=%s" % (crowd, NAME)
        # The owner's created-crowds view lists it by its name, shown as text, with its icon.
        self.assertTrue(created.split(" shown=")[1].startswith("我创建的群:"), why)
        self.assertIn(mine, created, why)
        view = first(ev_a, "view ")
        self.assertIn(mine, view, why)
        self.assertNotIn("0", view.split(" icons=")[1].split(","), why)
        self.assertIn("found [\"%s\"]" % mine, ev_b, why)
        joined = first(ev_b, "joined members=%s view=我加入的群:" % A)
        self.assertIsNotNone(joined, why)
        self.assertIn(mine, joined, why)
        self.assertTrue(first(ev_a, "members %s,%s " % (B, C)), why)
        self.assertIn("joined members=%s,%s" % (A, B), ev_c, why)

        # Every forgery went out to both members and changed nothing there.
        for what in ("dismiss", "remove-joiner", "notice", "join-as-other", "rename-joiner"):
            self.assertIn("forged %s sent=2" % what, ev_c, why)
        self.assertIn("forged-check members=%s,%s notice=[] nick-joiner=" % (B, C), ev_a, why)
        self.assertIn("forged-check members=%s,%s removed=0 notice=[]" % (A, C), ev_b, why)

        # The owner's crowd window lists both members.
        self.assertIn("crowd-window title=%s members=%s,%s" % (NAME, B, C), ev_a, why)

        # B leaves and comes back; A removes C; A dismisses.
        self.assertIn("joiner-left members=%s" % C, ev_a, why)
        self.assertNotIn(crowd, first(ev_b, "left view=我加入的群:") or crowd, why)
        self.assertIn("rejoined members=%s,%s" % (A, C), ev_b, why)
        self.assertIn("removed-seen members= view=我加入的群:", ev_c, why)
        self.assertIn("third-removed-seen members=%s" % A, ev_b, why)
        self.assertNotIn(crowd, first(ev_a, "dismissed view=我创建的群:") or crowd, why)
        self.assertNotIn(crowd, first(ev_b, "dismissed-seen view=我加入的群:") or crowd, why)
        for shot in ("owner_crowd_window", "owner_created_view", "joiner_attended_view", "third_after_removal", "owner_after_dismiss",
                     "joiner_after_dismiss"):
            self.assertGreater(os.path.getsize(os.path.join(ARTIFACTS, "crowds_e2e_%s.png" % shot)), 0, shot)


if __name__ == "__main__":
    unittest.main()
