"""A long run of three real programs (app/palvo as the README starts it), each
on its own display under openbox with its own sound server, against the local
test service, while scripted users work them:

  a: 123456 (阿明), owner of the crowd 测试群; chats with 8888888 and 12345678901
  b: 8888888 (小红), owner of the crowd 浸泡群; chats with 123456; now and then
     quits (a termination request) and comes back, logging in again
  c: 12345678901 (Bob); chats with 123456; now and then takes the program's
     own "log in with another account" road to 20240001 (Carol) and back

Each has its main window, both crowds' windows and its chat open. Every
round, texts go both ways between the open chats and a crowd text to the
other two programs; every few minutes a and b make a short audio call
(answered, a few seconds, hung up).

Every second, a thread per program asks it for its windows through its test
control socket and times the answer: the main thread serves it, so the time
is how long the main thread took to answer. An answer slower than 2 s, a
text that does not show in a receiving window within 30 s, or a step of the
users that did not come about within its bound fails the run (exit 1); a
program that did not answer in 60 s is stuck: its threads' stacks (and its
web processes') are kept beside the run's log and the run ends.

A line every minute; a table at the end.

Usage: python3 bench/soak/soak_bench.py [BUILD_DIR] [MINUTES]   (30 by default)"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
if len(sys.argv) > 1:
    os.environ.setdefault("PALVO_PROGRAM", os.path.join(os.path.abspath(sys.argv[1]), "app", "palvo"))
from e2e_common import ARTIFACTS, start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program, Pulse, until  # noqa: E402

A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
BOB, BOB_PWD = "12345678901", "bobpw"
CAROL, CAROL_PWD = "20240001", "carolpw"
PASSWORDS = {A: A_PWD, B: B_PWD, BOB: BOB_PWD, CAROL: CAROL_PWD}
# crowd -> owner
CROWDS = {"900001": A, "900002": B}

POLL_S = 1.0
SLOW_S = 2.0
STACKS_AFTER_S = 10.0  # a request unanswered this long: the program's stacks are taken
STUCK_S = 60.0  # ... and this long: the program is stuck, the run ends
TEXT_S = 30.0  # a text shows at its receiver within this
LINK_S = 90.0  # a peer that came back is linked again within this
ROUND_S = 10.0  # users' pace: a round of texts every this long
CALL_FIRST_S, CALL_EVERY_S, CALL_HOLD_S = 40, 180, 4
SWITCH_FIRST_S, SWITCH_EVERY_S = 70, 120
QUIT_FIRST_S, QUIT_EVERY_S = 100, 240
OUT = os.path.join(ARTIFACTS, "soak")


class Stop(Exception):
    """Ctrl+C or a termination request."""


class Incident(Exception):
    """A step of the users that did not come about in its bound."""


def log(text):
    print(time.strftime("%H:%M:%S ") + text, flush=True)


def soak_fixture():
    """The service's accounts, all four contacts of each other in the friends
    group (the one the desktop shows after the login), both crowds holding
    all four."""
    with open(os.path.join(ROOT, "tests/service/fixture.json")) as f:
        fx = json.load(f)
    ids = [int(u["user_id"]) for u in fx["users"]]
    for u in fx["users"]:
        u["contacts"] = [{"contact_id": c, "group_id": 8} for c in ids if c != int(u["user_id"])]
    base = fx["crowds"][0]
    second = dict(base, crowd_id=900002, owner=int(B), name="浸泡群", readme="一起聊天")
    for c in (base, second):
        c["members"] = {str(i): "" for i in ids}
    fx["crowds"] = [base, second]
    fd, path = tempfile.mkstemp(suffix=".json", prefix="palvo-soak-")
    with os.fdopen(fd, "w") as f:
        json.dump(fx, f, ensure_ascii=False)
    return path


def stacks(pid, name):
    """Every thread's stack of the process and of its web processes, into a
    file of the run's folder; the file's path."""
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, "%s_stacks_%s.txt" % (name, time.strftime("%H%M%S")))
    pids = [pid] + [p for p in children(pid)]
    with open(path, "w") as f:
        for p in pids:
            try:
                with open("/proc/%d/comm" % p) as c:
                    comm = c.read().strip()
            except OSError:
                continue
            f.write("=== %d %s\n" % (p, comm))
            f.flush()
            try:
                subprocess.run(["gdb", "-p", str(p), "-batch", "-ex", "thread apply all bt"], stdout=f,
                               stderr=subprocess.STDOUT, timeout=120)
            except subprocess.TimeoutExpired:
                f.write("gdb took over 120 s\n")
    return path


def children(pid):
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(d))
    return found


class Poller(threading.Thread):
    """Asks the program for its windows every second on a connection of its
    own and times each answer."""

    def __init__(self, slot, failures):
        super().__init__(daemon=True, name="poll-" + slot.name)
        self.slot = slot
        self.failures = failures
        self.ending = threading.Event()
        self.lock = threading.Lock()
        self.paused = True
        self.sock = None
        self.answers = 0
        self.slowest = 0.0
        self.slowest_at = None
        self.slow = []  # (soak seconds, answer seconds)
        self.minute_max = 0.0
        self.stuck = False
        self.gaps = 0.0  # seconds paused (the program quitting or changing accounts)
        self._paused_at = time.monotonic()

    def pause(self):
        with self.lock:
            self.paused = True
            self._paused_at = time.monotonic()
            if self.sock:
                self.sock.close()
                self.sock = None

    def resume(self):
        with self.lock:
            if self.paused and self.answers:
                self.gaps += time.monotonic() - self._paused_at
            self.paused = False

    def take_minute(self):
        with self.lock:
            m, self.minute_max = self.minute_max, 0.0
        return m

    def _connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.slot.prog.control)
        except OSError:
            s.close()
            return None
        s.settimeout(0.5)
        return s

    def _ask(self, sock):
        """Seconds until the answer; None when the connection closed."""
        started = time.monotonic()
        sock.sendall(b'{"cmd":"windows"}\n')
        buf = b""
        stacked = False
        while b"\n" not in buf:
            try:
                chunk = sock.recv(1 << 20)
            except socket.timeout:
                waited = time.monotonic() - started
                if self.paused or self.ending.is_set():
                    return None
                if waited > STACKS_AFTER_S and not stacked:
                    stacked = True
                    pid = self.slot.prog.proc.pid
                    log("%s: no answer for %.0f s: taking the stacks of %d" % (self.slot.name, waited, pid))
                    log("%s: stacks in %s" % (self.slot.name, stacks(pid, self.slot.name)))
                if waited > STUCK_S:
                    self.stuck = True
                    self.failures.append("%s: no answer in %.0f s: stuck" % (self.slot.name, STUCK_S))
                    return time.monotonic() - started
                continue
            except OSError:
                return None
            if not chunk:
                return None
            buf += chunk
        return time.monotonic() - started

    def run(self):
        while not self.ending.is_set() and not self.stuck:
            tick = time.monotonic()
            with self.lock:
                if not self.paused and self.sock is None:
                    self.sock = self._connect()
                sock = None if self.paused else self.sock
            if sock is not None:
                took = self._ask(sock)
                with self.lock:
                    if took is None:
                        if not self.paused and not self.ending.is_set():
                            self.failures.append("%s: the control socket closed while it ran" % self.slot.name)
                            self.stuck = True
                        if self.sock is sock:
                            sock.close()
                            self.sock = None
                    else:
                        self.answers += 1
                        self.minute_max = max(self.minute_max, took)
                        at = self.slot.run.elapsed()
                        if took > self.slowest:
                            self.slowest, self.slowest_at = took, at
                        if took > SLOW_S:
                            self.slow.append((at, took))
                            log("%s: answer took %.2f s" % (self.slot.name, took))
            self.ending.wait(max(0.0, tick + POLL_S - time.monotonic()))


class Slot:
    """One program and the user at it."""

    def __init__(self, run, name, user, peers, pulse):
        self.run, self.name, self.user, self.peers = run, name, user, list(peers)
        self.accounts = [user]
        self.pulse = pulse
        self.prog = Program(name, run.host, pulse, wm=True)
        self.poller = Poller(self, run.failures)
        self.sent = 0  # texts this program sent
        self.expected = 0  # texts sent to it
        self.received = 0  # of those, seen in its windows
        self.missing = []

    # -- windows --
    def main(self):
        return self.prog.window("main")

    def find(self, kind, key):
        for w in self.prog.windows():
            if w["kind"] == kind and str(w["key"]) == str(key) and w["loaded"] and w["mapped"]:
                return w
        return None

    def open_windows(self):
        """The chats with its peers and both crowds' windows, those not open."""
        p = self.prog
        main = self.main()
        for c in self.peers:
            if self.find("chat", c):
                continue
            item = "#desktop_list .contact_item[contact_id='%s']" % c
            if p.eval(main, "$(%s).length" % json.dumps(item)) == "0":
                # The friends list on the desktop, where the contacts are.
                self.choose("f")
            self.open_chat(c)
        for crowd, owner in CROWDS.items():
            if self.find("crowd", crowd):
                continue
            # 我创建的群 or 我加入的群, then the crowd by a double click.
            self.choose("c" if owner == self.user else "a")
            item = "#desktop_list .crowd_item[crowd_id='%s']" % crowd
            p.wait(main, "$(%s).length > 0" % json.dumps(item), 30)
            self.click(main, item, double=True)
            w = p.window("crowd", crowd, 30)
            p.wait(w, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)

    def click(self, win, selector, double=False):
        """Brings the window to the front, as a user does before clicking in
        it (the other windows may cover it), then clicks there."""
        xid = [w for w in self.prog.windows() if w["win"] == self.prog._win(win)]
        if xid:
            try:
                subprocess.run(["xdotool", "windowactivate", "--sync", str(xid[0]["xid"])], timeout=15,
                               env=dict(os.environ, DISPLAY=self.prog.display.name), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                raise Incident("%s's window %s did not come to the front in 15 s" % (self.name, xid[0]["xid"]))
        self.prog.click(win, selector, double)

    def open_chat(self, contact):
        """Double-clicks the contact on the desktop; its chat window."""
        p = self.prog
        main = self.main()
        item = "#desktop_list .contact_item[contact_id='%s']" % contact
        p.wait(main, "$(%s).length > 0" % json.dumps(item), 30)
        self.click(main, item, double=True)
        chat = p.window("chat", contact, 30)
        p.wait(chat, "typeof g_bPageInited != 'undefined' && g_bPageInited", 30)
        return chat

    def choose(self, key):
        """The contacts menu's item `key`."""
        p = self.prog
        main = self.main()
        self.click(main, "#sf_contacts")
        until(lambda: p.overlays()["menu"], 30, "%s's contacts menu" % self.name, 0.05)
        p.key(key)
        until(lambda: not p.overlays()["menu"], 30, "%s's contacts menu closed" % self.name, 0.05)

    def login(self, user):
        self.prog.login(user, PASSWORDS[user], timeout=90)
        self.user = user
        if user not in self.accounts:
            self.accounts.append(user)

    def start(self):
        self.prog.start()
        self._watch()
        self.login(self.user)
        self.open_windows()

    def _watch(self):
        # The scenario's own requests wait no longer than a stuck program's bound.
        self.prog.sock.settimeout(STUCK_S)
        self.poller.resume()

    def reconnect(self):
        """A fresh control connection for the users' requests: an answer that
        came after its request was given up must not answer the next one."""
        p = self.prog
        if p.proc is None or p.proc.poll() is not None:
            return
        if p.sock:
            p.sock.close()
        p.sock, p.buf = None, b""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(p.control)
        except OSError:
            s.close()
            return
        s.settimeout(STUCK_S)
        p.sock = s

    def quit_and_return(self):
        """The user quits the program (a termination request), starts it
        again and logs in as before."""
        self.poller.pause()
        self.prog.restart(timeout=30)
        self._watch()
        self.login(self.user)
        self.open_windows()

    def switch_to(self, user):
        """用其它账户登录: the program ends and starts itself anew; the user logs
        in there as `user`."""
        p = self.prog
        self.poller.pause()
        old = p.proc
        p.eval(self.main(), "window.external.fnRelogin()")
        p.sock.close()
        p.sock = None
        p.buf = b""
        try:
            old.wait(60)
        except subprocess.TimeoutExpired:
            raise Incident("%s did not end within 60 s of its relogin" % self.name)
        p.adopt_new_run()
        self._watch()
        self.login(user)
        self.open_windows()


class Run:
    def __init__(self, minutes):
        self.minutes = minutes
        self.failures = []
        self.incidents = []
        self.started = None
        self.texts = []  # (soak s, sender, to, window kind, tag, [(receiver, ok)])
        self.calls = []  # (soak s, ok, seconds in call)
        self.switches = 0
        self.quits = 0
        self.slots = []
        self.pulses = []
        self.service = None
        self.fixture = None
        self.seq = 0

    def elapsed(self):
        return 0.0 if self.started is None else time.monotonic() - self.started

    def slot_of(self, user):
        return next((s for s in self.slots if s.user == user), None)

    # -- texts --
    def say(self, sender, win, text):
        p = sender.prog
        p.eval(win, "$('#local_textbox').text(%s)" % json.dumps(text))
        sender.click(win, "#ok_btn")
        p.wait(win, "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(text), TEXT_S)
        sender.sent += 1

    def received(self, receivers, kind, key_of, text):
        """Waits (together, within the one bound) until each receiver's window
        shows the text; [(receiver, shown)]."""
        deadline = time.monotonic() + TEXT_S
        left = list(receivers)
        while left and time.monotonic() < deadline:
            for r in list(left):
                w = r.find(kind, key_of(r))
                if w and r.prog.eval(w, "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(text)) == "true":
                    left.remove(r)
            if left:
                time.sleep(0.2)
        out = []
        for r in receivers:
            r.expected += 1
            ok = r not in left
            if ok:
                r.received += 1
            else:
                r.missing.append(text)
            out.append((r, ok))
        return out

    def text(self, sender, receiver):
        sender.prog.wait_linked([receiver.user], LINK_S)
        self.seq += 1
        text = "浸泡第%d条 %s给%s的话" % (self.seq, sender.user, receiver.user)
        self.say(sender, sender.find("chat", receiver.user), text)
        got = self.received([receiver], "chat", lambda r: sender.user, text)
        self._record(sender, receiver.user, "chat", text, got)

    def crowd_text(self, sender, crowd):
        others = [s for s in self.slots if s is not sender]
        sender.prog.wait_linked([o.user for o in others], LINK_S)
        win = sender.find("crowd", crowd)
        # The sender's crowd window shows each of them there.
        for o in others:
            sender.prog.wait(win, "$(%s).attr('class') == 'status_icon status_0'" % json.dumps(
                "#crowd_members .crowd_member[member_id='%s'] .status_icon" % o.user), LINK_S)
        self.seq += 1
        text = "浸泡第%d条 %s在群%s里说" % (self.seq, sender.user, crowd)
        self.say(sender, win, text)
        got = self.received(others, "crowd", lambda r: crowd, text)
        self._record(sender, crowd, "crowd", text, got)

    def _record(self, sender, to, kind, text, got):
        self.texts.append((self.elapsed(), sender.name, to, kind, text, [(r.name, ok) for r, ok in got]))
        for r, ok in got:
            if not ok:
                self.failures.append("%s: %s's text %r (%s %s) not shown within %.0f s" %
                                     (r.name, sender.name, text, kind, to, TEXT_S))
                log("missing: %s did not show %r from %s" % (r.name, text, sender.name))

    # -- a call --
    def call(self, a, b):
        ca, cb = a.find("chat", b.user), b.find("chat", a.user)
        a.prog.wait_linked([b.user], LINK_S)
        b.prog.wait_linked([a.user], LINK_S)
        a.click(ca, "#launch_audio")
        b.prog.wait(cb, "$('#avr_accept_audio').length > 0", 30)
        b.click(cb, "#avr_accept_audio")
        for p, w in ((a.prog, ca), (b.prog, cb)):
            until(lambda: p.call(w)["state"] == "in call", 20, "%s in the call" % p.name, 0.1)
        began = time.monotonic()
        # The call itself lasts this long.
        time.sleep(CALL_HOLD_S)
        a.click(ca, "#av_exit")
        for p, w in ((a.prog, ca), (b.prog, cb)):
            until(lambda: p.call(w)["state"] == "idle" and not p.call(w)["session"], 20, "%s's call ended" % p.name,
                  0.1)
        self.calls.append((self.elapsed(), time.monotonic() - began))

    def step(self, what, fn, *args):
        """One step of the users; one that did not come about is an incident
        (the run fails), and the users go on with the next."""
        try:
            fn(*args)
        except (AssertionError, Incident, OSError) as e:
            if any(s.poller.stuck for s in self.slots):
                raise
            self.incidents.append("%.0f s %s: %s" % (self.elapsed(), what, str(e)[:300]))
            self.failures.append("%s: %s" % (what, str(e)[:300]))
            log("incident: %s: %s" % (what, str(e)[:300]))
            for s in self.slots:
                s.reconnect()

    # -- the whole run --
    def setup(self):
        self.fixture = soak_fixture()
        self.service, self.host = start_service("--fixture", self.fixture)
        log("test service at %s" % self.host)
        self.pulses = [Pulse("sine", hz) for hz in (440.0, 660.0, 880.0)]
        self.slots = [Slot(self, "a", A, [B, BOB], self.pulses[0]), Slot(self, "b", B, [A], self.pulses[1]),
                      Slot(self, "c", BOB, [A], self.pulses[2])]
        for s in self.slots:
            s.poller.start()
        for s in self.slots:
            s.start()
            log("%s: %s logged in, windows open (pid %d)" % (s.name, s.user, s.prog.proc.pid))

    def reporter(self, ending):
        minute = 0
        while not ending.wait(max(0.0, self.started + 60 * (minute + 1) - time.monotonic())):
            minute += 1
            parts = ["%s max %.2f s" % (s.name, s.poller.take_minute()) for s in self.slots]
            got = sum(s.received for s in self.slots)
            want = sum(s.expected for s in self.slots)
            log("minute %d: answers %s | texts received %d of %d | calls %d, account switches %d, quits %d%s" %
                (minute, ", ".join(parts), got, want, len(self.calls), self.switches, self.quits,
                 " | FAULTS %d" % len(self.failures) if self.failures else ""))

    def soak(self):
        a, b, c = self.slots
        end = self.started + self.minutes * 60
        call_at, switch_at, quit_at = CALL_FIRST_S, SWITCH_FIRST_S, QUIT_FIRST_S
        rnd = 0
        while time.monotonic() < end:
            if any(s.poller.stuck for s in self.slots):
                return
            round_start = time.monotonic()
            for s in self.slots:
                self.step("%s opening its windows" % s.name, s.open_windows)
            pairs = [(a, b), (b, a)]
            if c.user == BOB:
                pairs += [(c, a), (a, c)]
            for x, y in pairs:
                self.step("%s texting %s" % (x.name, y.name), self.text, x, y)
            sender = self.slots[rnd % 3]
            crowd = list(CROWDS)[rnd % 2]
            self.step("%s texting crowd %s" % (sender.name, crowd), self.crowd_text, sender, crowd)
            rnd += 1
            t = self.elapsed()
            if t >= call_at:
                call_at += CALL_EVERY_S
                log("a calls b")
                self.step("a calling b", self.call, a, b)
            elif t >= switch_at:
                switch_at += SWITCH_EVERY_S
                to = CAROL if c.user == BOB else BOB
                log("c: %s logs in as %s" % (c.user, to))
                self.switches += 1
                self.step("c switching to %s" % to, c.switch_to, to)
            elif t >= quit_at:
                quit_at += QUIT_EVERY_S
                log("b quits and comes back")
                self.quits += 1
                self.step("b quitting and coming back", b.quit_and_return)
            # The users' pace.
            left = min(end, round_start + ROUND_S) - time.monotonic()
            if left > 0:
                time.sleep(left)

    def cleanup(self):
        for s in self.slots:
            s.poller.ending.set()
        enders = [threading.Thread(target=s.prog.stop, args=(20,)) for s in self.slots]
        for t in enders:
            t.start()
        for t in enders:
            t.join(60)
        for p in self.pulses:
            try:
                p.stop()
            except Exception as e:  # the others still end
                log("sound server: %s" % e)
        if self.service:
            stop_service(self.service)
        if self.fixture:
            os.remove(self.fixture)

    def report(self, interrupted=False):
        print()
        print("soak of %.1f minutes (asked %g)" % (self.elapsed() / 60, self.minutes))
        head = ("program", "accounts", "answers", "slowest s", "at s", "> 2 s", "sent", "to it", "shown", "missing")
        rows = []
        for s in self.slots:
            p = s.poller
            rows.append((s.name, ",".join(s.accounts), str(p.answers), "%.3f" % p.slowest,
                         "%.0f" % (p.slowest_at or 0), str(len(p.slow)), str(s.sent), str(s.expected), str(s.received),
                         str(len(s.missing))))
        widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
        for r in [head] + rows:
            print("  ".join(v.ljust(w) if i < 2 else v.rjust(w) for i, (v, w) in enumerate(zip(r, widths))))
        chat = [t for t in self.texts if t[3] == "chat"]
        crowd = [t for t in self.texts if t[3] == "crowd"]
        for label, group in (("chat texts", chat), ("crowd texts", crowd)):
            deliveries = [ok for t in group for _, ok in t[5]]
            print("%s: %d sent, %d deliveries expected, %d shown (%.1f%%)" %
                  (label, len(group), len(deliveries), sum(deliveries),
                   100.0 * sum(deliveries) / len(deliveries) if deliveries else 100.0))
        print("calls: %d (in call %s s each)" % (len(self.calls), ", ".join("%.1f" % c[1] for c in self.calls) or "-"))
        print("account switches: %d, quits and returns: %d" % (self.switches, self.quits))
        for s in self.slots:
            for at, took in s.poller.slow:
                print("slow answer: %s at %.0f s took %.2f s" % (s.name, at, took))
            for m in s.missing:
                print("missing at %s: %s" % (s.name, m))
        for i in self.incidents:
            print("incident: %s" % i)
        result = "FAIL (%d faults)" % len(self.failures) if self.failures else "pass"
        print("result: %s%s" % (result, ", interrupted" if interrupted else ""))


def main():
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    if not os.path.exists(PROGRAM):
        print("no program at %s: build first" % PROGRAM, file=sys.stderr)
        return 2

    def on_signal(signum, frame):
        raise Stop()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    run = Run(minutes)
    ending = threading.Event()
    interrupted = False
    try:
        log("soak of %g minutes: starting the service and three programs" % minutes)
        run.setup()
        run.started = time.monotonic()
        log("soak begins")
        threading.Thread(target=run.reporter, args=(ending,), daemon=True).start()
        run.soak()
    except Stop:
        interrupted = True
        log("interrupted: ending every program")
    except (AssertionError, Incident, OSError) as e:
        run.failures.append(str(e)[:300])
        log("failed: %s" % e)
    finally:
        ending.set()
        # Ending takes its bounded while; a second Ctrl+C does not cut it short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        for s in run.slots:
            if s.poller.stuck:
                log("%s stuck: stacks in %s" % (s.name, stacks(s.prog.proc.pid, s.name)))
        run.cleanup()
    if run.started is None:
        run.started = time.monotonic()
    run.report(interrupted)
    if interrupted:
        return 130
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
