"""Three real clients under X hold an audio conference through the local
test service. Each has a private sound server (a null sink as its speaker)
and its own tone as its microphone: A 440 Hz, B 650 Hz, C 950 Hz. A opens the
conference and invites B and C from its page; they open it from the
invitation's notifier road; each hears the other two through its mixer and
not itself. A says a line with markup and one of 16 Chinese characters: B and
C show both as text, whole. B leaves, A and C see it go; A ends the
conference: every client's page, state, captures and players follow.
Pictures of the conference windows go to the artifacts."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import ARTIFACTS, data_folder, start_program, start_service, stop_service  # noqa: E402
import conference_common  # noqa: E402
from conference_common import (PrivatePulse, attender_env, events_report, first_line, loudest_seconds,  # noqa: E402
                               peers_of, tone_power)

BINARY = os.environ.get("PALVO_CALLS_E2E_BINARY", "")
# The mix is not linear: two tones f1 and f2 also give k f1 +- m f2 for
# small k and m, none of which may land near the third client's own tone
# (440, 550 and 660 did: 2 x 550 - 660 = 440).
USERS = (("123456", "test123", 440.0), ("8888888", "test456", 650.0), ("12345678901", "bobpw", 950.0))


def fixture_with_contacts():
    """The service's fixture with B and C contacts of each other too."""
    return conference_common.fixture_with_contacts([u[0] for u in USERS])


@unittest.skipUnless(BINARY and shutil.which("pulseaudio") and shutil.which("parec"),
                     "needs the calls driver, pulseaudio and parec")
class ConferenceEndToEnd(unittest.TestCase):
    def test_audio_conference_of_three(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        fixture = fixture_with_contacts()
        service, host = start_service("--fixture", fixture)
        pulses = [PrivatePulse() for _ in USERS]
        records = [tempfile.mktemp(suffix=".raw", prefix="palvo-conf-") for _ in pulses]
        recorders = [p.record(r) for p, r in zip(pulses, records)]
        data = [data_folder(host, "palvo-conf-%d-" % i) for i in range(3)]
        roles = (("creator", None, "creator_present creator_after_leave creator_end"),
                 ("invitee", "1", "leaver_present"), ("invitee", None, "stayer_present stayer_end"))
        shots = []
        procs = []
        try:
            for i, (user, pwd, tone) in enumerate(USERS):
                role, leave, names = roles[i]
                env = attender_env(data[i], user, pwd, peers_of([u[0] for u in USERS], i), tone, 100000, pulses[i],
                                   PALVO_E2E_CONFERENCE=role)
                if leave:
                    env["PALVO_E2E_LEAVE"] = leave
                for name in names.split():
                    path = os.path.join(ARTIFACTS, "conference_%s.png" % name)
                    env["PALVO_E2E_SHOT_" + name] = path
                    shots.append(path)
                procs.append(start_program(BINARY, env))
            outs = []
            for p in procs:
                out, err = p.communicate(timeout=150)
                outs.append((out, err))
        finally:
            conference_common.stop_programs(procs)
            conference_common.stop_sound(recorders, pulses)
            stop_service(service)
            os.unlink(fixture)
        events, report = events_report(outs, "ABC")
        for i, o in enumerate(outs):
            report += "\n%s err: %s" % ("ABC"[i], "\n".join(l for l in o[1].splitlines()
                                                          if "ixer" in l or "audio" in l.lower() or "av " in l)[-2500:])
        for e in events:
            self.assertFalse([x for x in e if x.startswith("timeout")], report)
            self.assertTrue([x for x in e if x.startswith("conf-present")], report)
        a, b, c = events

        def one(ev, prefix):
            return first_line(self, ev, prefix, report)

        # A's page: both boxes present, then B gone, then the end.
        self.assertIn("8888888:conf_present", one(a, "conf-present"), report)
        self.assertIn("12345678901:conf_present", one(a, "conf-present"), report)
        self.assertNotIn("8888888", one(a, "conf-left-seen"), report)
        self.assertNotIn("8888888", one(c, "conf-left-seen"), report)
        # The invitees' title names the creator by the name they know.
        self.assertIn("召集的语音会议", one(b, "conf-joined"), report)
        for ev in (b, c):
            words = one(ev, "conf-words")
            self.assertIn("first=escaped second=whole", words, report)
            self.assertIn("box-tags=0", words, report)
        for ev in (a, b, c):
            ended = one(ev, "conf-ended")
            for part in ("session=0", "stopped=1", "media=0", "slots=0", "peers=0", "records=0",
                         "engine-av-stopped=1", "boxes=0"):
                self.assertIn(part, ended, report)
        self.assertIn("(已结束)", one(a, "conf-ended"), report)
        self.assertIn("(已结束)", one(c, "conf-ended"), report)

        # Each speaker carries the other two tones and not its own.
        heard = []
        for i, path in enumerate(records):
            seconds, total = loudest_seconds(path, 4)
            heard.append("%s %.0fs: %s" % ("ABC"[i], total, " | ".join(
                ",".join("%g=%.3g" % (u[2], tone_power(s, u[2])) for u in USERS) for s in seconds)))
        report += "\nheard:\n" + "\n".join(heard)
        for i, path in enumerate(records):
            seconds, total = loudest_seconds(path, 4)
            self.assertTrue(seconds, "nothing recorded at %s" % "ABC"[i])
            own = USERS[i][2]
            others = [u[2] for j, u in enumerate(USERS) if j != i]
            for s in seconds[:2]:
                p_own = tone_power(s, own)
                for hz in others:
                    self.assertGreater(tone_power(s, hz), 20 * p_own + 1e-3,
                                       "%s: %g Hz vs own %g Hz (%.1f s recorded)%s" % ("ABC"[i], hz, own, total, report))
            os.unlink(path)
        for path in shots:
            self.assertTrue(os.path.exists(path), path + report)


if __name__ == "__main__":
    unittest.main()
