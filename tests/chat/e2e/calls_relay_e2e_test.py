"""An audio call between two real clients under X that goes through the
relay server, and goes on when the caller's address changes.

The service reports every client to the PS servers at a port far from its
real one, so neither a direct packet nor hole punching reaches the peer and
link detection settles on the relay road. A calls B (each with a private
sound server; A's microphone a 440 Hz tone, B's 660 Hz); once each has heard
the other, the relay server must have forwarded media fragments and
acknowledgements.
Then the service reports yet another port for A only, as a NAT rebinding
would: A's engine goes through the address change, and each side must hear
the other again afterwards (the speakers are recorded in two parts, before
and after the change), and B's call must send to A's new address. A hangs
up; both sides end clean."""
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../support"))
from e2e_common import ARTIFACTS, ROOT, data_folder, start_program  # noqa: E402
from calls_e2e_test import (A, A_PWD, B, B_PWD, BINARY, TONE_A, TONE_B, PrivatePulse,  # noqa: E402
                            loudest_seconds, tone_power)

# Where the PS servers say every client is: no client listens there.
FAR_SHIFT = "-30000"
# Where they say A is after the change.
MOVED_SHIFT = "-29999"


def start_service():
    """The test service on free ports with its control socket; returns
    (process, web address, control port)."""
    args = [sys.executable, os.path.join(ROOT, "tests/service/palvo_service.py"), "--web", "0", "--files", "0",
            "--push", "0", "--ps", "0,0", "--hs", "0", "--ms", "0", "--rs", "0", "--control", "127.0.0.1:0",
            "--report-port", "ps=" + FAR_SHIFT]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    web = control = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = proc.stdout.readline().strip()
        if not line:
            break
        m = re.match(r"^web http (\S+)$", line)
        web = m.group(1) if m else web
        m = re.match(r"^control udp [\d.]+:(\d+)$", line)
        control = int(m.group(1)) if m else control
        if line == "ready" and web and control:
            return proc, web, control
    proc.kill()
    proc.wait(10)
    raise RuntimeError("test service did not start")


def control(port, text):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(5)
        s.sendto(text.encode(), ("127.0.0.1", port))
        return s.recvfrom(1024)[0].decode().strip()


def relayed(port):
    """(fragments, acknowledgements) the relay server has forwarded so far."""
    m = re.match(r"^ok fragment=(\d+) ack=(\d+)$", control(port, "relayed-media rs"))
    return (int(m.group(1)), int(m.group(2))) if m else (-1, -1)


class Client:
    """One program whose "event: ..." lines are read as they come."""

    def __init__(self, env):
        self.events = queue.Queue()
        self.all = []
        self.proc = start_program(BINARY, env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.err = ""

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("event: "):
                e = line[len("event: "):].rstrip("\n")
                self.all.append(e)
                self.events.put(e)
        self.events.put(None)

    def wait_for(self, prefix, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                e = self.events.get(timeout=max(0.1, end - time.monotonic()))
            except queue.Empty:
                return None
            if e is None:
                return None
            if e.startswith(prefix):
                return e
        return None

    def finish(self, timeout):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        self.reader.join(10)
        self.err = self.proc.stderr.read()[-3000:]
        return self.all


@unittest.skipUnless(BINARY and shutil.which("pulseaudio") and shutil.which("parec"),
                     "needs the calls driver, pulseaudio and parec")
class RelayedCallTest(unittest.TestCase):
    def test_call_through_the_relay_server_survives_an_address_change(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        service, web, ctl = start_service()
        pulses = [PrivatePulse(), PrivatePulse()]
        # records[part][side]: part 0 before the change, 1 after it.
        records = [[tempfile.mktemp(suffix=".raw", prefix="palvo-relay-call-") for _ in pulses] for _ in range(2)]
        recorders = [p.record(r) for p, r in zip(pulses, records[0])]
        data = [data_folder(web, "palvo-relay-call-a-"), data_folder(web, "palvo-relay-call-b-")]
        clients = []
        counts = []
        try:
            for i, (user, pwd, peer, role, tone) in enumerate(((A, A_PWD, B, "caller", TONE_A),
                                                              (B, B_PWD, A, "callee", TONE_B))):
                env = dict(os.environ, XDG_DATA_HOME=data[i], PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd,
                           PALVO_E2E_PEER=peer, PALVO_E2E_ROLE=role, PALVO_E2E_TONE_HZ=str(tone),
                           PALVO_E2E_CALL_SECONDS="6", PALVO_E2E_TIMEOUT_MS="110000", PALVO_E2E_RELAY_PLAN="1",
                           NO_AT_BRIDGE="1", **pulses[i].client_env())
                clients.append(Client(env))
            a, b = clients
            linked = a.wait_for("relay linked ", 60)
            self.assertIsNotNone(linked, a.all)
            port = int(linked.rsplit("port=", 1)[1])
            self.assertIsNotNone(a.wait_for("relay-phase-done", 60), a.all)
            counts.append(relayed(ctl))
            for r in recorders:
                r.terminate()
                r.wait(10)
            recorders = [p.record(r) for p, r in zip(pulses, records[1])]
            # From now on the PS servers see A (and only A) at another port.
            self.assertEqual(control(ctl, "report-port-for ps 127.0.0.1:%d %s" % (port, MOVED_SHIFT)), "ok")
            a_events = a.finish(90)
            b_events = b.finish(30)
            counts.append(relayed(ctl))
        finally:
            for c in clients:
                if c.proc.poll() is None:
                    c.proc.kill()
                    c.proc.wait(10)
            for r in recorders:
                r.terminate()
                r.wait(10)
            for p in pulses:
                p.stop()
            service.terminate()
            service.wait(10)
            for d in data:
                shutil.rmtree(d, ignore_errors=True)
        report = "\nA: %s\nB: %s\nrelayed: %s\nA err: %s" % (
            "\n   ".join(a_events), "\n   ".join(b_events), counts, a.err)
        self.assertFalse([e for e in a_events + b_events if e.startswith("timeout")], report)
        # Neither side is on the other's LAN, and each call's record of the
        # peer says it is reached only through the servers.
        for events in (a_events, b_events):
            self.assertTrue([e for e in events if e.startswith("relay linked lan=0 ")], report)
            self.assertIn("relay in-call av-rs-seen=", " ".join(events), report)
            self.assertTrue([e for e in events if e.startswith("relay in-call ") and e.endswith(" av-mode=1")], report)
        # Media and acknowledgements went through the relay server in both
        # parts of the call.
        self.assertGreater(counts[0][0], 20, report)
        self.assertGreater(counts[0][1], 5, report)
        self.assertGreater(counts[1][0], counts[0][0] + 20, report)
        self.assertGreater(counts[1][1], counts[0][1] + 5, report)
        # A's engine went through the address change once, to a new port.
        changed = [e for e in a_events if e.startswith("addr-changed port=")]
        self.assertEqual(len(changed), 1, report)
        new_port = int(changed[0].split()[1].split("=")[1])
        self.assertNotIn(new_port, (0, port), report)
        self.assertNotIn("addr-changing", b_events, report)
        self.assertTrue([e for e in b_events if e.startswith("peer-moved ")], report)
        for events in (a_events, b_events):
            self.assertIn("after-change heard", " ".join(events), report)
            self.assertNotIn("in-call=0", " ".join(events), report)
        # B's call sends to A where the relay server now sees it.
        heard = [e for e in b_events if e.startswith("after-change heard")]
        self.assertIn(" av-rs-seen=%d av-linked=1 av-mode=1" % new_port, heard[0] if heard else "", report)
        clean = "session=0 stopped=1 media=0 engine-av-stopped=1 boxes=0 toolbar=0 bar=0"
        for events in (a_events, b_events):
            ended = [e for e in events if e.startswith("relay-call ended")]
            self.assertTrue(ended, report)
            self.assertIn(clean, ended[0], report)

        # Each speaker played the peer's tone, before and after the change.
        for part in range(2):
            for who, path, heard, own in (("B", records[part][1], TONE_A, TONE_B),
                                          ("A", records[part][0], TONE_B, TONE_A)):
                seconds, total = loudest_seconds(path, 2)
                self.assertGreaterEqual(len(seconds), 2, "%s part %d recorded %.1f s" % (who, part, total))
                for s in seconds:
                    p_heard, p_own = tone_power(s, heard), tone_power(s, own)
                    p_off = tone_power(s, 1000.0)
                    self.assertGreater(p_heard, 50 * max(p_own, p_off, 1e-9),
                                       "%s's speaker, part %d: %.0f Hz %.3g, %.0f Hz %.3g, 1 kHz %.3g" %
                                       (who, part, heard, p_heard, own, p_own, p_off))
        for part in records:
            for r in part:
                os.remove(r)


if __name__ == "__main__":
    unittest.main()
