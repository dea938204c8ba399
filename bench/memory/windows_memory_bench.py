"""PSS of the real program and its helper processes (the web and network
processes WebKit starts for it) with the main window and 1, 5 and 10 chat
windows open, as ratios to the goals: 250 MiB in all with the main window and
one chat window, at most 30 MiB for each further chat window.

Two programs run against the local test service, A (123456) and B (8888888),
each on its display of its own; A opens the chat windows through its test
control socket, the first with B (online), the others with contacts the
fixture adds. Usage:
    python3 bench/memory/windows_memory_bench.py [BUILD_DIR] [SETTLE_SECONDS]
PALVO_PROGRAM names another program to measure (e.g. an older build).

Figures of one run each (8 shared cores, load average about 50; PSS shares
the libraries with every other WebKit program on the machine, so the private
figure is printed beside it):
  before, a web process per window: main + 1 chat 136.8 MiB (2 web
    processes), + 5 chats 282.9 MiB, + 10 chats 473.6 MiB; each further chat
    window 36.5-38.1 MiB, ratio 1.22-1.27
  after, one web process for all windows: main + 1 chat 96.8 MiB (private
    84.8 MiB), ratio 0.39; + 5 chats 119.3 MiB, + 10 chats 145.4 MiB; each
    further chat window 5.2-5.6 MiB, ratio 0.17-0.19"""
import json
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
if len(sys.argv) > 1 and "PALVO_BUILD_DIR" not in os.environ:
    os.environ["PALVO_BUILD_DIR"] = os.path.abspath(sys.argv[1])
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program, until  # noqa: E402

ME, PEER = 123456, 8888888
EXTRA = [31000000 + i for i in range(9)]
STEPS = (1, 5, 10)
MIB = 1024 * 1024
GOAL_FIRST_MIB = 250.0
GOAL_EACH_MIB = 30.0


def make_fixture(path):
    with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
        fx = json.load(f)
    me = next(u for u in fx["users"] if u["user_id"] == ME)
    for uid in EXTRA:
        fx["users"].append({"user_id": uid, "password": "bench", "reg_nickname": "联系人%d" % uid,
                            "contacts": [ME]})
        me["contacts"].append({"contact_id": uid, "group_id": 0})
    with open(path, "w", encoding="utf-8") as f:
        json.dump(fx, f, ensure_ascii=False)


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == pid:
            out.append(int(entry))
    return out


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo.extend(children(p))
    return pids


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def rollup_kib(pid, fields):
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.split(":")[0] in fields:
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def pss_kib(pid):
    return rollup_kib(pid, ("Pss",))


def private_kib(pid):
    """Memory of this process alone: PSS also counts a share of the
    libraries other programs on the machine map."""
    return rollup_kib(pid, ("Private_Clean", "Private_Dirty"))


def measure(program, settle):
    """PSS in MiB by process of the program's tree, once it has settled (the
    figures are read until two readings `settle` seconds apart agree within
    2 MiB, at most five times)."""
    last = None
    for _ in range(5):
        # Time itself is measured here: the pages' memory settles after loading.
        time.sleep(settle)
        now = {p: pss_kib(p) / 1024.0 for p in tree(program.proc.pid)}
        if last is not None and abs(sum(now.values()) - sum(last.values())) < 2:
            return now
        last = now
    return last


def describe(parts):
    names = {}
    for pid, mib in parts.items():
        names.setdefault(name_of(pid), []).append(mib)
    return ", ".join("%s %s" % (n, "+".join("%.0f" % m for m in sorted(v, reverse=True)))
                     for n, v in sorted(names.items()))


def main():
    settle = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    tmp = tempfile.mkdtemp(prefix="palvo_membench_")
    fixture = os.path.join(tmp, "fixture.json")
    make_fixture(fixture)
    service, host = start_service("--fixture", fixture)
    a = b = None
    try:
        b = Program("b", host).start()
        b.login(str(PEER), "test456")
        a = Program("a", host).start()
        main_win = a.login(str(ME), "test123")
        a.wait(main_win, "$('#desktop_list .contact_item').length > 0", 60)
        a.wait_linked([PEER])
        print("program: %s" % PROGRAM)
        figures = {}
        contacts = [PEER] + EXTRA
        opened = 0
        for step in STEPS:
            while opened < step:
                a.eval(main_win, "window.external.fnPrepareToChat('%d'),1" % contacts[opened])
                chat = a.window("chat", contacts[opened], 60)
                a.wait(chat, "typeof g_bPageInited != 'undefined' && g_bPageInited", 60)
                opened += 1
            parts = measure(a, settle)
            total = sum(parts.values())
            figures[step] = total
            webs = sum(1 for p in parts if name_of(p).startswith("WebKitWebProces"))
            private = sum(private_kib(p) for p in parts) / 1024.0
            print("main + %2d chat windows: PSS %.1f MiB in all (private %.1f MiB), %d web process(es) [%s]" %
                  (step, total, private, webs, describe(parts)))
        first = figures[1]
        print("main + 1 chat window: %.1f MiB, goal %.0f MiB: ratio %.2f (goal at most 1)" %
              (first, GOAL_FIRST_MIB, first / GOAL_FIRST_MIB))
        for lo, hi in zip(STEPS, STEPS[1:]):
            each = (figures[hi] - figures[lo]) / (hi - lo)
            print("each further chat window (%d -> %d): %.1f MiB, goal %.0f MiB: ratio %.2f (goal at most 1)" %
                  (lo, hi, each, GOAL_EACH_MIB, each / GOAL_EACH_MIB))
    finally:
        for p in (a, b):
            if p:
                p.stop()
        stop_service(service)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
