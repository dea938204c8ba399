"""The real-program call and conference of program_calls_test and
program_conference_test again with each program in a private network
namespace of its own, the service in another, joined by a router namespace
(no loss): the programs reach each other only by their namespace addresses.
Root only (ip netns, nft); skipped otherwise."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns_topology import Topology, permitted  # noqa: E402
from program_calls_test import READY, ProgramAudioCalls  # noqa: E402
from program_conference_test import ProgramConferences  # noqa: E402


def topology(test, clients):
    net = Topology(0, clients)
    test.addCleanup(net.close)
    test.assertTrue(net.ok, net.log)
    return net


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
@unittest.skipUnless(permitted(), "needs root, ip netns and nft")
class ProgramCallsInNamespaces(unittest.TestCase):
    def test_audio_call(self):
        ProgramAudioCalls.audio_call(self, "netns", "pipe", net=topology(self, 2))

    def test_audio_conference_of_three(self):
        ProgramConferences.test_audio_conference_of_three(self, net=topology(self, 3))


if __name__ == "__main__":
    unittest.main()
