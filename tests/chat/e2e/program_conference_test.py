"""Conferences of real programs (app/palvo), each on its own display with its
own sound server whose microphone is a pipe fed with its own tone (A 440 Hz,
B 650 Hz, C 950 Hz, D 1520 Hz). A opens the conference from the contacts
menu of its main window and invites the others from the conference page;
they join through the invitation in their main window's notifiers. Steered
as a user would, through the windows:
- audio, three: each speaker carries the two others' tones mixed and never
  its own; a line with markup and one of 16 Chinese characters typed by A
  show at B and C as text, whole; B leaves and A and C see it go; A ends
  the conference, every side shows the end and every speaker falls silent;
- video, three, each test camera's ball on a field of its own colour (A red,
  B green, C blue): each attender's tile shows that attender's moving
  picture at its size, the own camera in the self view; A's window dragged,
  its tiles and self view stand in it at once; B leaves and its tile goes
  at A and C; A removes C with the control under C's tile, C's
  conference ends; A ends it;
- audio, three, C's program killed: A and B show C offline on their
  desktop and its box as connecting, a member still; they hear each other
  and C no more, and (as root) send C no media once it shows so;
- audio, four: D joins late and hears the three while they hear D; B
  leaves; A removes C with the control on C's box; A ends; C's and D's
  windows close by themselves. As root all four run in a private network
  namespace whose loopback datagrams are logged: after the removal no media
  go to or from C, after the end none at all.
Pictures of the conference windows go to the artifacts."""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import ROOT, start_service, stop_service  # noqa: E402
from palvo_control import (RATE, Picture, Program, Pulse, Recording, audible, carries, carries_some,  # noqa: E402
                           seconds_of, tone_power, until, window_carries, windows_of)
from program_calls_test import READY, service_and_places  # noqa: E402
from program_call_unseen_test import fixture  # noqa: E402
import conference_common  # noqa: E402
import netns_topology  # noqa: E402

# A mix that is not linear gives two tones f1 and f2 also k f1 +- m f2 for
# small k and m: the tones are chosen so that none of those lands near
# another one's own tone (440, 550 and 660 would: 2 x 550 - 660 = 440). Nor may one lie near the notes of the
# program's message chime (880 and 1,318.5 Hz), which an invitation plays.
USERS = (("123456", "test123", 440.0), ("8888888", "test456", 650.0), ("12345678901", "bobpw", 950.0),
         ("20240001", "carolpw", 1520.0))
# Seconds of the conference checked once every attender is present.
HEARD_S = 6
# The conference field takes 16 characters: markup that must show as text,
# and 16 Chinese characters that must arrive whole.
WORDS = ("<b>粗</b><i>x</i>", "一二三四五六七八九十百千万亿兆京")
FIELDS = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255)}
# The media datagrams of the engine (audio, video, their acknowledgements).
MEDIA_TYPES = (23, 24, 151, 152)
# A datagram already on its way when a side stopped.
GRACE_MS = 1500
# Seconds after an attender's death within which what it sent before may
# still play at the others: its second in the mix slot and the two queued
# behind it, and the mix's grace.
C_DRAINS_S = 4
# Where the test's marker datagram goes (the discard port: nobody listens).
MARKER_PORT = 9


def share_of(pic, rect, colour):
    """The share of a rectangle's sampled pixels near `colour`."""
    px = pic.area(*rect, step=3)
    near = [p for p in px if all(abs(a - b) < 90 for a, b in zip(p, FIELDS[colour]))]
    return len(near) / max(1, len(px))


def local(rect, win):
    """A screen rectangle in the window's picture."""
    return (rect[0] - win["x"], rect[1] - win["y"], rect[2], rect[3])


def middle(rect):
    x, y, cx, cy = rect
    return (x + cx // 4, y + cy // 4, cx // 2, cy // 2)


class Programs:
    """Programs of `users` (three by default) on loopback, with `net` (a
    netns_topology.Topology) each in its own namespace, or with `prefix` all
    in one; each with its sound server (a pipe microphone with the user's
    tone), logged in and linked to each other (or, not `mutual`, the others
    to the first only); the first one creates the conferences. `envs` are each program's extra environment. `test` is a
    TestCase or anything else with addCleanup. `fixture`: the service's
    fixture to use instead. `wm`, `compositor`: the displays have a window
    manager (openbox) and a compositor (xcompmgr)."""

    def __init__(self, test, env=None, net=None, users=USERS[:3], envs=None, prefix=None, mutual=True, fixture=None,
                 wm=False, compositor=False):
        self.users = users
        if not fixture and mutual:
            fixture = conference_common.fixture_with_contacts([u[0] for u in users])
            test.addCleanup(os.remove, fixture)
        elif not fixture:
            # The service's own: the first user's contacts are not each
            # other's.
            fixture = os.path.join(ROOT, "tests/service/fixture.json")
        if prefix is not None:
            service, host = start_service("--fixture", fixture, prefix=prefix)
            test.addCleanup(stop_service, service)
            places = [(prefix, "127.0.0.1")] * len(users)
        else:
            host, places = service_and_places(test, net, len(users), "--fixture", fixture)
        self.pulses = [Pulse("pipe", u[2]) for u in users]
        for p in self.pulses:
            test.addCleanup(p.stop)
        self.recs = [Recording(p) for p in self.pulses]
        for r in self.recs:
            test.addCleanup(r.remove)
        envs = envs or [env] * len(users)
        self.progs = [Program("abcd"[i], host, self.pulses[i], envs[i], *places[i], wm=wm, compositor=compositor)
                      for i in range(len(users))]
        for p in self.progs:
            test.addCleanup(p.stop)
            p.start()
        for p, u in zip(self.progs, users):
            p.login(u[0], u[1])
        for i, p in enumerate(self.progs):
            p.wait_linked([u[0] for j, u in enumerate(users) if j != i and (mutual or 0 in (i, j))])
        self.windows = [None] * len(users)
        # The attenders in the conference (indexes), the creator first.
        self.members = [0]
        self.marks = []

    def mark(self, what):
        """Notes when a step of the test happened, for the failures' messages."""
        self.marks.append((time.monotonic(), what))

    def moment(self, t):
        """`t` (monotonic) as seconds after the last mark before it."""
        before = [m for m in self.marks if m[0] <= t]
        return "%.1f s after %s" % (t - before[-1][0], before[-1][1]) if before else "before the first mark"

    def ids(self, but=None):
        return [int(u[0]) for i, u in enumerate(self.users) if i != but]

    def open(self, audio, invitees=None):
        """A opens the conference and invites `invitees` (indexes; all the
        others by default), who join; each one's conference window."""
        a = self.progs[0]
        self.audio = audio
        self.windows[0] = a.open_conference(audio)
        self.mark("the conference opened")
        self.invite(invitees or range(1, len(self.users)))
        return self.windows

    def invite(self, invitees):
        a, conf = self.progs[0], self.windows[0]
        self.mark("inviting %s" % ",".join(self.progs[i].name for i in invitees))
        for i in invitees:
            a.click(conf, "#conf_invite")
            # The list the click shows: the one of the last invitation stays
            # hidden in the page, and a click on its items lands nowhere.
            item = "#conf_contacts li[contact_id='%s']" % self.users[i][0]
            a.wait(conf, "$(\"%s\").is(':visible')" % item, 20)
            a.click(conf, item)
            a.wait(conf, "$(\"#conf_attenders .conf_attender[attender_id='%s']\").length > 0" % self.users[i][0], 20)
        for i in invitees:
            p = self.progs[i]
            w = conference_common.join_by_invitation(p, self.audio)
            p.wait(w, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
            self.windows[i] = w
        self.members = sorted(set(self.members + list(invitees)))
        self.wait_present(self.members, self.members)
        self.mark("%s present" % ",".join(self.progs[i].name for i in self.members))

    def wait_present(self, who, of, absent=()):
        """Each of `who` sees every one of `of` but itself present and none
        of `absent`."""
        for i in who:
            p = self.progs[i]
            want = {int(self.users[j][0]) for j in of if j != i}
            gone = {int(self.users[j][0]) for j in absent}
            until(lambda: (lambda now: want <= now and not now & gone)(set(p.conference().get("present", []))), 40,
                  "%s seeing %s present and %s gone" % (p.name, sorted(want), sorted(gone)), 0.2)

    def window(self, i):
        """The i-th program's conference window as it lies now."""
        w = [x for x in self.progs[i].windows() if x["win"] == self.windows[i]["win"]]
        return w[0] if w else None

    def leave(self, i):
        """The i-th attender leaves by its window's exit control."""
        p = self.progs[i]
        self.mark("%s leaving" % p.name)
        p.click(self.windows[i], "#conf_exit")
        until(lambda: not p.conference().get("media", False), 20, "%s's conference ended" % p.name, 0.2)

    def end(self, stayers):
        """A ends the conference; `stayers` (indexes) show the end in their
        window's title before their window closes by itself. Each stayer's
        title then."""
        a = self.progs[0]
        self.mark("the end")
        a.click(self.windows[0], "#conf_exit")
        titles = {}

        def seen():
            for i in stayers:
                if i in titles:
                    continue
                if self.window(i) is None:
                    titles[i] = "(closed before its end was seen)"
                    continue
                t = self.progs[i].eval(self.windows[i], "$('#peer_name').text()")
                if "(已结束)" in t:
                    titles[i] = t
            return len(titles) == len(stayers)
        # The window closes a moment after the end: its title is read often.
        until(seen, 20, "the end shown", 0.05)
        for p in self.progs:
            if p.proc.poll() is None:
                until(lambda: not p.conference().get("media", False), 20, "%s's conference ended" % p.name, 0.2)
        return titles


def click_through_tile(prog, win, selector, tile):
    """Clicks the page's control under a tile as a user does: the pointer
    comes onto the tile, then rests on the control, and the tile opens its
    hole there; the click once the page feels the pointer on the control."""
    x, y = prog.point(win, selector)
    q = json.dumps(selector + ":hover")
    # Onto the tile by its top edge's middle: clear of its notch and of the
    # hole's box.
    prog.xdotool("mousemove", "--sync", tile[0] + tile[2] // 2, tile[1] + 10)
    # The page learns of the pointer as it moves: a hand nudges it on the
    # control until the page has it, and when nothing opens there, goes back
    # onto the tile's edge and comes again (a loaded machine may handle the
    # first arrival on the tile only once the pointer is already on the
    # control).
    for step in range(40):
        if step and step % 10 == 0:
            prog.xdotool("mousemove", "--sync", tile[0] + tile[2] // 2, tile[1] + 10)
        prog.xdotool("mousemove", "--sync", x + step % 3 - 1, y)
        if prog.eval(win, "$(%s).length > 0" % q) == "true":
            break
    else:
        # What the screen shows there, shapes and all.
        shot = os.path.join(os.environ.get("PALVO_ARTIFACTS", "."), "program_conference_unreached.png")
        subprocess.call(["import", "-display", prog.display.name, "-window", "root", shot])
        raise AssertionError("%s: the pointer at %d,%d never reached %s through the tile %s (the screen: %s)" % (
            prog.name, x, y, selector, tile, shot))
    prog.xdotool("click", 1)


def wire_media(wire, ports):
    """The media datagrams between the programs' ports in the namespace's
    traffic log: (ms, from port, to port)."""
    media = []
    with open(wire) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 5:
                continue  # a line still being written
            t, sport, dport, kind, _ = (int(x) for x in fields)
            if kind in MEDIA_TYPES and sport in ports and dport in ports:
                media.append((t, sport, dport))
    return media


def logged_media(prefix, wire, ports):
    """wire_media once the log holds every datagram sent until now: a marker
    sent in the namespace has come through its logger."""
    marker = ("import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b'\\xfe', ('127.0.0.1', %d))"
              % MARKER_PORT)
    subprocess.check_call(list(prefix) + [sys.executable, "-c", marker])

    def marked():
        with open(wire) as f:
            return any(line.split()[2:4] == [str(MARKER_PORT), "254"] for line in f if len(line.split()) == 5)
    until(marked, 30, "the traffic log catching up", 0.2)
    return wire_media(wire, ports)


def logged_namespace(test, tag):
    """As root: a private network namespace whose loopback datagrams are
    logged; (the command prefix that runs in it, the log). Else (None, None)."""
    if not netns_topology.permitted():
        return None, None
    ns = "%s%d" % (tag, os.getpid() % 100000)
    if subprocess.call(["sh", "-c", "ip netns add %s && ip -n %s link set lo up" % (ns, ns)]) != 0:
        return None, None
    test.addCleanup(subprocess.call, ["ip", "netns", "del", ns])
    prefix = ("ip", "netns", "exec", ns)
    work = tempfile.mkdtemp(prefix="palvo-%s-" % tag)
    test.addCleanup(shutil.rmtree, work, True)
    wire = os.path.join(work, "udp.log")
    logger = subprocess.Popen(list(prefix) + [sys.executable, os.path.join(ROOT, "tests/support/udp_log.py"), wire, "600"],
                              stdout=subprocess.PIPE, text=True)
    test.addCleanup(lambda: (logger.terminate(), logger.wait(10), logger.stdout.close()))
    logger.stdout.readline()
    return prefix, wire


def hears(test, prog, rec, since, tones, own, count=HEARD_S, timeout=None):
    """Waits until `count` seconds of the recording since `since` carry every
    one of `tones` above `own`; fails with the powers by second."""
    def enough():
        secs = seconds_of(rec.samples()[int((since - rec.started) * RATE):])
        ok = [s for s in secs if all(carries(s, hz, [own]) for hz in tones)]
        return ok if len(ok) >= count else None
    try:
        until(enough, timeout or count + 20, "%s hearing %s" % (prog.name, tones), 0.5)
    except AssertionError as e:
        secs = seconds_of(rec.samples()[int((since - rec.started) * RATE):])
        test.fail("%s; by second (%s, own): %s" % (e, tones, [
            "/".join("%.3g" % tone_power(s, hz) for hz in list(tones) + [own]) for s in secs]))


def never_own(test, group):
    """No second of any speaker carried its own microphone's tone."""
    tones = [u[2] for u in group.users]
    for i, rec in enumerate(group.recs):
        own, others = tones[i], tones[:i] + tones[i + 1:]
        own_heard = ["second %d (%s): %.3g" % (n, group.moment(rec.started + n), tone_power(s, own))
                     for n, s in enumerate(seconds_of(rec.samples())) if carries_some(s, own, others)]
        test.assertEqual(own_heard, [], "%s played its own microphone" % group.progs[i].name)


def silent_after(test, group, since, who):
    """Every speaker of `who` carries none of the tones a second after `since`."""
    tones = [u[2] for u in group.users]
    for i in who:
        rec = group.recs[i]
        start = int((since + 1.5 - rec.started) * RATE)
        until(lambda: len(rec.samples()) >= start + 2 * RATE, 10, "%s's recording" % group.progs[i].name, 0.2)
        loud = [(n, hz) for n, s in enumerate(seconds_of(rec.samples()[start:])) for hz in tones
                if audible(s, hz)]
        test.assertEqual(loud, [], "%s's speaker still plays after the end (second, tone)" % group.progs[i].name)


# Each direction of a conference is checked over this long in windows of a
# tenth of a second (a gap a person hears spans a few), and must carry the
# other's tone in this share of them.
COVERED_S, WINDOW_S, COVERAGE = 30, 0.1, 0.99


def missing_windows(rec, since, hz, own, covered=COVERED_S):
    """The windows (their start after `since`, s) of the `covered` span
    where the recording does not carry `hz` above `own`."""
    data = rec.samples()
    start, n = int((since - rec.started) * RATE), int(WINDOW_S * RATE)
    count = int(covered / WINDOW_S)
    return [round(k * WINDOW_S, 1) for k in range(count) if not carries(data[start + k * n:start + (k + 1) * n], hz, [own])]


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferenceCoverage(unittest.TestCase):
    """Three programs in an audio conference: every attender counts and sees
    the two others, and its speaker carries each other's tone without gaps
    through 30 s; when one leaves, the two others count two. Also when the
    invitees are contacts of the creator only, and become each other's
    during the conference."""

    def conference(self, name, mutual):
        three = Programs(self, mutual=mutual)
        windows = three.open(audio=True)
        for p, w in zip(three.progs, windows):
            self.assertEqual(p.eval(w, "$('#conf_count').text()"), "3个成员", "%s's bar" % p.name)
            p.shot(w, "program_conference_%s_%s" % (name, p.name))
        tones = [u[2] for u in three.users]
        # The speakers settle once the last one joined.
        since = time.monotonic() + 3
        for p, rec in zip(three.progs, three.recs):
            until(lambda: len(rec.samples()) >= (since + COVERED_S + 1 - rec.started) * RATE, COVERED_S + 30,
                  "%s's %d s of the conference" % (p.name, COVERED_S), 0.5)
        report, short = [], []
        for i, rec in enumerate(three.recs):
            for j in range(3):
                if j == i:
                    continue
                missing = missing_windows(rec, since, tones[j], tones[i])
                share = 1 - len(missing) * WINDOW_S / COVERED_S
                report.append("%s hears %s in %.1f%% (gaps at %s s)" % (three.progs[i].name, three.progs[j].name,
                                                                      100 * share, missing[:12]))
                if share < COVERAGE:
                    short.append(report[-1])
        print("; ".join(report), file=sys.stderr)
        self.assertEqual(short, [], "; ".join(report))
        three.leave(1)
        three.wait_present((0, 2), (0, 2), absent=(1,))
        for i in (0, 2):
            p = three.progs[i]
            until(lambda: p.eval(windows[i], "$('#conf_count').text()") == "2个成员", 10, "%s's bar counting two" % p.name,
                  0.2)
            p.shot(windows[i], "program_conference_%s_%s_after_leave" % (name, p.name))
        three.end([2])

    def test_mutual_contacts(self):
        self.conference("coverage", True)

    def test_invitees_contacts_of_the_creator_only(self):
        self.conference("strangers", False)


def level_db(rec, since, seconds, hz, own):
    """How loud `hz` is heard over `seconds` of the recording from `since`,
    in dB: the median power of the tenths of a second that carry it. A
    tenth the machine left silent, or a second whose tone jumps in phase
    there, is no quieter to the ear and must not lower the level."""
    data = rec.samples()[int((since - rec.started) * RATE):][:seconds * RATE]
    powers = sorted(tone_power(w, hz) for w in windows_of(data) if window_carries(w, hz, [own]))
    return 10 * math.log10(max(1e-9, powers[len(powers) // 2] if powers else 0))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferenceLevels(unittest.TestCase):
    def test_the_creator_speaks_and_hears_at_the_calls_level_after_a_call(self):
        """A and B have a call, then A creates an audio conference and
        invites B: each hears the other as loud as in the call (the call's
        end lowers the levels; a conference raises them again for both),
        and neither's desktop goes idle while they listen. Then A locks (its
        main window's minimise button, with the option to lock on it): A's
        conference window hides and its conference ends, B is told (its
        window shows the end and closes by itself) and nothing plays any
        more at either speaker."""
        two = Programs(self, users=USERS[:2], fixture=fixture(self, {int(USERS[0][0]): {"palvo_opt_min_lock": 1}}))
        a, b = two.progs
        tones = [u[2] for u in two.users]
        ids = [u[0] for u in two.users]

        def levels(since):
            """(A hearing B, B hearing A) in dB over 3 s of both hearing the
            other from `since` on."""
            hears(self, a, two.recs[0], since, [tones[1]], tones[0], count=3)
            hears(self, b, two.recs[1], since, [tones[0]], tones[1], count=3)
            at = time.monotonic()
            until(lambda: all(len(r.samples()) >= (at + 4 - r.started) * RATE for r in two.recs), 20, "4 s more", 0.2)
            return (level_db(two.recs[0], at, 3, tones[1], tones[0]), level_db(two.recs[1], at, 3, tones[0], tones[1]))

        chat_a, chat_b = a.open_chat(ids[1]), b.open_chat(ids[0])
        a.click(chat_a, "#launch_audio")
        b.wait(chat_b, "$('#avr_accept_audio').length > 0", 30)
        b.click(chat_b, "#avr_accept_audio")
        for p, w in ((a, chat_a), (b, chat_b)):
            until(lambda: p.call(w)["state"] == "in call", 20, "%s in the call" % p.name, 0.1)
        in_call = levels(time.monotonic())
        a.click(chat_a, "#av_exit")
        for p, w in ((a, chat_a), (b, chat_b)):
            until(lambda: p.call(w)["state"] == "idle" and not p.call(w)["session"], 20, "%s's call ended" % p.name, 0.1)
        two.open(audio=True)
        in_conference = levels(time.monotonic())
        for who, call, conf in zip(("A hearing B", "B hearing A"), in_call, in_conference):
            self.assertLess(abs(call - conf), 1.5, "%s: %.1f dB in the call, %.1f dB in the conference" % (who, call, conf))
        for p in (a, b):
            self.assertTrue(p.conference().get("keeps_awake"), "%s's desktop may go idle in the conference" % p.name)
        # A goes away: the lock ends its conference, B is told.
        two.mark("A locks")
        a.click(a.window("main"), "#a_sysmenu_min")
        seen = []

        def ended():
            if two.window(1) is None:
                return True
            t = b.eval(two.windows[1], "$('#peer_name').text()")
            if "(已结束)" in t:
                seen.append(t)
            return bool(seen)
        until(ended, 20, "B's conference ending as A locked", 0.05)
        self.assertTrue(seen, "B's window closed before it showed the end")
        until(lambda: not a.conference().get("media", False), 10, "A's conference ended as it locked", 0.2)
        until(lambda: not b.conference().get("media", False), 10, "B's conference ended", 0.2)
        ended_at = time.monotonic()
        self.assertFalse(two.window(0) and two.window(0)["shown"], "A's conference window still shown behind the lock")
        until(lambda: two.window(1) is None, 20, "B's conference window closing by itself", 0.2)
        silent_after(self, two, ended_at, (0, 1))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferenceLeft(unittest.TestCase):
    def test_a_left_conference_goes_from_the_screen(self):
        """A and B in an audio conference. Neither window's title bar offers
        the set-up button (its one item merges one-to-one chats; in a
        conference the click did nothing). B leaves with 退出会议: its window
        goes from B's screen at once and A sees B leave; then A ends it with
        退出会议 and A's window goes too."""
        two = Programs(self, users=USERS[:2])
        windows = two.open(audio=True)
        a, b = two.progs
        for p, w in zip(two.progs, windows):
            p.shot(w, "program_conference_left_%s_before" % p.name)
            self.assertEqual(p.eval(w, "$('#a_sysmenu_setup').is(':visible')"), "false",
                             "%s's conference window offers the set-up button" % p.name)

        def on_screen(p, win):
            return [w for w in p.windows() if w["win"] == win["win"] and w["mapped"]]

        for i, p in ((1, b), (0, a)):
            win = windows[i]
            rect = (win["x"], win["y"], win["width"], win["height"])
            before = Picture(p.screen_shot(rect, "program_conference_left_%s_screen_before" % p.name))
            two.mark("%s leaving" % p.name)
            p.click(win, "#conf_exit")
            until(lambda: not on_screen(p, win), 10, "%s's conference window off the screen" % p.name, 0.05)
            after = Picture(p.screen_shot(rect, "program_conference_left_%s_screen_after" % p.name))
            same = [x == y for x, y in zip(before.area(0, 0, rect[2], rect[3]), after.area(0, 0, rect[2], rect[3]))]
            self.assertLess(sum(same) / len(same), 0.5, "%s's screen still shows the conference" % p.name)
            until(lambda: not [w for w in p.windows() if w["win"] == win["win"]], 20,
                  "%s's conference window closed" % p.name, 0.2)
            if i == 1:
                two.wait_present((0,), (0,), absent=(1,))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferenceNoSound(unittest.TestCase):
    def test_an_attender_without_sound_devices_leaves_and_says_why(self):
        """A invites B to an audio conference; B's sound server is gone
        before B joins. B leaves the conference, telling A, and B's window
        stays to say "未能完成设备初始化": nobody stays in a conference in
        which they can neither speak nor hear."""
        two = Programs(self, users=USERS[:2])
        a, b = two.progs
        conf = a.open_conference(True)
        two.windows[0] = conf
        two.pulses[1].stop()
        a.click(conf, "#conf_invite")
        item = "#conf_contacts li[contact_id='%s']" % USERS[1][0]
        a.wait(conf, "$(\"%s\").is(':visible')" % item, 20)
        a.click(conf, item)
        win = conference_common.join_by_invitation(b)
        b.wait(win, "document.body.innerText.indexOf('未能完成设备初始化') >= 0", 40)
        until(lambda: b.conference().get("finished"), 20, "B out of the conference", 0.1)
        b.shot(win, "program_conference_no_sound_b")
        until(lambda: a.eval(conf, "$(\"#conf_attenders .conf_attender[attender_id='%s']\").length" % USERS[1][0])
              == "0", 20, "B gone from A's attenders")
        a.shot(conf, "program_conference_no_sound_a")


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferenceScreened(unittest.TestCase):
    def test_a_screened_contact_takes_part_in_the_conference(self):
        """A screens B (屏蔽: B's chat reaches A no more) and invites B to an
        audio conference: A sees B join, shows B's line in its words box and
        sees B leave."""
        path = conference_common.fixture_with_contacts([u[0] for u in USERS[:2]])
        self.addCleanup(os.remove, path)
        with open(path) as f:
            fx = json.load(f)
        for u in fx["users"]:
            if u["user_id"] == int(USERS[0][0]):
                u["contacts"] = [dict(c, screen_to_peer=1) if isinstance(c, dict) and c["contact_id"] == int(USERS[1][0])
                                 else c for c in u["contacts"]]
        with open(path, "w") as f:
            json.dump(fx, f)
        two = Programs(self, users=USERS[:2], fixture=path)
        a, b = two.progs
        self.assertEqual(a.state([USERS[1][0]])["contacts"][USERS[1][0]].get("screened"), True, "A screens B")
        windows = two.open(audio=True)
        b.fill(windows[1], "#conf_words", "from B")
        b.click(windows[1], "#conf_words_send")
        box = until(lambda: [w for w in a.windows() if w["kind"] == "chatbox" and w["loaded"]], 30,
                    "A's words box", 0.2)[0]
        until(lambda: "from B" in a.eval(box, "$('#msg').text()"), 20, "A showing B's line", 0.2)
        a.shot(windows[0], "program_conference_screened_a")
        two.leave(1)
        two.wait_present((0,), (0,), absent=(1,))


@unittest.skipUnless(READY and shutil.which("openbox") and shutil.which("xcompmgr"),
                     "needs build/app/palvo, Xvfb, xdotool, pulseaudio, openbox and xcompmgr")
class ProgramVideoConferenceOnADesktop(unittest.TestCase):
    def test_the_tiles_stand_below_the_title_bar(self):
        """A video conference of two on a desktop (openbox with xcompmgr):
        the creator's tile of B stands in the window below its title bar,
        at the window's left, as the screen shows it."""
        two = Programs(self, users=USERS[:2], envs=[{"PALVO_TEST_CAMERA": c} for c in ("red", "green")], wm=True,
                       compositor=True)
        windows = two.open(audio=False)
        a = two.progs[0]
        b_id = USERS[1][0]
        tile = until(lambda: a.conference()["tiles"].get(b_id, {}).get("rect"), 30, "A's tile of B", 0.2)
        w = two.window(0)
        self.assertEqual((tile[0] - w["x"], tile[1] - w["y"]), (1, 24), "the tile in the window (window %r)" % w)
        # Beside the tile the page shows no title bar: it keeps to the 24 px
        # above the tiles.
        pic = Picture(a.screen_shot((0, 0, 1280, 800), "program_conference_video_desktop_a"))
        beside = pic.area(tile[0] + tile[2] + 5, w["y"] + 30, w["x"] + w["width"] - tile[0] - tile[2] - 10, 120)
        blue = [p for p in beside if p[2] > 150 and p[2] > p[0] + 60]
        self.assertLess(len(blue), 0.05 * len(beside), "the title bar's blue beside the tile")
        self.assertEqual(a.eval(windows[0], "$('#conf_count').text()"), "2个成员", "A's bar")


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferenceEndedBeside(unittest.TestCase):
    def test_a_conference_ended_while_another_ones_window_stays_is_forgotten(self):
        """C invites A to its conference X, which A does not join; A joins B's
        conference Y and leaves it, Y's window staying open. C ends X: A
        forgets X (its invitation no longer opens a window of an ended
        conference)."""
        three = Programs(self)
        a, b, c = three.progs
        ids = [u[0] for u in three.users]

        def invite(p, conf, who):
            p.click(conf, "#conf_invite")
            item = "#conf_contacts li[contact_id='%s']" % who
            p.wait(conf, "$(\"%s\").is(':visible')" % item, 20)
            p.click(conf, item)
            p.wait(conf, "$(\"#conf_attenders .conf_attender[attender_id='%s']\").length > 0" % who, 20)

        def held_from(creator):
            return [x for x in a.state()["conferences"] if str(x["creator"]) == creator]

        x = c.open_conference(audio=True)
        invite(c, x, ids[0])
        until(lambda: held_from(ids[2]), 30, "A holding C's invitation", 0.2)
        y = b.open_conference(audio=True)
        invite(b, y, ids[0])
        main = a.window("main")
        entry = "#msg_notifiers .msg_notifier[msg_type='37'][contact_id='%s'] .notifier_nick" % ids[1]
        a.wait(main, "$(\"%s\").length > 0" % entry, 30)
        a.click(main, entry)
        y_a = a.window("conference", timeout=30)
        until(lambda: int(ids[1]) in a.conference().get("present", []), 40, "A seeing B present", 0.2)
        a.click(y_a, "#conf_exit")
        until(lambda: a.conference().get("finished"), 20, "A's conference ended", 0.2)
        self.assertTrue(held_from(ids[2]), "A forgot C's invitation on leaving B's conference")
        # C ends its conference: A, with Y's window still open, forgets X.
        c.click(x, "#conf_exit")
        until(lambda: not held_from(ids[2]), 20, "A forgetting C's ended conference", 0.2)
        self.assertTrue([w for w in a.windows() if w["win"] == y_a["win"]], "Y's window went")


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferenceExits(unittest.TestCase):
    """Three programs in an audio conference. A sends three lines in a
    moment: B's words box shows each of them in turn, one per 10-second
    tick, and a double click on the box closes it. Then B quits its program
    (the main window's close button): A and C see B leave. Then A, the
    creator, quits: C's conference shows its end."""

    LINES = ("line one", "line two", "line three")

    def test_words_one_per_tick_and_quitting_ends_the_conference_for_the_others(self):
        three = Programs(self)
        windows = three.open(audio=True)
        a, b, c = three.progs
        for line in self.LINES:
            a.fill(windows[0], "#conf_words", line)
            a.click(windows[0], "#conf_words_send")
        seen = []

        def shown():
            boxes = [w for w in b.windows() if w["kind"] == "chatbox" and w["loaded"]]
            text = b.eval(boxes[0], "$('#msg').text()") if boxes else ""
            if text in self.LINES and (not seen or seen[-1] != text):
                seen.append(text)
            return seen[-1:] == [self.LINES[-1]]
        until(shown, 45, "B's box showing the last line", 0.2)
        self.assertEqual(seen, list(self.LINES), "B's words box showed these lines, in this order")
        box = [w for w in b.windows() if w["kind"] == "chatbox"][0]
        b.shot(box, "program_conference_words_b")
        b.click(box, "#msg", double=True)
        until(lambda: not [w for w in b.windows() if w["kind"] == "chatbox"], 10, "B's words box closed", 0.2)

        # B quits: the others see it leave at once, not a member gone quiet.
        three.mark("B quits")
        b.click(b.window("main"), "#a_sysmenu_close")
        until(lambda: b.proc.poll() is not None, 30, "B's program ended", 0.2)
        for i in (0, 2):
            p = three.progs[i]
            until(lambda: int(three.users[1][0]) not in p.conference().get("present", []), 10,
                  "%s seeing B leave" % p.name, 0.2)
            until(lambda: p.eval(windows[i], "$('#conf_count').text()") == "2个成员", 10,
                  "%s's bar counting two" % p.name, 0.2)
        c.shot(windows[2], "program_conference_after_b_quit_c")

        # A, the creator, quits: C's conference is over.
        three.mark("A quits")
        a.click(a.window("main"), "#a_sysmenu_close")
        titles = []

        def ended():
            if not c.conference().get("ok"):
                return True
            if c.conference().get("finished"):
                titles.append(c.eval(windows[2], "$('#peer_name').text()"))
                return True
            return False
        until(ended, 15, "C's conference ending with A's exit", 0.2)
        if titles:
            self.assertIn("(已结束)", titles[0], "C's title at the end")
        until(lambda: a.proc.poll() is not None, 30, "A's program ended", 0.2)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferenceExitHeld(unittest.TestCase):
    """A and Bob in an audio conference; Bob has just joined A's crowd 测试群,
    whose other member (8888888) never came online, so his announcement
    waits for that member, and his exit waits for it (at most 5 s) before
    the program ends. Bob quits: his conference window goes at once and A
    sees him leave at once, not after that wait."""

    CROWD = "900001"
    # The exit's wait for crowd notices on their way.
    NOTICES_WAIT_S = 5
    # Measured here at 0.1-0.5 s; the bound leaves a loaded machine room and
    # still tells the end that waits for the notices apart.
    LEFT_S = 3.0

    def open_crowd(self, prog, menu_key):
        """The crowd from the contacts menu's crowd list (我创建的群 "c", 我加入的群
        "a") by a double click; its window with the members shown."""
        main = prog.window("main")
        item = "#desktop_list .crowd_item[crowd_id='%s']" % self.CROWD
        prog.choose(main, "#sf_contacts", menu_key)
        prog.wait(main, "$(%s).length > 0" % json.dumps(item), 30)
        prog.click(main, item, double=True)
        crowd = prog.window("crowd", self.CROWD)
        prog.wait(crowd, "$('#crowd_members .crowd_member').length >= 1", 30)
        return crowd

    def test_an_exit_ends_the_conference_before_waiting_for_crowd_notices(self):
        two = Programs(self, users=(USERS[0], USERS[2]))
        windows = two.open(audio=True)
        a, bob = two.progs
        a_crowd = self.open_crowd(a, "c")
        bob.eval(bob.window("main"), "fnAttendCrowdSubmit('%s')" % self.CROWD)
        self.open_crowd(bob, "a")
        # A's window shows him once his announcement came: the one to the
        # member who never came online waits on.
        a.wait(a_crowd, "$(\"#crowd_members .crowd_member[member_id='%s']\").length > 0" % USERS[2][0], 30)

        two.mark("Bob quits")
        bm = bob.window("main")
        bob.click(bm, "#a_sysmenu_close")
        quit_at = time.monotonic()
        bob_id = int(USERS[2][0])
        until(lambda: bob_id not in a.conference().get("present", []), self.NOTICES_WAIT_S + 15,
              "A seeing Bob leave", 0.05)
        left = time.monotonic() - quit_at
        a.shot(windows[0], "program_conference_exit_held_a")

        def window_gone():
            try:
                return not [w for w in bob.windows() if w["win"] == windows[1]["win"] and w["mapped"]]
            except (AssertionError, OSError):
                return True  # the program has ended
        until(window_gone, self.NOTICES_WAIT_S + 15, "Bob's conference window gone", 0.05)
        gone = time.monotonic() - quit_at
        self.assertLess(left, self.LEFT_S, "A saw Bob leave %.1f s after he quit" % left)
        self.assertLess(gone, self.LEFT_S, "Bob's conference window went %.1f s after he quit" % gone)
        until(lambda: bob.proc.poll() is not None, 30, "Bob's program ended", 0.2)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferences(unittest.TestCase):
    def test_audio_conference_of_three(self, net=None):
        three = Programs(self, net=net)
        windows = three.open(audio=True)
        present = time.monotonic()
        a, b, c = three.progs
        for i, (p, w) in enumerate(zip(three.progs, windows)):
            self.assertEqual(p.eval(w, "$('#conf_count').text()"), "3个成员", "%s's bar" % p.name)
            if i:
                # The invitees' title names the creator by the name they know.
                self.assertIn("召集的语音会议", p.eval(w, "$('#peer_name').text()"), "%s's title" % p.name)
            p.shot(w, "program_conference_audio_%s" % p.name)
        tones = [u[2] for u in three.users]
        for i, rec in enumerate(three.recs):
            hears(self, three.progs[i], rec, present, tones[:i] + tones[i + 1:], tones[i])
        # A's lines show at B and C in their speech box, as text and whole.
        for line in WORDS:
            a.fill(windows[0], "#conf_words", line)
            a.click(windows[0], "#conf_words_send")
            for p in (b, c):
                box = until(lambda: [w for w in p.windows() if w["kind"] == "chatbox" and w["loaded"]], 20,
                            "%s's speech box" % p.name, 0.2)[0]
                until(lambda: line in p.eval(box, "$('#msg').text()"), 20, "%s showing %s" % (p.name, line), 0.2)
                self.assertEqual(p.eval(box, "$('#msg b, #msg i').length"), "0", "%s ran A's markup" % p.name)
        c.shot([w for w in c.windows() if w["kind"] == "chatbox"][0], "program_conference_audio_c_words")
        # B leaves: A and C see it go and still hear each other.
        three.leave(1)
        three.wait_present((0, 2), (0, 2), absent=(1,))
        self.assertEqual(a.eval(windows[0], "$('#conf_count').text()"), "2个成员", "A's bar after B left")
        left = time.monotonic()
        hears(self, a, three.recs[0], left, [tones[2]], tones[0], count=2)
        hears(self, c, three.recs[2], left, [tones[0]], tones[2], count=2)
        a.shot(windows[0], "program_conference_audio_a_after_leave")
        # A ends it: C shows the end, and A too; nothing plays any more.
        titles = three.end([2])
        ended = time.monotonic()
        self.assertIn("(已结束)", titles[2], "C's title at the end")
        self.assertIn("(已结束)", a.eval(windows[0], "$('#peer_name').text()"), "A's title at the end")
        a.shot(windows[0], "program_conference_audio_a_end")
        silent_after(self, three, ended, range(3))
        never_own(self, three)

    def test_video_conference_of_three(self):
        colours = ("red", "green", "blue")
        three = Programs(self, envs=[{"PALVO_TEST_CAMERA": c} for c in colours])
        windows = three.open(audio=False)
        ids = three.ids()
        col = dict(zip(ids, colours))
        for i, p in enumerate(three.progs):
            others = three.ids(but=i)
            until(lambda: all(p.conference()["tiles"].get(str(o), {}).get("pictures", 0) >= 15 for o in others), 30,
                  "%s's tiles showing the others' test cameras (PALVO_TEST_CAMERA)" % p.name, 0.2)
        for i, p in enumerate(three.progs):
            w = three.window(i)
            conf = p.conference()
            # Every attender's bar counts the three, the invitees' as the creator's.
            self.assertEqual(p.eval(w, "$('#conf_count').text()"), "3个成员", "%s's bar" % p.name)
            if i:
                self.assertIn("召集的视频会议", p.eval(w, "$('#peer_name').text()"), "%s's title" % p.name)
            pic1 = Picture(p.shot(w, "program_conference_video_%s" % p.name))
            shown = conf["shown_tiles"]
            self.assertEqual(sorted(t["id"] for t in shown), three.ids(but=i), "%s's tiles" % p.name)
            self.assertEqual(len({tuple(t["rect"][:2]) for t in shown}), 2, "%s's tiles overlap" % p.name)
            if i == 0:
                # The creator's tiles lie in invitation order.
                self.assertEqual([t["id"] for t in shown], ids[1:], "A's tiles in order")
            for t in shown:
                r = local(t["rect"], w)
                self.assertEqual(tuple(t["rect"][2:]), (210, 158), "%s's tile of %s" % (p.name, t["id"]))
                # The field of that attender's camera, not another's, and moving.
                share = share_of(pic1, middle(r), col[t["id"]])
                self.assertGreater(share, 0.6, "%s's tile of %s shows %s on %.0f%%" % (
                    p.name, t["id"], col[t["id"]], 100 * share))
                until(lambda: Picture(p.shot(w, "program_conference_video_%s_later" % p.name)).area(*r) !=
                      pic1.area(*r), 5, "%s's tile of %s moving" % (p.name, t["id"]), 0.2)
            self.assertIn("self_view", conf, "%s has no self view" % p.name)
            # The self view sits in the hole the tiles' notches leave; the
            # window's picture draws the tiles without their notches, so only
            # the part of the self view outside every tile counts.
            s = local(conf["self_view"], w)
            tiles = [local(t["rect"], w) for t in shown]
            free = [p for p in ((x, y) for y in range(s[1] + 2, s[1] + s[3] - 2) for x in range(s[0] + 2, s[0] + s[2] - 2))
                    if not any(t[0] <= p[0] < t[0] + t[2] and t[1] <= p[1] < t[1] + t[3] for t in tiles)]
            self.assertGreater(len(free), 50, "%s's self view %s lies under the tiles %s" % (p.name, s, tiles))
            near = [q for q in free if all(abs(a - b) < 90 for a, b in zip(pic1.pixel(*q), FIELDS[colours[i]]))]
            share = len(near) / len(free)
            self.assertGreater(share, 0.6, "%s's self view shows %s on %.0f%%" % (p.name, colours[i], 100 * share))
        # A drags its window by the title: the tiles and the self view stand
        # at their places in it as soon as it stands still, not a second later.
        a = three.progs[0]

        def placed():
            conf, w = a.conference(), three.window(0)
            return ([(t["id"], tuple(local(t["rect"], w))) for t in conf["shown_tiles"]],
                    tuple(local(conf["self_view"], w)))
        before = placed()
        a.drag(windows[0], "#peer_name", -120, 60)
        self.assertEqual(placed(), before, "A's tiles and self view (id, place in the window) after the drag")
        a.shot(windows[0], "program_conference_video_a_moved")
        # B leaves: its tile goes at A and C, which keep each other's and
        # receive no more of B.
        three.leave(1)
        three.wait_present((0, 2), (0, 2), absent=(1,))
        for i, stays in ((0, ids[2]), (2, ids[0])):
            p = three.progs[i]
            until(lambda: [t["id"] for t in p.conference()["shown_tiles"]] == [stays], 10,
                  "%s showing only the tile of %s" % (p.name, stays), 0.2)
            before = p.conference([ids[1]])["pictures_of"][str(ids[1])]
            w = three.window(i)
            pic = Picture(p.shot(w, "program_conference_video_%s_after_leave" % p.name))
            t = p.conference()["shown_tiles"][0]
            self.assertGreater(share_of(pic, middle(local(t["rect"], w)), col[stays]), 0.6,
                               "%s's remaining tile of %s" % (p.name, stays))
            self.assertEqual(before, 0, "%s keeps a receiver of B's pictures" % p.name)
        # A removes C with the control a user reaches over C's tile.
        a, c = three.progs[0], three.progs[2]
        click_through_tile(a, windows[0], "#conf_attenders .conf_attender[attender_id='%s'] .conf_del" % ids[2],
                           a.conference()["shown_tiles"][0]["rect"])
        # The click reached A's control (A took C's box away) before C is asked.
        until(lambda: a.eval(windows[0], "$(\"#conf_attenders .conf_attender[attender_id='%s']\").length" % ids[2]) == "0",
              10, "A taking the removal of C (C's box gone)", 0.2)
        until(lambda: not c.conference().get("media", False), 20, "C's conference ended by its removal", 0.2)
        until(lambda: a.conference()["shown_tiles"] == [] and ids[2] not in a.conference()["present"], 10,
              "A without C", 0.2)
        self.assertEqual(a.conference([ids[2]])["pictures_of"][str(ids[2])], 0, "A keeps a receiver of C's pictures")
        self.assertEqual(a.eval(windows[0], "$('#conf_attenders .conf_attender').length"), "0", "A's boxes")
        a.shot(windows[0], "program_conference_video_a_after_remove")
        three.end([])
        self.assertEqual(a.conference().get("shown_tiles", []), [], "A's tiles after the end")

    def test_audio_conference_member_lost(self):
        prefix, wire = logged_namespace(self, "pcl")
        three = Programs(self, prefix=prefix)
        windows = three.open(audio=True)
        a, b, c = three.progs
        ids = three.ids()
        tones = [u[2] for u in three.users]
        present = time.monotonic()
        for i in range(3):
            hears(self, three.progs[i], three.recs[i], present, tones[:i] + tones[i + 1:], tones[i], count=2)
        ports = [p.state()["port"] for p in three.progs] if wire else None
        # C's program dies without a word, as a crash or a lost network
        # leaves it.
        three.mark("C killed")
        killed_ms = time.time() * 1000
        c.proc.kill()
        c.proc.wait()
        killed = time.monotonic()
        box = "#conf_attenders .conf_attender[attender_id='%s']" % ids[2]
        for i in (0, 1):
            p = three.progs[i]
            # Its heartbeats fall silent: C shows offline on the desktop...
            p.wait(p.window("main"), "$(\"#desktop_list .contact_item[contact_id='%s']\").hasClass("
                   "'online_status_offline')" % ids[2], 60)
            # ...and, at the next scan of the call's peers, its box says it
            # is connecting; it stays a member, and the conference goes on.
            p.wait(windows[i], "$(\"%s\").hasClass('conf_connecting')" % box, 60)
            self.assertEqual(p.eval(windows[i], "$(\"%s .conf_tip\").text()" % box), "连接中", "%s's box of C" % p.name)
            self.assertEqual(p.eval(windows[i], "$('#conf_count').text()"), "3个成员", "%s's bar" % p.name)
            other = "#conf_attenders .conf_attender[attender_id='%s']" % ids[1 - i]
            self.assertEqual(p.eval(windows[i], "$(\"%s\").hasClass('conf_present')" % other), "true",
                             "%s's box of %s" % (p.name, three.progs[1 - i].name))
            self.assertTrue(p.conference()["media"], "%s's conference ended with C" % p.name)
        connecting = time.time() * 1000
        three.mark("C shown connecting")
        for i in (0, 1):
            three.progs[i].shot(windows[i], "program_conference_lost_%s" % three.progs[i].name)
        # A and B still hear each other, and C no more.
        since = time.monotonic()
        for i in (0, 1):
            hears(self, three.progs[i], three.recs[i], since, [tones[1 - i]], tones[i], count=3)
            rec = three.recs[i]
            # What C sent before it died may still play: the second in its
            # mix slot and the two that may wait behind it (a mixer that fell
            # behind on a loaded machine keeps them, in order), each up to the
            # mix's grace late. Past that, none.
            after = rec.samples()[int((killed + C_DRAINS_S - rec.started) * RATE):]
            c_heard = [n for n, s in enumerate(seconds_of(after)) if audible(s, tones[2])]
            self.assertEqual(c_heard, [], "%s still plays C's tone (seconds after its death)" % three.progs[i].name)
        if wire:
            # Once C shows as connecting, A and B send it nothing more; their
            # media to each other go on.
            until(lambda: [m for m in wire_media(wire, ports) if m[0] > connecting + GRACE_MS + 2000
                           and ports[2] not in m[1:]], 20, "A's and B's media on the wire 2 s past C's scan", 0.2)
            to_c = [m for m in logged_media(prefix, wire, ports) if m[2] == ports[2]]
            self.assertTrue([m for m in to_c if killed_ms - 3000 < m[0] < killed_ms], "no media to C before its death")
            late = [m for m in to_c if m[0] > connecting + GRACE_MS]
            self.assertEqual(late[:5], [], "media to the lost C after it showed as connecting")
        titles = three.end([1])
        ended = time.monotonic()
        self.assertIn("(已结束)", titles[1], "B's title at the end")
        silent_after(self, three, ended, (0, 1))
        never_own(self, three)

    def test_audio_conference_of_four(self):
        prefix, wire = logged_namespace(self, "pc4")
        four = Programs(self, users=USERS, prefix=prefix)
        a, b, c, d = four.progs
        tones = [u[2] for u in USERS]
        ids = four.ids()
        # A with B and C, heard; then D, late.
        four.open(audio=True, invitees=(1, 2))
        first = time.monotonic()
        for i in range(3):
            hears(self, four.progs[i], four.recs[i], first, [t for j, t in enumerate(tones[:3]) if j != i], tones[i],
                  count=2)
        four.invite((3,))
        late = time.monotonic()
        for i, p in enumerate(four.progs):
            self.assertEqual(p.eval(four.windows[i], "$('#conf_count').text()"), "4个成员", "%s's bar" % p.name)
        a.shot(four.windows[0], "program_conference_four_a")
        d.shot(four.windows[3], "program_conference_four_d")
        # D hears the three, each of them hears D.
        for i in range(4):
            hears(self, four.progs[i], four.recs[i], late, tones[:3] if i == 3 else [tones[3]], tones[i], count=3)
        # B leaves; A, C and D see it go.
        four.leave(1)
        four.wait_present((0, 2, 3), (0, 2, 3), absent=(1,))
        # A removes C with the control on C's box: C's conference ends and
        # its window closes by itself; A and D go on without it.
        self.assertEqual(a.eval(four.windows[0], "$(\"#conf_attenders .conf_attender[attender_id='%s'] .conf_del\")"
                                ".length" % ids[2]), "1", "A's removal control on C's box")
        removing = time.time() * 1000
        four.mark("C's removal")
        a.click(four.windows[0], "#conf_attenders .conf_attender[attender_id='%s'] .conf_del" % ids[2])
        until(lambda: not c.conference().get("media", False), 20, "C's conference ended by its removal", 0.2)
        until(lambda: four.window(2) is None, 20, "C's conference window closing by itself", 0.2)
        four.wait_present((0, 3), (0, 3), absent=(1, 2))
        a.shot(four.windows[0], "program_conference_four_a_after_remove")
        after_removal = time.monotonic()
        hears(self, d, four.recs[3], after_removal, [tones[0]], tones[3], count=2)
        if wire:
            # A's and D's media go on on the wire well past the removal: long
            # enough for a sender that kept C to show there.
            ports = [p.state()["port"] for p in four.progs]
            until(lambda: [m for m in wire_media(wire, ports)
                           if m[0] > removing + GRACE_MS + 2000 and ports[2] not in m[1:]], 20,
                  "A's and D's media on the wire 2 s past C's removal", 0.2)
        ending = time.time() * 1000
        titles = four.end([3])
        ended = time.monotonic()
        self.assertIn("(已结束)", titles[3], "D's title at the end")
        until(lambda: four.window(3) is None, 20, "D's conference window closing by itself", 0.2)
        silent_after(self, four, ended, (0, 3))
        never_own(self, four)
        if not wire:
            print("no private namespace: the wire is not checked")
            return
        # Time itself is under test: nothing may go after the end, and only
        # a while of watching the wire shows a side that kept sending.
        time.sleep(3)
        media = logged_media(prefix, wire, ports)
        with_c = [m for m in media if ports[2] in m[1:]]
        self.assertTrue([m for m in with_c if removing - 3000 < m[0] < removing], "no media with C before its removal")
        late_c = [m for m in with_c if removing + GRACE_MS < m[0]]
        self.assertEqual(late_c[:5], [], "media with C after its removal")
        last = [m for m in media if m[0] < ending][-3:]
        self.assertTrue([m for m in media if ending - 3000 < m[0] < ending],
                        "no media before the end; the last ones (ms before the end, from, to): %s; ports %s" % (
                            [(ending - m[0], m[1], m[2]) for m in last], ports))
        after = [m for m in media if ending + GRACE_MS < m[0]]
        self.assertEqual(after[:5], [], "media after the end")
        print("media datagrams: %d, with C: %d" % (len(media), len(with_c)))


if __name__ == "__main__":
    unittest.main()
