"""Two real clients under X against the local test service call each other.
Each client has a private sound server of its own (a null sink as its
speaker) and a generated tone as its microphone: A's at 440 Hz, B's at
660 Hz. A calls B, B accepts; the call goes until A has heard B's tone for a
few seconds, then A hangs up; then B calls A and hangs up itself; B refuses a
third call; A's fourth request times out; a video call follows, in
which each side decodes the other's test pattern and words typed by A show
as text in A's own speech box and B's box of its peer, and B's answer in
A's box of its peer; B accepts a fifth call and its process
is killed half-way, and A's call ends by itself. Both sinks are recorded all the
time: B's speaker must carry A's tone and not its own, and A's speaker B's.
After every call each side reports that no session, capture or player is
left. Pictures of the windows go to the artifacts."""
import array
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, data_folder, events_of, start_program, start_service, stop_service  # noqa: E402
from palvo_control import RATE, tone_power  # noqa: E402,F401 (others import tone_power from here)

BINARY = os.environ.get("PALVO_CALLS_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
TONE_A, TONE_B = 440.0, 660.0


class PrivatePulse:
    """A sound server in a fresh folder with a null sink and a null source;
    never the user's."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="palvo-call-pulse-")
        env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "DISPLAY")}
        env.update(self.client_env())
        env.update(HOME=self.dir, XDG_CONFIG_HOME=self.dir + "/config", XDG_STATE_HOME=self.dir + "/state")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--disable-shm=yes",
             "--log-target=file:" + self.dir + "/log",
             "--load=module-native-protocol-unix socket=%s/native auth-anonymous=1" % self.dir,
             "--load=module-null-sink sink_name=test_spk", "--load=module-null-source source_name=test_mic"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if subprocess.run(["pactl", "info"], env=dict(os.environ, **self.client_env()),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("sound server did not start")

    def client_env(self):
        return {"XDG_RUNTIME_DIR": self.dir, "PULSE_RUNTIME_PATH": self.dir, "PULSE_SERVER": "unix:%s/native" % self.dir,
                "PULSE_COOKIE": self.dir + "/cookie"}

    def record(self, path):
        """Records the speaker's monitor, 22,050 Hz mono 16-bit, into `path`."""
        return subprocess.Popen(["parec", "--device=test_spk.monitor", "--format=s16le", "--rate=%d" % RATE,
                                 "--channels=1", "--raw", "--latency-msec=50", path],
                                env=dict(os.environ, **self.client_env()),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def loudest_seconds(path, count):
    """The `count` loudest one-second stretches of a recording."""
    data = array.array("h")
    with open(path, "rb") as f:
        raw = f.read()
    data.frombytes(raw[:len(raw) - len(raw) % 2])
    seconds = [data[i:i + RATE] for i in range(0, len(data) - RATE + 1, RATE)]
    seconds.sort(key=lambda s: sum(abs(x) for x in s[::50]), reverse=True)
    return seconds[:count], len(data) / RATE


@unittest.skipUnless(BINARY and shutil.which("pulseaudio") and shutil.which("parec"),
                     "needs the calls driver, pulseaudio and parec")
class CallsEndToEnd(unittest.TestCase):
    def test_calls_between_two_clients(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        service, host = start_service()
        pulses = [PrivatePulse(), PrivatePulse()]
        records = [tempfile.mktemp(suffix=".raw", prefix="palvo-call-") for _ in pulses]
        recorders = [p.record(r) for p, r in zip(pulses, records)]
        data = [data_folder(host, "palvo-call-a-"), data_folder(host, "palvo-call-b-")]
        shots = {}
        procs = []
        try:
            for i, (user, pwd, peer, role, tone) in enumerate(((A, A_PWD, B, "caller", TONE_A),
                                                              (B, B_PWD, A, "callee", TONE_B))):
                env = dict(os.environ, XDG_DATA_HOME=data[i], PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd,
                           PALVO_E2E_PEER=peer, PALVO_E2E_ROLE=role, PALVO_E2E_TONE_HZ=str(tone),
                           PALVO_E2E_CALL_SECONDS="3", PALVO_E2E_TIMEOUT_MS="150000", **pulses[i].client_env())
                for name in (("request", "incall", "video", "screen", "screenfull", "screenswapped", "selfbox", "end")
                             if role == "caller" else ("ringing", "video", "screen", "peerbox")):
                    path = os.path.join(ARTIFACTS, "call_%s_%s.png" % (role, name))
                    env["PALVO_E2E_SHOT_" + name] = path
                    shots[role + "_" + name] = path
                procs.append(start_program(BINARY, env))
            outs = []
            for p in procs:
                out, err = p.communicate(timeout=240)
                outs.append((out, err))
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            for r in recorders:
                r.terminate()
                r.wait(10)
            for p in pulses:
                p.stop()
            stop_service(service)
        a_events, b_events = events_of(outs[0][0]), events_of(outs[1][0])
        report = "\nA: %s\nB: %s\nA err: %s" % ("\n   ".join(a_events), "\n   ".join(b_events), outs[0][1][-3000:])
        self.assertFalse([e for e in a_events + b_events if e.startswith("timeout")], report)

        def ended(events, call):
            line = [e for e in events if e.startswith(call + " ended")]
            self.assertTrue(line, call + report)
            return line[0]

        clean = "session=0 stopped=1 media=0 engine-av-stopped=1 boxes=0 toolbar=0 bar=0"
        for call in ("call1", "call2", "call3", "call4", "call6", "call5"):
            self.assertIn(clean, ended(a_events, call), report)
        for call in ("call1", "call2", "call3", "call4", "call6"):
            self.assertIn(clean, ended(b_events, call), report)
        self.assertIn("call1 ringing accept-audio=1 accept-video=0", b_events, report)
        self.assertIn("call1 requested bar=true", a_events, report)
        self.assertIn("call1 in-call toolbar=1", a_events, report)
        self.assertIn("call1 in-call toolbar=1", b_events, report)
        self.assertIn("call5 peer-offline", a_events, report)
        # Nobody hangs up on A's side: the peer's silence ends the call.
        self.assertIn("call5 self-ended line=1", a_events, report)
        # Video: only the requested media can be accepted; each side decodes
        # the other's 640 x 480 pattern.
        self.assertIn("call6 ringing accept-video=1 accept-audio=0", b_events, report)
        for events in (a_events, b_events):
            self.assertIn("call6 pictures width=640 toolbar=1 background=1", events, report)
        # The call screen over each window shows the peer's bars, the self
        # view the own camera's; the caller goes full size and back, and
        # swaps the two pictures by the double click's message and back by
        # the switch button.
        pattern = "peer-pattern=1 self-pattern=1"
        for events in (a_events, b_events):
            self.assertIn("call6 screen=421x316 window=423x521 remote-large=1 " + pattern, events, report)
        self.assertIn("call6 full screen=640x480 window=642x574 remote-large=1 " + pattern, a_events, report)
        self.assertIn("call6 back window=423 screen=421", a_events, report)
        self.assertIn("call6 swapped screen=", " ".join(a_events), report)
        swapped = [e for e in a_events if e.startswith("call6 swapped screen=")]
        self.assertIn("remote-large=0 " + pattern, swapped[0], report)
        self.assertIn("call6 swapped back=1", a_events, report)
        self.assertIn("call6 moved screen-follows=1", a_events, report)
        # Words typed during it show as text in both speech boxes.
        self.assertIn("call6 self-box words=escaped", a_events, report)
        self.assertIn("call6 peer-box words=escaped", b_events, report)
        self.assertIn("call6 reply in peer-box=1", a_events, report)

        # What each speaker played: the peer's tone, never its own.
        for who, path, heard, own in (("B", records[1], TONE_A, TONE_B), ("A", records[0], TONE_B, TONE_A)):
            seconds, total = loudest_seconds(path, 3)
            self.assertGreaterEqual(len(seconds), 3, "%s recorded %.1f s" % (who, total))
            for s in seconds:
                p_heard, p_own = tone_power(s, heard), tone_power(s, own)
                p_off = tone_power(s, 1000.0)
                self.assertGreater(p_heard, 50 * max(p_own, p_off, 1e-9),
                                   "%s's speaker: %.0f Hz %.3g, %.0f Hz %.3g, 1 kHz %.3g" %
                                   (who, heard, p_heard, own, p_own, p_off))
        for r in records:
            os.remove(r)
        for d in data:
            shutil.rmtree(d, ignore_errors=True)
        for name, path in shots.items():
            self.assertTrue(os.path.exists(path), name + report)


if __name__ == "__main__":
    unittest.main()
