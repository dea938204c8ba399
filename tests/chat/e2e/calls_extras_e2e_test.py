"""The calls between two real clients once more, with the video call's
extras switched on in the caller: once both speech boxes stand, the chat
window moves and the boxes must follow it; the snapshot button must save
the peer's 640 x 480 picture in the user's snapshots folder and say so in a
system line. The rest of the road is checked by the calls test itself; here
only that it still ends cleanly with the extras in it."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, data_folder, events_of, start_program, start_service, stop_service  # noqa: E402
from calls_e2e_test import A, A_PWD, B, B_PWD, BINARY, TONE_A, TONE_B, PrivatePulse  # noqa: E402


@unittest.skipUnless(BINARY and shutil.which("pulseaudio") and shutil.which("parec"),
                     "needs the calls driver, pulseaudio and parec")
class CallExtrasEndToEnd(unittest.TestCase):
    def test_boxes_follow_and_snapshot(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        service, host = start_service()
        pulses = [PrivatePulse(), PrivatePulse()]
        data = [data_folder(host, "palvo-callx-a-"), data_folder(host, "palvo-callx-b-")]
        shot = os.path.join(ARTIFACTS, "call_extras_moved_selfbox.png")
        procs = []
        try:
            for i, (user, pwd, peer, role, tone) in enumerate(((A, A_PWD, B, "caller", TONE_A),
                                                              (B, B_PWD, A, "callee", TONE_B))):
                env = dict(os.environ, XDG_DATA_HOME=data[i], PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd,
                           PALVO_E2E_PEER=peer, PALVO_E2E_ROLE=role, PALVO_E2E_TONE_HZ=str(tone),
                           PALVO_E2E_CALL_SECONDS="2", PALVO_E2E_TIMEOUT_MS="150000", **pulses[i].client_env())
                if role == "caller":
                    env.update(PALVO_CALLS_E2E_EXTRAS="1", PALVO_E2E_SHOT_movedselfbox=shot)
                procs.append(start_program(BINARY, env))
            outs = [p.communicate(timeout=240) for p in procs]
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            for p in pulses:
                p.stop()
            stop_service(service)
        a_events, b_events = events_of(outs[0][0]), events_of(outs[1][0])
        report = "\nA: %s\nB: %s\nA err: %s" % ("\n   ".join(a_events), "\n   ".join(b_events), outs[0][1][-3000:])
        self.assertFalse([e for e in a_events + b_events if e.startswith("timeout")], report)
        self.assertIn("extras boxes-follow=1", a_events, report)
        self.assertIn("extras snapshot=640x480 line=1", a_events, report)
        clean = "session=0 stopped=1 media=0 engine-av-stopped=1 boxes=0 toolbar=0 bar=0"
        self.assertTrue([e for e in a_events if e.startswith("call6 ended") and clean in e], report)
        self.assertTrue(os.path.exists(shot), report)
        for d in data:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
