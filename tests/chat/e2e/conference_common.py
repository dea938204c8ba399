"""What the conference tests and the call and conference benchmarks share:
a private sound server, the loudest seconds of a recording, a fixture whose
users are contacts of each other, each attender's settings and the wind-down
of the programs, recorders and sound servers."""
import array
import json
import os
import shutil
import subprocess
import tempfile
import time

from e2e_common import ROOT
from palvo_control import RATE, tone_power  # noqa: F401 (the tests take tone_power from here)


class PrivatePulse:
    """A sound server in a fresh folder with a null sink and a null source;
    never the user's."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="palvo-call-pulse-")
        env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "DISPLAY")}
        env.update(self.client_env())
        env.update(HOME=self.dir, XDG_CONFIG_HOME=self.dir + "/config", XDG_STATE_HOME=self.dir + "/state")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--disable-shm=yes",
             "--log-target=file:" + self.dir + "/log",
             "--load=module-native-protocol-unix socket=%s/native auth-anonymous=1" % self.dir,
             "--load=module-null-sink sink_name=test_spk", "--load=module-null-source source_name=test_mic"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if subprocess.run(["pactl", "info"], env=dict(os.environ, **self.client_env()),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("sound server did not start")

    def client_env(self):
        return {"XDG_RUNTIME_DIR": self.dir, "PULSE_RUNTIME_PATH": self.dir, "PULSE_SERVER": "unix:%s/native" % self.dir,
                "PULSE_COOKIE": self.dir + "/cookie"}

    def record(self, path):
        """Records the speaker's monitor, 22,050 Hz mono 16-bit, into `path`."""
        return subprocess.Popen(["parec", "--device=test_spk.monitor", "--format=s16le", "--rate=%d" % RATE,
                                 "--channels=1", "--raw", "--latency-msec=50", path],
                                env=dict(os.environ, **self.client_env()),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def join_by_invitation(p, audio=True):
    """The program `p` joins through the invitation in its main window's
    notifiers; its conference window."""
    pm = p.window("main")
    entry = "#msg_notifiers .msg_notifier[msg_type='%d'] .notifier_nick" % (37 if audio else 38)
    p.wait(pm, "$(\"%s\").length > 0" % entry, 30)
    p.click(pm, entry)
    return p.window("conference", timeout=30)


def loudest_seconds(path, count):
    """The `count` loudest one-second stretches of a recording."""
    data = array.array("h")
    with open(path, "rb") as f:
        raw = f.read()
    data.frombytes(raw[:len(raw) - len(raw) % 2])
    seconds = [data[i:i + RATE] for i in range(0, len(data) - RATE + 1, RATE)]
    seconds.sort(key=lambda s: sum(abs(x) for x in s[::50]), reverse=True)
    return seconds[:count], len(data) / RATE


def fixture_with_contacts(user_ids, prefix="palvo-conf-fixture-"):
    """The service's fixture with the users of `user_ids` contacts of each
    other; the path of a temporary copy."""
    with open(os.path.join(ROOT, "tests/service/fixture.json")) as f:
        fx = json.load(f)
    ids = [int(u) for u in user_ids]
    for u in fx["users"]:
        if u["user_id"] in ids:
            have = {c if isinstance(c, int) else c["contact_id"] for c in u.get("contacts", [])}
            for other in ids:
                if other != u["user_id"] and other not in have:
                    u.setdefault("contacts", []).append(other)
    fd, path = tempfile.mkstemp(suffix=".json", prefix=prefix)
    with os.fdopen(fd, "w") as f:
        json.dump(fx, f)
    return path


def peers_of(user_ids, i):
    """Everyone but the i-th, in order (so the creator comes first)."""
    return ",".join(u for j, u in enumerate(user_ids) if j != i)


def attender_env(data, user, pwd, peers, tone, timeout_ms, pulse, **extra):
    """One attender's settings: its data folder, login, attenders, tone, time
    limit and private sound server, and `extra` beside them."""
    env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd, PALVO_E2E_PEERS=peers,
               PALVO_E2E_TONE_HZ=str(tone), PALVO_E2E_TIMEOUT_MS=str(timeout_ms), **pulse.client_env())
    env.update(extra)
    return env


def stop_programs(procs):
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()


def stop_sound(recorders, pulses):
    for r in recorders:
        r.terminate()
        r.wait(10)
    for p in pulses:
        p.stop()
