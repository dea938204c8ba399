"""Four real clients under X hold an audio conference through the local test
service, each with its own sound server and tone (A 440, B 650, C 950,
D 1320 Hz). A invites B and C; once both are heard it invites D, who joins
late and hears the other three while they hear D. B leaves; C shows
offline on A's housekeeping look (its box connecting, A's senders skip it),
then online again; A removes C with the control on C's box; A ends the
conference. Every client's page, state, captures and players follow; C's
and D's windows close by themselves. As root the clients run in a private network namespace whose
loopback datagrams are logged: after the removal no media go to or come
from C, and after the end no media flow at all."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import ARTIFACTS, ROOT, data_folder, start_program, start_service, stop_service  # noqa: E402
import conference_common  # noqa: E402
from conference_common import (PrivatePulse, attender_env, events_report, first_line, loudest_seconds,  # noqa: E402
                               peers_of, tone_power)
import netns_topology  # noqa: E402

BINARY = os.environ.get("PALVO_CALLS_E2E_BINARY", "")
# D's tone lies apart from the products of the other three in every mix
# (see conference_e2e_test for why that matters).
USERS = (("123456", "test123", 440.0, "creator"), ("8888888", "test456", 650.0, "leaver"),
         ("12345678901", "bobpw", 950.0, "removed"), ("20240001", "carolpw", 1320.0, "late"))
NAMES = "ABCD"
MEDIA_TYPES = (23, 24, 151, 152)
# A datagram already on its way when a side stopped.
GRACE_MS = 1500


def field(line, name):
    for part in line.split():
        if part.startswith(name + "="):
            return part[len(name) + 1:]
    return None


@unittest.skipUnless(BINARY and shutil.which("pulseaudio") and shutil.which("parec"),
                     "needs the calls driver, pulseaudio and parec")
class ConferenceOfFour(unittest.TestCase):
    def test_late_joiner_removal_and_end(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        ns = None
        if netns_topology.permitted():
            ns = "pc4%d" % (os.getpid() % 100000)
            if subprocess.call(["sh", "-c", "ip netns add %s && ip -n %s link set lo up" % (ns, ns)]) != 0:
                ns = None
        prefix = ("ip", "netns", "exec", ns) if ns else ()
        fixture = conference_common.fixture_with_contacts([u[0] for u in USERS], "palvo-conf4-fixture-")
        work = tempfile.mkdtemp(prefix="palvo-conf4-")
        done = os.path.join(work, "done")
        wire = os.path.join(work, "udp.log")
        logger = None
        service = None
        pulses, recorders, procs, outs = [], [], [], []
        records = [os.path.join(work, "%s.raw" % n) for n in NAMES]
        try:
            if ns:
                logger = subprocess.Popen(list(prefix) + [sys.executable, os.path.join(ROOT, "tests/support/udp_log.py"),
                                                          wire, "200"], stdout=subprocess.PIPE, text=True)
                logger.stdout.readline()
            service, host = start_service("--fixture", fixture, prefix=prefix)
            pulses = [PrivatePulse() for _ in USERS]
            recorders = [p.record(r) for p, r in zip(pulses, records)]
            for i, (user, pwd, tone, role) in enumerate(USERS):
                env = attender_env(data_folder(host, "palvo-conf4-%d-" % i), user, pwd,
                                   peers_of([u[0] for u in USERS], i), tone, 110000, pulses[i],
                                   PALVO_E2E_CONFERENCE4=role, PALVO_E2E_DONE_FILE=done, NO_AT_BRIDGE="1")
                for shot in ("four_" + role, "four_creator_after_remove"):
                    if role == "creator" or shot != "four_creator_after_remove":
                        env["PALVO_E2E_SHOT_" + shot] = os.path.join(ARTIFACTS, "conference_%s.png" % shot)
                procs.append(start_program(BINARY, env, prefix=prefix))
            for p in procs:
                outs.append(p.communicate(timeout=160))
        finally:
            conference_common.stop_programs(procs)
            conference_common.stop_sound(recorders, pulses)
            if service:
                stop_service(service)
            if logger:
                logger.terminate()
                logger.wait(10)
            if ns:
                subprocess.call(["ip", "netns", "del", ns])
            os.unlink(fixture)
        events, report = events_report(outs, NAMES)

        def one(ev, prefix):
            return first_line(self, ev, prefix, report)

        for e in events:
            self.assertFalse([x for x in e if x.startswith("timeout") or "failed" in x], report)
        a, b, c, d = events
        ids = [u[0] for u in USERS]
        # A's page: the late joiner's box present, each present box with A's
        # removal control; the housekeeping look leaves them present.
        four = one(a, "conf-four")
        for i in ids[1:]:
            self.assertIn(i + ":conf_present+del", four, report)
        self.assertIn("peers=3", four, report)
        # Everyone saw everyone, D included.
        for ev, me in ((b, 1), (c, 2), (d, 3)):
            boxes = one(ev, "conf-four")
            for i in ids:
                if i != ids[me]:
                    self.assertIn(i + ":conf_present", boxes, report)
            self.assertNotIn("+del", boxes, report)
        # C offline on A's housekeeping look shows connecting and is sent
        # nothing; online again it is present and sent to.
        self.assertIn(ids[2] + ":conf_connecting+del", one(a, "conf-offline"), report)
        self.assertIn("sending=0", one(a, "conf-offline"), report)
        self.assertIn(ids[2] + ":conf_present+del", one(a, "conf-online-again"), report)
        self.assertIn("sending=1", one(a, "conf-online-again"), report)
        # B gone at A; the control was there and took C away at A and D.
        self.assertNotIn(ids[1], one(a, "conf-left-seen"), report)
        self.assertEqual(field(one(a, "conf-removing"), "control"), "1", report)
        removed = one(a, "conf-removed")
        self.assertNotIn(ids[2], field(removed, "boxes") or "", report)
        self.assertEqual(field(removed, "peers"), "1", report)
        self.assertNotIn(ids[2], one(d, "conf-left-seen"), report)
        # Every side ends with nothing running; C (removed) and D (ended)
        # show the end and their windows close by themselves.
        for ev in events:
            ended = one(ev, "conf-ended")
            for part in ("session=0", "stopped=1", "media=0", "slots=0", "peers=0", "records=0",
                         "engine-av-stopped=1"):
                self.assertIn(part, ended, report)
        for ev in (c, d):
            self.assertIn("(已结束)", one(ev, "conf-ended"), report)
            self.assertIn("boxes=0", one(ev, "conf-ended"), report)
            self.assertTrue(one(ev, "conf-window").startswith("conf-window closed"), report)

        # D hears A, B and C; A, B and C hear D.
        for i, path in enumerate(records):
            seconds, total = loudest_seconds(path, 12)
            self.assertTrue(seconds, "nothing recorded at %s" % NAMES[i])
            own = USERS[i][2]
            wanted = [u[2] for u in USERS[:3]] if i == 3 else [USERS[3][2]]
            best = max(seconds, key=lambda s: min(tone_power(s, hz) for hz in wanted))
            for hz in wanted:
                self.assertGreater(tone_power(best, hz), 20 * tone_power(best, own) + 1e-3,
                                   "%s: %g Hz vs own %g Hz (%.1f s recorded)%s" % (NAMES[i], hz, own, total, report))

        # On the wire: nothing to or from C after its removal, nothing at
        # all after the end.
        if not ns:
            print("no private namespace: the wire is not checked")
            return
        ports = [int(field(one(ev, "linked"), "port")) for ev in events]
        t_remove = int(field(one(a, "conf-removing"), "t"))
        t_end = int(field(one(a, "conf-ending"), "t"))
        media = []
        with open(wire) as f:
            for line in f:
                t, sport, dport, kind, _ = (int(x) for x in line.split())
                if kind in MEDIA_TYPES and sport in ports and dport in ports:
                    media.append((t, sport, dport))
        c_port = ports[2]
        with_c = [m for m in media if c_port in m[1:]]
        self.assertTrue([m for m in with_c if t_remove - 3000 < m[0] < t_remove],
                        "no media with C before its removal" + report)
        late_c = [m for m in with_c if t_remove + GRACE_MS < m[0]]
        self.assertFalse(late_c, "media with C after its removal: %s%s" % (late_c[:5], report))
        self.assertTrue([m for m in media if t_end - 3000 < m[0] < t_end], "no media before the end" + report)
        after = [m for m in media if t_end + GRACE_MS < m[0]]
        self.assertFalse(after, "media after the end: %s%s" % (after[:5], report))
        print("media datagrams: %d, with C: %d" % (len(media), len(with_c)))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
