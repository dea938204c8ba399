"""A call between two real programs (app/palvo), each with its own sound
server, keeps up with its speakers: A's microphone switches a 440 Hz tone on
for a second every 4.3 s and B's speaker is recorded with each read timed,
so every switch-on has its delay to B's ear. Each is heard within 1.4 s,
before and from 0.3 s after A's or B's program stood still for 4 s
(SIGSTOP, then SIGCONT: a hung program, a suspended laptop), and nothing A's
microphone took before the stand-still is heard after it; once A's program is
killed while its tone is on for good, B's speaker falls silent within 1.5 s.
And with both microphones steady tones from before the call, each speaker
plays the other's tone from its first sound on without a gap."""
import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../support"))
sys.path.insert(0, os.path.join(HERE, "../../../bench/calls"))
from palvo_control import RATE, Pulse, SwitchedPulse, until  # noqa: E402
from program_calls_test import READY, TONE_A, TONE_B, TwoPrograms  # noqa: E402
from calls_bench import Recorder, first_tone, gaps_in, out_of_place, tone_onsets  # noqa: E402

# About 1.2 s of it is the one-second frames' own road. A switch-on 0.3 s
# after a program goes on again is heard as soon as any other: what it
# missed is dropped, and its speaker does not play behind the sound server.
HEARD_WITHIN_MS = 1400
STALL_S = 4
PERIOD_US = int((SwitchedPulse.TONE_ON_S + SwitchedPulse.TONE_OFF_S) * RATE) * 1e6 / RATE
SILENT_WITHIN_S = 1.5
LOUD = 1000  # the tone is fed at 8,000
# After a stand-still the tone is checked this long for sound from before it.
AFTER_STALL_S = 8
FIRST_SECONDS = 10  # of a steady tone heard without a gap


def steady_call_gaps(test):
    """A calls B with both microphones steady tones (the same tone for good
    since before the call): for each direction, the gaps (start s, length
    ms) in the first FIRST_SECONDS s of the tone on the hearer's speaker."""
    pair = TwoPrograms(test, "pipe")
    recs = [Recorder(p, "spk") for p in pair.pulses]
    for r in recs:
        test.addCleanup(r.stop)
    accepted = pair.place("audio")
    out = []
    for name, rec, hz, own in (("B -> A", recs[0], TONE_B, TONE_A), ("A -> B", recs[1], TONE_A, TONE_B)):
        first = until(lambda: first_tone(*rec.samples(), accepted * 1e6, hz, [own]), 30, "the tone %s" % name, 0.2)
        until(lambda: len(rec.samples()[0]) > first + (FIRST_SECONDS + 0.5) * RATE, FIRST_SECONDS + 30,
              "%d s of the tone %s" % (FIRST_SECONDS, name), 0.2)
        out.append((name, gaps_in(rec.samples()[0], first, FIRST_SECONDS)))
    pair.hang_up()
    return out


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramCallKeepsUp(unittest.TestCase):
    def test_tones_are_heard_in_time_before_and_after_a_stall_and_stop_with_the_speaker(self):
        mic = SwitchedPulse(TONE_A)
        pair = TwoPrograms(self, "pipe", pulses=[mic, Pulse("pipe", TONE_B)])
        rec = Recorder(pair.pulses[1], "spk")
        self.addCleanup(rec.stop)
        accepted = pair.place("audio")

        def heard_after(since, count=2):
            """Delays (ms) to B's ear of the first `count` switch-ons after
            `since` (monotonic s), once B's recording runs 3 s past them."""
            onsets = until(lambda: (lambda o: o[:count] if len(o) >= count else None)(
                [t for t in mic.onsets if t > since * 1e6]), count * 4.3 + 10, "%d switch-ons" % count, 0.2)
            until(lambda: rec.reads and rec.reads[-1][0] > onsets[-1] + 3e6, 20, "B's recording", 0.2)
            data, t0 = rec.samples()
            return tone_onsets(data, t0, onsets)

        conts = []

        def stall(prog):
            """Stops `prog` for STALL_S so that it goes on 0.3 s before a
            switch-on (the SIGCONT's time kept in `conts`); the time (s)
            just before that switch-on."""
            due = until(lambda: mic.onsets[-1] if mic.onsets else None, 10, "a switch-on", 0.1)
            while due < (time.monotonic() + STALL_S + 1) * 1e6:
                due += PERIOD_US
            time.sleep(max(0, (due - 0.3e6) / 1e6 - STALL_S - time.monotonic()))  # the stand-still is placed in time
            prog.proc.send_signal(signal.SIGSTOP)
            time.sleep(STALL_S)  # how long it stands still is what is tested
            prog.proc.send_signal(signal.SIGCONT)
            conts.append(time.monotonic() * 1e6)
            return (due - 1e5) / 1e6

        report = []
        for what, since in (("before a stall", lambda: accepted + 2),
                            ("after A stood still %d s" % STALL_S, lambda: stall(pair.a)),
                            ("after B stood still %d s" % STALL_S, lambda: stall(pair.b))):
            delays = heard_after(since())
            report.append("%s: %s" % (what, " ".join("-" if d is None else "%.0f ms" % d for d in delays)))
            print(report[-1], file=sys.stderr)
            late = [d for d in delays if d is None or d > HEARD_WITHIN_MS]
            self.assertEqual(late, [], "switch-ons heard late or never at B; %s" % "; ".join(report))
            if conts and len(conts) == len(report) - 1:
                # The tone was on at the stand-still's start: none of it
                # comes after, where no switch-on's second belongs.
                until(lambda: rec.reads and rec.reads[-1][0] > conts[-1] + (AFTER_STALL_S + 0.5) * 1e6, 30,
                      "B's recording after the stand-still", 0.2)
                odd = out_of_place(*rec.samples(), list(mic.onsets), conts[-1], AFTER_STALL_S)
                self.assertEqual(odd, [], "%s: tone that no switch-on explains (s after the SIGCONT, ms, s late at"
                                 " least); %s" % (what, "; ".join(report)))

        # A's tone on for good; B hears it; then A's program dies.
        mic.steady = True
        steady = time.monotonic()
        until(lambda: self.loud(rec, steady + 2.5), 15, "B hearing A's steady tone", 0.2)
        pair.a.proc.kill()
        killed = time.monotonic()
        until(lambda: rec.reads and rec.reads[-1][0] > (killed + 4) * 1e6, 20, "B's recording after A's death", 0.2)
        data, t0 = rec.samples()
        first = max(0, int((killed * 1e6 - t0) * RATE / 1e6))
        last = max((i for i in range(first, len(data)) if abs(data[i]) > LOUD), default=None)
        after = 0.0 if last is None else (t0 + last * 1e6 / RATE) / 1e6 - killed
        self.assertLess(after, SILENT_WITHIN_S, "B's speaker played A %.2f s after A's program died" % after)

    def test_a_steady_tone_is_heard_from_its_first_sound_without_a_gap(self):
        got = steady_call_gaps(self)
        self.assertEqual([(name, g) for name, g in got if g], [],
                         "gaps (s after the first sound, ms) in the first %d s of the tone" % FIRST_SECONDS)

    @staticmethod
    def loud(rec, at):
        """B's speaker loud in the half second from `at` (monotonic s), once
        recorded."""
        data, t0 = rec.samples()
        start = int((at * 1e6 - t0) * RATE / 1e6)
        window = data[max(0, start):max(0, start) + RATE // 2]
        return len(window) == RATE // 2 and max(abs(x) for x in window) > LOUD

if __name__ == "__main__":
    unittest.main()
