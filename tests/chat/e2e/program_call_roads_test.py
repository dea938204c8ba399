"""How a call between two real programs (app/palvo) ends, seen as the users
see it: each program on its own display with its own sound server (A's
microphone 440 Hz, B's 660 Hz), steered through the buttons of its chat
window. One pair goes through a hang-up by the caller, a hang-up by the
callee, a refusal, a request the caller withdraws and a peer whose process
dies in the call; another lets a request go unanswered until it times out.
After each end both windows are back to the plain conversation (no bar, no
call toolbar, no speech box), the right line stands in the chat, and no
sound plays any more. Pictures of the windows go to the artifacts."""
import json
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from palvo_control import RATE, carries_some, until  # noqa: E402
from program_calls_test import FIRST_SOUND_S, READY, TONE_A, TONE_B, TwoPrograms, first_tone  # noqa: E402

# What the chat shows on each road.
HUNG_UP = "对方取消了通话"
WITHDRAWN = "对方取消了通话请求"
BUSY = "对方现在不方便"
GONE = "对方已离线，通话已结束"
TIMED_OUT = "请求已超时"
# A request waits this long for an answer.
REQUEST_SECONDS = 90


def lines(p, win):
    """The system lines of the chat window, as the page shows them."""
    return json.loads(p.eval(win, "JSON.stringify($('.sys_msg_text').map(function(){return $(this).text();}).get())"))


def plain(p, win):
    """The window shows the conversation alone again: no wait bar, no call
    toolbar, no speech box, and the program holds no call."""
    c = p.call(win)
    bare = p.eval(win, "$('.waitbar').length + $('#av_toolbar').length + $('#av_background').length") == "0"
    boxes = [w for w in p.windows() if w["kind"] == "chatbox"]
    return c["state"] == "idle" and not c["session"] and not c["media"] and bare and not boxes


class Roads:
    """The pair's two sides, each as (program, chat window, recording, the
    peer's tone, its own tone)."""

    def __init__(self, pair):
        self.pair = pair
        self.a = (pair.a, pair.chat_a, pair.recs[0], TONE_B, TONE_A)
        self.b = (pair.b, pair.chat_b, pair.recs[1], TONE_A, TONE_B)

    @staticmethod
    def ring(caller, callee, kind="audio"):
        """`caller` asks for a call; once `callee`'s bar offers it."""
        caller[0].click(caller[1], "#launch_" + kind)
        callee[0].wait(callee[1], "$('#avr_accept_%s').length > 0" % kind, 30)
        caller[0].wait(caller[1], "fnIsAVWaitBarSend()", 10)

    def talk(self, caller, callee):
        """`caller` calls, `callee` accepts; both in the call and hearing
        each other."""
        self.ring(caller, callee)
        callee[0].click(callee[1], "#avr_accept_audio")
        accepted = time.monotonic()
        for p, w, rec, hz, own in (caller, callee):
            until(lambda: p.call(w)["state"] == "in call", 20, "%s in the call" % p.name, 0.1)
            p.wait(w, "$('#av_toolbar').length > 0", 10)
        for p, w, rec, hz, own in (caller, callee):
            until(lambda: first_tone(rec, accepted, hz, [own]), FIRST_SOUND_S + 10, "%s hearing the peer" % p.name, 0.2)

    def ended(self, test, name, sides, line=None, at=None, within=20):
        """Both windows plain again within `within` seconds; `at`'s chat shows
        `line`; nothing plays at either speaker from a moment after the end.
        When it ended."""
        for p, w, *_ in sides:
            until(lambda: plain(p, w), within, "%s's window back to the conversation" % p.name, 0.2)
        done = time.monotonic()
        if line:
            until(lambda: line in lines(at[0], at[1]), 5, "%s's line %s" % (at[0].name, line), 0.1)
        for p, w, *_ in sides:
            p.shot(w, "program_call_roads_%s_%s" % (name, p.name))
        for p, w, rec, hz, own in sides:
            # The player may still empty what it holds (up to about a
            # second); the second after that must be silent.
            start = int((done + 1.5 - rec.started) * RATE)
            data = until(lambda: (lambda d: d if len(d) >= start + RATE else None)(rec.samples()), 15,
                         "%s's recording after the end" % p.name, 0.2)
            test.assertFalse(carries_some(data[start:start + RATE], hz, [own]),
                             "%s's speaker still plays the peer after %s" % (p.name, name))
        return done

    def peer_dies(self, test, name):
        """B's process dies in the call: A's call ends by itself once B's
        heartbeats have stopped (15 s of silence, a heartbeat cycle of 3 s, the
        clock's second and the end timer's: a protocol time-out), saying why."""
        b = self.b[0]
        b.proc.kill()
        died = time.monotonic()
        b.proc.wait(10)
        done = self.ended(test, name, (self.a,), GONE, self.a, within=30)
        test.assertLess(done - died, 25, "A's call ended %.1f s after B died" % (done - died))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramCallRoads(unittest.TestCase):
    def test_hang_ups_refusal_withdrawal_and_a_peer_gone(self):
        pair = TwoPrograms(self, "pipe")
        r = Roads(pair)
        a, b = r.a, r.b
        # A hangs up: B reads that the peer ended the call.
        r.talk(a, b)
        a[0].click(a[1], "#av_exit")
        r.ended(self, "a_hangs_up", (a, b), HUNG_UP, b)
        self.assertNotIn(HUNG_UP, lines(a[0], a[1]), "A's own hang-up reported as the peer's")
        # B calls and hangs up itself: now A reads it.
        r.talk(b, a)
        b[0].click(b[1], "#av_exit")
        r.ended(self, "b_hangs_up", (a, b), HUNG_UP, a)
        # B refuses A's request.
        r.ring(a, b)
        b[0].click(b[1], "#avr_cancel")
        r.ended(self, "b_refuses", (a, b), BUSY, a)
        self.assertNotIn(TIMED_OUT, lines(b[0], b[1]), "B's refusal by hand reported as a time-out")
        # A withdraws its request before B answers.
        r.ring(a, b)
        a[0].click(a[1], "#cancel_btn")
        r.ended(self, "a_withdraws", (a, b), WITHDRAWN, b)
        self.assertNotIn(TIMED_OUT, lines(a[0], a[1]), "A's withdrawal by hand reported as a time-out")
        # A call goes on after all that; then B's process dies in it.
        r.talk(a, b)
        r.peer_dies(self, "b_killed")

    def test_unanswered_request_times_out(self):
        pair = TwoPrograms(self, "pipe")
        r = Roads(pair)
        a, b = r.a, r.b
        r.ring(a, b)
        asked = time.monotonic()
        a[0].shot(a[1], "program_call_roads_ringing_a")
        b[0].shot(b[1], "program_call_roads_ringing_b")
        # Nobody answers: the request's 90 s end it. Both bars count the same
        # 90 s down, each in its own program, so either may reach zero first,
        # or both within the moment a message takes, and then A's withdrawal
        # and B's refusal cross on the wire. Whatever the order, each user
        # reads one line saying the request ended: its own bar's time-out, or
        # the peer's withdrawal (B) or refusal (A) where that came first.
        until(lambda: plain(a[0], a[1]), REQUEST_SECONDS + 15, "A's request timing out", 0.5)
        waited = time.monotonic() - asked
        self.assertGreater(waited, REQUEST_SECONDS - 5, "the request ended after %.0f s" % waited)
        r.ended(self, "unanswered", (a, b))
        read = {}
        for (p, w, *_), said in ((a, (TIMED_OUT, BUSY)), (b, (TIMED_OUT, WITHDRAWN))):
            until(lambda: any(line in said for line in lines(p, w)), 5, "%s's line that the request ended" % p.name, 0.1)
            read[p.name] = [line for line in lines(p, w) if line in said]
            self.assertEqual(len(read[p.name]), 1, "%s read %s" % (p.name, read[p.name]))
        # Nobody clicked: whoever ended it first, a bar's own time did.
        self.assertIn([TIMED_OUT], read.values(), "neither side's time ended the request: %s" % read)


@unittest.skipUnless(READY and shutil.which("openbox"), "needs build/app/palvo, Xvfb, xdotool, openbox, pulseaudio")
class ProgramCallTooltips(unittest.TestCase):
    def test_a_tooltip_goes_with_its_button(self):
        """On a desktop (openbox), A's pointer rests on a button of its chat
        window until its tooltip shows; then the peer changes what lies under
        it: B hangs up (the 挂断 button goes), B calls (the 语音通话 button lies
        under the request's bar). The old tooltip goes with it."""
        pair = TwoPrograms(self, "pipe", wm=True)
        r = Roads(pair)
        a, b = r.a, r.b

        def rest_on(selector):
            x, y = a[0].point(a[1], selector)
            a[0].xdotool("mousemove", "--sync", x - 2, y)
            a[0].xdotool("mousemove", "--sync", x, y)
            until(lambda: a[0].popups(), 15, "the tooltip of %s" % selector, 0.1)

        r.talk(a, b)
        rest_on("#av_exit")
        b[0].click(b[1], "#av_exit")
        until(lambda: plain(a[0], a[1]), 20, "A's call ended", 0.2)
        until(lambda: not a[0].popups(), 5, "the tooltip 挂断 gone with its button (popups: %s)" % a[0].popups(), 0.1)
        until(lambda: plain(b[0], b[1]), 20, "B's call ended", 0.2)
        rest_on("#launch_audio")
        b[0].click(b[1], "#launch_audio")
        a[0].wait(a[1], "$('#avr_accept_audio').length > 0", 30)
        until(lambda: not a[0].popups(), 5, "the tooltip 语音通话 gone under the bar (popups: %s)" % a[0].popups(), 0.1)
        a[0].screen_shot((0, 0, 1280, 800), "program_call_tooltip_gone_a")
        b[0].click(b[1], "#cancel_btn")
        until(lambda: plain(a[0], a[1]) and plain(b[0], b[1]), 20, "the request withdrawn", 0.2)


if __name__ == "__main__":
    unittest.main()
