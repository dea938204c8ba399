"""An attender that speaks before the conference knows it is there. A (a
real program, microphone 440 Hz) opens an audio conference and invites B
(a real program, 650 Hz). Before B joins, B's first two seconds reach A's
engine as the media wire carries them (a 950 Hz tone, sent by the test in
B's name, as an attender that starts its media the moment it announces
itself would send them). A acknowledges them as they come and, once B's
presence has reached it, plays them at its speaker; B's own sound follows.
The same in a call: A asks B for an audio call from its chat window, and
while B's bar still offers it, B's first two seconds reach A's engine
(a peer that starts its sound just before it accepts); A acknowledges them
and plays them once B accepted."""
import os
import socket
import struct
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../support"))
sys.path.insert(0, os.path.join(HERE, "../../service"))
sys.path.insert(0, HERE)
from palvo_control import PROGRAM, RATE, Recording, carries, seconds_of, tone_power, until  # noqa: E402
from program_calls_test import READY, TwoPrograms, started_pair  # noqa: E402
import conference_common  # noqa: E402
import media_relay  # noqa: E402

A, A_PWD, TONE_A = "123456", "test123", 440.0
B, B_PWD, TONE_B = "8888888", "test456", 650.0
EARLY_HZ = 950.0
EARLY_SECONDS = 2
OGG_SECONDS = os.path.join(os.path.dirname(os.path.dirname(PROGRAM)), "tests", "chat", "ogg_seconds")


def ogg_seconds(hz, count):
    """`count` one-second Ogg Vorbis streams of a tone, as a call sends them."""
    out = subprocess.run([OGG_SECONDS, str(hz), str(count)], check=True, capture_output=True).stdout
    streams = []
    while out:
        n = struct.unpack_from("<I", out)[0]
        streams.append(out[4:4 + n])
        out = out[4 + n:]
    return streams


def fragments(sender, seq, stream):
    """One second's datagrams: the 104-byte header and up to 1,200 bytes each
    (the engine writes the source address itself)."""
    size = media_relay.FRAGMENT_MAX
    count = (len(stream) + size - 1) // size
    for i in range(count):
        part = stream[i * size:(i + 1) * size]
        # Every fourth sound buffer is flagged (the one the player may skip to).
        yield media_relay.pack_header(media_relay.TYPE_AUDIO, sender_id=sender, seq=seq, flag=int(seq % 4 == 0),
                                      count=count, index=i, length=len(part), total=len(stream)) + part


def early_seconds_to(test, prog, sender, streams):
    """Sends `streams` to the program's engine as `sender`'s first seconds
    and waits until it acknowledged them all; the socket they came from."""
    wire = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    test.addCleanup(wire.close)
    wire.bind(("127.0.0.1", 0))
    engine = ("127.0.0.1", prog.state()["port"])
    for seq, stream in enumerate(streams):
        for d in fragments(int(sender), seq, stream):
            wire.sendto(d, engine)
    wire.settimeout(0.5)
    acks = []

    def acknowledged():
        try:
            acks.append(media_relay.parse_ack(wire.recv(64)))
        except socket.timeout:
            pass
        return acks and acks[-1]["next_seq"] == len(streams)
    until(acknowledged, 10, "%s acknowledging %s's first %d seconds" % (prog.name, sender, len(streams)))
    test.assertEqual({(x["type"], x["id"]) for x in acks},
                     {(media_relay.TYPE_AUDIOREPORT, prog.state()["user"])})
    return wire


def heard_from(test, prog, speaker, own, peer):
    """Waits until the early tone plays at the program's speaker. Only the
    early seconds carry it, so the whole recording is searched: a recorder
    that started late on a busy machine shifts its samples against the clock."""
    def early_heard():
        data = speaker.samples()
        q = RATE // 2
        return any(carries(data[i:i + q], EARLY_HZ, [own, peer]) for i in range(0, len(data) - q + 1, q // 2))
    try:
        until(early_heard, 15, "the early %g Hz at %s's speaker" % (EARLY_HZ, prog.name), 0.5)
    except AssertionError as e:
        secs = seconds_of(speaker.samples())
        test.fail("%s; %s's speaker by second (%g/%g/%g Hz): %s; %s" % (
            e, prog.name, EARLY_HZ, peer, own,
            ["%.3g/%.3g/%.3g" % tuple(tone_power(x, hz) for hz in (EARLY_HZ, peer, own)) for x in secs], prog.errors()))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramConferenceEarlySound(unittest.TestCase):
    def test_an_attenders_sound_before_its_presence_is_played(self):
        self.assertTrue(os.path.exists(OGG_SECONDS), "build the ogg_seconds tool: %s" % OGG_SECONDS)
        early = ogg_seconds(EARLY_HZ, EARLY_SECONDS)
        fixture = conference_common.fixture_with_contacts([A, B])
        self.addCleanup(os.remove, fixture)
        a, b, pulses = started_pair(self, fixture, (TONE_A, TONE_B))
        speaker_a = Recording(pulses[0])
        self.addCleanup(speaker_a.remove)
        a.login(A, A_PWD)
        b.login(B, B_PWD)
        a.wait_linked([B])
        b.wait_linked([A])

        # A opens the conference from its contacts menu (新建 > 语音会议) and invites B.
        conf = a.open_conference()
        a.click(conf, "#conf_invite")
        a.click(conf, "#conf_contacts li[contact_id='%s']" % B)
        a.wait(conf, "$(\"#conf_attenders .conf_attender[attender_id='%s']\").length > 0" % B, 20)

        # B's first seconds reach A before B has joined.
        early_seconds_to(self, a, B, early)
        self.assertEqual(a.conference()["early_seconds"], EARLY_SECONDS, "A kept B's early seconds")

        # B joins through the invitation in its main window.
        bc = conference_common.join_by_invitation(b)
        b.wait(bc, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
        until(lambda: int(B) in a.conference().get("present", []), 40, "A seeing B present", 0.2)

        heard_from(self, a, speaker_a, TONE_A, TONE_B)
        a.shot(conf, "program_conference_early_a")
        a.click(conf, "#conf_exit")
        until(lambda: not b.conference().get("media", False), 20, "B's conference ended", 0.2)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramCallEarlySound(unittest.TestCase):
    def test_a_peers_sound_before_its_acceptance_is_played(self):
        early = ogg_seconds(EARLY_HZ, EARLY_SECONDS)
        pair = TwoPrograms(self, "pipe")
        a, b = pair.a, pair.b
        a.click(pair.chat_a, "#launch_audio")
        b.wait(pair.chat_b, "$('#avr_accept_audio').length > 0", 30)
        early_seconds_to(self, a, B, early)
        b.click(pair.chat_b, "#avr_accept_audio")
        until(lambda: a.call(pair.chat_a)["state"] == "in call", 20, "A in the call", 0.1)
        heard_from(self, a, pair.recs[0], pair.pulses[0].hz, pair.pulses[1].hz)
        a.shot(pair.chat_a, "program_call_early_a")
        pair.hang_up()


if __name__ == "__main__":
    unittest.main()
