"""No call goes on where its user cannot see it: two real programs (app/palvo),
each on its own display with its own sound server (A's microphone 440 Hz,
B's 660 Hz), steered through their windows.
- A locks (the minimise button with the option to lock on it) during a call:
  A's chat window hides, its call ends and B is told: B's window is back to
  the conversation with the line that the peer ended the call, and B's
  speaker carries A's tone no more. B's new request to the locked A is
  answered at once (the peer is not available), not left ringing for 90 s.
  Unlocked, A's window says that the lock ended the call and refused B's
  request.
- A starts a capture of the whole screen ("模式1", every window hidden)
  during a call: the call ends and B is told. B's request that comes
  while A's window is hidden brings the window back, ringing.
- A hears nothing more of B for a while in a call (in private network
  namespaces, whatever goes to A's address is dropped): A ends the call
  once B's heartbeats are gone, telling B nothing it could hear; B still
  hears A's heartbeats but nothing of the call, and ends it within the
  peer's 15 s of silence, its window usable: A's next request shows there
  and is answered. Root only (ip netns, nft).
- B's program stands still for 20 s, and for 32 s, in a call (SIGSTOP, then
  SIGCONT: a hung program, a laptop asleep): A ends the call once B's
  heartbeats are gone, and B, once it runs again, ends its call at once with
  the one line that says it stood still, its window staying up and usable:
  A's next request shows there, B accepts it and hears A again.
- On a desktop (openbox), C calls A, who has no window with C: A's main
  window announces it, and C's withdrawal takes the announcement away. A,
  in a call with B, has C's window open under the call's: C's request
  rings there and the main window announces it too; C's withdrawal takes
  both away, and the announcement's refusal refuses what rings in the
  window (C hears that A is not available).
Pictures of the windows go to the artifacts."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import ROOT  # noqa: E402
from palvo_control import RATE, Program, Pulse, carries, until  # noqa: E402
from program_calls_test import A, A_PWD, B, READY, TONE_A, TONE_B, TwoPrograms  # noqa: E402
from program_call_roads_test import BUSY, GONE, HUNG_UP, REQUEST_SECONDS, WITHDRAWN, Roads, lines, plain  # noqa: E402
from netns_topology import Topology, permitted  # noqa: E402

BOB, BOB_PWD = "12345678901", "bobpw"
# What a side that stood still says about its call's end.
STOOD_STILL = "本机长时间无响应，通话已结束"
# What the locked side says, once back, of its call and of a request.
LOCK_ENDED = "本机已锁定，通话已结束"
LOCK_REFUSED = "本机锁定期间，对方的通话请求已被拒绝"

# How long B's program stands still: more than the 15 s after which A
# counts it gone.
STILL_S = 20
# The peer's silence after which a call ends: 15 s, with the look each
# second, the end timer's second and a loaded machine's slack.
SILENT_END_S = 22


def fixture(test, options_of):
    """The service's fixture with every contact in the friends group and
    the options `options_of` gives a user id."""
    with open(os.path.join(ROOT, "tests/service/fixture.json")) as f:
        fx = json.load(f)
    for u in fx["users"]:
        u["contacts"] = [{"contact_id": c if isinstance(c, int) else c["contact_id"], "group_id": 8}
                         for c in u.get("contacts") or []]
        if u["user_id"] in options_of:
            u["options"] = options_of[u["user_id"]]
    fd, path = tempfile.mkstemp(suffix=".json", prefix="palvo-unseen-")
    with os.fdopen(fd, "w") as f:
        json.dump(fx, f)
    test.addCleanup(os.remove, path)
    return path


def silent_from(test, who, rec, since, hz, own):
    """The second of `who`'s recording from `since` carries no `hz`."""
    start = int((since - rec.started) * RATE)
    data = until(lambda: (lambda d: d if len(d) >= start + RATE else None)(rec.samples()), 15,
                 "%s's recording" % who, 0.2)
    test.assertFalse(carries(data[start:start + RATE], hz, [own]), "%s's speaker still plays the peer" % who)


def quiet(p, win):
    """The window holds no call and shows no bar (while another window's
    call may run)."""
    return p.call(win)["state"] == "idle" and p.eval(win, "$('.waitbar').length") == "0"


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramCallUnseen(unittest.TestCase):
    def test_locking_ends_the_call_and_answers_requests(self):
        pair = TwoPrograms(self, "pipe",
                           service_args=("--fixture", fixture(self, {int(A): {"palvo_opt_min_lock": 1}})))
        r = Roads(pair)
        a, b = r.a, r.b
        r.talk(a, b)
        # A goes away: its main window's minimise button locks it.
        a[0].click(a[0].window("main"), "#a_sysmenu_min")
        until(lambda: plain(b[0], b[1]), 20, "B's window back to the conversation after A locked", 0.2)
        ended = time.monotonic()
        until(lambda: HUNG_UP in lines(b[0], b[1]), 5, "B's line that A ended the call", 0.1)
        b[0].shot(b[1], "program_call_unseen_locked_b")
        until(lambda: plain(a[0], a[1]), 10, "A's call ended as it locked", 0.2)
        shown = [w for w in a[0].windows() if w["win"] == a[1]["win"]]
        self.assertFalse(shown and shown[0]["shown"], "A's chat window still shown behind the lock")
        silent_from(self, "B", b[2], ended + 1.5, TONE_A, TONE_B)
        # B calls the locked A: the answer comes at once.
        b[0].click(b[1], "#launch_audio")
        asked = time.monotonic()
        until(lambda: BUSY in lines(b[0], b[1]), 20, "B's line that A is not available", 0.2)
        until(lambda: plain(b[0], b[1]), 10, "B's request ended", 0.2)
        self.assertLess(time.monotonic() - asked, REQUEST_SECONDS / 3, "B's request rang on unseen")
        self.assertEqual(a[0].call(a[1])["state"], "idle", "A's hidden window rings")
        b[0].shot(b[1], "program_call_unseen_locked_request_b")
        # A comes back: its window says what the lock did to the call and to
        # B's request.
        main = a[0].window("main")
        a[0].fill(main, "#lock_pwd", A_PWD)
        a[0].key("Return")
        until(lambda: [w for w in a[0].windows() if w["win"] == a[1]["win"] and w["shown"]], 20,
              "A's chat window back after the unlock", 0.2)
        until(lambda: set(lines(a[0], a[1])) >= {LOCK_ENDED, LOCK_REFUSED}, 10,
              "A's lines about the lock (lines: %s)" % lines(a[0], a[1]), 0.2)
        a[0].shot(a[1], "program_call_unseen_unlocked_a")

    def test_a_capture_of_the_whole_screen_ends_the_call_and_shows_a_request(self):
        pair = TwoPrograms(self, "pipe")
        r = Roads(pair)
        a, b = r.a, r.b
        r.talk(a, b)
        # A's capture menu, its first mode chosen by the keyboard.
        a[0].click(a[1], "#a_snapshot")
        a[0].key("Down", "Return")
        until(lambda: not [w for w in a[0].windows() if w["kind"] == "chat" and w["shown"]], 10,
              "A's chat window hidden for the capture", 0.2)
        until(lambda: plain(b[0], b[1]), 20, "B's window back to the conversation after A's capture began", 0.2)
        until(lambda: HUNG_UP in lines(b[0], b[1]), 5, "B's line that A ended the call", 0.1)
        until(lambda: plain(a[0], a[1]), 10, "A's call ended as its window hid", 0.2)
        b[0].shot(b[1], "program_call_unseen_capture_b")
        # B calls while A's window is hidden: it comes back with the request.
        r.ring(b, a)
        until(lambda: [w for w in a[0].windows() if w["win"] == a[1]["win"] and w["shown"]], 10,
              "A's chat window shown with B's request", 0.2)
        a[0].shot(a[1], "program_call_unseen_capture_request_a")
        b[0].click(b[1], "#cancel_btn")
        until(lambda: plain(a[0], a[1]) and plain(b[0], b[1]), 20, "B's request withdrawn", 0.2)

    @unittest.skipUnless(permitted(), "needs root, ip netns and nft")
    def test_a_peer_that_left_without_a_word_ends_the_call_here(self):
        net = Topology(0, 2)
        self.addCleanup(net.close)
        self.assertTrue(net.ok, net.log)
        pair = TwoPrograms(self, "pipe", net=net)
        r = Roads(pair)
        a, b = r.a, r.b
        r.talk(a, b)
        # Nothing reaches A any more; B still hears A.
        cut = ["sh", "-c", "nft add table inet cut && nft add chain inet cut f '{ type filter hook forward priority 0; }'"
               " && nft add rule inet cut f ip daddr %s meta l4proto udp drop" % net.addresses[0]]
        subprocess.check_call(net.exec(net.rt) + cut)
        self.addCleanup(subprocess.call, net.exec(net.rt) + ["nft", "delete", "table", "inet", "cut"],
                        stderr=subprocess.DEVNULL)
        until(lambda: plain(a[0], a[1]), 40, "A's call ended as B went quiet", 0.5)
        left = time.monotonic()
        self.assertIn(GONE, lines(a[0], a[1]))
        subprocess.check_call(net.exec(net.rt) + ["nft", "delete", "table", "inet", "cut"])
        until(lambda: plain(b[0], b[1]), SILENT_END_S, "B's call ended after A left it", 0.5)
        print("B's call ended %.1f s after A left it" % (time.monotonic() - left), file=sys.stderr)
        until(lambda: HUNG_UP in lines(b[0], b[1]), 5, "B's line that the call ended", 0.1)
        b[0].shot(b[1], "program_call_unseen_left_b")
        silent_from(self, "B", b[2], time.monotonic() + 1.5, TONE_A, TONE_B)
        # Both come back to each other; A's next call rings at B and runs.
        a[0].wait_linked([B])
        b[0].wait_linked([A])
        r.talk(a, b)
        r.pair.hang_up()

    def stood_still(self, seconds):
        """B's program stands still for `seconds` in a call with A: A ends the
        call once B's heartbeats are gone; B, once it runs again, ends its call
        at once with the one line that says it stood still (not that A hung up
        or went offline), its window staying up and usable: A's next request
        shows there, B accepts it and hears A again."""
        pair = TwoPrograms(self, "pipe")
        r = Roads(pair)
        a, b = r.a, r.b
        r.talk(a, b)
        b[0].proc.send_signal(signal.SIGSTOP)
        time.sleep(seconds)  # how long it stands still is what is tested
        b[0].proc.send_signal(signal.SIGCONT)
        resumed = time.monotonic()
        until(lambda: plain(a[0], a[1]), 15, "A's call ended while B stood still", 0.2)
        until(lambda: b[0].call(b[1])["state"] == "idle" and not b[0].call(b[1])["session"], SILENT_END_S,
              "B's dead call ended after it ran again", 0.2)
        ended = time.monotonic()
        print("B's call ended %.1f s after it ran again" % (ended - resumed), file=sys.stderr)
        said = [line for line in lines(b[0], b[1]) if line in (STOOD_STILL, HUNG_UP, GONE)]
        self.assertEqual(said, [STOOD_STILL], "B's lines about the call's end")
        silent_from(self, "A", a[2], ended + 1.5, TONE_B, TONE_A)
        b[0].shot(b[1], "program_call_unseen_stood_still_%d_b" % seconds)
        # B's window stays, plain and usable: A's next request shows there
        # and is answered.
        b[0].wait_linked([A])
        a[0].wait_linked([B])
        shown = [w for w in b[0].windows() if w["win"] == b[1]["win"]]
        self.assertTrue(shown and shown[0]["shown"] and shown[0]["mapped"], "B's window went")
        until(lambda: plain(b[0], b[1]), 10, "B's window back to the conversation", 0.2)
        r.talk(a, b)
        b[0].shot(b[1], "program_call_unseen_called_again_%d_b" % seconds)
        r.pair.hang_up()

    def test_a_side_that_stood_still_leaves_the_dead_call(self):
        self.stood_still(20)

    def test_a_side_that_stood_still_half_a_minute_says_so(self):
        # Longer than the server link's 30 s: its silence was the program's own.
        self.stood_still(32)

    def test_a_request_unseen_in_its_window_is_announced_until_it_ends(self):
        pair = TwoPrograms(self, "pipe", wm=True)
        r = Roads(pair)
        a, b = r.a, r.b
        pulse = Pulse("pipe", 880.0)
        self.addCleanup(pulse.stop)
        c = Program("c", pair.host, pulse, wm=True)
        self.addCleanup(c.stop)
        c.start()
        c.login(BOB, BOB_PWD)
        c.wait_linked([A])
        a[0].wait_linked([BOB])
        main = a[0].window("main")
        entry = "$(\"#msg_notifiers .msg_notifier[contact_id='%s'][msg_type='35']\").length" % BOB
        c_chat = c.open_chat(A)

        # No window with C: the main window's announcement, gone with the request.
        c.click(c_chat, "#launch_audio")
        a[0].wait(main, entry + " > 0", 30)
        c.wait(c_chat, "fnIsAVWaitBarSend()", 10)
        c.click(c_chat, "#cancel_btn")
        until(lambda: plain(c, c_chat), 20, "C's request withdrawn", 0.2)
        a[0].wait(main, entry + " == 0", 20)

        # C's window under the running call's: the request rings there and
        # is announced; the withdrawal ends both.
        a_c = a[0].open_chat(BOB)
        self.assertEqual(a[0].open_chat(B)["win"], a[1]["win"])
        r.talk(a, b)
        c.click(c_chat, "#launch_audio")
        a[0].wait(a_c, "$('#avr_accept_audio').length > 0", 30)
        a[0].wait(main, entry + " > 0", 10)
        # The entry's quarter-second slide-in over.
        a[0].wait(main, "$('#msg_notifiers .msg_notifier').get().every(function(e) {"
                        " return getComputedStyle(e).opacity == '1'; })", 10)
        a[0].shot(main, "program_call_unseen_covered_request_main_a")
        self.assertEqual(a[0].call(a[1])["state"], "in call")
        c.wait(c_chat, "fnIsAVWaitBarSend()", 10)
        c.click(c_chat, "#cancel_btn")
        until(lambda: WITHDRAWN in lines(a[0], a_c), 20, "A's line that C withdrew", 0.2)
        until(lambda: quiet(a[0], a_c), 10, "A's window of C back to the conversation", 0.2)
        a[0].wait(main, entry + " == 0", 10)

        # Again, refused from the announcement: the window stops ringing and
        # C hears that A is not available.
        until(lambda: plain(c, c_chat), 10, "C's window free for the next request", 0.2)
        c.click(c_chat, "#launch_audio")
        a[0].wait(a_c, "$('#avr_accept_audio').length > 0", 30)
        a[0].wait(main, entry + " > 0", 10)
        a[0].click(main, "#msg_notifiers .msg_notifier[contact_id='%s'] .notifier_deny" % BOB)
        until(lambda: BUSY in lines(c, c_chat), 20, "C's line that A is not available", 0.2)
        until(lambda: quiet(a[0], a_c) and plain(c, c_chat), 20, "the request ended on both sides", 0.2)
        self.assertEqual(a[0].call(a[1])["state"], "in call")
        a[0].shot(a_c, "program_call_unseen_covered_refused_a")
        pair.hang_up()


if __name__ == "__main__":
    unittest.main()
