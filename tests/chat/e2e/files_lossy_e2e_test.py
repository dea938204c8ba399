"""Two real clients under X, each in a private network namespace, joined by
a router namespace that drops 5% of the UDP datagrams it forwards; both
programs also send some datagrams twice and hold some back behind the next
(seeded). A offers two files, B saves them into a folder it chose: both
windows show the end, and the bytes arrive identical. Root only (ip netns,
nft); skipped otherwise."""
import os
import shutil
import tempfile
import unittest

from files_e2e_test import BINARY, A, A_PWD, B, B_PWD, md5_tree, first
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, wait_login, collect_peer, launch_peer, start_service, stop_service  # noqa: E402
from netns_topology import Topology, permitted  # noqa: E402

LOSS_PERCENT = 5


def launch(user, pwd, peer, role, host, ns, bind, extra):
    return launch_peer(BINARY, "palvo_lossy_e2e_", 220000, user, pwd, peer, role, host,
                       dict(extra, PALVO_E2E_FILES_ONLY="1"), ns=ns, bind=bind)


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
@unittest.skipUnless(permitted(), "needs root, ip netns and nft")
class LossyFilesRoadTest(unittest.TestCase):
    def test_files_through_loss_duplication_and_reordering_arrive_identical(self):
        net = Topology(LOSS_PERCENT)
        self.addCleanup(net.close)
        self.assertTrue(net.ok, net.log)
        service, web = start_service("--host", "198.18.0.2", prefix=net.exec(net.sv))
        self.addCleanup(stop_service, service)

        base = tempfile.mkdtemp(prefix="palvo_lossy_src_")
        self.addCleanup(shutil.rmtree, base, True)
        files = []
        for name, size in (("损耗.bin", 1500 * 1000 + 7), ("small.dat", 2500)):
            p = os.path.join(base, "send", name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(os.urandom(size))
            files.append(p)
        recv = os.path.join(base, "收件")
        os.makedirs(recv)
        meet = os.path.join(base, "meet")
        os.makedirs(meet)
        os.makedirs(ARTIFACTS, exist_ok=True)

        def shots(side):
            return {"PALVO_E2E_SHOT_" + n: os.path.join(ARTIFACTS, "files_lossy_e2e_%s_%s.png" % (side, n.lower()))
                    for n in ("SENT", "RECEIVED")}

        b = launch(B, B_PWD, A, "receiver", web, net.exec(net.c2), "198.18.2.2",
                   dict(shots("b"), PALVO_E2E_RECV_DIR=recv, PALVO_E2E_IMPAIR_SEED="4202", PALVO_E2E_MEET=meet))
        # A logs in once B is in, so it finds B on line.
        self.assertTrue(wait_login(b), "B did not log in")
        a = launch(A, A_PWD, B, "sender", web, net.exec(net.c1), "10.77.1.2",
                   dict(shots("a"), PALVO_E2E_SEND_FILES="\n".join(files), PALVO_E2E_IMPAIR_SEED="3101",
                        PALVO_E2E_MEET=meet))
        rc_a, ev_a, err_a = collect_peer(a, 280)
        rc_b, ev_b, err_b = collect_peer(b, 60)
        why = "\nA: %s\nB: %s\n%s\n%s" % (ev_a, ev_b, err_a[-1500:], err_b[-1500:])
        self.assertFalse([e for e in ev_a + ev_b if e.startswith("timeout")], why)
        self.assertEqual(first(ev_a, "files-sent"), "files-sent tran=0", why)
        self.assertEqual(first(ev_b, "files-received-end"), "files-received-end tran=0", why)
        got, _ = md5_tree(recv)
        want, _ = md5_tree(os.path.join(base, "send"))
        self.assertEqual(got, want, why)


if __name__ == "__main__":
    unittest.main()
