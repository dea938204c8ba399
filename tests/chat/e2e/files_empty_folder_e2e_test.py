"""Two real clients under X against the local test service: A offers an
empty folder, B saves it into a folder it chose. B's window says "文件已接收"
and the folder stands there, empty; A's window says "文件已发送". Pictures of
both chat windows go to the artifacts."""
import functools
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, collect_peer, first_event, launch_peer, SharedService, wait_login  # noqa: E402

BINARY = os.environ.get("PALVO_FILES_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"

# Each program gets a display of its own (xvfb-run -a), not the run's shared one.
os.environ.pop("DISPLAY", None)

launch = functools.partial(launch_peer, BINARY, "palvo_empty_folder_e2e_", 150000)
collect = functools.partial(collect_peer, timeout_s=210)


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class EmptyFolderTest(SharedService, unittest.TestCase):
    def test_an_empty_folder_arrives(self):
        base = tempfile.mkdtemp(prefix="palvo_empty_folder_")
        self.addCleanup(shutil.rmtree, base, True)
        folder = os.path.join(base, "空的")
        os.makedirs(folder)
        recv = os.path.join(base, "收件")
        os.makedirs(recv)
        os.makedirs(ARTIFACTS, exist_ok=True)

        def shots(side, names):
            return {"PALVO_E2E_SHOT_" + n: os.path.join(ARTIFACTS, "files_empty_folder_e2e_%s_%s.png" % (side, n.lower()))
                    for n in names}

        meet = self.meeting()
        b = launch(B, B_PWD, A, "receiver", self.web, dict(shots("b", ("RECEIVED",)), PALVO_E2E_FILES_ONLY="1",
                                                          PALVO_E2E_RECV_DIR=recv, PALVO_E2E_MEET=meet))
        # A logs in once B is in, so it finds B on line.
        self.assertTrue(wait_login(b), "B did not log in")
        a = launch(A, A_PWD, B, "sender", self.web, dict(shots("a", ("SENT",)), PALVO_E2E_FOLDER_ONLY="1",
                                                         PALVO_E2E_SEND_FOLDER=folder, PALVO_E2E_MEET=meet))
        ((rc_a, ev_a, err_a), (rc_b, ev_b, err_b)), why = self.collect_runs([("A", a), ("B", b)], collect)

        self.assertIsNotNone(first_event(ev_b, "offer (文件夹:空的,"), why)
        # "文件已接收" shown, and the window out of its transfer.
        self.assertIsNotNone(first_event(ev_b, "files-received"), why)
        self.assertEqual(first_event(ev_b, "files-received-end"), "files-received-end tran=0", why)
        self.assertIsNotNone(first_event(ev_a, "folder-sent"), why)
        self.assertTrue(os.path.isdir(os.path.join(recv, "空的")), os.listdir(recv))
        self.assertEqual(os.listdir(os.path.join(recv, "空的")), [])


if __name__ == "__main__":
    unittest.main()
