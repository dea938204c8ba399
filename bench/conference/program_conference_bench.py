"""Load of an audio conference of three and then four real programs (app/palvo
as the README starts it), steered through their windows like the
real-program conference tests: each on its own display with its own sound
server (a null sink as speaker, a pipe microphone with its own tone). A
opens the conference and invites the others, who join from the invitation's
notifier; once all are present the conference runs for a fixed time. For
each size it prints, with ratios:
  1. CPU of each program and its web processes (utime + stime over wall
     time) against one core, and the ratio of four attenders to three;
  2. the run time of each program's mixer thread ("audio mixer") and audio
     player thread (which decodes every attender's second), against one core;
  3. PSS of each program and its web processes;
  4. what each speaker carried: the others' tones against its own;
  5. every direction's share of the conference (from 3 s after all are
     present, in tenths of a second) in which the listener's speaker carries
     the speaker's tone, against the 99% goal.
Usage: python3 bench/conference/program_conference_bench.py [BUILD_DIR] [LOAD_SECONDS]"""
import os
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
sys.path.insert(0, os.path.join(ROOT, "tests/chat/e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench/calls"))
sys.path.insert(0, os.path.join(ROOT, "bench/conference"))
if len(sys.argv) > 1:
    os.environ.setdefault("PALVO_PROGRAM", os.path.join(os.path.abspath(sys.argv[1]), "app", "palvo"))
from palvo_control import RATE, seconds_of, tone_power, until  # noqa: E402
from program_calls_test import READY  # noqa: E402
from program_conference_test import WINDOW_S, Programs, missing_windows  # noqa: E402
from calls_bench import TICK, cpu_model, load_average  # noqa: E402
from conference_bench import MIXER, PLAYER, thread_times, thread_use  # noqa: E402
from program_calls_bench import Cleanups, usage  # noqa: E402

SETTLE_S = 3  # the speakers settle once the last one joined
COVERAGE = 0.99
USERS = (("123456", "test123", 440.0), ("8888888", "test456", 650.0), ("12345678901", "bobpw", 950.0),
         ("20240001", "carolpw", 1520.0))


def run(count, load_s):
    """One conference of `count` programs; a row per program."""
    users = USERS[:count]
    with Cleanups() as c:
        progs = Programs(c, users=users)
        progs.open(audio=True)
        t0 = time.monotonic()
        before = [(usage(p), thread_times(p.proc.pid)) for p in progs.progs]
        # The conference runs for a span of time (what is measured is per second).
        time.sleep(load_s)
        wall = time.monotonic() - t0
        covered = int(wall - SETTLE_S - 1)
        for rec in progs.recs:
            until(lambda: len(rec.samples()) >= (t0 + SETTLE_S + covered - rec.started) * RATE, 30,
                  "%d s of each speaker" % covered, 0.5)
        rows = []
        for i, p in enumerate(progs.progs):
            u1, threads = usage(p), thread_times(p.proc.pid)
            u0, threads0 = before[i]
            use = thread_use(threads0, threads, wall)
            rec = progs.recs[i].samples()[int((t0 - progs.recs[i].started) * RATE):]
            own = users[i][2]
            others = [u[2] for j, u in enumerate(users) if j != i]
            secs = seconds_of(rec)
            heard = [min(tone_power(s, hz) for hz in others) / max(tone_power(s, own), 1e-9) for s in secs]
            rows.append({"cpu": (u1[0] - u0[0]) / TICK / wall, "web": (u1[1] - u0[1]) / TICK / wall,
                         "mixer": use.get(MIXER, 0.0), "player": use.get(PLAYER, 0.0), "pss": u1[2] / 1024,
                         "pss_web": u1[3] / 1024, "heard": statistics.median(heard) if heard else 0.0,
                         "seconds": len(secs),
                         "shares": [(j, 1 - len(missing_windows(progs.recs[i], t0 + SETTLE_S, users[j][2], own, covered))
                                     * WINDOW_S / covered) for j in range(count) if j != i],
                         "covered": covered})
        progs.end([])
    return wall, rows


def main():
    load_s = int(sys.argv[2]) if len(sys.argv) > 2 else 34
    if not READY:
        sys.exit("needs build/app/palvo (build first), Xvfb, xdotool, pulseaudio and parec")
    load_before = load_average()
    results = {n: run(n, load_s) for n in (3, 4)}
    print("conference benchmark on the real program: three, then four app/palvo, each on its own display with its")
    print("own sound server (a null sink as speaker, its own tone as microphone), in one audio conference on")
    print("loopback through the local test service; A created it and invited the others, who joined")
    for n, (wall, rows) in results.items():
        print()
        print("%d attenders, %.1f s of the conference:" % (n, wall))
        for name, r in zip("ABCD", rows):
            print("   client %s: CPU %5.1f%% of a core (web processes %.1f%% more); mixer thread %.2f%%, audio player"
                  " thread %.2f%%;" % (name, 100 * r["cpu"], 100 * r["web"], 100 * r["mixer"], 100 * r["player"]))
            print("             PSS %.0f MiB (web processes %.0f MiB); the others' tones against its own on its"
                  " speaker: %.3g (median of %d s)" % (r["pss"], r["pss_web"], r["heard"], r["seconds"]))
    print()
    print("5. every direction's share of the conference carried on the listener's speaker (goal %.0f%%):"
          % (100 * COVERAGE))
    for n, (wall, rows) in results.items():
        shares = [(i, j, share) for i, r in enumerate(rows) for j, share in r["shares"]]
        low = min(s for _, _, s in shares)
        print("   %d attenders, %d s: %s; lowest %.3f (%s)" % (
            n, rows[0]["covered"], ", ".join("%s->%s %.3f" % ("ABCD"[j], "ABCD"[i], s) for i, j, s in shares), low,
            "met" if low >= COVERAGE else "NOT met"))
    three, four = results[3][1], results[4][1]
    print()
    print("ratios of four attenders to three (mean over the programs):")
    for key, what in (("cpu", "program CPU"), ("mixer", "mixer thread"), ("player", "audio player thread"),
                      ("pss", "program PSS")):
        a = statistics.mean(r[key] for r in three)
        b = statistics.mean(r[key] for r in four)
        print("   %s: %.2f (%.3g -> %.3g)" % (what, b / a if a else float("nan"), a, b))
    print("   this machine: %d cores, %s; load average %.1f before the run, %.1f after (other work on the"
          % (os.cpu_count(), cpu_model(), load_before, load_average()))
    print("   machine raises every figure above)")


if __name__ == "__main__":
    main()
