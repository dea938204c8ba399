"""Conferences of three real programs (app/palvo), each on its own display
with its own sound server whose microphone is a pipe fed with its own tone
(A 440 Hz, B 650 Hz, C 950 Hz). A opens the conference from the contacts
menu of its main window and invites B and C from the conference page; B and C
join through the invitation in their main window's notifiers. In an audio
conference each speaker carries the two others' tones mixed and never its
own; in a video conference with the test camera each attender's tile shows
that attender's moving picture. Pictures of the conference windows go to the
artifacts."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from palvo_control import Picture, Program, Pulse, Recording, carries, seconds_of, tone_power, until  # noqa: E402
from program_calls_test import READY, service_and_places  # noqa: E402
import conference_common  # noqa: E402

# The mix is not linear: two tones f1 and f2 also give k f1 +- m f2 for small
# k and m, none of which may land near the third one's own tone.
USERS = (("123456", "test123", 440.0), ("8888888", "test456", 650.0), ("12345678901", "bobpw", 950.0))
# Seconds of the conference checked once every attender is present.
HEARD_S = 6


class ThreePrograms:
    """Programs of `users` (three by default) on loopback or `net`, each with
    its sound server (a pipe microphone with the user's tone), logged in and
    linked to each other; the first one creates the conferences. `test` is a
    TestCase or anything else with addCleanup."""

    def __init__(self, test, env=None, net=None, users=USERS):
        self.users = users
        fixture = conference_common.fixture_with_contacts([u[0] for u in users])
        test.addCleanup(os.remove, fixture)
        host, places = service_and_places(test, net, len(users), "--fixture", fixture)
        self.pulses = [Pulse("pipe", u[2]) for u in users]
        for p in self.pulses:
            test.addCleanup(p.stop)
        self.recs = [Recording(p) for p in self.pulses]
        for r in self.recs:
            test.addCleanup(r.remove)
        self.progs = [Program("abcd"[i], host, self.pulses[i], env, *places[i]) for i in range(len(users))]
        for p in self.progs:
            test.addCleanup(p.stop)
            p.start()
        for p, u in zip(self.progs, users):
            p.login(u[0], u[1])
        for i, p in enumerate(self.progs):
            p.wait_linked([u[0] for j, u in enumerate(users) if j != i])

    def open(self, audio):
        """A opens the conference and invites the others, who join. Each
        one's conference window."""
        a = self.progs[0]
        conf = a.open_conference(audio)
        for user in self.users[1:]:
            a.click(conf, "#conf_invite")
            a.click(conf, "#conf_contacts li[contact_id='%s']" % user[0])
            a.wait(conf, "$(\"#conf_attenders .conf_attender[attender_id='%s']\").length > 0" % user[0], 20)
        windows = [conf]
        kind = 37 if audio else 38
        for p in self.progs[1:]:
            pm = p.window("main")
            entry = "#msg_notifiers .msg_notifier[msg_type='%d'] .notifier_nick" % kind
            p.wait(pm, "$(\"%s\").length > 0" % entry, 30)
            p.click(pm, entry)
            w = p.window("conference", timeout=30)
            p.wait(w, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
            windows.append(w)
        ids = [int(u[0]) for u in self.users]
        for i, p in enumerate(self.progs):
            others = set(ids[:i] + ids[i + 1:])
            until(lambda: others <= set(p.conference().get("present", [])), 40,
                  "%s seeing the others present" % p.name, 0.2)
        return windows

    def leave(self, windows):
        a = self.progs[0]
        a.click(windows[0], "#conf_exit")
        for p in self.progs:
            until(lambda: not p.conference().get("media", False), 20, "%s's conference ended" % p.name, 0.2)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferences(unittest.TestCase):
    def test_audio_conference_of_three(self, net=None):
        three = ThreePrograms(self, net=net)
        windows = three.open(audio=True)
        present = time.monotonic()
        for p, w in zip(three.progs, windows):
            self.assertEqual(p.eval(w, "$('#conf_count').text()"), "3个成员", "%s's bar" % p.name)
            p.shot(w, "program_conference_audio_%s" % p.name)
        tones = [u[2] for u in USERS]
        for i, rec in enumerate(three.recs):
            own = tones[i]
            others = tones[:i] + tones[i + 1:]

            def both(rec=rec, own=own, others=others):
                secs = seconds_of(rec.samples()[int((present - rec.started) * 22050):])
                ok = [s for s in secs if all(carries(s, hz, [own]) for hz in others)]
                return ok if len(ok) >= HEARD_S else None
            try:
                until(both, HEARD_S + 20, "%s hearing %s" % (three.progs[i].name, others), 0.5)
            except AssertionError as e:
                secs = seconds_of(rec.samples()[int((present - rec.started) * 22050):])
                self.fail("%s; by second (%s, own): %s" % (e, others, [
                    "/".join("%.3g" % tone_power(s, hz) for hz in others + [own]) for s in secs]))
        three.leave(windows)
        for i, rec in enumerate(three.recs):
            own = tones[i]
            others = tones[:i] + tones[i + 1:]
            own_heard = ["second %d: %.3g" % (n, tone_power(s, own)) for n, s in enumerate(seconds_of(rec.samples()))
                         if carries(s, own, others)]
            self.assertEqual(own_heard, [], "%s played its own microphone" % three.progs[i].name)

    def test_video_conference_of_three(self):
        three = ThreePrograms(self, env={"PALVO_TEST_CAMERA": "1"})
        windows = three.open(audio=False)
        ids = [u[0] for u in USERS]
        for i, p in enumerate(three.progs):
            others = ids[:i] + ids[i + 1:]
            until(lambda: all(p.conference()["tiles"].get(o, {}).get("pictures", 0) >= 15 for o in others), 30,
                  "%s's tiles showing the others' test cameras (PALVO_TEST_CAMERA)" % p.name, 0.2)
        for i, (p, w) in enumerate(zip(three.progs, windows)):
            w = [x for x in p.windows() if x["win"] == w["win"]][0]
            tiles = p.conference()["tiles"]
            # Every attender's bar counts the three, the invitees' as the creator's.
            self.assertEqual(p.eval(w, "$('#conf_count').text()"), "3个成员", "%s's bar" % p.name)
            pic1 = Picture(p.shot(w, "program_conference_video_%s" % p.name))
            for o in ids[:i] + ids[i + 1:]:
                self.assertIn("rect", tiles[o], "%s has no tile of %s" % (p.name, o))
                x, y, cx, cy = tiles[o]["rect"]
                # The whole tile: the test camera's ball moves over a dark
                # field, so a part of the tile may hold only the field.
                r = (x - w["x"], y - w["y"], cx, cy)
                self.assertGreater(len(pic1.colours(*r)), 1, "%s's tile of %s is uniform" % (p.name, o))
                until(lambda: Picture(p.shot(w, "program_conference_video_%s_later" % p.name)).area(*r) !=
                      pic1.area(*r), 5, "%s's tile of %s moving" % (p.name, o), 0.2)
        three.leave(windows)


if __name__ == "__main__":
    unittest.main()
