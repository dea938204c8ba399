import contextlib
import io
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import unittest
import urllib.request

import palvo_service
import wire

HERE = os.path.dirname(os.path.abspath(__file__))
LOOP = "127.0.0.1"
EPHEMERAL = ["--ps", "0,0", "--hs", "0", "--ms", "0", "--rs", "0", "--web", "0",
             "--files", "0", "--push", "0", "--control", "0"]


class ServiceProcess:
    """The whole service as a child process on ephemeral loopback ports."""

    def __init__(self, test, *extra):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "palvo_service.py"), *EPHEMERAL, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        test.addCleanup(self._kill)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.listening = {}
        while True:
            line = self.lines.get(timeout=10)
            if line is None:
                test.fail("service ended before it was ready: %s" % self.stderr())
            if line == "ready":
                break
            words = line.split()
            if len(words) >= 3 and words[1] in ("udp", "tcp", "http"):
                host, _, port = words[2].rpartition(":")
                self.listening[words[0]] = (host, int(port))

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def stderr(self):
        self.proc.wait(5)
        return self.proc.stderr.read()

    def _kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class EntryPointTest(unittest.TestCase):
    def udp(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((LOOP, 0))
        s.settimeout(3)
        self.addCleanup(s.close)
        return s

    def test_serves_switches_and_ends_cleanly_on_sigterm(self):
        svc = ServiceProcess(self, "--report-port", "ps2=+1", "--silent", "rs",
                             "--probe-offset", "3")
        for name in ("ps1", "ps2", "hs1", "ms1", "rs1", "push", "control"):
            self.assertIn(name, svc.listening)
            self.assertEqual(svc.listening[name][0], LOOP)
        c = self.udp()
        port = c.getsockname()[1]
        for name, seq, seen_port in (("ps1", 1, port), ("ps2", 2, port + 1), ("ms1", 3, port)):
            with self.subTest(name):
                c.sendto(wire.pack_probe(seq), svc.listening[name])
                data, _ = c.recvfrom(64)
                self.assertEqual(wire.parse_probe_reply(data, 3),
                                 (LOOP, seen_port, svc.listening[name][1], seq))
        # The silent RS answers nothing; the control socket switches it on.
        c.sendto(wire.pack_probe(4), svc.listening["rs1"])
        c.sendto(b"silent rs off", svc.listening["control"])
        self.assertEqual(c.recvfrom(64)[0], b"ok\n")
        c.sendto(wire.pack_probe(5), svc.listening["rs1"])
        self.assertEqual(wire.parse_probe_reply(c.recvfrom(64)[0], 3)[3], 5)

        self.assertIn("web", svc.listening)
        self.assertIn("files", svc.listening)
        # The web service hands out the UDP servers that really listen.
        with urllib.request.urlopen("http://%s:%d/palvoquery" % svc.listening["web"],
                                    timeout=5) as r:
            lists = json.loads(r.read())
        self.assertEqual([(e["ip"], e["port"]) for e in lists["ps"]],
                         [svc.listening["ps1"], svc.listening["ps2"]])
        self.assertEqual([(e["ip"], e["port"]) for e in lists["rs"]], [svc.listening["rs1"]])

        push = socket.create_connection(svc.listening["push"], timeout=3)
        self.addCleanup(push.close)
        push.sendall(b"123456@")
        # Registration and the control command race; repeat until a notice comes.
        push.settimeout(0.2)
        for _ in range(25):
            c.sendto(b"push 123456", svc.listening["control"])
            self.assertEqual(c.recvfrom(64)[0], b"ok\n")
            try:
                self.assertEqual(push.recv(32), b"N\0")
                break
            except socket.timeout:
                continue
        else:
            self.fail("no push notice")

        svc.proc.send_signal(signal.SIGTERM)
        self.assertEqual(svc.proc.wait(10), 0)
        rest = []
        while (line := svc.lines.get(timeout=5)) is not None:
            rest.append(line)
        self.assertEqual(rest[-1:], ["stopped"])
        push.settimeout(3)
        self.assertEqual(push.recv(32), b"", "push connections are closed at exit")

    def test_waiting_mobile_message_sends_a_push_notice(self):
        service = palvo_service.Service(palvo_service.build_parser().parse_args(EPHEMERAL))
        with contextlib.redirect_stdout(io.StringIO()):
            service.start()
        self.addCleanup(service.stop)
        receiver = next(iter(service.state.users.values()))
        sender = list(service.state.users.values())[1]
        push = socket.create_connection((LOOP, service.push.port), timeout=3)
        self.addCleanup(push.close)
        push.sendall(b"%d@" % receiver["user_id"])
        self.assertTrue(service.push.wait_registered(receiver["user_id"], 3))
        self.assertTrue(service.state.post_mob(receiver["user_id"], sender, "hi"))
        self.assertEqual(push.recv(32), b"N\0")

    def test_bad_switch_is_refused(self):
        proc = subprocess.run(
            [sys.executable, os.path.join(HERE, "palvo_service.py"), *EPHEMERAL,
             "--silent", "xs"], capture_output=True, text=True, timeout=20)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("xs", proc.stderr)


if __name__ == "__main__":
    unittest.main()
