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
Usage: python3 bench/calls/program_calls_bench.py [BUILD_DIR] [LOAD_SECONDS] [REPEATS]"""
import contextlib
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
sys.path.insert(0, os.path.join(ROOT, "tests/chat/e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench/calls"))
if len(sys.argv) > 1:
    os.environ.setdefault("PALVO_PROGRAM", os.path.join(os.path.abspath(sys.argv[1]), "app", "palvo"))
from palvo_control import Picture, Pulse, SwitchedPulse, until  # noqa: E402
from program_calls_test import READY, TwoPrograms  # noqa: E402
from calls_bench import (TICK, Recorder, children_map, cpu_model, descendants, load_average, proc_stat,  # noqa: E402
                         summary, tone_onsets)  # noqa: E402

AUDIO_BUFFER_MS = 1000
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


def main():
    load_s = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    if not READY:
        sys.exit("needs build/app/palvo (build first), Xvfb, xdotool, pulseaudio and parec")
    load_before = load_average()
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
    print("   this machine: %d cores, %s; load average %.1f before the run, %.1f after (other work on the"
          % (os.cpu_count(), cpu_model(), load_before, load_average()))
    print("   machine raises every figure above)")


if __name__ == "__main__":
    main()
