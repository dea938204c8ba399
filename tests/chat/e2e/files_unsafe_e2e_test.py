"""Two real clients under X against the local test service, each program on
a display of its own. A's merged file carries unsafe names after its first
entry ("..", absolute), as a forged peer would send them: B writes the first
entry, refuses the rest, says "文件接收异常" and leaves its transfer mode;
the normal file A offers next is shown and arrives byte-identical, and
nothing lands outside B's folder. Then a program is ended with SIGTERM while
a contact's portrait is being received: no partial portrait and no
temporary file of that run is left."""
import glob
import hashlib
import functools
import os
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import (ARTIFACTS, collect_peer, events_of, first_event, launch_peer, SharedService,  # noqa: E402
                        wait_login)

BINARY = os.environ.get("PALVO_FILES_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"

# Each program gets a display of its own (xvfb-run -a), not the run's shared one.
os.environ.pop("DISPLAY", None)

launch = functools.partial(launch_peer, BINARY, "palvo_unsafe_e2e_", 200000)
collect = functools.partial(collect_peer, timeout_s=260)


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class FileEndsTest(SharedService, unittest.TestCase):
    def test_unsafe_merged_entries_then_a_normal_file(self):
        base = tempfile.mkdtemp(prefix="palvo_unsafe_src_")
        self.addCleanup(shutil.rmtree, base, True)
        send = os.path.join(base, "send")
        os.makedirs(send)
        files = []
        for name, size in (("first.txt", 100), ("second.txt", 2000), ("third.txt", 3000)):
            p = os.path.join(send, name)
            with open(p, "wb") as f:
                f.write(os.urandom(size))
            files.append(p)
        normal = os.path.join(base, "正常文件.bin")
        with open(normal, "wb") as f:
            f.write(os.urandom(5 * 1024 * 1024 + 3))  # travels alone, not merged
        # B's folder is two levels down, so "..\\..\\escaped.txt" would land in base.
        recv = os.path.join(base, "in", "收件")
        os.makedirs(recv)
        os.makedirs(ARTIFACTS, exist_ok=True)

        def shots(side):
            return {"PALVO_E2E_SHOT_" + n: os.path.join(ARTIFACTS, "files_unsafe_e2e_%s_%s.png" % (side, n.lower()))
                    for n in ("FAILED", "END")}

        meet = self.meeting()
        b = launch(B, B_PWD, A, "receiver", self.web, dict(shots("b"), PALVO_E2E_UNSAFE="1", PALVO_E2E_RECV_DIR=recv,
                                                          PALVO_E2E_MEET=meet))
        # A logs in once B is in, so it finds B on line.
        self.assertTrue(wait_login(b), "B did not log in")
        a = launch(A, A_PWD, B, "sender", self.web, dict(
            shots("a"), PALVO_E2E_UNSAFE="1", PALVO_E2E_SEND_FILES="\n".join(files), PALVO_E2E_BIG=normal,
            PALVO_E2E_MEET=meet))
        ((rc_a, ev_a, err_a), (rc_b, ev_b, err_b)), why = self.collect_runs([("A", a), ("B", b)], collect)

        # The failure ends the receive: no bar, the window free.
        self.assertEqual(first_event(ev_b, "merged-failed"), "merged-failed tran=0 bars=0", why)
        # The next offer shows, is taken and arrives whole.
        self.assertIsNotNone(first_event(ev_b, "second-offer"), why)
        self.assertIsNotNone(first_event(ev_b, "second-received"), why)
        self.assertEqual(first_event(ev_a, "second-sent"), "second-sent tran=0", why)
        got = os.path.join(recv, os.path.basename(normal))
        self.assertTrue(os.path.exists(got), os.listdir(recv))
        self.assertEqual(md5(got), md5(normal))
        # The first entry was safe and is written; nothing went outside.
        self.assertEqual(md5(os.path.join(recv, "first.txt")), md5(files[0]))
        self.assertEqual(glob.glob(os.path.join(base, "**", "escaped.txt"), recursive=True), [])
        self.assertFalse(os.path.exists("/abs.txt"))
        self.assertEqual(sorted(os.listdir(recv)), sorted(["first.txt", os.path.basename(normal)]))

    def test_sigterm_leaves_no_partial_or_temporary_file(self):
        tmp = tempfile.mkdtemp(prefix="palvo_term_tmp_")
        self.addCleanup(shutil.rmtree, tmp, True)
        p = launch(A, A_PWD, B, "portrait-term", self.web, dict(TMPDIR=tmp))
        data = p.data_dir
        self.addCleanup(shutil.rmtree, data, True)
        try:
            out, err = p.communicate(timeout=120)
        except Exception:
            p.kill()
            p.communicate()
            raise
        ev = events_of(out)
        why = "\n%s\n%s" % (ev, err[-1500:])
        part = first_event(ev, "part ")
        temp = first_event(ev, "temp ")
        tag = first_event(ev, "tag ")
        self.assertIsNotNone(part, why)
        self.assertIn("terminating", ev, why)
        self.assertTrue(temp and temp[5:].startswith(tmp), why)
        self.assertTrue(tag and len(tag) > 4, why)
        # Ended through its own exit road, not killed.
        self.assertEqual(p.returncode, 0, why)
        self.assertFalse(os.path.exists(part[5:]), why)
        self.assertEqual(glob.glob(os.path.join(data, "**", "*.part"), recursive=True), [], why)
        self.assertEqual([n for n in os.listdir(tmp) if n.startswith("~p_")], [], why)


if __name__ == "__main__":
    unittest.main()
