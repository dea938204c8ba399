"""Latency and load of a call between two real programs (app/palvo as the
README starts it), steered through their windows like the real-program call
tests: each on its own display with its own sound server (a null sink as
speaker, a pipe microphone), the test camera on both sides, one 640 x 480
video call on loopback through the local test service. It prints, with
ratios:
  1. mouth-to-ear latency: A's microphone tone switched on at a known
     instant until the first audible sample on B's speaker monitor, against
     the one-second sound buffer the call carries;
  2. pictures received per second against the test camera's 30;
  3. picture latency: A's test camera in its "clock" kind paints the
     monotonic milliseconds of each capture into the picture as black and
     white cells; B's window is taken again and again and the code read back
     from its large view: the age of the picture B shows when its pixels are
     taken, capture to display, against the camera's picture interval;
  4. CPU of each program (and of its web processes) during the call, against
     one core, and its PSS during the call against the same program logged in
     and idle before it.
Then an audio call on loopback, and one with each program in its own network
namespace behind a router that drops 5% of the UDP it forwards:
  5. mouth-to-ear p50 and p99 over a minute of tone switches, against the
     one-second floor;
  6. (loopback) what a 4 s stand-still (SIGSTOP, SIGCONT) of A's, then of
     B's, program costs: each switch-on's delay after it and when B's ear is
     back under 1.3 s;
  7. (loopback) gaps on B's speaker through 60 s of A's steady tone;
  8. (loopback) sound from before each stand-still heard after it: tone on
     B's speaker in the 8 s from the SIGCONT where no switch-on's second
     (heard from 0.8 to 2.6 s after the switch-on) explains it;
  9. (start) gaps in the first 10 s of sound on each speaker, in calls
     whose two microphones are steady tones from the start.
Usage: python3 bench/calls/program_calls_bench.py [BUILD_DIR] [LOAD_SECONDS] [REPEATS] [PARTS]
PARTS: a comma list of video, loopback, lossy, start (all by default)."""
import contextlib
import os
import signal
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
sys.path.insert(0, os.path.join(ROOT, "tests/chat/e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench/calls"))
if len(sys.argv) > 1:
    os.environ.setdefault("PALVO_PROGRAM", os.path.join(os.path.abspath(sys.argv[1]), "app", "palvo"))
from palvo_control import RATE, Picture, Pulse, SwitchedPulse, until  # noqa: E402
from program_calls_test import READY, TONE_A, TONE_B, TwoPrograms  # noqa: E402
from program_call_keeps_up_test import FIRST_SECONDS, steady_call_gaps  # noqa: E402
from calls_bench import (GAP_MS, TICK, Recorder, children_map, cpu_model, descendants, gaps_in,  # noqa: E402
                         load_average, out_of_place, proc_stat, summary, tone_onsets)  # noqa: E402
from netns_topology import Topology, permitted  # noqa: E402

AUDIO_BUFFER_MS = 1000
IN_TIME_MS = 1300  # a switch-on heard later than this is behind
LATENCY_S = 60  # tone switches over this long give p50 and p99
STALL_S = 4
GAPLESS_S = 60
START_CALLS = 3
LOSS_PERCENT = 5
SWITCH_PERIOD_US = int((SwitchedPulse.TONE_ON_S + SwitchedPulse.TONE_OFF_S) * RATE) * 1e6 / RATE
# The test camera's time code: 4 x 5 cells, row by row, 16 bits of the
# capture's monotonic milliseconds, then the parity of each nibble.
CLOCK_COLUMNS, CLOCK_ROWS = 4, 5
CAMERA_FPS = 30  # the test camera's rate; the sender passes on every picture


class Cleanups(contextlib.ExitStack):
    def addCleanup(self, fn, *args):
        self.callback(fn, *args)


def family(pid):
    """The program and its descendants (its web processes)."""
    return [pid] + descendants(pid, children_map())


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def usage(prog):
    """(ticks of the program, ticks of its web processes, PSS KiB of the
    program, PSS KiB of its web processes)."""
    pid = prog.proc.pid
    rest = family(pid)[1:]
    return ((proc_stat(pid) or (0, 0))[1], sum((proc_stat(p) or (0, 0))[1] for p in rest), pss_kib(pid),
            sum(pss_kib(p) for p in rest))


def time_code(pic, rect):
    """The milliseconds the clock camera painted into `rect` of the picture,
    or None where a cell is unclear or a parity does not hold."""
    x, y, cx, cy = rect
    bits = 0
    for cell in range(CLOCK_COLUMNS * CLOCK_ROWS):
        col, row = cell % CLOCK_COLUMNS, cell // CLOCK_COLUMNS
        # The middle third of the cell's width, from its middle down: clear
        # of the coder's smearing at its edges and of the self view in the
        # large view's top-right corner.
        x0, y0 = x + (3 * col + 1) * cx // (3 * CLOCK_COLUMNS), y + (6 * row + 3) * cy // (6 * CLOCK_ROWS)
        px = pic.area(x0, y0, cx // (3 * CLOCK_COLUMNS), cy // (3 * CLOCK_ROWS), step=3)
        level = sum(sum(p) for p in px) / max(1, 3 * len(px))
        if 70 < level < 185:
            return None
        bits |= (level >= 128) << cell
    ms = bits & 0xffff
    for n in range(4):
        if bin((ms >> (4 * n)) & 15).count("1") % 2 != (bits >> (16 + n)) & 1:
            return None
    return ms


def picture_latency(prog, win, count):
    """Ages (ms) of the pictures the large view of `prog`'s chat window shows,
    from `count` takes of the window."""
    ages = []
    for n in range(count):
        call = prog.call(win)
        w = [x for x in prog.windows() if x["win"] == win["win"]][0]
        path = prog.shot(w, "program_calls_bench_clock")
        rect = call["screen"]
        code = time_code(Picture(path), (rect[0] - w["x"], rect[1] - w["y"], rect[2], rect[3]))
        # Against when the program took the window's pixels.
        ages.append(None if code is None else (int(prog.drawn * 1000) - code) % 65536)
    return ages


def p99(values):
    """Nearest rank: of fewer than a hundred values, the largest."""
    got = sorted(values)
    return got[max(0, -(-99 * len(got) // 100) - 1)]


class AudioCall:
    """A calls B for audio, A's microphone switched (or steady), B's speaker
    recorded with each read timed."""

    def __init__(self, c, net=None):
        self.mic = SwitchedPulse(TONE_A)
        self.pair = TwoPrograms(c, "pipe", net=net, pulses=[self.mic, Pulse("pipe", TONE_B)])
        self.rec = Recorder(self.pair.pulses[1], "spk")
        c.callback(self.rec.stop)
        self.accepted = self.pair.place("audio")

    def heard(self, onsets):
        """Delays (ms) to B's ear of the switch-ons at `onsets` (monotonic
        us), once B's recording runs 3 s past them."""
        until(lambda: self.rec.reads and self.rec.reads[-1][0] > onsets[-1] + 3e6, 30, "B's recording", 0.2)
        data, t0 = self.rec.samples()
        # Later than the next switch-on, what is found is the next one's tone:
        # this one was never heard.
        return [None if d is None or d >= SWITCH_PERIOD_US / 1000 else d for d in tone_onsets(data, t0, onsets)]

    def onsets(self, since_us, count):
        return until(lambda: (lambda o: o[:count] if len(o) >= count else None)(
            [t for t in self.mic.onsets if t > since_us]), count * 4.3 + 15, "%d switch-ons" % count, 0.2)

    def latency(self, seconds):
        since = (self.accepted + 2) * 1e6
        return self.heard(self.onsets(since, max(2, int(seconds / 4.3))))

    def stall(self, prog, after=3):
        """Stops `prog` for STALL_S so that it goes on 0.3 s before a
        switch-on; (the delays of that and the next `after - 1` switch-ons,
        their places after the SIGCONT in s, the SIGCONT's time in us)."""
        due = self.onsets(time.monotonic() * 1e6, 1)[0]
        while due < (time.monotonic() + STALL_S + 1) * 1e6:
            due += SWITCH_PERIOD_US
        time.sleep(max(0, (due - 0.3e6) / 1e6 - STALL_S - time.monotonic()))  # the stand-still is placed in time
        prog.proc.send_signal(signal.SIGSTOP)
        time.sleep(STALL_S)  # how long it stands still is what is measured
        prog.proc.send_signal(signal.SIGCONT)
        cont = time.monotonic() * 1e6
        onsets = self.onsets(due - 1e5, after)
        return self.heard(onsets), [(t - cont) / 1e6 for t in onsets], cont

    def gaps(self, seconds):
        """A's tone on for good; the gaps (start s, length ms) on B's speaker
        in `seconds` from 3 s after."""
        self.mic.steady = True
        since = time.monotonic() + 3
        until(lambda: self.rec.reads and self.rec.reads[-1][0] > (since + seconds + 0.5) * 1e6, seconds + 30,
              "B's recording of the steady tone", 0.5)
        self.mic.steady = False
        data, t0 = self.rec.samples()
        return gaps_in(data, int((since * 1e6 - t0) * RATE / 1e6), seconds)

    def out_of_place(self, cont_us, seconds=8):
        """Tone on B's speaker from the SIGCONT at `cont_us` for `seconds`
        that no switch-on explains (see out_of_place)."""
        until(lambda: self.rec.reads and self.rec.reads[-1][0] > cont_us + (seconds + 0.5) * 1e6, seconds + 30,
              "B's recording after the stand-still", 0.2)
        data, t0 = self.rec.samples()
        return out_of_place(data, t0, list(self.mic.onsets), cont_us, seconds)


def back_in_time(delays, places):
    """Seconds from the SIGCONT until B's ear had the first switch-on from
    which on every one was in time (None: never in the span)."""
    for i in range(len(delays)):
        if all(d is not None and d <= IN_TIME_MS for d in delays[i:]):
            return places[i] + delays[i] / 1000
    return None


def audio_parts(parts):
    """The audio call figures of `parts` (loopback, lossy), printed."""
    for part in parts:
        with Cleanups() as c:
            net = None
            if part == "lossy":
                if not permitted():
                    print("5. (lossy) skipped: needs root, ip netns and nft")
                    continue
                net = Topology(LOSS_PERCENT, 2)
                c.callback(net.close)
                if not net.ok:
                    sys.exit(net.log)
            call = AudioCall(c, net)
            mouth = call.latency(LATENCY_S)
            gaps = stalls = None
            if part == "loopback":
                gaps = call.gaps(GAPLESS_S)
                stalls = []
                for name, prog in (("A", call.pair.a), ("B", call.pair.b)):
                    heard = call.stall(prog)
                    stalls.append((name, heard, call.out_of_place(heard[2])))
            call.pair.hang_up()
        where = ("on loopback" if part == "loopback" else
                 "each program in its own namespace, through a router dropping %d%% of the UDP" % LOSS_PERCENT)
        got = [m for m in mouth if m is not None]
        print()
        print("5. audio call %s: mouth-to-ear of %d tone switches over %d s:" % (where, len(mouth), LATENCY_S))
        print("   %s; each: %s" % (summary(mouth), " ".join("-" if m is None else "%.0f" % m for m in mouth)))
        if got:
            print("   ratio to the one-second floor: p50 %.2f (goal 1.15: %s), p99 %.2f (nearest rank, of %d: the"
                  " largest; goal 1.30: %s)%s"
                  % (statistics.median(got) / AUDIO_BUFFER_MS, "met" if statistics.median(got) <= 1150 else "NOT met",
                     p99(got) / AUDIO_BUFFER_MS, len(got), "met" if p99(got) <= 1300 and len(got) == len(mouth)
                     else "NOT met", "" if len(got) == len(mouth) else "; %d never heard" % (len(mouth) - len(got))))
        if stalls:
            print("6. a %d s stand-still (SIGSTOP, SIGCONT) of each program, switch-ons 0.3 s after the SIGCONT"
                  " and on:" % STALL_S)
            for name, (delays, places, _), _ in stalls:
                back = back_in_time(delays, places)
                print("   %s stood still: %s; back under %.1f s %s" % (
                    name, ", ".join("+%.1f s: %s" % (at, "-" if d is None else "%.0f ms (%.2f)" % (d, d / 1000))
                                    for at, d in zip(places, delays)), IN_TIME_MS / 1000,
                    "never in %.0f s" % (places[-1] + 2) if back is None else
                    "%.1f s after the SIGCONT (goal within 5 s: %s)" % (back, "met" if back <= 5 else "NOT met")))
        if gaps is not None:
            lost = sum(g[1] for g in gaps)
            print("7. gaps on B's speaker through %d s of A's steady tone (windows of %.0f ms without it): %d, %.0f ms"
                  " in all (ratio to the span: %.4f; goal none: %s)%s" % (
                      GAPLESS_S, GAP_MS, len(gaps), lost, lost / 1000 / GAPLESS_S,
                      "met" if not gaps else "NOT met",
                      "" if not gaps else "; at " + ", ".join("%.2f s (%.0f ms)" % g for g in gaps[:10])))
        if stalls:
            print("8. tone on B's speaker after each stand-still that no switch-on explains (sound from before it,"
                  " played late):")
            for name, _, odd in stalls:
                print("   %s stood still: %s (goal none: %s)" % (name, "none" if not odd else ", ".join(
                    "%.0f ms at +%.2f s%s" % (ms, at, "" if late is None else ", at least %.1f s late" % late)
                    for at, ms, late in odd), "met" if not odd else "NOT met"))


def main():
    load_s = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    parts = sys.argv[4].split(",") if len(sys.argv) > 4 else ["video", "loopback", "lossy", "start"]
    if not READY:
        sys.exit("needs build/app/palvo (build first), Xvfb, xdotool, pulseaudio and parec")
    load_before = load_average()
    if "video" in parts:
        video_call(load_s, repeats)
    audio_parts([p for p in ("loopback", "lossy") if p in parts])
    if "start" in parts:
        got = []
        for _ in range(START_CALLS):
            with Cleanups() as c:
                got += steady_call_gaps(c)
        with_gaps = [(name, g) for name, g in got if g]
        print()
        print("9. gaps in the first %d s of sound on each speaker (windows of %.0f ms without the tone), %d calls whose"
              " microphones are steady tones from the start: %d of %d directions with a gap (goal none: %s)" % (
                  FIRST_SECONDS, GAP_MS, START_CALLS, len(with_gaps), len(got), "met" if not with_gaps else
                  "NOT met"))
        for name, g in got:
            print("   %s: %s" % (name, "none" if not g else ", ".join("%.0f ms at %.2f s" % (ms, at) for at, ms in g)))
    print()
    print("this machine: %d cores, %s; load average %.1f before the run, %.1f after (other work on the machine"
          " raises every figure above)" % (os.cpu_count(), cpu_model(), load_before, load_average()))


def video_call(load_s, repeats):
    with Cleanups() as c:
        # A's camera a clock, B's the moving ball; A's microphone switched,
        # B's a steady tone.
        switched = SwitchedPulse(440.0)
        pair = TwoPrograms(c, "pipe", {"PALVO_TEST_CAMERA": "clock"}, {"PALVO_TEST_CAMERA": "1"},
                           pulses=[switched, Pulse("pipe", 660.0)])
        idle = {"A": usage(pair.a), "B": usage(pair.b)}
        recorder = Recorder(pair.pulses[1], "spk")
        c.callback(recorder.stop)
        pair.place("video")
        for p, w in ((pair.a, pair.chat_a), (pair.b, pair.chat_b)):
            until(lambda: p.call(w).get("pictures", 0) > 0, 30, "%s's first picture" % p.name, 0.1)
        t0, pictures0, u0 = time.monotonic(), {}, {}
        for name, p, w in (("A", pair.a, pair.chat_a), ("B", pair.b, pair.chat_b)):
            pictures0[name] = p.call(w)["pictures"]
            u0[name] = usage(p)
        # The load phase is a span of time (what is measured is per second).
        time.sleep(load_s)
        wall = time.monotonic() - t0
        rows = {}
        for name, p, w in (("A", pair.a, pair.chat_a), ("B", pair.b, pair.chat_b)):
            u1 = usage(p)
            rows[name] = ((u1[0] - u0[name][0]) / TICK / wall, (u1[1] - u0[name][1]) / TICK / wall,
                          (p.call(w)["pictures"] - pictures0[name]) / wall, u1[2], u1[3])
        ages = picture_latency(pair.b, pair.chat_b, repeats * 4)
        # Enough tone switches heard for the latency.
        until(lambda: len([t for t in switched.onsets if t > t0 * 1e6]) >= repeats, repeats * 5 + 10,
              "%d tone switches" % repeats, 0.5)
        time.sleep(2)  # the last switch's second reaches B's speaker (time itself)
        pair.hang_up()
        samples, start = recorder.samples()
        onsets = [t for t in switched.onsets if t > t0 * 1e6][:repeats]
        mouth = tone_onsets(samples, start, onsets)

    print("calls benchmark on the real program: two app/palvo, each on its own display with its own sound server")
    print("(a null sink as speaker, a pipe microphone) and the test camera, in one video call on loopback through")
    print("the local test service")
    print()
    got = [m for m in mouth if m is not None]
    print("1. mouth-to-ear, A's microphone tone switched on -> first audible sample on B's speaker monitor:")
    print("   %s; each: %s" % (summary(mouth), " ".join("-" if m is None else "%.0f" % m for m in mouth)))
    if got:
        print("   ratio to the one-second sound buffer the call carries: p50 %.2f, max %.2f"
              % (statistics.median(got) / AUDIO_BUFFER_MS, max(got) / AUDIO_BUFFER_MS))
    print()
    print("2. pictures received per second during %.1f s of the call (the test camera on both sides):" % wall)
    for name in ("A", "B"):
        print("   client %s: %.1f a second, ratio to the test camera's %d: %.2f" % (name, rows[name][2], CAMERA_FPS,
                                                                                rows[name][2] / CAMERA_FPS))
    print()
    print("3. picture latency, A's clock camera's capture -> B's large view when B's window's pixels are taken:")
    print("   %s; each: %s" % (summary(ages), " ".join("-" if a is None else "%.0f" % a for a in ages)))
    seen = [a for a in ages if a is not None]
    if seen:
        interval = 1000 / CAMERA_FPS
        print("   ratio to the camera's picture interval (%.1f ms): p50 %.2f, max %.2f"
              % (interval, statistics.median(seen) / interval, max(seen) / interval))
    print()
    print("4. CPU and memory during the call, utime + stime over wall time, PSS from /proc/<pid>/smaps_rollup:")
    for name in ("A", "B"):
        cpu, web, _, pss, pss_web = rows[name]
        print("   client %s: %.2f cores (ratio to one core: %.2f, goal under 1: %s); its web processes %.2f more;"
              % (name, cpu, cpu, "met" if cpu < 1 else "NOT met", web))
        print("             PSS %.0f MiB, its web processes %.0f MiB; ratio to itself logged in and idle before"
              " the call: %.2f (%.0f MiB then)" % (pss / 1024, pss_web / 1024, (pss + pss_web) /
                                                    max(1, idle[name][2] + idle[name][3]),
                                                    (idle[name][2] + idle[name][3]) / 1024))


if __name__ == "__main__":
    main()
