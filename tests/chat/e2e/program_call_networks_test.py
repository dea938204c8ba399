"""Calls between two real programs (app/palvo) over networks that make it
hard, each program on its own display with its own sound server (A's
microphone 440 Hz, B's 660 Hz), steered through their chat windows.

Relay: the service tells each program that its peer is at a port where
nobody listens, so neither a direct packet nor hole punching reaches the
peer and the media take the relay server. Each side hears the other, and
the relay server counts the fragments and acknowledgements it forwarded.
Then the service reports another address for A alone, as a NAT rebinding
would: A's engine moves to a new port and the call goes on, each side
hearing the other again through the relay.

Loss: each program in a network namespace of its own behind a router that
drops 5 % of the datagrams in each direction (root only: ip netns, nft). A
video call shows each side the peer's moving picture; in an audio call each
hears the other; B's process is killed in a call and A's call ends by itself
with a line that says why; B is started again and a last call works."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import service_control  # noqa: E402
from netns_topology import Topology, permitted  # noqa: E402
from palvo_control import Picture, Program, until  # noqa: E402
from program_calls_test import A, B, B_PWD, READY, TwoPrograms, first_tone  # noqa: E402
from program_call_roads_test import HUNG_UP, Roads  # noqa: E402

# Where the PS servers say every program is: nobody listens there.
FAR_SHIFT = "-30000"
# Where they say A is after its address changed.
MOVED_SHIFT = "-29999"
LOSS_PERCENT = 5


def relayed(host):
    """(fragments, acknowledgements) the relay server has forwarded so far."""
    m = re.match(r"^ok fragment=(\d+) ack=(\d+)$", service_control(host, "relayed-media rs"))
    return (int(m.group(1)), int(m.group(2))) if m else (-1, -1)


def hear_each_other(r, since, timeout):
    """Both sides hear the peer's tone after `since` (monotonic)."""
    for p, w, rec, hz, own in (r.a, r.b):
        until(lambda: first_tone(rec, since, hz, [own]), timeout, "%s hearing the peer after %.0f" % (p.name, since), 0.2)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramCallThroughTheRelay(unittest.TestCase):
    def test_call_through_the_relay_server_goes_on_across_an_address_change(self):
        pair = TwoPrograms(self, "pipe", service_args=("--control", "127.0.0.1:0", "--report-port", "ps=" + FAR_SHIFT))
        r = Roads(pair)
        before = relayed(pair.host)
        r.talk(r.a, r.b)
        # A few seconds of sound and their acknowledgements, both ways.
        until(lambda: (lambda n: n[0] > before[0] + 20 and n[1] > before[1] + 5)(relayed(pair.host)), 20,
              "the relay server forwarding the call", 0.2)
        for p, w in ((pair.a, pair.chat_a), (pair.b, pair.chat_b)):
            p.shot(w, "program_call_relay_%s" % p.name)

        port = pair.a.state()["port"]
        self.assertEqual(service_control(pair.host, "report-port-for ps 127.0.0.1:%d %s" % (port, MOVED_SHIFT)), "ok")
        moved = until(lambda: (lambda n: n if n not in (0, port) else None)(pair.a.state()["port"]), 60,
                      "A's engine moving to another port", 0.2)
        changed = time.monotonic()
        counted = relayed(pair.host)
        hear_each_other(r, changed, 40)
        until(lambda: (lambda n: n[0] > counted[0] + 20 and n[1] > counted[1] + 5)(relayed(pair.host)), 20,
              "the relay server forwarding the call after A moved to port %d" % moved, 0.2)
        for p, w in ((pair.a, pair.chat_a), (pair.b, pair.chat_b)):
            self.assertEqual(p.call(w)["state"], "in call", "%s's call ended with the address change" % p.name)
        pair.a.click(pair.chat_a, "#av_exit")
        r.ended(self, "relay", (r.a, r.b), HUNG_UP, r.b)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
@unittest.skipUnless(permitted(), "needs root, ip netns and nft")
class ProgramCallsThroughLoss(unittest.TestCase):
    def test_calls_through_loss_and_a_peer_killed_half_way(self):
        net = Topology(LOSS_PERCENT)
        self.addCleanup(net.close)
        self.assertTrue(net.ok, net.log)
        cam = {"PALVO_TEST_CAMERA": "1"}
        pair = TwoPrograms(self, "pipe", cam, cam, net=net)
        r = Roads(pair)

        # Video: the peer's moving picture on each screen, through the loss.
        pair.place("video")
        for p, w in ((pair.a, pair.chat_a), (pair.b, pair.chat_b)):
            # Counted once the screen took them: pictures come in before the
            # screen is placed on a loaded machine.
            until(lambda: (lambda c: c.get("shown", 0) > 20 and c.get("screen", [0, 0, 0, 0])[2] > 0)(p.call(w)), 30,
                  "%s's pictures through the loss on its screen" % p.name, 0.2)
            w = [x for x in p.windows() if x["win"] == w["win"]][0]
            s = p.call(w)["screen"]
            rect = (s[0] - w["x"], s[1] - w["y"], s[2], s[3])
            pic = Picture(p.shot(w, "program_call_lossy_video_%s" % p.name))
            self.assertGreater(len(pic.colours(*rect)), 1, "%s's screen is uniform" % p.name)
            until(lambda: Picture(p.shot(w, "program_call_lossy_video_%s_later" % p.name)).area(*rect) !=
                  pic.area(*rect), 10, "%s's picture moving" % p.name, 0.3)
        pair.a.click(pair.chat_a, "#av_exit")
        r.ended(self, "lossy_video", (r.a, r.b), HUNG_UP, r.b)

        # Audio, then B dies in the call and A ends it alone.
        r.talk(r.a, r.b)
        r.peer_dies(self, "lossy_peer_killed")
        pair.b.stop()

        # B comes back: A sees it again and a last call works.
        b2 = Program("b2", pair.host, pair.pulses[1], cam, net.exec(net.c2), net.addresses[1])
        self.addCleanup(b2.stop)
        b2.start()
        b2.login(B, B_PWD)
        b2.wait_linked([A])
        pair.a.wait_linked([B], 90)
        chat_b2 = b2.open_chat(A)
        r.b = (b2, chat_b2) + r.b[2:]
        r.talk(r.a, r.b)
        pair.a.click(pair.chat_a, "#av_exit")
        r.ended(self, "lossy_again", (r.a, r.b), HUNG_UP, r.b)


if __name__ == "__main__":
    unittest.main()
