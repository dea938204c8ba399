"""Two real clients under X, each in a private network namespace, joined by
a router namespace that drops 5% of the UDP datagrams it forwards in each
direction; each client has its own sound server with a generated tone as
its microphone (A 440 Hz, B 660 Hz). A calls B with video (each screen
shows the peer's test pattern), then with audio, and B's process is killed
half-way: A's call ends by itself with a line that says
why, and nothing of it keeps running. B is started again, logs in, and a
last audio call between them works. Both speakers carry the peer's tone and
not their own. Root only (ip netns, nft); skipped otherwise."""
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

from calls_e2e_test import BINARY, A, A_PWD, B, B_PWD, TONE_A, TONE_B, PrivatePulse, loudest_seconds, tone_power

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, collect_peer, data_folder, start_program, start_service, stop_service  # noqa: E402
from netns_topology import Topology, permitted  # noqa: E402

LOSS_PERCENT = 5
CLEAN = "session=0 stopped=1 media=0 engine-av-stopped=1 boxes=0 toolbar=0 bar=0"


def launch(user, pwd, peer, role, host, ns, bind, tone, pulse, extra):
    data = data_folder(host, "palvo_calls_lossy_", bind)
    env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd, PALVO_E2E_PEER=peer,
               PALVO_E2E_ROLE=role, PALVO_E2E_TIMEOUT_MS="210000", NO_AT_BRIDGE="1",
               PALVO_E2E_LOSSY="1", PALVO_E2E_TONE_HZ=str(tone), PALVO_E2E_CALL_SECONDS="3", **pulse.client_env())
    for name in ("lossyscreen", "gone"):
        env["PALVO_E2E_SHOT_" + name] = os.path.join(ARTIFACTS, "calls_lossy_%s_%s.png" % (role, name))
    env.update(extra)
    proc = start_program(BINARY, env, prefix=ns)
    proc.data_dir = data
    return proc


@unittest.skipUnless(BINARY and shutil.which("xvfb-run") and shutil.which("pulseaudio") and shutil.which("parec"),
                     "needs the calls driver, xvfb-run, pulseaudio and parec")
@unittest.skipUnless(permitted(), "needs root, ip netns and nft")
class LossyCallsRoadTest(unittest.TestCase):
    def test_calls_through_loss_and_a_peer_killed_half_way(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        net = Topology(LOSS_PERCENT)
        self.addCleanup(net.close)
        self.assertTrue(net.ok, net.log)
        service, web = start_service("--host", "198.18.0.2", prefix=net.exec(net.sv))
        self.addCleanup(stop_service, service)
        pulses = [PrivatePulse(), PrivatePulse()]
        for p in pulses:
            self.addCleanup(p.stop)
        records = [tempfile.mktemp(suffix=".raw", prefix="palvo-call-lossy-") for _ in pulses]
        recorders = [p.record(r) for p, r in zip(pulses, records)]
        for r in recorders:
            self.addCleanup(r.wait, 10)
            self.addCleanup(r.terminate)
        for r in records:
            self.addCleanup(lambda path=r: os.path.exists(path) and os.remove(path))

        def callee(extra):
            return launch(B, B_PWD, A, "callee", web, net.exec(net.c2), "198.18.2.2", TONE_B, pulses[1], extra)

        procs = []

        def kill_all():
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        self.addCleanup(kill_all)
        b = callee({})
        procs.append(b)
        time.sleep(3)
        a = launch(A, A_PWD, B, "caller", web, net.exec(net.c1), "10.77.1.2", TONE_A, pulses[0], {})
        procs.append(a)
        # B kills itself in the third call; it comes back as a new process.
        _, ev_b1, err_b1 = collect_peer(b, 120)
        # B stays away longer than the heartbeats' 15 s: a B back sooner
        # keeps its contact alive on A, which then never sees it gone.
        time.sleep(25)
        b2 = callee({"PALVO_E2E_RESTARTED": "1"})
        procs.append(b2)
        _, ev_a, err_a = collect_peer(a, 230)
        _, ev_b2, err_b2 = collect_peer(b2, 30)
        why = "\nA: %s\nB: %s\nB again: %s\nA err: %s\nB err: %s" % (
            "\n   ".join(ev_a), "\n   ".join(ev_b1), "\n   ".join(ev_b2), err_a[-2000:], err_b1[-1500:])
        self.assertFalse([e for e in ev_a + ev_b1 + ev_b2 if e.startswith("timeout")], why)
        dying = [e for e in ev_b1 if e.startswith("lossy3 dying ")]
        self.assertTrue(dying, why)
        for call, events in (("lossy2", ev_a), ("lossy3", ev_a), ("lossy4", ev_a), ("lossy2", ev_b1),
                             ("lossy4", ev_b2)):
            ended = [e for e in events if e.startswith(call + " ended ")]
            self.assertTrue(ended, call + why)
            self.assertIn(CLEAN, ended[0], call + why)
        # The peer's hang-up reaches the callee through the loss.
        self.assertIn("lossy4 hung-up line=1", ev_b2, why)
        # The video call: each screen shows the peer's pattern beside its own.
        for events in (ev_a, ev_b1):
            self.assertIn("lossy2 screen=421x316 window=423x521 remote-large=1 peer-pattern=1 self-pattern=1",
                          events, why)
        # Killed half-way: A ends the call alone within the heartbeats' 15 s
        # of silence, counted from B's death (B dies once two of A's sound
        # frames played, which through the loss takes from two seconds to
        # twenty), with a heartbeat cycle of 3 s, the clock's second and the
        # end timer's second on top.
        gone = [e for e in ev_a if e.startswith("lossy3 self-ended ")]
        self.assertTrue(gone, why)
        self.assertTrue(gone[0].endswith(" line=1"), why)

        def at(event):
            return int(event.split(" at=")[1].split()[0])
        self.assertLess(at(gone[0]) - at(dying[0]), 23000, why)
        self.assertIn("lossy4 peer-back", ev_a, why)

        # Lost datagrams leave gaps of silence, never the own tone or noise
        # in its place: the peer's tone still dominates each loud second.
        for r in recorders:
            r.terminate()
            r.wait(10)
        for who, path, heard, own in (("B", records[1], TONE_A, TONE_B), ("A", records[0], TONE_B, TONE_A)):
            seconds, total = loudest_seconds(path, 3)
            self.assertGreaterEqual(len(seconds), 3, "%s recorded %.1f s" % (who, total))
            for s in seconds:
                p_heard, p_own, p_off = tone_power(s, heard), tone_power(s, own), tone_power(s, 1000.0)
                self.assertGreater(p_heard, 50 * max(p_own, p_off, 1e-9),
                                   "%s's speaker: %.0f Hz %.3g, %.0f Hz %.3g, 1 kHz %.3g" %
                                   (who, heard, p_heard, own, p_own, p_off))


if __name__ == "__main__":
    unittest.main()
