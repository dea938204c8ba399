"""The real program, app/palvo, steered as a user would: on a display of its
own, with its own data folder (and, where asked, its own sound server), its
windows read and their pages' scripts run through the test control socket
(PALVO_TEST_CONTROL), clicks and keys sent through XTEST (xdotool, x_keyboard).

    service, host = start_service()
    a = Program("a", host).start()
    a.login("123456", "test123")
    main = a.window("main")
    a.wait(main, "$('#desktop_list .contact_item').length > 0", 30)
    a.shot(main, "main_logged_in")
    a.stop()
"""
import array
import base64
import json
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

from e2e_common import ARTIFACTS, ROOT, push_host
from x_keyboard import double_click, type_text

BUILD = os.environ.get("PALVO_BUILD_DIR", os.path.join(ROOT, "build"))
PROGRAM = os.environ.get("PALVO_PROGRAM", os.path.join(BUILD, "app", "palvo"))
RATE = 22050
# Goertzel power (see tone_power) of a sine of amplitude 200.
AUDIBLE = 1e4


def until(test, timeout, what, step=0.05):
    """Polls `test` until it gives a true value, which it returns; fails
    after `timeout` seconds saying what was awaited and what it saw last."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = test()
        if last:
            return last
        if time.monotonic() > deadline:
            raise AssertionError("waited %.0f s for %s; last %r" % (timeout, what, last))
        time.sleep(step)


class Display:
    """An Xvfb of its own on a display number the server picks itself."""

    def __init__(self, size="1280x800x24", prefix=(), wm=False, compositor=False):
        r, w = os.pipe()
        self.proc = subprocess.Popen(list(prefix) + ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten",
                                                     "tcp", "-noreset"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        # With a window manager (openbox), as a person's desktop has one; it
        # is up once it names itself on the root window.
        self.wm = None
        if wm:
            env = dict(os.environ, DISPLAY=self.name)
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                                        capture_output=True, text=True).stdout, 20, "openbox")
        # With a compositor (xcompmgr), which draws see-through windows as a
        # person's desktop does; it is up once GDK calls the screen composited.
        self.compositor = None
        if compositor:
            env = dict(os.environ, DISPLAY=self.name)
            self.compositor = subprocess.Popen(["xcompmgr"], env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
            probe = ("import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
                     "print(int(Gdk.Screen.get_default().is_composited()))")
            until(lambda: subprocess.run(["/usr/bin/python3", "-c", probe], env=env, capture_output=True,
                                         text=True).stdout.strip() == "1", 20, "xcompmgr")

    def stop(self):
        if self.compositor:
            self.compositor.terminate()
            self.compositor.wait(10)
        if self.wm:
            self.wm.terminate()
            self.wm.wait(10)
        self.proc.terminate()
        self.proc.wait(10)

    def screen_shot(self, name):
        """The whole screen as a person sees it, as tests/artifacts/<name>.png."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        subprocess.run(["import", "-display", self.name, "-window", "root", "PNG24:" + path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path


class Pulse:
    """A sound server of its own in a fresh folder. Its default sink is
    "spk" (a null sink, recorded from its monitor); with `other_sink` "first"
    or "last" another null sink, made before or after it, is not the default. The
    default source ("mic") is `source`: "pipe" (a pipe fed in real time with a
    sine of `hz`), "sine" (module-sine-source at `hz`), "monitor" (the monitor
    of a sink of its own that module-sine plays `hz` into) or "null". With
    `other_sources` silent sources are made before and after it."""

    def __init__(self, source="pipe", hz=440.0, other_sink=None, other_sources=False):
        self.dir = tempfile.mkdtemp(prefix="palvo-pulse-")
        self.hz = hz
        env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "DISPLAY")}
        env.update(self.client_env())
        env.update(HOME=self.dir, XDG_CONFIG_HOME=self.dir + "/config", XDG_STATE_HOME=self.dir + "/state")
        loads = ["module-native-protocol-unix socket=%s/native auth-anonymous=1" % self.dir]
        # The other sink is made before or after the default one, so that
        # neither the first nor the last sink is the default by chance.
        if other_sink == "first":
            loads.append("module-null-sink sink_name=other_spk")
        loads.append("module-null-sink sink_name=spk")
        if other_sink == "last":
            loads.append("module-null-sink sink_name=other_spk")
        if other_sources:
            loads.append("module-null-source source_name=other_mic_first")
        self.mic = "mic"
        if source == "pipe":
            self.fifo = os.path.join(self.dir, "mic.fifo")
            loads.append("module-pipe-source source_name=mic file=%s format=s16le rate=%d channels=1" % (self.fifo, RATE))
        elif source == "sine":
            loads.append("module-sine-source source_name=mic rate=%d frequency=%d" % (RATE, int(hz)))
        elif source == "monitor":
            loads += ["module-null-sink sink_name=tone_spk", "module-sine sink=tone_spk frequency=%d" % int(hz)]
            self.mic = "tone_spk.monitor"
        else:
            loads.append("module-null-source source_name=mic")
        if other_sources:
            loads.append("module-null-source source_name=other_mic_last")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--disable-shm=yes",
             "--log-target=file:" + self.dir + "/log"] + ["--load=" + m for m in loads],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        until(lambda: self.pactl("info") is not None, 15, "the sound server")
        self.pactl("set-default-sink", "spk")
        self.pactl("set-default-source", self.mic)
        self.feeding = False
        if source == "pipe":
            self.feeding = True
            self.feeder = threading.Thread(target=self._feed, daemon=True)
            self.feeder.start()

    def client_env(self):
        return {"XDG_RUNTIME_DIR": self.dir, "PULSE_RUNTIME_PATH": self.dir, "PULSE_SERVER": "unix:%s/native" % self.dir,
                "PULSE_COOKIE": self.dir + "/cookie"}

    def pactl(self, *args):
        r = subprocess.run(["pactl"] + list(args), env=dict(os.environ, **self.client_env()), capture_output=True,
                           text=True)
        return r.stdout if r.returncode == 0 else None

    def _feed(self):
        # A microphone gives its sound as time passes: 20 ms of the sine every
        # 20 ms, paced by the clock (time itself is what is fed here).
        fd = os.open(self.fifo, os.O_RDWR)
        chunk = RATE // 50
        n = 0
        start = self.fed_from = time.monotonic()
        try:
            while self.feeding:
                os.write(fd, self.block(n, chunk).tobytes())
                n += chunk
                ahead = start + n / RATE - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
        except OSError:
            pass
        finally:
            os.close(fd)

    def block(self, n, count):
        """The microphone's samples n .. n + count: the tone."""
        return array.array("h", (int(8000 * math.sin(2 * math.pi * self.hz * (n + i) / RATE)) for i in range(count)))

    def record(self, path, sink="spk"):
        """Records `sink`'s monitor, 22,050 Hz mono 16-bit, into `path`."""
        return subprocess.Popen(["parec", "--device=%s.monitor" % sink, "--format=s16le", "--rate=%d" % RATE,
                                 "--channels=1", "--raw", "--latency-msec=50", path],
                                env=dict(os.environ, **self.client_env()),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.feeding = False
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


class SwitchedPulse(Pulse):
    """A sound server whose pipe microphone is silent with the tone on for a
    second every 4.3 (a period that is no whole number of seconds puts each
    switch-on at another place in the one-second capture blocks), or on for
    good once `steady` is set; `onsets` holds when each tone started
    (monotonic microseconds)."""
    TONE_ON_S, TONE_OFF_S = 1.0, 3.3

    def __init__(self, hz):
        self.onsets = []
        self.steady = False
        super().__init__("pipe", hz)

    def block(self, n, count):
        period = int((self.TONE_ON_S + self.TONE_OFF_S) * RATE)
        off = int(self.TONE_OFF_S * RATE)
        out = array.array("h")
        for i in range(count):
            k = (n + i) % period
            if k == off and not self.steady:
                # The sample is due at its place in the fed stream.
                self.onsets.append(int((self.fed_from + (n + i) / RATE) * 1e6))
            on = self.steady or k >= off
            out.append(int(8000 * math.sin(2 * math.pi * self.hz * k / RATE)) if on else 0)
        return out


class Recording:
    """A sink's monitor recorded from now on, read back as seconds."""

    def __init__(self, pulse, sink="spk"):
        self.path = tempfile.mktemp(suffix=".raw", prefix="palvo-rec-")
        self.proc = pulse.record(self.path, sink)
        self.started = time.monotonic()

    def samples(self):
        data = array.array("h")
        try:
            with open(self.path, "rb") as f:
                raw = f.read()
        except FileNotFoundError:
            return data
        data.frombytes(raw[:len(raw) - len(raw) % 2])
        return data

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)

    def remove(self):
        self.stop()
        if os.path.exists(self.path):
            os.remove(self.path)


def tone_power(samples, hz):
    """Goertzel power of `hz` over the samples, normalised per sample."""
    k = 2.0 * math.cos(2.0 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + k * s1 - s2
        s2, s1 = s1, s0
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / max(1, len(samples)) ** 2


def seconds_of(samples):
    return [samples[i:i + RATE] for i in range(0, len(samples) - RATE + 1, RATE)]


# Sound is judged as a person hears it: in tenths of a second. A measure
# over a whole second counts it as heard when a few hundredths of it carry
# the tone, and so misses gaps a person hears.
WINDOW = RATE // 10
# The share of a stretch's tenths that must carry a tone for the stretch to
# be heard in full.
HEARD_SHARE = 0.99


def windows_of(samples):
    """The whole tenths of a second of the samples (a shorter stretch is
    one window)."""
    if len(samples) < WINDOW:
        return [samples] if len(samples) else []
    return [samples[i:i + WINDOW] for i in range(0, len(samples) - WINDOW + 1, WINDOW)]


def window_carries(window, hz, others):
    """Whether a tenth of a second carries `hz` well above each of `others`
    and of an unrelated 1 kHz, and is no near-silence (an amplitude of about
    200 of 32,767; the test tones are played at 8,000)."""
    p = tone_power(window, hz)
    return p > AUDIBLE and p > 50 * max([tone_power(window, o) for o in others] + [tone_power(window, 1000.0), 1e-9])


def carrying_share(samples, hz, others):
    """The share of the stretch's tenths of a second that carry `hz`."""
    w = windows_of(samples)
    return sum(window_carries(x, hz, others) for x in w) / len(w) if w else 0.0


def carries(samples, hz, others):
    """Whether a stretch of sound carries `hz` (above `others`) in full, as a
    person hears it: in at least 99 % of its tenths of a second."""
    return carrying_share(samples, hz, others) >= HEARD_SHARE


def carries_some(samples, hz, others):
    """Whether any tenth of a second of the stretch carries `hz` above
    `others`: a person hears it there."""
    return any(window_carries(x, hz, others) for x in windows_of(samples))


def audible(samples, hz):
    """Whether `hz` is above near-silence in any tenth of a second."""
    return any(tone_power(x, hz) > AUDIBLE for x in windows_of(samples))


class Picture:
    """A PNG of ours (8-bit RGB or RGBA, as GdkPixbuf writes them) read into
    rows of pixels with the standard library."""

    def __init__(self, path):
        import struct
        import zlib
        with open(path, "rb") as f:
            data = f.read()
        pos, idat = 8, b""
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour = struct.unpack(">IIBB", body[:10])
                if depth != 8 or colour not in (2, 6):
                    raise ValueError("PNG kind %d/%d" % (depth, colour))
                self.n = 3 if colour == 2 else 4
            elif kind == b"IDAT":
                idat += body
            pos += 12 + length
        raw = zlib.decompress(idat)
        stride = self.width * self.n
        self.rows = []
        prev = bytearray(stride)
        for y in range(self.height):
            f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
            for i in range(stride):
                a = line[i - self.n] if i >= self.n else 0
                b, c = prev[i], prev[i - self.n] if i >= self.n else 0
                if f == 1:
                    line[i] = (line[i] + a) & 255
                elif f == 2:
                    line[i] = (line[i] + b) & 255
                elif f == 3:
                    line[i] = (line[i] + (a + b) // 2) & 255
                elif f == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            self.rows.append(line)
            prev = line

    def pixel(self, x, y):
        o = x * self.n
        return tuple(self.rows[y][o:o + 3])

    def colours(self, x, y, w, h, step=4):
        """The distinct colours of a rectangle, sampled every `step` pixels."""
        return {self.pixel(i, j) for j in range(max(0, y), min(self.height, y + h), step)
                for i in range(max(0, x), min(self.width, x + w), step)}

    def area(self, x, y, w, h, step=4):
        return [self.pixel(i, j) for j in range(max(0, y), min(self.height, y + h), step)
                for i in range(max(0, x), min(self.width, x + w), step)]


class Adopted:
    """A program instance the program started itself (its "log in with
    another account" road): known by its process id, not our child."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            try:
                with open("/proc/%d/stat" % self.pid) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                if state in ("Z", "X"):
                    self.returncode = -1
            except OSError:
                self.returncode = -1
        return self.returncode

    def send_signal(self, sig):
        if self.poll() is None:
            os.kill(self.pid, sig)

    def kill(self):
        self.send_signal(signal.SIGKILL)

    def wait(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.poll() is None:
            if deadline is not None and time.monotonic() > deadline:
                raise subprocess.TimeoutExpired("palvo", timeout)
            time.sleep(0.1)
        return self.returncode


class Program:
    """app/palvo in a fresh data folder pointing at the test service `host`,
    on its own display, with `pulse`'s sound server when given. `prefix` runs
    it elsewhere (a network namespace); `bind` is the address its engine
    binds and reports."""

    def __init__(self, name, host, pulse=None, env=None, prefix=(), bind="127.0.0.1", wm=False, compositor=False,
                 program=None):
        self.name, self.host, self.pulse, self.extra_env, self.prefix, self.bind = name, host, pulse, env or {}, prefix, bind
        # Another file of the program (a copy a test may replace or remove).
        self.program = program or PROGRAM
        self.wm = wm
        self.compositor = compositor
        self.proc = None
        self.display = None
        self.sock = None
        self.buf = b""

    def start(self):
        self.data = tempfile.mkdtemp(prefix="palvo-%s-" % self.name)
        os.chmod(self.data, 0o700)
        system = os.path.join(self.data, "tarevo", "system")
        os.makedirs(system)
        with open(os.path.join(system, "settings.ini"), "w") as f:
            # The service's own push server, not whatever listens on the default address.
            push = "PushHost=%s\n" % push_host(self.host) if push_host(self.host) else ""
            f.write("[Service]\nHost=%s\n%s[Network]\nUPnP=0\nBindAddress=%s\nLocalAddress=%s\n" %
                    (self.host, push, self.bind, self.bind))
        return self._launch()

    def _launch(self):
        self.control = os.path.join(self.data, "control.sock")
        if os.path.exists(self.control):
            os.remove(self.control)
        self.display = Display(wm=self.wm, compositor=self.compositor)
        # No session bus: unset, GLib would start one on the display that
        # outlives the program (and the caller's own is not the test's).
        env = dict(os.environ, DISPLAY=self.display.name, XDG_DATA_HOME=self.data, PALVO_TEST_CONTROL=self.control,
                   NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.data, "no-session-bus"))
        if self.pulse:
            env.update(self.pulse.client_env())
        env.update(self.extra_env)
        self.env = env
        self.log = open(os.path.join(self.data, "stderr.log"), "w+")
        self.proc = subprocess.Popen(list(self.prefix) + [self.program], env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        self._connect()
        return self

    @classmethod
    def attach(cls, name, proc, display_name, control):
        """Steers a program started elsewhere with PALVO_TEST_CONTROL=`control`
        on the display `display_name`; its owner ends it and its display."""
        p = cls(name, None)
        p.proc, p.control = proc, control
        p.display = type("Shown", (), {"name": display_name})()
        p._connect()
        return p

    def adopt_new_run(self, timeout=90):
        """Steers the run the ended one started (its "log in with another
        account" road), found as the one serving the control socket now."""
        s = until(self._control_connection, timeout, "%s's new run's control socket" % self.name, 0.1)
        pid = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))[0]
        self.proc, self.sock, self.buf = Adopted(pid), s, b""

    def _control_connection(self):
        """A connection to the control socket, or None while nobody serves it."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.control)
        except OSError:
            s.close()
            return None
        return s

    def _connect(self):
        def connected():
            if self.proc.poll() is not None:
                raise AssertionError("%s ended at start (%s): %s" % (self.name, self.proc.returncode, self.errors()))
            if not os.path.exists(self.control):
                return False
            self.sock = self._control_connection()
            return self.sock is not None
        until(connected, 90, "%s's control socket" % self.name)

    def errors(self):
        if not hasattr(self, "log"):
            return ""
        self.log.flush()
        self.log.seek(0)
        return self.log.read()[-4000:]

    # -- the control channel --
    def request(self, **req):
        return self.send_line(json.dumps(req))

    def send_line(self, line):
        self.sock.sendall((line + "\n").encode())
        while b"\n" not in self.buf:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise AssertionError("%s closed its control socket: %s" % (self.name, self.errors()))
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def windows(self):
        return self.request(cmd="windows")["windows"]

    def window(self, kind, key=None, timeout=30):
        """The first window of `kind` (and conversation `key`) once it exists
        and its page has loaded."""
        def find():
            for w in self.windows():
                if (w["kind"] == kind and (key is None or str(w["key"]) == str(key)) and w["loaded"] and w["mapped"]
                        and w["width"] > 1):
                    return w
            return None
        return until(find, timeout, "%s's %s window %s" % (self.name, kind, key or ""))

    @staticmethod
    def _win(win):
        return win["win"] if isinstance(win, dict) else win

    def eval(self, win, js):
        r = self.request(cmd="eval", win=self._win(win), js="String(" + js + ")")
        if not r["ok"]:
            raise AssertionError("%s: eval failed: %s" % (self.name, r["error"]))
        return r["value"]

    def wait(self, win, js, timeout):
        """Waits until `js` is true in the window's page."""
        return until(lambda: self.eval(win, "!!(" + js + ")") == "true", timeout, "%s: %s" % (self.name, js), 0.1)

    def web_processes(self):
        """The live page processes the program started (its children named
        WebKitWebProcess; the kernel keeps 15 letters of a name)."""
        out = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    line = f.read()
            except OSError:
                continue
            name = line[line.find("(") + 1:line.rfind(")")]
            state, ppid = line[line.rfind(")") + 1:].split()[:2]
            if int(ppid) == self.proc.pid and name.startswith("WebKitWebProces") and state != "Z":
                out.append(int(entry))
        return out

    def end_page_process(self, win, timeout=60):
        """Kills the one page process (only `win`'s page lives) and waits
        until the window's page has come back and loaded."""
        self.eval(win, "window.__before_end = 1")
        procs = self.web_processes()
        if len(procs) != 1:
            raise AssertionError("%s: page processes %r, not one" % (self.name, procs))
        os.kill(procs[0], signal.SIGKILL)

        def back():
            w = [x for x in self.windows() if x["win"] == self._win(win)]
            if not w or not w[0]["loaded"]:
                return False
            try:
                return self.eval(win, "window.__before_end === undefined") == "true"
            except AssertionError:
                return False
        until(back, timeout, "%s's page back after its process ended" % self.name, 0.1)

    def wait_value(self, win, js, want, timeout):
        """Waits until `js` gives `want` in the window's page; a failure names
        what it gave last."""
        seen = []

        def holds():
            seen[:] = [self.eval(win, js)]
            return seen[0] == want
        try:
            until(holds, timeout, "%s: %s giving %r" % (self.name, js, want), 0.1)
        except AssertionError:
            raise AssertionError("%s: %s gave %r, not %r after %.0f s" %
                                 (self.name, js, seen[0], want, timeout)) from None

    def state(self, contacts=(), crowds=()):
        return self.request(cmd="state", contacts=[int(c) for c in contacts], crowds=[int(c) for c in crowds])

    def call(self, win):
        return self.request(cmd="call", win=self._win(win))

    def overlays(self):
        """Where the open popup menu ("menu") and the device set-up screens
        over the main window ("camera", "meter") are on the screen, each
        [x, y, width, height] or None."""
        return self.request(cmd="overlays")

    def conference(self, attenders=()):
        return self.request(cmd="conference", attenders=[int(a) for a in attenders])

    def shot(self, win, name):
        """Keeps the window's own pixels as tests/artifacts/<name>.png;
        `drawn` holds when they were taken (monotonic seconds)."""
        r = self.request(cmd="shot", win=self._win(win))
        if not r["ok"]:
            raise AssertionError("%s: no picture of %s: %s" % (self.name, name, r["error"]))
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(r["png"]))
        self.drawn = r.get("drawn_us", 0) / 1e6
        return path

    def screen_shot(self, rect, name):
        """The screen as a person sees it, the part rect = (x, y, w, h), menus
        and all, as tests/artifacts/<name>.png."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        x, y, w, h = rect
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "PNG24:" + path],
                       env=dict(os.environ, DISPLAY=self.display.name), check=True, capture_output=True, timeout=30)
        return path

    # -- as a user: the pointer and the keyboard --
    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=dict(os.environ, DISPLAY=self.display.name),
                       check=True, stdout=subprocess.DEVNULL)

    def point(self, win, selector):
        """The screen point in the middle of the first element `selector`
        matches in the window's page, once the window stands where the
        program put it (the main window moves after the login)."""
        def placed():
            w = [x for x in self.windows() if x["win"] == self._win(win)]
            if not w:
                raise AssertionError("%s: no window %s" % (self.name, win))
            return w if w[0]["placed"] else None
        w = until(placed, 30, "%s: window %s where the program put it" % (self.name, win))
        js = ("(function(){var e=document.querySelector(%s);if(!e)return '';var r=e.getBoundingClientRect();"
              "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()" % json.dumps(selector))
        at = until(lambda: self.eval(win, js), 10, "%s: element %s" % (self.name, selector), 0.1)
        x, y = (int(v) for v in at.split(","))
        return w[0]["x"] + x, w[0]["y"] + y

    def pointer(self):
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=dict(os.environ, DISPLAY=self.display.name),
                             check=True, capture_output=True, text=True).stdout
        at = dict(line.split("=", 1) for line in out.split())
        return int(at["X"]), int(at["Y"])

    def click(self, win, selector, double=False):
        # A window that the program is still placing (the main window after
        # the login) moves under the pointer: the point is taken again until
        # the pointer stands on it with the window where it was measured.
        for _ in range(50):
            x, y = self.point(win, selector)
            # --sync waits for the pointer to leave where it is: already
            # there, it would wait out xdotool's 15 s.
            if self.pointer() != (x, y):
                self.xdotool("mousemove", "--sync", x, y)
            if self.point(win, selector) == (x, y):
                break
        if double:
            double_click(self.display.name)
        else:
            self.xdotool("click", 1)

    def held_click(self, win, selector):
        """A click as a person makes it: the button held until the page has
        the press, then let go (the release comes well after the press)."""
        x, y = self.point(win, selector)
        if self.pointer() != (x, y):
            self.xdotool("mousemove", "--sync", x, y)
        self.eval(win, "(function() { window.__held = 0; if (!window.__heldOn) { window.__heldOn = 1;"
                       " window.addEventListener('mousedown', function() { window.__held++; }, true); }"
                       " return 1; })()")
        self.xdotool("mousedown", 1)
        try:
            self.wait(win, "window.__held > 0", 10)
        finally:
            self.xdotool("mouseup", 1)

    def choose(self, win, selector, *keys):
        """Clicks the element `selector` that opens a popup menu and, once the
        menu is on the screen, chooses by the items' keys (a submenu's key,
        then its item's); waits until the menu has closed."""
        self.click(win, selector)
        until(lambda: self.overlays()["menu"], 30, "%s's menu of %s" % (self.name, selector), 0.05)
        self.key(*keys)
        until(lambda: not self.overlays()["menu"], 30, "%s's menu of %s closed" % (self.name, selector), 0.05)

    def drag(self, win, selector, dx, dy):
        """Drags the window by the element `selector` (its title bar) as a
        person does: the button held down there, the pointer moved by (dx, dy)
        in steps, let go; waits until the window stands at its new place."""
        w = [x for x in self.windows() if x["win"] == self._win(win)][0]
        x, y = self.point(win, selector)
        if self.pointer() != (x, y):
            self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("mousedown", 1)
        try:
            until(lambda: [v for v in self.windows() if v["win"] == w["win"] and v["dragging"]], 30,
                  "%s's drag begun" % self.name, 0.05)
            for i in range(1, 5):
                self.xdotool("mousemove", "--sync", x + dx * i // 4, y + dy * i // 4)
        finally:
            self.xdotool("mouseup", 1)
        until(lambda: [v for v in self.windows() if v["win"] == w["win"] and not v["dragging"] and
                       (v["x"], v["y"]) == (w["x"] + dx, w["y"] + dy)], 30,
              "%s's window at its new place" % self.name, 0.05)

    def type(self, text):
        """Types `text` as key presses where the keyboard's focus is, any
        characters (see x_keyboard); the caller waits for it to show."""
        type_text(self.display.name, text)

    def key(self, *keys):
        self.xdotool("key", "--delay", 80, *keys)

    def popups(self):
        """The popup windows (menus) up on the program's display, as
        [(x, y, width, height)]: viewable windows no window manager frames,
        on the screen (GTK keeps helper windows of its own off it)."""
        env = dict(os.environ, DISPLAY=self.display.name)

        def info(*args):
            return subprocess.run(["xwininfo"] + list(args), env=env, capture_output=True, text=True).stdout

        found = []
        for wid in re.findall(r"^\s+(0x[0-9a-f]+)", info("-root", "-children"), re.M):
            vals = dict(line.strip().split(":", 1) for line in info("-id", wid).splitlines() if ":" in line)
            vals = {k.strip(): v.strip() for k, v in vals.items()}
            if vals.get("Map State") != "IsViewable" or vals.get("Override Redirect State") != "yes":
                continue
            x, y, w, h = (int(vals[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
            if x + w > 0 and y + h > 0:
                found.append((x, y, w, h))
        return found

    def copy(self, text=None, image=None):
        """Puts a text, or a picture "WxH:RRGGBB" of one colour, on the
        clipboard of the program's display, as another program's copy does;
        that owner stays until the next copy or the end."""
        self._drop_clipboard()
        args = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_owner.py")]
        if text is not None:
            path = os.path.join(self.data, "clipboard.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            args += ["--text-file", path]
        else:
            args += ["--image", image]
        self.clip = subprocess.Popen(args, env=dict(os.environ, DISPLAY=self.display.name), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        said = self.clip.stdout.readline().strip()
        if said != "owned":
            raise AssertionError("%s: the clipboard owner said %r" % (self.name, said))

    def _drop_clipboard(self):
        clip, self.clip = getattr(self, "clip", None), None
        if clip:
            clip.terminate()
            clip.wait(10)
            clip.stdout.close()

    def focus(self, win, selector):
        """Clicks into an element once (the window stands where the program
        put it, see point) and waits until the page's focus is in it."""
        self.click(win, selector)
        self.wait(win, "document.activeElement === $(%s)[0]" % json.dumps(selector), 60)

    def fill(self, win, selector, text, timeout=30):
        """Empties a text field, clicks into it and types `text`; waits until
        it holds exactly that. Typed once: a key lost or doubled is a fault."""
        q = json.dumps(selector)
        self.eval(win, "$(%s).val('')" % q)
        self.focus(win, selector)
        self.type(text)
        self.wait_value(win, "$(%s).val()" % q, text, timeout)

    def login(self, user, pwd, timeout=60):
        """Types the account into the login page and clicks its button; waits
        until the program is logged in."""
        main = self.window("main")
        # Once the program has given the page its texts and remembered users
        # (that fills the account field).
        self.wait(main, "typeof $ == 'function' && TEXT_LOGIN_ERR !== '' && $('#login_user_id').is(':visible')", 30)
        self.fill(main, "#login_user_id", user)
        self.fill(main, "#login_pwd", pwd)
        self.click(main, "#login_btn")
        until(lambda: self.state()["logged_in"], timeout, "%s logged in" % self.name, 0.1)
        return main

    def wait_linked(self, contacts, timeout=60):
        def linked():
            c = self.state(contacts)["contacts"]
            return all(v["online"] and v["linked"] for v in c.values())
        until(linked, timeout, "%s linked to %s" % (self.name, ",".join(str(c) for c in contacts)), 0.1)

    def open_chat(self, contact, timeout=30):
        """Double-clicks the contact on the desktop; its chat window."""
        main = self.window("main")
        item = "#desktop_list .contact_item[contact_id='%s']" % contact
        self.wait(main, "$(%s).length > 0" % json.dumps(item), timeout)
        self.click(main, item, double=True)
        chat = self.window("chat", contact, timeout)
        self.wait(chat, "typeof g_bPageInited != 'undefined' && g_bPageInited", timeout)
        return chat

    def offer_file(self, chat, path):
        """Offers the file at `path` from the chat window's send-file button,
        the path typed into the chooser's location field."""
        # 发送文件(&T)...
        self.choose(chat, "#send_files", "t")
        env = dict(os.environ, DISPLAY=self.display.name)

        def chooser():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "请选择要发送的文件"], env=env,
                                  capture_output=True, text=True).stdout.split()
        found = until(chooser, 30, "the file chooser", 0.1)
        self.xdotool("windowfocus", "--sync", found[0])
        # A typed "/" opens the chooser's location field with it.
        self.xdotool("type", "--delay", "40", path)
        self.key("Return")
        until(lambda: not chooser(), 30, "the file chooser closed", 0.1)

    def open_conference(self, audio=True):
        """Opens a new conference from the contacts menu (新建(&N) > 语音会议(&A)
        or 视频会议(&V), by their mnemonics); its window, its page ready."""
        self.choose(self.window("main"), "#sf_contacts", "n", "a" if audio else "v")
        conf = self.window("conference")
        self.wait(conf, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
        return conf

    def restart(self, timeout=30):
        """Ends the program on the orderly road and starts it again on the
        same data folder, as a person who quits and comes back."""
        self._end(timeout)
        return self._launch()

    def stop(self, timeout=30):
        """Ends the program on the orderly road (a termination request)."""
        ended = self._end(timeout)
        if ended:
            shutil.rmtree(self.data, ignore_errors=True)

    def _end(self, timeout):
        self._drop_clipboard()
        if self.sock:
            self.sock.close()
            self.sock = None
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.display:
            self.display.stop()
            self.display = None
        if not self.proc:
            return False
        self.log.close()
        self.proc = None
        return True
