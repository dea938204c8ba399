"""Calls between two real programs (app/palvo as the README starts it), each
on its own display with its own sound server, steered through their windows.
A's microphone carries 440 Hz, B's 660 Hz; each speaker (the sound server's
default sink) is recorded from its monitor. An audio call placed from A's
chat window and accepted in B's must carry each tone to the other side from
the first seconds on, a second of sound per second, and never back to its
own side. The microphone is, by case, a pipe source fed in real time (also
with a second speaker, made before or after the default one: nothing may
play there; with silent sources made before and after the default one),
the sound server's sine source, as it comes and with the program's capture
held to 2 s blocks, or the monitor of a sink a sine plays into. A
microphone and a speaker A picks in the set-up (neither the default) carry
A's side of the call. A video call with the test camera shows the peer's moving
picture in the large view at the call's frame rate, and the own camera's in the self view. A request placed
the moment the peer comes online (before its first heartbeat) still reaches it. Pictures of both chat
windows go to the artifacts."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ROOT, start_service, stop_service  # noqa: E402
from palvo_control import (PROGRAM, RATE, Picture, Program, Pulse, Recording, audible, carries,  # noqa: E402
                           carries_some, carrying_share, seconds_of, tone_power, until)

A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
TONE_A, TONE_B = 440.0, 660.0
# The peer's first sound may take this long after the acceptance: a second
# captured, a second's packet on its way and played.
FIRST_SOUND_S = 3.5
# Seconds of the call checked for sound, counted from the first: their
# tenths of a second must carry the tone but for one in a hundred.
HEARD_S = 10

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool") and
             shutil.which("pulseaudio") and shutil.which("parec"))


def first_tone(rec, since, hz, others):
    """When (monotonic) a quarter second of `hz` first plays in the recording
    after `since`; None before it has."""
    data = rec.samples()
    q = RATE // 4
    start = max(0, int((since - rec.started) * RATE))
    for i in range(start, len(data) - q + 1, q // 2):
        if carries(data[i:i + q], hz, others):
            return rec.started + i / RATE
    return None


def heard(rec, since, seconds):
    """The whole seconds of the recording from `since`, once `seconds` of them
    exist; None before."""
    data = rec.samples()
    start = int((since - rec.started) * RATE)
    if len(data) < start + seconds * RATE:
        return None
    return seconds_of(data[start:start + seconds * RATE])


def service_and_places(test, net, count, *service_args):
    """The test service, and where each of `count` programs runs and binds:
    on loopback, or with `net` (a netns_topology.Topology) the service in its
    namespace and each program in its own."""
    if net:
        service, host = start_service("--host", "198.18.0.2", *service_args, prefix=net.exec(net.sv))
        places = [(net.exec(c), a) for c, a in zip(net.clients, net.addresses)]
    else:
        service, host = start_service(*service_args)
        places = [((), "127.0.0.1")] * count
    test.addCleanup(stop_service, service)
    return host, places


def started_pair(test, fixture, tones=(TONE_A, TONE_B)):
    """Two programs on the test service with `fixture`, each with its pipe
    microphone (of its tone) on its own sound server, started but not logged
    in: (a, b, pulses)."""
    host, places = service_and_places(test, None, 2, "--fixture", fixture)
    pulses = [Pulse("pipe", tone) for tone in tones]
    for p in pulses:
        test.addCleanup(p.stop)
    a = Program("a", host, pulses[0], None, *places[0])
    b = Program("b", host, pulses[1], None, *places[1])
    for p in (a, b):
        test.addCleanup(p.stop)
        p.start()
    return a, b, pulses


def friends_fixture(test):
    """The service's fixture with every contact in the friends group, the
    one the desktop shows after the login."""
    with open(os.path.join(ROOT, "tests/service/fixture.json")) as f:
        fx = json.load(f)
    for u in fx["users"]:
        u["contacts"] = [{"contact_id": c if isinstance(c, int) else c["contact_id"], "group_id": 8}
                         for c in u.get("contacts") or []]
    fd, path = tempfile.mkstemp(suffix=".json", prefix="palvo-friends-")
    with os.fdopen(fd, "w") as f:
        json.dump(fx, f)
    test.addCleanup(os.remove, path)
    return path


class TwoPrograms:
    """A and B logged in and linked to each other, each with its sound server
    (made here, or `pulses` given) and its speaker recorded; with `wm` and
    `compositor` their displays have a window manager and a compositor."""

    def __init__(self, test, source, a_env=None, b_env=None, other_sink=None, net=None, pulses=None,
                 service_args=(), wm=False, compositor=False):
        self.test = test
        host, places = service_and_places(test, net, 2, "--fixture", friends_fixture(test), *service_args)
        self.host = host
        self.pulses = pulses or [Pulse(source, TONE_A, other_sink), Pulse(source, TONE_B, other_sink)]
        for p in self.pulses:
            test.addCleanup(p.stop)
        self.recs = [Recording(p) for p in self.pulses]
        self.others = [Recording(p, "other_spk") for p in self.pulses] if other_sink else []
        for r in self.recs + self.others:
            test.addCleanup(r.remove)
        self.a = Program("a", host, self.pulses[0], a_env, *places[0], wm=wm, compositor=compositor)
        self.b = Program("b", host, self.pulses[1], b_env, *places[1], wm=wm, compositor=compositor)
        for p in (self.a, self.b):
            test.addCleanup(p.stop)
            p.start()
        self.a.login(A, A_PWD)
        self.b.login(B, B_PWD)
        self.a.wait_linked([B])
        self.b.wait_linked([A])
        self.chat_a = self.a.open_chat(B)
        self.chat_b = self.b.open_chat(A)

    def place(self, kind):
        """A calls B with `kind` ("audio" or "video"), B accepts; the time of
        the acceptance."""
        a, b = self.a, self.b
        a.click(self.chat_a, "#launch_" + kind)
        b.wait(self.chat_b, "$('#avr_accept_%s').length > 0" % kind, 30)
        a.wait(self.chat_a, "fnIsAVWaitBarSend()", 10)
        b.click(self.chat_b, "#avr_accept_" + kind)
        accepted = time.monotonic()
        for p, w in ((a, self.chat_a), (b, self.chat_b)):
            until(lambda: p.call(w)["state"] == "in call", 20, "%s in the call" % p.name, 0.1)
        return accepted

    def hang_up(self):
        self.a.click(self.chat_a, "#av_exit")
        for p, w in ((self.a, self.chat_a), (self.b, self.chat_b)):
            until(lambda: p.call(w)["state"] == "idle" and not p.call(w)["session"], 20, "%s's call ended" % p.name, 0.1)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramAudioCalls(unittest.TestCase):
    def audio_call(self, name, source, other_sink=None, env=None, net=None, other_sources=False):
        pair = TwoPrograms(self, source, env, env, other_sink, net,
                           [Pulse(source, hz, other_sink, other_sources) for hz in (TONE_A, TONE_B)])
        accepted = pair.place("audio")
        pair.a.shot(pair.chat_a, "program_call_%s_a" % name)
        pair.b.shot(pair.chat_b, "program_call_%s_b" % name)
        # Each side hears the other's tone soon after the acceptance...
        report = []
        for who, rec, hz, own in (("A", pair.recs[0], TONE_B, TONE_A), ("B", pair.recs[1], TONE_A, TONE_B)):
            try:
                at = until(lambda: first_tone(rec, accepted, hz, [own]), 25, "%s hearing %.0f Hz" % (who, hz), 0.2)
            except AssertionError as e:
                self.fail("%s: %s" % (e, pair.a.errors() if who == "B" else pair.b.errors()))
            report.append("%s first heard %.0f Hz %.1f s after the acceptance" % (who, hz, at - accepted))
            self.assertLess(at - accepted, FIRST_SOUND_S, "; ".join(report))
            # ...then a second of it per second, heard through (nearly every
            # tenth of a second carries it), and never its own tone.
            secs = until(lambda: heard(rec, at, HEARD_S), HEARD_S + 15, "%s's %d seconds" % (who, HEARD_S), 0.2)
            shares = ["%.0f%%" % (100 * carrying_share(s, hz, [own])) for s in secs]
            powers = ["%.3g/%.3g" % (tone_power(s, hz), tone_power(s, own)) for s in secs]
            self.assertTrue(carries([x for s in secs for x in s], hz, [own]),
                            "%s's speaker by second (tenths carrying the peer; powers peer/own): %s %s; %s" %
                            (who, shares, powers, "; ".join(report)))
        pair.hang_up()
        for who, rec, hz, own in (("A", pair.recs[0], TONE_B, TONE_A), ("B", pair.recs[1], TONE_A, TONE_B)):
            own_heard = ["second %d: %.3g" % (i, tone_power(s, own)) for i, s in enumerate(seconds_of(rec.samples()))
                         if carries_some(s, own, [hz])]
            self.assertEqual(own_heard, [], "%s's speaker played its own microphone" % who)
        # The speaker the user did not choose stays silent.
        for who, rec in zip("AB", pair.others):
            loud = [i for i, s in enumerate(seconds_of(rec.samples())) if audible(s, TONE_A) or audible(s, TONE_B)]
            self.assertEqual(loud, [], "%s's second sink (not the default) played the call in these seconds" % who)

    def test_pipe_microphones_and_a_second_speaker_made_first(self):
        self.audio_call("pipe_other_first", "pipe", other_sink="first")

    def test_pipe_microphones_and_a_second_speaker_made_last(self):
        self.audio_call("pipe_other_last", "pipe", other_sink="last")

    def test_pipe_microphones(self):
        self.audio_call("pipe_only", "pipe")

    def test_pipe_microphones_between_two_silent_ones(self):
        self.audio_call("pipe_other_mics", "pipe", other_sources=True)

    # What a sink plays, as the default source: any source the sound server
    # offers is a microphone once the user made it the default.
    def test_sink_monitor_microphones(self):
        self.audio_call("monitor", "monitor")

    # The sine source hands over 2 s of sound at a time.
    def test_sine_source_microphones(self):
        self.audio_call("sine", "sine")

    def test_sine_source_microphones_at_two_second_latency(self):
        # libpulse gives every stream of the program 2 s blocks.
        self.audio_call("sine_2s", "sine", env={"PULSE_LATENCY_MSEC": "2000"})


def choose(prog, win, select, value, attempts=3):
    """Picks the option `value` in a list of the page as a user does: a
    click opens the list, the arrow keys walk it to the option, Return takes
    it."""
    q = json.dumps(select)
    want = int(prog.eval(win, "$(%s + ' option').index($(%s + ' option[value=\\'%s\\']'))" % (q, q, value)))
    if want < 0:
        raise AssertionError("%s: %s offers no %s: %s" % (prog.name, select, value, prog.eval(win, "$(%s).html()" % q)))
    for _ in range(attempts):
        at = int(prog.eval(win, "$(%s)[0].selectedIndex" % q))
        if at == want:
            return
        prog.click(win, select)
        prog.key(*(["Down"] * (want - at) if want > at else ["Up"] * (at - want)), "Return")
        try:
            prog.wait(win, "$(%s)[0].selectedIndex == %d" % (q, want), 3)
        except AssertionError:
            prog.key("Escape")
    raise AssertionError("%s: %s stays at %s, not %s" % (prog.name, select, prog.eval(win, "$(%s).val()" % q), value))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramCallOnChosenDevices(unittest.TestCase):
    def test_the_devices_chosen_in_the_set_up_carry_the_call(self):
        # A's sound server has a second microphone (its own tone) and a
        # second speaker, neither the default; A picks both in the set-up.
        chosen_hz = 520.0
        pulses = [Pulse("pipe", TONE_A, other_sink="last"), Pulse("pipe", TONE_B)]
        pulses[0].pactl("load-module", "module-sine-source", "source_name=chosen_mic", "rate=%d" % RATE,
                        "frequency=%d" % chosen_hz)
        pair = TwoPrograms(self, "pipe", pulses=pulses)
        other = Recording(pulses[0], "other_spk")
        self.addCleanup(other.remove)
        a = pair.a
        main = a.window("main")
        a.click(main, "#sf_system")
        a.key("s")
        a.wait(main, "$('#av_setup_dlg #av_speaker option').length > 1", 20)
        choose(a, main, "#av_microphone", "chosen_mic")
        choose(a, main, "#av_speaker", "other_spk")
        a.shot(main, "program_call_chosen_devices_set_up")
        a.click(main, "#av_action_ok")
        a.wait(main, "$('#av_setup_dlg').length == 0", 10)
        accepted = pair.place("audio")
        # B hears the chosen microphone, not the default one; A hears B on
        # the chosen speaker, and nothing of the call on the default one.
        for who, rec, hz, others in (("B", pair.recs[1], chosen_hz, [TONE_A, TONE_B]),
                                     ("A's chosen speaker", other, TONE_B, [TONE_A, chosen_hz])):
            at = until(lambda: first_tone(rec, accepted, hz, others), 25, "%s hearing %.0f Hz" % (who, hz), 0.2)
            secs = until(lambda: heard(rec, at, HEARD_S), HEARD_S + 15, "%s's %d seconds" % (who, HEARD_S), 0.2)
            self.assertTrue(carries([v for x in secs for v in x], hz, others), "%s by second: %s" % (
                who, ["%.0f%% %s" % (100 * carrying_share(x, hz, others),
                                     "/".join("%.3g" % tone_power(x, f) for f in [hz] + others)) for x in secs]))
        pair.hang_up()
        start = int((accepted - pair.recs[0].started) * RATE)
        loud = [n for n, x in enumerate(seconds_of(pair.recs[0].samples()[start:]))
                if audible(x, TONE_B) or audible(x, chosen_hz)]
        self.assertEqual(loud, [], "A's default speaker played the call in these seconds")


def large_view(prog, win, name):
    """A picture of the chat window and the part of it the large view covers."""
    call = prog.call(win)
    path = prog.shot(win, name)
    pic = Picture(path)
    rect = call["screen"] if call.get("remote_large", True) else call["self_view"]
    return pic, (rect[0] - win["x"], rect[1] - win["y"], rect[2], rect[3]), call


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramVideoCall(unittest.TestCase):
    def test_video_call_with_the_test_camera(self):
        cam = {"PALVO_TEST_CAMERA": "1"}
        pair = TwoPrograms(self, "pipe", cam, cam)
        pair.place("video")
        for p, w in ((pair.a, pair.chat_a), (pair.b, pair.chat_b)):
            until(lambda: p.call(w).get("pictures", 0) > 0, 20,
                  "%s's first received picture (from the peer's test camera, PALVO_TEST_CAMERA)" % p.name, 0.1)
        for p, w in ((pair.a, pair.chat_a), (pair.b, pair.chat_b)):
            # The call's pictures come 16 a second; measured over 48 of them.
            first = p.call(w)["pictures"]
            t0 = time.monotonic()
            until(lambda: p.call(w)["pictures"] >= first + 48, 15, "%s's 48 pictures" % p.name, 0.05)
            rate = 48 / (time.monotonic() - t0)
            self.assertGreater(rate, 12, "%s received %.1f pictures a second" % (p.name, rate))
        for p, w in ((pair.a, pair.chat_a), (pair.b, pair.chat_b)):
            w = [x for x in p.windows() if x["win"] == w["win"]][0]
            pic1, r, call = large_view(p, w, "program_video_call_%s" % p.name)
            self.assertTrue(call.get("remote_large"), "%s's large view shows its own camera" % p.name)
            colours1 = pic1.colours(*r)
            self.assertGreater(len(colours1), 8, "%s's large view %s is uniform" % (p.name, r))
            # Moving: the same place a moment later shows another picture.
            pic2 = until(lambda: (lambda q: q if q.area(*r) != pic1.area(*r) else None)(
                Picture(p.shot(w, "program_video_call_%s_later" % p.name))), 5, "%s's picture moving" % p.name, 0.2)
            self.assertIsNotNone(pic2)
            # The self view: the user's own camera in its corner of the large
            # view, on the window's picture, and moving too.
            self.assertIn("self_view", call, "%s has no self view" % p.name)
            x, y, cx, cy = call["self_view"]
            s = (x - w["x"], y - w["y"], cx, cy)
            self.assertTrue(cx > 8 and cy > 8 and s[0] >= r[0] and s[1] >= r[1] and s[0] + cx <= r[0] + r[2] and
                            s[1] + cy <= r[1] + r[3], "%s's self view %s lies outside the large view %s" % (p.name, s, r))
            self.assertGreater(len(pic1.colours(*s, step=2)), 1, "%s's self view %s is uniform" % (p.name, s))
            until(lambda: Picture(p.shot(w, "program_video_call_%s_later" % p.name)).area(*s, step=2) !=
                  pic1.area(*s, step=2), 5, "%s's self view moving" % p.name, 0.2)
        pair.hang_up()


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramCallToAPeerJustOnline(unittest.TestCase):
    def test_request_placed_the_moment_the_peer_is_linked_reaches_it(self):
        """A's chat with B is open before B logs in; A calls the moment its
        list shows B linked, before B's first heartbeat has brought B's
        addresses: the request still reaches B, whose window then rings."""
        a, b, _ = started_pair(self, friends_fixture(self))
        a.login(A, A_PWD)
        chat_a = a.open_chat(B)
        b.login(B, B_PWD)
        a.wait_linked([B])
        a.click(chat_a, "#launch_audio")
        a.wait(chat_a, "fnIsAVWaitBarSend()", 10)
        chat_b = b.open_chat(A)
        until(lambda: b.call(chat_b)["state"] == "ringing", 20, "B's window ringing", 0.1)
        b.wait(chat_b, "$('#avr_accept_audio').length > 0", 10)
        b.shot(chat_b, "program_call_peer_just_online_b")

if __name__ == "__main__":
    unittest.main()
