"""Latency and load of a call between two real clients.

Two real programs (the calls benchmark driver, under X) log in against the
local test service on loopback, each with a private sound server whose null
sink is its speaker, and hold one 640 x 480 video call with generated cameras
(scrolling colour bars) and tones as microphones. It prints:
  1. mouth-to-ear latency: A's microphone tone switched on at a known instant
     until the first audible sample recorded from B's speaker monitor;
  2. picture latency: A's camera changes (bars <-> black) at a known instant
     until B's decoded pictures show the change;
  3. CPU of each client process during the call's load phase, from
     /proc/<pid>/stat (utime + stime over wall time), against one core;
and, with A's tone steady from the call's start to the load phase's end,
the gaps on B's speaker from its first sound of it (a program standing
still is measured by program_calls_bench.py).
Usage: python3 bench/calls/calls_bench.py [BUILD_DIR] [LOAD_SECONDS] [REPEATS]"""
import array
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
sys.path.insert(0, os.path.join(ROOT, "tests/chat/e2e"))
from e2e_common import data_folder, start_program, start_service  # noqa: E402
from conference_common import PrivatePulse  # noqa: E402
from palvo_control import WINDOW, window_carries  # noqa: E402

A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
RATE = 22050
AUDIO_BUFFER_MS = 1000  # the call's sound travels in one-second buffers
TICK = os.sysconf("SC_CLK_TCK")


def now_us():
    # CLOCK_MONOTONIC, the clock the drivers report.
    return int(time.monotonic() * 1e6)


# ---- processes and their CPU ----

def proc_stat(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
    except OSError:
        return None
    fields = s[s.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[11]) + int(fields[12])  # ppid, utime + stime in ticks


def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = proc_stat(int(name))
            if st:
                kids.setdefault(st[0], []).append(int(name))
    return kids


def descendants(pid, kids):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in kids.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def find_client(root_pid, binary, kids):
    """The driver process under `root_pid` (itself, or under xvfb-run)."""
    want = os.path.realpath(binary)
    for p in [root_pid] + descendants(root_pid, kids):
        try:
            if os.path.realpath("/proc/%d/exe" % p) == want:
                return p
        except OSError:
            pass
    return None


def socket_inodes(pid):
    out = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if link.startswith("socket:["):
                out.add(link[8:-1])
    except OSError:
        pass
    return out


def udp_drops(pid):
    """Datagrams the kernel dropped on the process's UDP sockets (full
    receive buffers), summed."""
    inodes = socket_inodes(pid) if pid else set()
    total = 0
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    cols = line.split()
                    if len(cols) > 12 and cols[9] in inodes:
                        total += int(cols[12])
        except OSError:
            pass
    return total


class CpuProbe:
    """Ticks of each client process, of its helper processes (the web
    content processes it starts) and of its sound server, at one instant."""

    def __init__(self, clients, binary, pulses):
        self.clients, self.binary, self.pulses = clients, binary, pulses
        self.samples = []

    def take(self):
        kids = children_map()
        row = {"t": time.monotonic()}
        for name, proc in self.clients.items():
            pid = find_client(proc.pid, self.binary, kids)
            main = (proc_stat(pid) or (0, 0))[1] if pid else 0
            helpers = sum((proc_stat(c) or (0, 0))[1] for c in descendants(pid, kids)) if pid else 0
            row[name] = self.row_of(pid, main, helpers, (proc_stat(self.pulses[name].proc.pid) or (0, 0))[1])
        self.samples.append(row)

    def row_of(self, pid, main, helpers, pulse):
        """One client's entry in a sample."""
        return (main, helpers, pulse, udp_drops(pid))


# ---- the programs' output ----

class Output:
    """Reads a program's stdout and stderr as they come; `on_event` sees
    each "event: ..." line at once."""

    def __init__(self, proc, on_event=None):
        self.events, self.err, self.traces = [], [], {}
        self.on_event = on_event or (lambda e: None)
        self.threads = [threading.Thread(target=self.read_out, args=(proc.stdout,), daemon=True),
                        threading.Thread(target=self.read_err, args=(proc.stderr,), daemon=True)]
        for t in self.threads:
            t.start()

    def read_out(self, f):
        for line in f:
            if line.startswith("event: "):
                e = line[len("event: "):].strip()
                self.events.append(e)
                self.on_event(e)

    def read_err(self, f):
        for line in f:
            if "on low rate" in line or "failed" in line:
                key = line.strip()
                self.traces[key] = self.traces.get(key, 0) + 1
            self.err.append(line)
            del self.err[:-200]

    def join(self):
        for t in self.threads:
            t.join(10)


def stop_service(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(10)
    proc.stdout.close()


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except OSError:
        return -1.0


def field(event, key):
    for part in event.split():
        if part.startswith(key + "="):
            return part[len(key) + 1:]
    return None


class Recorder:
    """B's speaker monitor read as it comes, each read timed, so a sample's
    place in the recording gives its time on the monotonic clock."""

    def __init__(self, pulse, sink="test_spk"):
        self.proc = subprocess.Popen(["parec", "--device=%s.monitor" % sink, "--format=s16le", "--rate=%d" % RATE,
                                      "--channels=1", "--raw", "--latency-msec=10"],
                                     env=dict(os.environ, **pulse.client_env()), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.raw = bytearray()
        self.reads = []  # (arrival us, samples so far)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            if not chunk:
                return
            self.raw.extend(chunk)
            self.reads.append((now_us(), len(self.raw) // 2))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.thread.join(10)
        self.proc.stdout.close()

    def samples(self):
        data = array.array("h")
        data.frombytes(bytes(self.raw[:len(self.raw) - len(self.raw) % 2]))
        # The least delayed read gives the recording's start; the sound
        # server's clock is the same monotonic clock, so there is no drift.
        t0 = min(t - n * 1e6 / RATE for t, n in self.reads) if self.reads else 0
        return data, t0

    def spread_ms(self, t0):
        """How late the reads came after the earliest one, 90th percentile."""
        late = sorted(t - n * 1e6 / RATE - t0 for t, n in self.reads)
        return late[int(len(late) * 0.9)] / 1000 if late else 0.0


def tone_onsets(data, t0, onsets):
    """For each switch-on time, the first audible sample after it that comes
    after at least 300 ms of silence: its delay in ms (None: not heard)."""
    if not data:
        return [None for _ in onsets]
    loud = sorted(abs(x) for x in data[::7])
    peak = loud[int(len(loud) * 0.999)]
    thr = max(300, peak // 5)
    quiet_need = int(0.3 * RATE)
    out = []
    for t_on in onsets:
        start = max(0, int((t_on - t0) * RATE / 1e6))
        quiet, found = 0, None
        for i in range(max(0, start - quiet_need), min(len(data), start + 6 * RATE)):
            if abs(data[i]) > thr:
                if i >= start and quiet >= quiet_need:
                    found = i
                    break
                quiet = 0
            else:
                quiet += 1
        out.append(None if found is None else (t0 + found * 1e6 / RATE - t_on) / 1000)
    return out


GAP_MS = 20  # a window this short without the tone is a gap
LOUD = 1000  # the test tones are fed at 8,000
# A switch-on's second of tone is in place on the peer's speaker this long
# (s) after it: about 1.2 s on its way, 1.4 s at most, and the second itself.
IN_PLACE_S = (0.8, 1.0 + 1.6)


def gaps_in(data, first, seconds):
    """The gaps (start s, length ms) in `seconds` of the samples from index
    `first`: windows of GAP_MS without the tone."""
    n = RATE * GAP_MS // 1000
    out, run = [], None
    count = seconds * 1000 // GAP_MS
    for k in range(count + 1):
        window = data[first + k * n:first + (k + 1) * n]
        quiet = k < count and (not window or max(abs(x) for x in window) < LOUD)
        if quiet and run is None:
            run = k
        elif not quiet and run is not None:
            out.append((run * GAP_MS / 1000, (k - run) * GAP_MS))
            run = None
    return out


def out_of_place(data, t0, onsets, from_us, seconds):
    """Tone in `seconds` of the samples from `from_us` (monotonic us) that no
    switch-on at `onsets` (us) explains: runs of (start s after `from_us`,
    length ms, at least how late in s: after the end of the last second of
    tone that ended before the run, or None)."""
    n = RATE * GAP_MS // 1000
    first = int((from_us - t0) * RATE / 1e6)
    count = seconds * 1000 // GAP_MS
    runs, run = [], None
    for k in range(count + 1):
        window = data[first + k * n:first + (k + 1) * n]
        t = from_us / 1e6 + k * GAP_MS / 1000
        odd = (k < count and window and max(abs(x) for x in window) >= LOUD and
               not any(o / 1e6 + IN_PLACE_S[0] <= t <= o / 1e6 + IN_PLACE_S[1] for o in onsets))
        if odd and run is None:
            run = k
        elif not odd and run is not None:
            start = from_us / 1e6 + run * GAP_MS / 1000
            ended = max((o / 1e6 + 1.0 for o in onsets if o / 1e6 + 1.0 <= start), default=None)
            runs.append((run * GAP_MS / 1000, (k - run) * GAP_MS, None if ended is None else start - ended))
            run = None
    return runs


def first_tone(data, t0, since_us, hz, others):
    """Index of the first loud sample of the first tenth of a second after
    `since_us` that carries `hz` above `others` (a chime before does not
    count); None before there is one."""
    start = max(0, int((since_us - t0) * RATE / 1e6))
    for at in range(start, len(data) - WINDOW, WINDOW // 4):
        if window_carries(data[at:at + WINDOW], hz, others):
            return next((i for i in range(at, at + WINDOW) if abs(data[i]) >= LOUD), at)
    return None


def load_marks(probe, marks):
    """A reader of the events that samples `probe` at "bench load-start" and
    "bench load-end" and keeps their times (t=) in `marks`."""
    def on_event(e):
        if e.startswith("bench load-start") or e.startswith("bench load-end"):
            probe.take()
            marks[e.split()[1]] = int(field(e, "t"))
    return on_event


def summary(values):
    got = [v for v in values if v is not None]
    if not got:
        return "no samples"
    return "p50 %.0f ms, max %.0f ms, min %.0f ms (%d of %d)" % (statistics.median(got), max(got), min(got), len(got),
                                                                 len(values))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    load_s = int(sys.argv[2]) if len(sys.argv) > 2 else 22
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    binary = os.path.join(build, "bench/calls/calls_bench_driver")
    if not os.path.exists(binary) or not shutil.which("pulseaudio") or not shutil.which("parec"):
        sys.exit("needs %s (build first), pulseaudio and parec" % binary)

    load_before = load_average()
    service, host = start_service()
    pulses = {"A": PrivatePulse(), "B": PrivatePulse()}
    recorder = Recorder(pulses["B"])
    data = {"A": data_folder(host, "palvo-callbench-a-"), "B": data_folder(host, "palvo-callbench-b-")}
    clients, outputs = {}, {}
    cpu = CpuProbe(clients, binary, pulses)
    load = {}
    on_caller_event = load_marks(cpu, load)

    try:
        for name, user, pwd, peer, role in (("A", A, A_PWD, B, "caller"), ("B", B, B_PWD, A, "callee")):
            env = dict(os.environ, XDG_DATA_HOME=data[name], PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd,
                       PALVO_E2E_PEER=peer, PALVO_E2E_ROLE=role, PALVO_E2E_TIMEOUT_MS=str((load_s + 4 * repeats + 90) * 1000),
                       PALVO_E2E_BENCH_LOAD_SECONDS=str(load_s), PALVO_E2E_BENCH_REPEATS=str(repeats),
                       NO_AT_BRIDGE="1", **pulses[name].client_env())
            clients[name] = start_program(binary, env)
            outputs[name] = Output(clients[name], on_caller_event if name == "A" else None)
        for name, p in clients.items():
            p.wait(timeout=load_s + 4 * repeats + 150)
    finally:
        for p in clients.values():
            if p.poll() is None:
                p.kill()
                p.wait()
        for o in outputs.values():
            o.join()
        recorder.stop()
        for p in pulses.values():
            p.stop()
        stop_service(service)
        for d in data.values():
            shutil.rmtree(d, ignore_errors=True)

    ev_a, ev_b = outputs["A"].events, outputs["B"].events
    print("calls benchmark: two real clients (the program under X, each with its own sound server: a null sink as")
    print("speaker, generated camera and microphone) in one video call on loopback through the local test service")
    if not any(e.startswith("bench ended") for e in ev_a) or len(cpu.samples) < 2:
        print("the call did not run to its end; exit codes A %s, B %s" % (clients["A"].returncode, clients["B"].returncode))
        print("A: " + "\n   ".join(ev_a[-20:]) + "\nB: " + "\n   ".join(ev_b[-20:]))
        print("A err: " + "".join(outputs["A"].err[-30:]))
        sys.exit(1)

    # 1. Mouth to ear.
    samples, t0 = recorder.samples()
    onsets = [int(field(e, "t")) for e in ev_a if e.startswith("bench tone-on")]
    mouth = tone_onsets(samples, t0, onsets)
    print()
    print("1. mouth-to-ear, A's microphone tone switched on -> first audible sample on B's speaker monitor:")
    print("   %s; each: %s" % (summary(mouth), " ".join("-" if m is None else "%.0f" % m for m in mouth)))
    got = [m for m in mouth if m is not None]
    if got:
        print("   of which %d ms is the one-second audio buffer itself: a sample waits at the microphone for the rest"
              % AUDIO_BUFFER_MS)
        print("   of its second and plays that far into the second at the speaker; the rest (p50 %.0f ms) is"
              % (statistics.median(got) - AUDIO_BUFFER_MS))
        print("   encoding, the network, decoding, the play graph's queue and the sound server")
    routed = [int(field(e, "t")) for e in ev_b if e.startswith("bench audio-routed")]
    arrive, play = [], []
    for t_on, m in zip(onsets, mouth):
        r = next((t for t in routed if t > t_on), None)
        if r is None or m is None:
            continue
        arrive.append((r - t_on) / 1000)
        play.append(m - (r - t_on) / 1000)
    if arrive:
        print("   split at B's player handing the second over (to 5 ms): switch-on -> the second with the tone start at")
        print("   B's player %s (waits for the rest of the second, then encoding and the network);"
              % summary(arrive))
        print("   -> audible on B's speaker %s (the play graph, sound server and the offset in the second)" % summary(play))
    print("   (switch-on within 10 ms: the test tone comes in 220-sample buffers; the monitor's reads came within")
    print("   %.0f ms of the earliest, 90th percentile, which dates the recording)" % recorder.spread_ms(t0))
    first = first_tone(samples, t0, 0, 440.0, [660.0])
    if first is not None and "load-end" in load:
        span = int((load["load-end"] - (t0 + first * 1e6 / RATE)) / 1e6)
        gaps = gaps_in(samples, first, span)
        print("   gaps on B's speaker in the first %d s of A's steady tone (windows of %d ms without it): %d%s (goal"
              " none: %s)" % (span, GAP_MS, len(gaps), "" if not gaps else ", " + ", ".join(
                  "%.0f ms at %.2f s" % (ms, at) for at, ms in gaps[:10]), "met" if not gaps else "NOT met"))

    # 2. Pictures.
    changes = [(field(e, "to"), int(field(e, "t"))) for e in ev_a if e.startswith("bench change")]
    seen = [(field(e, "cls"), int(field(e, "t"))) for e in ev_b if e.startswith("bench seen")]
    video = []
    for i, (to, t) in enumerate(changes):
        until = changes[i + 1][1] if i + 1 < len(changes) else float("inf")
        hit = next((s for c, s in seen if c == to and t <= s < until + 3e6), None)
        video.append(None if hit is None else (hit - t) / 1000)
    print()
    print("2. picture latency, A's camera changes (bars <-> black) -> B's decoded pictures show it:")
    print("   %s; each: %s" % (summary(video), " ".join("-" if v is None else "%.0f" % v for v in video)))
    print("   (the camera makes 30 pictures a second: a change starts with the next picture, within 33 ms)")

    # 3. CPU.
    s0, s1 = cpu.samples[0], cpu.samples[-1]
    wall = s1["t"] - s0["t"]

    def cores(name, k):
        return (s1[name][k] - s0[name][k]) / TICK / wall

    def fps(events, key="n"):
        pts = [(int(field(e, "t")), int(field(e, key))) for e in events if e.startswith("bench pictures")]
        inside = [(t, n) for t, n in pts if load["load-start"] <= t <= load["load-end"]]
        if len(inside) < 2:
            return 0.0
        return (inside[-1][1] - inside[0][1]) / ((inside[-1][0] - inside[0][0]) / 1e6)

    print()
    print("3. CPU during the 640x480 video call (pictures and sound both ways), %.1f s, utime + stime over wall time:" % wall)
    for name, events in (("A", ev_a), ("B", ev_b)):
        c = cores(name, 0)
        print("   client %s: %.2f cores (goal under 1: %s); its web processes %.2f more; its sound server %.2f;"
              " camera %.1f pictures/s, %.1f/s of the peer's decoded" %
              (name, c, "met" if c < 1 else "NOT met", cores(name, 1), cores(name, 2), fps(events, "camera"), fps(events)))
    print("   UDP datagrams the kernel dropped on full socket buffers in that time: A %d, B %d"
          % (s1["A"][3] - s0["A"][3], s1["B"][3] - s0["B"][3]))
    for name in ("A", "B"):
        for line, n in sorted(outputs[name].traces.items()):
            print("   client %s traced %dx: %s" % (name, n, line))
    print("   this machine: %d cores, %s; load average %.1f before the run, %.1f after (other work on the"
          % (os.cpu_count(), cpu_model(), load_before, load_average()))
    print("   machine raises every figure above)")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    main()
