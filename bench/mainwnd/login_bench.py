"""Times of the real program under X against the local test service:
start to the login view complete, and login click to the contact list shown
with 1,000 contacts in the fixture; an empty page load in the same run is the
reference. Usage: python3 bench/mainwnd/login_bench.py BUILD_DIR [RUNS]"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
CONTACTS = 1000


def make_fixture(path):
    with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
        fx = json.load(f)
    me = next(u for u in fx["users"] if u["user_id"] == 123456)
    for i in range(CONTACTS):
        uid = 30000000 + i
        fx["users"].append({"user_id": uid, "password": "bench", "reg_nickname": "联系人%d" % i,
                            "contacts": [123456]})
        me["contacts"].append({"contact_id": uid, "group_id": 0 if i % 2 else 8})
    with open(path, "w", encoding="utf-8") as f:
        json.dump(fx, f, ensure_ascii=False)


def start_service(fixture):
    args = [sys.executable, os.path.join(ROOT, "tests/service/palvo_service.py"), "--web", "0", "--files", "0",
            "--push", "0", "--control", "off", "--ps", "0,0", "--hs", "0", "--ms", "0", "--rs", "0",
            "--fixture", fixture]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    web = None
    for line in proc.stdout:
        m = re.match(r"^web http (\S+)$", line.strip())
        if m:
            web = m.group(1)
        if line.strip() == "ready" and web:
            return proc, web
    raise RuntimeError("test service did not start")


def run(binary, web, extra):
    data = tempfile.mkdtemp(prefix="palvo_bench_")
    try:
        os.makedirs(os.path.join(data, "tarevo", "system"))
        with open(os.path.join(data, "tarevo", "system", "settings.ini"), "w") as f:
            f.write("[Service]\nHost=%s\n[Network]\nUPnP=0\nBindAddress=127.0.0.1\nLocalAddress=127.0.0.1\n" % web)
        env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER="123456", PALVO_E2E_PWD="test123",
                   PALVO_E2E_TIMEOUT_MS="90000", NO_AT_BRIDGE="1", **extra)
        cmd = [binary]
        if not os.environ.get("DISPLAY"):
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"] + cmd
        t0 = time.monotonic()
        out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=150)
        wall = (time.monotonic() - t0) * 1000
        ms = {}
        for line in out.stdout.splitlines():
            m = re.match(r"^event: (\S+).* ms=(\d+)$", line)
            if m:
                ms.setdefault(m.group(1), int(m.group(2)))
        return ms, wall
    finally:
        shutil.rmtree(data, True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    binary = os.path.join(build, "tests/main/mainwnd_e2e")
    tmp = tempfile.mkdtemp(prefix="palvo_bench_fx_")
    fixture = os.path.join(tmp, "fixture.json")
    make_fixture(fixture)
    service, web = start_service(fixture)
    try:
        for n in range(runs):
            ref, _ = run(binary, web, {"PALVO_E2E_PAGE": "test/empty.html"})
            ms, wall = run(binary, web, {})
            view = ms.get("login-view")
            click, shown = ms.get("clicked"), ms.get("contacts-shown")
            print("run %d: empty page load %s ms | start to login view %s ms | login click to contact list "
                  "(%d contacts) %s ms | whole run %.0f ms" %
                  (n + 1, ref.get("login-view", "?"), view if view is not None else "?", CONTACTS,
                   shown - click if click is not None and shown is not None else "?", wall))
    finally:
        service.terminate()
        service.wait(10)
        shutil.rmtree(tmp, True)


if __name__ == "__main__":
    main()
