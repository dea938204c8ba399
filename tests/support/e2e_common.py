"""What the Python sides of the real-program tests share: the local test
service, a data folder pointing at it, the program's command line (under
xvfb-run when no display is set) and its "event: ..." lines."""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.environ.get("PALVO_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
ARTIFACTS = os.environ.get("PALVO_ARTIFACTS", os.path.join(ROOT, "tests/artifacts"))


def shot(name):
    """The artifact path for a picture, with the picture of an earlier run removed."""
    path = os.path.join(ARTIFACTS, name)
    if os.path.exists(path):
        os.remove(path)
    return path


# The push server's address of each running service, by its web address. The
# program always calls the push server at port 10500, so every test's service
# takes that port on a loopback address of its own, which its data folders name.
_PUSH_HOSTS = {}


# The control socket of each service started with one ("--control", "127.0.0.1:0").
_CONTROLS = {}


def service_control(web, text):
    """Sends a line to the control socket of the service at `web`; its answer."""
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(5)
        s.sendto(text.encode(), _CONTROLS[web])
        return s.recvfrom(1024)[0].decode().strip()


def _own_loopback():
    n = random.randrange(1 << 16, 1 << 24)
    return "127.%d.%d.%d" % (n >> 16, (n >> 8) & 255, max(n & 255, 1))


def start_service(*extra, prefix=()):
    """Starts the test service on free ports; returns it and its web address.
    `prefix` runs it elsewhere, e.g. ("ip", "netns", "exec", NAME)."""
    for _ in range(20):
        push = None if prefix else _own_loopback()
        args = list(prefix) + [sys.executable, os.path.join(ROOT, "tests/service/palvo_service.py"), "--web", "0",
                               "--files", "0", "--push", "%s:10500" % push if push else "0", "--control", "off",
                               "--ps", "0,0", "--hs", "0", "--ms", "0", "--rs", "0"] + list(extra)
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        web = control = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            m = re.match(r"^web http (\S+)$", line.strip())
            if m:
                web = m.group(1)
            m = re.match(r"^control udp ([\d.]+):(\d+)$", line.strip())
            control = (m.group(1), int(m.group(2))) if m else control
            if line.strip() == "ready" and web:
                if push:
                    _PUSH_HOSTS[web] = push
                if control:
                    _CONTROLS[web] = control
                return proc, web
        proc.kill()
        proc.wait(10)
        proc.stdout.close()
        # Another test's push server on the same address: take another one.
        if not push:
            break
    raise RuntimeError("test service did not start")


def stop_service(proc):
    proc.terminate()
    try:
        proc.wait(20)
    except subprocess.TimeoutExpired:
        # Show where the service hangs, then kill it: alive, it would hold
        # the test's output open until ctest's time-out.
        proc.send_signal(signal.SIGUSR1)
        try:
            proc.wait(2)
        except subprocess.TimeoutExpired:
            pass
        proc.kill()
        proc.wait(10)
        print("warning: the test service did not stop within 20 s of SIGTERM and was killed", file=sys.stderr,
              flush=True)
    proc.stdout.close()


def push_host(web):
    """The address of the push server of the service at `web`; None when it
    has none of its own."""
    return _PUSH_HOSTS.get(web)


def data_folder(host, prefix, bind="127.0.0.1"):
    """A fresh data folder whose settings point the program at `host` and its
    push server, with the engine on `bind` asking no router for a mapping, as a
    user's settings.ini would."""
    data = tempfile.mkdtemp(prefix=prefix)
    os.makedirs(os.path.join(data, "tarevo", "system"))
    with open(os.path.join(data, "tarevo", "system", "settings.ini"), "w") as f:
        f.write("[Service]\nHost=%s\n" % host)
        if push_host(host):
            f.write("PushHost=%s\n" % push_host(host))
        f.write("[Network]\nUPnP=0\nBindAddress=%s\nLocalAddress=%s\n" % (bind, bind))
    return data


def default_browser(folder, script):
    """Makes the shell `script` the default web browser of a program whose data
    folders (XDG_DATA_HOME or XDG_DATA_DIRS) hold `folder`; the folder to give
    it as XDG_CONFIG_HOME."""
    apps = os.path.join(folder, "applications")
    os.makedirs(apps, exist_ok=True)
    stub = os.path.join(folder, "stub_browser.sh")
    with open(stub, "w") as f:
        f.write(script)
    os.chmod(stub, 0o755)
    with open(os.path.join(apps, "stub-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stub\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;\n" % stub)
    with open(os.path.join(apps, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n")
    config = os.path.join(folder, "config")
    os.makedirs(config, exist_ok=True)
    shutil.copy(os.path.join(apps, "mimeapps.list"), config)
    return config


def start_program(binary, env, prefix=(), wrap=()):
    """Runs the program under X; `prefix` goes in front of it all (a network
    namespace), `wrap` right in front of the program (a private bus)."""
    # No session bus but one `wrap` starts: GLib would start its own for the
    # display, which outlives the program's group, with an accessibility bus.
    folder = env.get("XDG_DATA_HOME") or tempfile.gettempdir()
    env = dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(folder, "no-session-bus"))
    if wrap and env.get("XDG_DATA_HOME"):
        # The services a private bus starts (the keyring's among them) keep
        # their sockets in the runtime folder: two programs sharing one held
        # a login for 25 s, a bus call's time-out.
        runtime = os.path.join(folder, "run")
        os.makedirs(runtime, 0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
    cmd = list(wrap) + [binary]
    # A test that asks for its own displays never uses the one it was given.
    if not os.environ.get("DISPLAY") or os.environ.get("PALVO_E2E_OWN_DISPLAY"):
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"] + cmd
    cmd = list(prefix) + cmd
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    threading.Thread(target=_sweep_group, args=(proc,), daemon=True).start()
    return proc


def _sweep_group(proc):
    """The program runs in a process group of its own. Once it has ended,
    what it left in the group ends too: a bus service it had started (the
    accessibility bus of a private session bus) holds the program's output
    open, so reading it to its end would never finish."""
    proc.wait()
    end_group(proc)


def end_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def events_of(out):
    return [l[len("event: "):] for l in out.splitlines() if l.startswith("event: ")]


def launch_peer(binary, prefix, timeout_ms, user, pwd, peer, role, host, extra, ns=(), wrap=(), prepare=None,
                bind="127.0.0.1"):
    """Starts one client of a driver in a fresh data folder. A `peer` or
    `timeout_ms` of None is left out; `prepare(data)` readies the data folder
    and returns more environment; `ns` and `wrap` go to start_program; the
    engine binds to `bind`."""
    data = data_folder(host, prefix, bind)
    env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd, PALVO_E2E_ROLE=role,
               NO_AT_BRIDGE="1", PALVO_E2E_LOGIN_FILE=os.path.join(data, "logged-in"))
    if peer is not None:
        env["PALVO_E2E_PEER"] = peer
    if timeout_ms is not None:
        env["PALVO_E2E_TIMEOUT_MS"] = str(timeout_ms)
    if prepare:
        env.update(prepare(data))
    env.update(extra or {})
    proc = start_program(binary, env, prefix=ns, wrap=wrap)
    proc.data_dir = data
    proc.login_file = env["PALVO_E2E_LOGIN_FILE"]
    return proc


def wait_login(proc, timeout_s=300):
    """Waits until a client of launch_peer is logged in (its driver creates
    PALVO_E2E_LOGIN_FILE); False if it ended or took longer."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline and proc.poll() is None:
        if os.path.exists(proc.login_file):
            return True
        time.sleep(0.05)
    return os.path.exists(proc.login_file)


def collect_peer(proc, timeout_s):
    """Waits for a client of launch_peer; returns its exit code, events and error output."""
    try:
        out, err = proc.communicate(timeout=timeout_s)
    except subprocess.TimeoutExpired:
        # A client past its time is ended, not left running beside the next test.
        end_group(proc)
        proc.communicate()
        raise
    finally:
        shutil.rmtree(proc.data_dir, True)
    return proc.returncode, events_of(out), err


class ProgramRuns:
    """For a unittest.TestCase that runs several clients of launch_peer."""

    def meeting(self):
        """A fresh folder for PALVO_E2E_MEET: the clients of one test tell each
        other there how far they are."""
        folder = tempfile.mkdtemp(prefix="palvo_meet_")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def collect_runs(self, runs, collect, tail=1500):
        """Waits for each client of [(name, proc), ...] in turn through
        collect(proc) -> (rc, events, err) and fails when one reported a
        timeout. Returns the results in order and the text a failure shows."""
        runs = list(runs)
        results = [collect(proc) for _, proc in runs]
        why = "".join("\n%s: %s" % (name, r[1]) for (name, _), r in zip(runs, results))
        why += "".join("\n%s" % r[2][-tail:] for r in results)
        self.assertFalse([e for r in results for e in r[1] if e.startswith("timeout")], why)
        return results, why


class SharedService(ProgramRuns):
    """For a unittest.TestCase whose tests share one test service (on free
    ports), started for the class: self.service, self.web."""

    @classmethod
    def setUpClass(cls):
        cls.service, cls.web = start_service()

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.service)


def first_event(events, prefix):
    return next((e for e in events if e.startswith(prefix)), None)


class StepScriptRuns:
    """For a unittest.TestCase that plays step scripts (one "verb tag rest" a
    line) on a step-script driver: needs self.tmp, self.web and BINARY."""

    def launch_script(self, binary, name, steps, user, pwd, data=None):
        """Starts the driver on `steps`; `data` is the data folder of an
        earlier run to start with again (a fresh one when None)."""
        if data is None:
            data = data_folder(self.web, "palvo_%s_" % name)
            self.addCleanup(shutil.rmtree, data, True)
        script = os.path.join(self.tmp, name + ".steps")
        with open(script, "w", encoding="utf-8") as f:
            f.write("\n".join(steps) + "\n")
        env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd,
                   PALVO_E2E_SCRIPT=script, NO_AT_BRIDGE="1")
        proc = start_program(binary, env)
        proc.data = data
        return proc

    def finish_script(self, proc):
        out, err = proc.communicate(timeout=480)
        events = events_of(out)
        self.assertEqual(proc.returncode, 0, err[-3000:])
        self.assertIn("logged-in", " ".join(events), err[-3000:])
        bad = [e for e in events if " timeout" in e or e.endswith(" missing")]
        self.assertEqual(bad, [], (events, err[-3000:]))
        return events
