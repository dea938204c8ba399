"""An attender that speaks before the conference knows it is there. A (a
real program, microphone 440 Hz) opens an audio conference and invites B
(a real program, 650 Hz). Before B joins, B's first two seconds reach A's
engine as the media wire carries them (a 950 Hz tone, sent by the test in
B's name, as an attender that starts its media the moment it announces
itself would send them). A acknowledges them as they come and, once B's
presence has reached it, plays them at its speaker; B's own sound follows."""
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../support"))
sys.path.insert(0, os.path.join(HERE, "../../service"))
sys.path.insert(0, HERE)
from palvo_control import PROGRAM, RATE, Recording, carries, seconds_of, tone_power, until  # noqa: E402
from program_calls_test import READY, started_pair  # noqa: E402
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
        wire = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(wire.close)
        wire.bind(("127.0.0.1", 0))
        engine = ("127.0.0.1", a.state()["port"])
        for seq, stream in enumerate(early):
            for d in fragments(int(B), seq, stream):
                wire.sendto(d, engine)
        wire.settimeout(0.5)
        acks = []

        def acknowledged():
            try:
                acks.append(media_relay.parse_ack(wire.recv(64)))
            except socket.timeout:
                pass
            return acks and acks[-1]["next_seq"] == EARLY_SECONDS
        until(acknowledged, 10, "A acknowledging B's first %d seconds" % EARLY_SECONDS)
        self.assertEqual({(x["type"], x["id"]) for x in acks}, {(media_relay.TYPE_AUDIOREPORT, int(A))})
        self.assertEqual(a.conference()["early_seconds"], EARLY_SECONDS, "A kept B's early seconds")

        # B joins through the invitation in its main window.
        joined = time.monotonic()
        bm = b.window("main")
        entry = "#msg_notifiers .msg_notifier[msg_type='37'] .notifier_nick"
        b.wait(bm, "$(\"%s\").length > 0" % entry, 30)
        b.click(bm, entry)
        bc = b.window("conference", timeout=30)
        b.wait(bc, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
        until(lambda: int(B) in a.conference().get("present", []), 40, "A seeing B present", 0.2)

        def early_heard():
            data = speaker_a.samples()
            start = int((joined - speaker_a.started) * RATE)
            q = RATE // 2
            return any(carries(data[i:i + q], EARLY_HZ, [TONE_A, TONE_B]) for i in range(start, len(data) - q + 1, q // 2))
        try:
            until(early_heard, 15, "B's early %g Hz at A's speaker" % EARLY_HZ, 0.5)
        except AssertionError as e:
            secs = seconds_of(speaker_a.samples()[int((joined - speaker_a.started) * RATE):])
            self.fail("%s; A's speaker by second since B joined (%g/%g/%g Hz): %s; A: %s %s" % (
                e, EARLY_HZ, TONE_B, TONE_A,
                ["%.3g/%.3g/%.3g" % tuple(tone_power(x, hz) for hz in (EARLY_HZ, TONE_B, TONE_A)) for x in secs],
                a.conference(), a.errors()))
        a.shot(conf, "program_conference_early_a")
        a.click(conf, "#conf_exit")
        until(lambda: not b.conference().get("media", False), 20, "B's conference ended", 0.2)


if __name__ == "__main__":
    unittest.main()
