"""Three real clients under X hold a video conference through the local test
service, each with a camera of its own plain colour (A red, B green, C blue)
and a private sound server. A opens the conference from its menu command and
invites B and C; they open it from the invitation's notifier road. Each
client shows each other attender in a 320 x 240 tile of its own, and its own
camera in the self view in the grid's middle; a tile showing the wrong
attender shows the wrong colour. B leaves: A and C lose B's tile and its
receive graph and keep C's (A's). A removes C with the delete control under
C's tile, and C's conference ends with it; A ends the conference: no tile, no media,
no session remain anywhere. Pictures of the conference windows with their
tiles go to the artifacts."""
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import ARTIFACTS, data_folder, start_program, start_service, stop_service  # noqa: E402
from conference_e2e_test import USERS, fixture_with_contacts  # noqa: E402
import conference_common  # noqa: E402
from conference_common import PrivatePulse, attender_env, events_report, first_line, peers_of  # noqa: E402

BINARY = os.environ.get("PALVO_CALLS_E2E_BINARY", "")
# videotestsrc patterns: 4 red, 5 green, 6 blue.
PATTERNS = {USERS[0][0]: (4, "red"), USERS[1][0]: (5, "green"), USERS[2][0]: (6, "blue")}


def tiles_of(line):
    """{attender id: (index, shown colour, size)} from a tiles report."""
    out = {}
    for index, who, shown, size in re.findall(r"tile(\d)=(-?\d+):(\w+):want-\w+:(\d+x\d+)", line):
        out[who] = (int(index), shown, size)
    return out


@unittest.skipUnless(BINARY and shutil.which("pulseaudio") and shutil.which("parec"),
                     "needs the calls driver, pulseaudio and parec")
class VideoConferenceEndToEnd(unittest.TestCase):
    def test_video_conference_of_three(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        fixture = fixture_with_contacts()
        service, host = start_service("--fixture", fixture)
        pulses = [PrivatePulse() for _ in USERS]
        data = [data_folder(host, "palvo-vconf-%d-" % i) for i in range(3)]
        roles = (("creator", None, "creator_present creator_after_leave"),
                 ("invitee", "1", "leaver_present"), ("invitee", None, "stayer_present"))
        patterns = ",".join("%s:%d" % (u, p[0]) for u, p in PATTERNS.items())
        shots, procs, outs = [], [], []
        try:
            for i, (user, pwd, tone) in enumerate(USERS):
                role, leave, names = roles[i]
                env = attender_env(data[i], user, pwd, peers_of([u[0] for u in USERS], i), tone, 80000, pulses[i],
                                   PALVO_E2E_CONFERENCE=role, PALVO_E2E_CONF_VIDEO="1", PALVO_E2E_PATTERNS=patterns)
                if leave:
                    env["PALVO_E2E_LEAVE"] = leave
                for name in names.split():
                    path = os.path.join(ARTIFACTS, "conference_video_%s.png" % name)
                    env["PALVO_E2E_SHOT_" + name] = path
                    shots.append(path)
                procs.append(start_program(BINARY, env))
            for p in procs:
                outs.append(p.communicate(timeout=120))
        finally:
            conference_common.stop_programs(procs)
            conference_common.stop_sound((), pulses)
            stop_service(service)
            os.unlink(fixture)
        events, report = events_report(outs, "ABC")

        def one(ev, prefix):
            return first_line(self, ev, prefix, report)

        for e in events:
            self.assertFalse([x for x in e if x.startswith("timeout")], report)
        a, b, c = events
        self.assertIn("召集的视频会议", one(b, "conf-joined"), report)

        # Each client: one tile per other attender, at distinct places, each
        # 210 x 158 and showing that attender's colour; its own camera in the
        # self view.
        for i, ev in enumerate(events):
            line = one(ev, "conf-tiles")
            tiles = tiles_of(line)
            others = [u[0] for j, u in enumerate(USERS) if j != i]
            self.assertEqual(sorted(tiles), sorted(others), line + report)
            self.assertEqual(len({t[0] for t in tiles.values()}), 2, line + report)
            for who in others:
                self.assertEqual(tiles[who][1], PATTERNS[who][1], "%s: %s%s" % ("ABC"[i], line, report))
                self.assertEqual(tiles[who][2], "210x158", line + report)
            self.assertIn("self=%s:" % PATTERNS[USERS[i][0]][1], line, report)
        # The creator's tiles lie where the page put their boxes: in invitation order.
        self.assertEqual(tiles_of(one(a, "conf-tiles"))[USERS[1][0]][0], 0, report)
        self.assertEqual(tiles_of(one(a, "conf-tiles"))[USERS[2][0]][0], 1, report)

        # B left: its tile and graph are gone at A and C, the other tile stays.
        for ev, stays in ((a, USERS[2][0]), (c, USERS[0][0])):
            line = one(ev, "conf-video-after-leave")
            tiles = tiles_of(line)
            self.assertEqual(list(tiles), [stays], line + report)
            self.assertEqual(tiles[stays][1], PATTERNS[stays][1], line + report)
            self.assertIn("leaver-graph=0", line, report)
        # The creator's delete control for C lies under C's tile's hover hole.
        self.assertIn("del=%s:in-hole" % USERS[2][0], one(a, "conf-video-after-leave"), report)

        # A removes C: its tile, graph and box go at A; C's side ends as below.
        removed = one(a, "conf-video-after-remove")
        self.assertIn("tiles=0", removed, report)
        self.assertIn("removed-graph=0", removed, report)
        self.assertTrue(removed.endswith("boxes="), removed + report)

        for ev in (a, b, c):
            ended = one(ev, "conf-ended")
            for part in ("session=0", "stopped=1", "media=0", "slots=0", "peers=0", "records=0", "tiles=0"):
                self.assertIn(part, ended, report)
        for path in shots:
            self.assertTrue(os.path.exists(path), path + report)


if __name__ == "__main__":
    unittest.main()
