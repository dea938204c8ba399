"""Load of an audio conference of four real clients.

Four real programs (the conference benchmark driver, under X) log in against
the local test service on loopback, each with a private sound server whose
null sink is its speaker and its own tone as microphone. A opens an audio
conference and invites B, C and D, who accept from the invitation's notifier;
once all are present and heard, A holds the conference for a fixed time and
then ends it. It prints:
  1. CPU of each client process during that time, from /proc/<pid>/stat
     (utime + stime over wall time), against one core, with its web processes
     and its sound server beside it;
  2. the CPU of each client's mixer thread ("audio mixer") and of its audio
     player thread (which decodes every attender's second into a mix slot),
     from the threads' run time in /proc/<pid>/task/<tid>/schedstat, and the
     busiest threads of each client;
  3. the mixer's CPU per second of sound from the micro-benchmark
     (conference_mix) with three filled slots, as each of four attenders has;
  4. what each speaker carried: the other three tones against its own.
Usage: python3 bench/conference/conference_bench.py [BUILD_DIR] [LOAD_SECONDS]"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
sys.path.insert(0, os.path.join(ROOT, "tests/chat/e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench/calls"))
from e2e_common import data_folder, start_program, start_service  # noqa: E402
from conference_common import PrivatePulse, loudest_seconds, tone_power  # noqa: E402
from calls_bench import CpuProbe, Output, cpu_model, field, load_average, load_marks, stop_service  # noqa: E402
import conference_common  # noqa: E402
from conference_common import attender_env, peers_of  # noqa: E402

# The fixture's four users; the tones lie apart from each other's mix
# products (sums and differences of two tones, and of a tone's double).
USERS = (("A", "123456", "test123", 440.0), ("B", "8888888", "test456", 650.0),
         ("C", "12345678901", "bobpw", 950.0), ("D", "20240001", "carolpw", 1520.0))
TICK = os.sysconf("SC_CLK_TCK")
MIXER, PLAYER = "audio mixer", "audio player"


def fixture_of_four():
    """The service's fixture with the four users contacts of each other."""
    return conference_common.fixture_with_contacts([u[1] for u in USERS])


def thread_times(pid):
    """Each thread of `pid`: tid -> (name, run time in seconds), from the
    scheduler's nanosecond count (ticks of /proc/.../stat are 10 ms, coarser
    than a mixer's work in a whole run)."""
    out = {}
    base = "/proc/%d/task" % pid
    try:
        tids = os.listdir(base)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("%s/%s/comm" % (base, tid)) as f:
                name = f.read().strip()
            with open("%s/%s/schedstat" % (base, tid)) as f:
                run_ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        out[int(tid)] = (name, run_ns / 1e9)
    return out


class Probe(CpuProbe):
    """At one instant: each client's ticks, its web processes' and its sound
    server's, and the run time of each of its threads."""

    def row_of(self, pid, main, helpers, pulse):
        return {"main": main, "helpers": helpers, "pulse": pulse, "threads": thread_times(pid) if pid else {}}


def thread_use(before, after, wall):
    """Share of one core of each thread name between two samples; a thread
    started in between counts from zero."""
    use = {}
    for tid, (name, t1) in after.items():
        t0 = before.get(tid, (name, 0.0))[1]
        use[name] = use.get(name, 0.0) + (t1 - t0) / wall
    return use


def mixed_rate(events, t0_us, t1_us):
    """Attender seconds decoded into the mix slots per second, inside the window."""
    pts = [(int(field(e, "t")), int(field(e, "n"))) for e in events if e.startswith("bench mixed")]
    inside = [(t, n) for t, n in pts if t0_us <= t <= t1_us]
    if len(inside) < 2:
        return 0.0
    return (inside[-1][1] - inside[0][1]) / ((inside[-1][0] - inside[0][0]) / 1e6)


def micro_benchmark(build, seconds=20):
    binary = os.path.join(build, "bench/conference_mix/conference_mix")
    if not os.path.exists(binary):
        return ["(%s not built)" % binary]
    out = subprocess.run([binary, str(seconds), "3"], stdout=subprocess.PIPE, text=True, timeout=300)
    return out.stdout.strip().splitlines()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    load_s = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    binary = os.path.join(build, "bench/conference/conference_bench_driver")
    if not os.path.exists(binary) or not shutil.which("pulseaudio") or not shutil.which("parec"):
        sys.exit("needs %s (build first), pulseaudio and parec" % binary)
    shots = {u[0]: os.path.join(ROOT, "tests/artifacts/conference_bench_%s.png" % u[0].lower()) for u in USERS}
    os.makedirs(os.path.dirname(shots["A"]), exist_ok=True)

    load_before = load_average()
    fixture = fixture_of_four()
    service, host = start_service("--fixture", fixture)
    names = [u[0] for u in USERS]
    pulses, records, recorders, data = {}, {}, {}, {}
    clients, outputs = {}, {}
    probe = Probe(clients, binary, pulses)
    window = {}
    on_creator_event = load_marks(probe, window)

    try:
        for name, user, pwd, tone in USERS:
            pulses[name] = PrivatePulse()
            records[name] = tempfile.mktemp(suffix=".raw", prefix="palvo-confbench-")
            recorders[name] = pulses[name].record(records[name])
            data[name] = data_folder(host, "palvo-confbench-%s-" % name.lower())
        for i, (name, user, pwd, tone) in enumerate(USERS):
            # The creator comes first in every invitee's list.
            env = attender_env(data[name], user, pwd, peers_of([u[1] for u in USERS], i), tone, (load_s + 120) * 1000,
                               pulses[name], PALVO_E2E_CONFERENCE="creator" if i == 0 else "invitee",
                               PALVO_E2E_BENCH_LOAD_SECONDS=str(load_s), NO_AT_BRIDGE="1")
            env["PALVO_E2E_SHOT_conference"] = shots[name]
            env["PALVO_E2E_SHOT_main"] = shots[name].replace(".png", "_main.png")
            clients[name] = start_program(binary, env)
            outputs[name] = Output(clients[name], on_creator_event if i == 0 else None)
        for p in clients.values():
            p.wait(timeout=load_s + 180)
    finally:
        conference_common.stop_programs(clients.values())
        for o in outputs.values():
            o.join()
        conference_common.stop_sound(recorders.values(), pulses.values())
        stop_service(service)
        os.unlink(fixture)
        for d in data.values():
            shutil.rmtree(d, ignore_errors=True)

    events = {n: outputs[n].events for n in names}
    print("conference benchmark: four real clients (the program under X, each with its own sound server: a null sink")
    print("as speaker, its own tone as microphone) in one audio conference on loopback through the local test service;")
    print("A created it and invited B, C and D, who accepted")
    if len(probe.samples) < 2 or "load-end" not in window:
        print("the conference did not run to its end; exit codes %s" %
              ", ".join("%s %s" % (n, clients[n].returncode) for n in names))
        for n in names:
            print("%s: %s" % (n, "\n   ".join(events[n][-15:])))
            print("%s err: %s" % (n, "".join(outputs[n].err[-20:])))
        for path in records.values():
            os.unlink(path)
        sys.exit(1)

    s0, s1 = probe.samples[0], probe.samples[-1]
    wall = s1["t"] - s0["t"]

    def cores(name, key):
        return (s1[name][key] - s0[name][key]) / TICK / wall

    print()
    print("1. CPU during %.1f s of the conference (every attender's tone to every other), utime + stime over wall" % wall)
    print("   time, in % of one core:")
    for name in names:
        rate = mixed_rate(events[name], window["load-start"], window["load-end"])
        print("   client %s: %5.1f%%; its web processes %.1f%% more; its sound server %.1f%%; attender seconds decoded"
              " into its mix slots %.2f/s" % (name, 100 * cores(name, "main"), 100 * cores(name, "helpers"),
                                             100 * cores(name, "pulse"), rate))

    print()
    print("2. the mixing inside each client (threads' run time over the same wall time, in % of one core):")
    for name in names:
        use = thread_use(s0[name]["threads"], s1[name]["threads"], wall)
        mixer = ("%.3f%% (%.2f ms per second of sound)" % (100 * use[MIXER], 1000 * use[MIXER])
                 if MIXER in use else "not found")
        player = "%.2f%%" % (100 * use[PLAYER]) if PLAYER in use else "not found"
        print("   client %s: mixer thread %s; audio player thread (decoding into the slots) %s" % (name, mixer, player))
        busiest = sorted(use.items(), key=lambda kv: -kv[1])[:6]
        print("             busiest threads: %s" % ", ".join("%s %.1f%%" % (n, 100 * u) for n, u in busiest))

    print("   (the mixer thread's time holds handing each mixed second to the play graph as well as the mix; the")
    print("   audio player thread's is mostly the Vorbis decoding of every attender's second)")
    print()
    print("3. the mixer's cost per second of sound, micro-benchmark (bench/conference_mix, three filled slots as")
    print("   each client of four has, 20 s of sound):")
    for line in micro_benchmark(build):
        print("   " + line)

    print()
    print("4. what each speaker carried (two loudest seconds; tone power of the others against the client's own):")
    for name, user, pwd, tone in USERS:
        seconds, total = loudest_seconds(records[name], 2)
        os.unlink(records[name])
        if not seconds:
            print("   client %s: nothing recorded" % name)
            continue
        own = sum(tone_power(s, tone) for s in seconds) / len(seconds)
        parts = []
        for other, _, _, hz in USERS:
            if other != name:
                p = sum(tone_power(s, hz) for s in seconds) / len(seconds)
                parts.append("%s %+.0f dB" % (other, 10 * math.log10(max(p, 1e-9) / max(own, 1e-9))))
        print("   client %s (%.0f s recorded): %s against its own tone" % (name, total, ", ".join(parts)))

    print()
    for name in names:
        shown = next((e[len("bench windows "):] for e in events[name] if e.startswith("bench windows")), "?")
        print("   client %s's windows on screen: %s" % (name, shown))
    print("   (pictures of the conference windows: %s)" % ", ".join(os.path.relpath(shots[n], ROOT) for n in names))
    print("   this machine: %d cores, %s; load average %.1f before the run, %.1f after (other work on the"
          % (os.cpu_count(), cpu_model(), load_before, load_average()))
    print("   machine raises every figure above)")


if __name__ == "__main__":
    main()
