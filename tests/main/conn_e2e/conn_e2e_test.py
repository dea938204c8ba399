"""Staying connected, on the real program against the local test service.

- Two clients chat; half-way the service reports a new port for A only, as a
  NAT rebinding would. A's engine goes down and comes back through the
  address-change road, and both conversations go on: every text arrives once.
- A forged hole-punching request with A's own id, from a host that is no
  server, changes nothing; a second login with the same account makes the
  first client show the duplicate-login notice once and end by itself.
"""
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../support"))
sys.path.insert(0, os.path.join(HERE, "../../service"))
from e2e_common import ARTIFACTS, ROOT, data_folder, end_group  # noqa: E402
import wire  # noqa: E402

BINARY = os.environ.get("PALVO_CONN_E2E_BINARY", "")
A, A_PWD, B, B_PWD = 123456, "test123", 8888888, "test456"
COUNT = 10
T0 = time.monotonic()


def start_service(prefix=(), host=None):
    """The test service on free ports with its control socket (none with a
    host of its own); returns (process, web address, control port)."""
    args = list(prefix) + [sys.executable, os.path.join(ROOT, "tests/service/palvo_service.py"), "--web", "0",
                           "--files", "0", "--push", "0", "--ps", "0,0", "--hs", "0", "--ms", "0", "--rs", "0"]
    args += ["--host", host, "--control", "off"] if host else ["--control", "127.0.0.1:0"]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    web = control = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = proc.stdout.readline().strip()
        if not line:
            break
        m = re.match(r"^web http (\S+)$", line)
        if m:
            web = m.group(1)
        m = re.match(r"^control udp [\d.]+:(\d+)$", line)
        if m:
            control = int(m.group(1))
        if line == "ready" and web and (control or host):
            return proc, web, control
    proc.kill()
    proc.wait(10)
    raise RuntimeError("test service did not start")


def control(port, text):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(5)
        s.sendto(text.encode(), ("127.0.0.1", port))
        return s.recvfrom(1024)[0].decode().strip()


class Client:
    """One program under xvfb-run whose "event: ..." lines are read as they come."""

    def __init__(self, name, env, prefix=()):
        self.name = name
        self.events = queue.Queue()
        self.all = []
        self.data = data_folder(env.pop("HOST"), "palvo_conn_e2e_%s_" % name, env.pop("BIND", "127.0.0.1"))
        # A runtime folder each: the services the two private buses start
        # (the keyring's among them) keep their sockets there, and sharing
        # one held a login for 25 s, a bus call's time-out.
        runtime = os.path.join(self.data, "run")
        os.makedirs(runtime, 0o700)
        env = dict(os.environ, XDG_DATA_HOME=self.data, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1", **env)
        cmd = ["dbus-run-session", "--", BINARY]
        if prefix or not os.environ.get("DISPLAY"):
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"] + cmd
        cmd = list(prefix) + cmd
        # The program's trace, kept with the data folder when asked to.
        self.trace = open(os.path.join(self.data, "trace.log"), "w")
        # A group of its own: ended, it takes its private bus along.
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=self.trace, text=True,
                                     start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("event: "):
                e = line[len("event: "):].rstrip("\n")
                # Seconds since the test began: the log shows where the time goes.
                print("%7.1f %s: %s" % (time.monotonic() - T0, self.name, e), flush=True)
                self.all.append(e)
                self.events.put(e)
        self.events.put(None)

    def wait_for(self, prefix, timeout):
        """The first event starting with prefix (None on time-out or exit)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                e = self.events.get(timeout=max(0.1, end - time.monotonic()))
            except queue.Empty:
                return None
            if e is None:
                return None
            if e.startswith(prefix):
                return e
        return None

    def finish(self, timeout):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        end_group(self.proc)
        self.proc.wait(10)
        self.reader.join(10)
        self.trace.close()
        if not os.environ.get("PALVO_E2E_KEEP"):
            shutil.rmtree(self.data, True)
        else:
            print("kept", self.name, self.data, flush=True)
        return self.all

    def kill(self):
        end_group(self.proc)
        self.proc.wait(10)
        self.trace.close()


def received(events):
    line = next((e for e in events if e.startswith("received ")), "received ")
    body = line[len("received "):]
    return dict((t, int(n)) for t, n in (p.rsplit(":", 1) for p in body.split(",") if p))


@unittest.skipUnless(BINARY, "needs the program")
class AddressChangeTest(unittest.TestCase):
    def test_conversation_goes_on_through_a_new_port(self):
        service, web, ctl = start_service()
        os.makedirs(ARTIFACTS, exist_ok=True)
        clients = []
        hold_dir = tempfile.mkdtemp(prefix="palvo_conn_e2e_hold_")
        hold = os.path.join(hold_dir, "a-done")
        try:
            # B stays until A has all it wants: A's texts may still be on their way.
            # Each tells the other through hold_dir once all its texts were acknowledged.
            b = Client("b", {"HOST": web, "PALVO_E2E_USER": str(B), "PALVO_E2E_PWD": B_PWD,
                             "PALVO_E2E_HOLD_FILE": hold,
                             "PALVO_E2E_PEER": str(A), "PALVO_E2E_TAG": "B", "PALVO_E2E_COUNT": str(COUNT),
                             "PALVO_E2E_MEET": hold_dir})
            clients.append(b)
            a = Client("a", {"HOST": web, "PALVO_E2E_USER": str(A), "PALVO_E2E_PWD": A_PWD,
                             "PALVO_E2E_PEER": str(B), "PALVO_E2E_TAG": "A", "PALVO_E2E_COUNT": str(COUNT),
                             "PALVO_E2E_MEET": hold_dir, "PALVO_E2E_SHOT": os.path.join(ARTIFACTS, "conn_addr_change_chat.png")})
            clients.append(a)
            port = a.wait_for("engine-port ", 90)
            self.assertIsNotNone(port, a.all)
            old_port = int(port.split()[1])
            self.assertIsNotNone(a.wait_for("sent 3", 60), a.all)
            # From now on the PS servers see A (and only A) at its port + 1.
            self.assertEqual(control(ctl, "report-port-for ps 127.0.0.1:%d +1" % old_port), "ok")
            a_events = a.finish(240)
            open(hold, "w").close()
            b_events = b.finish(120)
        finally:
            shutil.rmtree(hold_dir, True)
            for c in clients:
                c.kill()
            service.terminate()
            service.wait(10)
        print("A:", a_events, "\nB:", b_events, flush=True)
        # A wait that ran out names what it awaited.
        self.assertFalse([e for e in a_events + b_events if e.startswith("timeout")], (a_events, b_events))
        self.assertIn("addr-changing", a_events, a_events)
        changed = [e for e in a_events if e.startswith("addr-changed port=")]
        self.assertEqual(len(changed), 1, a_events)
        new_port = int(changed[0].split("=")[1])
        self.assertNotIn(new_port, (0, old_port), a_events)
        self.assertNotIn("addr-changing", b_events, b_events)
        want_a = dict(("A-%03d" % i, 1) for i in range(COUNT))
        want_b = dict(("B-%03d" % i, 1) for i in range(COUNT))
        self.assertEqual(received(b_events), want_a, b_events)
        self.assertEqual(received(a_events), want_b, a_events)


def run(cmd):
    return subprocess.run(["sh", "-c", cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def netns_permitted():
    return os.geteuid() == 0 and run("ip netns list")


class Hosts:
    """A and B on two private hosts joined by a router to the service's host:
    c1 10.77.1.2 - rt - c2 198.18.2.2, rt - sv 198.18.0.2."""

    def __init__(self):
        t = str(os.getpid() % 100000)
        self.ns = {k: "pv%s%s" % (t, k) for k in ("c1", "c2", "sv", "rt")}
        self.a_if = "v%sa" % t
        sh = ["set -e"]
        for n in self.ns.values():
            sh.append("ip netns add %s; ip -n %s link set lo up" % (n, n))
        links = [("c1", self.a_if, "10.77.1.2/24", "v%sA" % t, "10.77.1.1/24", "10.77.1.1"),
                 ("c2", "v%sb" % t, "198.18.2.2/24", "v%sB" % t, "198.18.2.1/24", "198.18.2.1"),
                 ("sv", "v%ss" % t, "198.18.0.2/24", "v%sS" % t, "198.18.0.1/24", "198.18.0.1")]
        rt = self.ns["rt"]
        for host, hif, haddr, rif, raddr, gw in links:
            h = self.ns[host]
            sh += ["ip link add %s type veth peer name %s" % (hif, rif),
                   "ip link set %s netns %s; ip link set %s netns %s" % (hif, h, rif, rt),
                   "ip -n %s addr add %s dev %s; ip -n %s addr add %s dev %s" % (h, haddr, hif, rt, raddr, rif),
                   "ip -n %s link set %s up; ip -n %s link set %s up" % (h, hif, rt, rif),
                   "ip -n %s route add default via %s" % (h, gw)]
        sh.append("ip netns exec %s sysctl -qw net.ipv4.ip_forward=1" % rt)
        self.ok = run("\n".join(sh))

    def exec_in(self, host):
        return ["ip", "netns", "exec", self.ns[host]]

    def a_link(self, up):
        c1 = self.ns["c1"]
        if not up:
            return run("ip -n %s link set %s down" % (c1, self.a_if))
        # The route went with the link.
        return run("ip -n %s link set %s up && ip -n %s route replace default via 10.77.1.1" % (c1, self.a_if, c1))

    def close(self):
        for n in self.ns.values():
            run("ip netns del %s" % n)


@unittest.skipUnless(BINARY, "needs the program")
class NetworkOutageNetnsTest(unittest.TestCase):
    """A's only interface goes down while A and B chat: A's main page shows
    the network dead; it comes back: alive, A's engine starts afresh and every
    text arrives once."""

    def test_outage_shows_dead_then_alive_and_the_conversation_goes_on(self):
        if not netns_permitted():
            self.skipTest("needs root and ip netns")
        hosts = Hosts()
        clients = []
        service = None
        hold_dir = tempfile.mkdtemp(prefix="palvo_conn_e2e_hold_")
        hold = os.path.join(hold_dir, "a-done")
        try:
            self.assertTrue(hosts.ok)
            service, web, _ = start_service(hosts.exec_in("sv"), "198.18.0.2")
            os.makedirs(ARTIFACTS, exist_ok=True)
            b = Client("b", {"HOST": web, "PALVO_E2E_USER": str(B), "PALVO_E2E_PWD": B_PWD,
                             "PALVO_E2E_PEER": str(A), "PALVO_E2E_TAG": "B", "PALVO_E2E_COUNT": str(COUNT),
                             "BIND": "198.18.2.2", "PALVO_E2E_HOLD_FILE": hold, "PALVO_E2E_MEET": hold_dir,
                             "PALVO_E2E_TIMEOUT_MS": "240000"}, hosts.exec_in("c2"))
            clients.append(b)
            a = Client("a", {"HOST": web, "PALVO_E2E_USER": str(A), "PALVO_E2E_PWD": A_PWD,
                             "PALVO_E2E_PEER": str(B), "PALVO_E2E_TAG": "A", "PALVO_E2E_COUNT": str(COUNT),
                             "BIND": "10.77.1.2", "PALVO_E2E_TIMEOUT_MS": "240000", "PALVO_E2E_MEET": hold_dir,
                             "PALVO_E2E_DEAD_SHOT": os.path.join(ARTIFACTS, "conn_network_dead_main.png")},
                       hosts.exec_in("c1"))
            clients.append(a)
            self.assertIsNotNone(a.wait_for("network-alive", 120), a.all)
            self.assertIsNotNone(a.wait_for("sent 2", 120), a.all)
            self.assertTrue(hosts.a_link(False))
            dead = a.wait_for("network-dead", 10)
            # The interface stays down a while: the outage's length is part of what is tested.
            time.sleep(2)
            self.assertTrue(hosts.a_link(True))
            self.assertIsNotNone(dead, a.all)
            self.assertIsNotNone(a.wait_for("network-alive", 15), a.all)
            a_events = a.finish(300)
            open(hold, "w").close()
            b_events = b.finish(150)
        finally:
            for c in clients:
                c.kill()
            if service is not None:
                service.terminate()
                service.wait(10)
            hosts.close()
            shutil.rmtree(hold_dir, True)
        print("A:", a_events, "\nB:", b_events, flush=True)
        # A wait that ran out names what it awaited.
        self.assertFalse([e for e in a_events + b_events if e.startswith("timeout")], (a_events, b_events))
        # The engine started afresh once the network was back.
        self.assertIn("addr-changing", a_events, a_events)
        self.assertEqual(len([e for e in a_events if e.startswith("addr-changed port=")]), 1, a_events)
        want_a = dict(("A-%03d" % i, 1) for i in range(COUNT))
        want_b = dict(("B-%03d" % i, 1) for i in range(COUNT))
        self.assertEqual(received(b_events), want_a, b_events)
        self.assertEqual(received(a_events), want_b, a_events)


@unittest.skipUnless(BINARY, "needs the program")
class DuplicateLoginTest(unittest.TestCase):
    def test_second_login_ends_the_first_once_and_a_forged_request_does_not(self):
        service, web, _ = start_service()
        os.makedirs(ARTIFACTS, exist_ok=True)
        clients = []
        try:
            first = Client("first", {"HOST": web, "PALVO_E2E_USER": str(A), "PALVO_E2E_PWD": A_PWD,
                                     "PALVO_E2E_DUP": "1", "PALVO_E2E_TIMEOUT_MS": "150000",
                                     "PALVO_E2E_SHOT": os.path.join(ARTIFACTS, "conn_duplicate_login.png")})
            clients.append(first)
            line = first.wait_for("logged-in port=", 90)
            self.assertIsNotNone(line, first.all)
            port = int(line.split("=")[1])
            # Anyone can send a hole-punching request naming our own id: only a
            # PS server's counts.
            forged = wire.RelayHeader(10, str(A), str(A), "127.0.0.1", port, "127.0.0.1", 9, 1).pack()
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                for _ in range(3):
                    s.sendto(forged, ("127.0.0.1", port))
            # The datagrams are on loopback and the engine takes them at once: a few seconds
            # would show the arming.
            self.assertIsNone(first.wait_for("dup-login-armed", 4), first.all)
            self.assertIsNone(first.proc.poll())
            second = Client("second", {"HOST": web, "PALVO_E2E_USER": str(A), "PALVO_E2E_PWD": A_PWD,
                                       "PALVO_E2E_DUP": "1", "PALVO_E2E_TIMEOUT_MS": "60000"})
            clients.append(second)
            self.assertIsNotNone(first.wait_for("dup-login-armed", 90), first.all)
            started = time.monotonic()
            first_events = first.finish(60)
            took = time.monotonic() - started
            second.kill()
            second_events = second.finish(10)
        finally:
            for c in clients:
                c.kill()
            service.terminate()
            service.wait(10)
        print("first:", first_events, "\nsecond:", second_events, flush=True)
        prompts = [e for e in first_events if e.startswith("prompt ")]
        self.assertEqual(prompts, ["prompt 您的账号重复登录，本程序将退出。"], first_events)
        # It ended by itself through the exit road, a few seconds after the notice.
        self.assertIn("loop-ended", first_events, first_events)
        self.assertNotIn("exit-requested", first_events, first_events)
        self.assertLess(took, 30)
        self.assertEqual(first.proc.returncode, 0)
        self.assertFalse(any(e.startswith("dup-login-armed") for e in second_events), second_events)


if __name__ == "__main__":
    unittest.main()
