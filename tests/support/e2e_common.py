"""What the Python sides of the real-program tests share: the local test
service, a data folder pointing at it, the program's command line (under
xvfb-run when no display is set) and its "event: ..." lines."""
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.environ.get("PALVO_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
ARTIFACTS = os.environ.get("PALVO_ARTIFACTS", os.path.join(ROOT, "tests/artifacts"))


def start_service(*extra):
    """Starts the test service on free ports; returns it and its web address."""
    args = [sys.executable, os.path.join(ROOT, "tests/service/palvo_service.py"), "--web", "0", "--files", "0",
            "--push", "0", "--control", "off", "--ps", "0,0", "--hs", "0", "--ms", "0", "--rs", "0"] + list(extra)
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    web = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        m = re.match(r"^web http (\S+)$", line.strip())
        if m:
            web = m.group(1)
        if line.strip() == "ready" and web:
            return proc, web
    proc.kill()
    proc.wait(10)
    proc.stdout.close()
    raise RuntimeError("test service did not start")


def stop_service(proc):
    proc.terminate()
    proc.wait(10)
    proc.stdout.close()


def data_folder(host, prefix):
    """A fresh data folder whose settings point the program at `host`."""
    data = tempfile.mkdtemp(prefix=prefix)
    os.makedirs(os.path.join(data, "tarevo", "system"))
    with open(os.path.join(data, "tarevo", "system", "settings.ini"), "w") as f:
        f.write("[Service]\nHost=%s\n" % host)
    return data


def start_program(binary, env):
    cmd = [binary]
    if not os.environ.get("DISPLAY"):
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"] + cmd
    return subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def events_of(out):
    return [l[len("event: "):] for l in out.splitlines() if l.startswith("event: ")]
