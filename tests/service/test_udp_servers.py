import errno
import json
import os
import socket
import unittest

import udp_servers
import wire

VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vectors")
LOOP = "127.0.0.1"
K = udp_servers.DEFAULT_PROBE_OFFSET


def load_vectors(name):
    with open(os.path.join(VECTORS, name), encoding="utf-8") as f:
        return json.load(f)


class Peer:
    """A client socket on loopback."""

    def __init__(self, port=0, timeout=2.0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.bind((LOOP, port))
        except OSError:
            self.sock.close()
            raise
        self.sock.settimeout(timeout)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()

    def send(self, data, port):
        self.sock.sendto(data, (LOOP, port))

    def recv(self):
        data, src = self.sock.recvfrom(65536)
        return data, src

    def probe(self, server, seq=7):
        self.send(wire.pack_probe(seq), server.port)
        data, _ = self.recv()
        return wire.parse_probe_reply(data, K)


def start_service(test, ps=(0, 0), hs=(0,), ms=(0,), rs=(0,), **kw):
    endpoints = {"ps": [(LOOP, p) for p in ps], "hs": [(LOOP, p) for p in hs],
                 "ms": [(LOOP, p) for p in ms], "rs": [(LOOP, p) for p in rs]}
    svc = udp_servers.UdpService(endpoints, **kw).start()
    test.addCleanup(svc.shutdown)
    return svc


def peer(test, port=0, timeout=2.0):
    try:
        p = Peer(port, timeout)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            test.skipTest("port %d in use" % port)
        raise
    test.addCleanup(p.close)
    return p


def settle(p, server):
    """Returns once the server has handled everything p sent it before: one
    thread serves a socket's datagrams in order, and loopback delivery is
    immediate."""
    p.probe(server, 0xABCD)


def relay(type_, receiver, sender, extra=0, inner=b"", size=None):
    h = wire.RelayHeader(type_, "123456", "7654321", LOOP, receiver.port, LOOP, sender.port, extra)
    data = h.pack() + inner
    if size is not None:
        data = data.ljust(size, b"\0")
    return data


def envelope(receiver, sender):
    h = wire.RelayHeader(26, "123456", "7654321", LOOP, receiver.port, LOOP, sender.port, 0)
    return wire.hs_envelope(h, LOOP, 1, bytes([9]) + bytes(319))


class ProbeReplyTest(unittest.TestCase):
    def test_vector_bytes(self):
        v = load_vectors("probe_reply.json")
        self.assertEqual(v["probe_address_offset"], K)
        for case in v["cases"]:
            with self.subTest(case["name"]):
                self.assertEqual(wire.parse_probe(bytes.fromhex(case["request_hex"])), case["seq"])
                reply = wire.pack_probe_reply(case["source_ip"], case["source_port"],
                                              case["server_port"], case["seq"], K)
                self.assertEqual(reply.hex(), case["reply_hex"])
                self.assertEqual(wire.parse_probe_reply(reply, K),
                                 (case["source_ip"], case["source_port"],
                                  case["server_port"], case["seq"]))

    def test_server_sends_vector_bytes(self):
        for case in load_vectors("probe_reply.json")["cases"]:
            if not case["live"]:
                continue
            with self.subTest(case["name"]):
                try:
                    start_service(self, ps=(case["server_port"],))
                except OSError:
                    self.skipTest("port %d in use" % case["server_port"])
                p = peer(self, case["source_port"])
                p.send(bytes.fromhex(case["request_hex"]), case["server_port"])
                data, src = p.recv()
                self.assertEqual(data.hex(), case["reply_hex"])
                self.assertEqual(src, (LOOP, case["server_port"]))

    def test_every_server_reflects_the_seen_address(self):
        svc = start_service(self)
        p = peer(self)
        for seq, server in enumerate(svc.servers, 100):
            with self.subTest(server.name):
                self.assertEqual(p.probe(server, seq), (LOOP, p.port, server.port, seq))

    def test_configured_offset_is_used(self):
        svc = start_service(self, ps=(0,), probe_offset=0)
        p = peer(self)
        p.send(wire.pack_probe(1), svc.servers[0].port)
        data, _ = p.recv()
        self.assertEqual(data[1:17], b"127.0.0.1".ljust(16, b"\0"))

    def test_text_that_does_not_fit_is_refused(self):
        buf = bytearray(16)
        wire.put_text16(buf, 0, "x" * 15)
        with self.assertRaises(wire.WireError):
            wire.put_text16(buf, 0, "x" * 16)


class ForwardingTest(unittest.TestCase):
    def test_relay_vectors(self):
        v = load_vectors("relay_forward.json")
        self.assertEqual(v["probe_address_offset"], K)
        ps1 = v["cases"][-1]["ps1_port"]
        ps2 = v["cases"][-1]["ps2_port"]
        try:
            svc = start_service(self, ps=(ps1, ps2))
        except OSError:
            self.skipTest("ports %d/%d in use" % (ps1, ps2))
        servers = {s.kind: s for s in reversed(svc.servers)}  # ps -> ps1
        for case in v["cases"]:
            with self.subTest(case["name"]):
                data = bytes.fromhex(case["in_hex"])
                header = wire.RelayHeader.parse(data)
                self.assertEqual(header, wire.RelayHeader(**case["header"]))
                self.assertEqual(header.pack(), data[:wire.RELAY_HEADER_SIZE])
                to = case["deliver_to"]
                receiver = peer(self, to["port"])
                server = servers[case["server"]]
                receiver.probe(server)
                sender = peer(self)
                sender.send(data, server.port)
                out, src = receiver.recv()
                self.assertEqual(out.hex(), case["out_hex"])
                if case["name"] == "ps_public_address_test":
                    self.assertEqual(src[1], ps2, "answer must come from the other PS")
                receiver.close()

    def test_forwarded_by_receiver(self):
        svc = start_service(self)
        ps, hs, ms, rs = (svc.of_kind(k)[0] for k in udp_servers.KINDS)
        a, b, sender = peer(self), peer(self), peer(self)
        for server in (ps, hs, ms, rs):
            a.probe(server)
            b.probe(server)
        cases = [
            ("ps", ps, relay(1, b, sender, extra=5), lambda d: bytes([10]) + d[1:]),
            ("hs", hs, envelope(b, sender), None),
            ("ms piece", ms, relay(27, b, sender, inner=b"\2" * 96, size=1428), None),
            ("ms ack", ms, relay(27, b, sender, inner=b"\x82" * 96), None),
            ("rs", rs, relay(28, b, sender, inner=b"\3" * 100), None),
        ]
        for name, server, data, expect in cases:
            with self.subTest(name):
                sender.send(data, server.port)
                out, src = b.recv()
                self.assertEqual(out, expect(data) if expect else data)
                self.assertEqual(src, (LOOP, server.port))
        # Nothing was meant for the other receiver.
        sender.send(relay(27, a, sender, inner=b"end"), ms.port)
        self.assertEqual(a.recv()[0][76:], b"end")

    def test_dropped_datagrams(self):
        svc = start_service(self)
        ps, hs, ms, rs = (svc.of_kind(k)[0] for k in udp_servers.KINDS)
        receiver, sender, stranger = peer(self), peer(self), peer(self)
        for server in (ps, hs, ms, rs):
            receiver.probe(server)
        cases = [
            ("bare header through MS", ms, relay(27, receiver, sender)),
            ("MS datagram over 1,428 bytes", ms, relay(27, receiver, sender, size=1429)),
            ("envelope of 415 bytes", hs, envelope(receiver, sender)[:415]),
            ("type 27 sent to RS", rs, relay(27, receiver, sender, inner=b"x")),
            ("type 28 sent to PS", ps, relay(28, receiver, sender, inner=b"x")),
            ("type 1 of 77 bytes", ps, relay(1, receiver, sender, inner=b"x")),
            ("type 1 to an endpoint that never probed", ps, relay(1, stranger, sender)),
            ("relay to an endpoint that never probed", rs, relay(28, stranger, sender, inner=b"x")),
            ("probe of 9 bytes", ps, wire.pack_probe(1) + b"\0"),
            ("unknown type", hs, bytes([99]) + bytes(415)),
        ]
        for name, server, data in cases:
            with self.subTest(name):
                before = server.dropped
                sender.send(data, server.port)
                settle(sender, server)
                self.assertEqual(server.dropped, before + 1)
                self.assertNothingQueued(receiver)
                self.assertNothingQueued(stranger)

    def assertNothingQueued(self, p):
        p.sock.setblocking(False)
        try:
            with self.assertRaises(BlockingIOError):
                p.sock.recvfrom(65536)
        finally:
            p.sock.settimeout(2.0)

    def test_public_address_test_needs_another_ps_and_a_known_sender(self):
        svc = start_service(self)
        ps1, ps2 = svc.of_kind("ps")
        client, second = peer(self), peer(self)
        client.probe(ps1)

        def test_datagram(port, sender_port, seq):
            h = wire.RelayHeader(43, "", "0", LOOP, port, LOOP, sender_port, seq)
            second.send(h.pack(), ps1.port)

        test_datagram(ps1.port, client.port, 1)      # names itself, not another PS
        test_datagram(svc.servers[2].port, client.port, 2)  # names the HS
        test_datagram(ps2.port, second.port, 3)      # sender never probed
        test_datagram(ps2.port, client.port, 4)
        data, src = client.recv()
        self.assertEqual(wire.parse_probe_reply(data, K), (LOOP, client.port, ps2.port, 4))
        self.assertEqual(src, (LOOP, ps2.port))
        self.assertEqual(ps1.dropped, 3)

    def test_receiver_is_forgotten_after_the_time_to_live(self):
        now = [1000.0]
        svc = start_service(self, endpoint_ttl=180, clock=lambda: now[0])
        ms = svc.of_kind("ms")[0]
        receiver, sender = peer(self), peer(self)
        receiver.probe(ms)
        now[0] += 180
        sender.send(relay(27, receiver, sender, inner=b"1"), ms.port)
        self.assertEqual(receiver.recv()[0][76:], b"1")
        now[0] += 1
        sender.send(relay(27, receiver, sender, inner=b"2"), ms.port)
        receiver.probe(ms)  # the probe answer arrives first: "2" was dropped
        self.assertEqual(ms.dropped, 1)
        sender.send(relay(27, receiver, sender, inner=b"3"), ms.port)
        self.assertEqual(receiver.recv()[0][76:], b"3")


class SwitchTest(unittest.TestCase):
    def control(self, svc, text):
        c = peer(self)
        c.send(text.encode(), svc.control_port)
        return c.recv()[0].decode().strip()

    def test_silent_server(self):
        svc = start_service(self, control=(LOOP, 0))
        hs = svc.of_kind("hs")[0]
        ms = svc.of_kind("ms")[0]
        p = peer(self)
        receiver = peer(self)
        receiver.probe(hs)
        self.assertEqual(self.control(svc, "silent hs on"), "ok")
        p.send(wire.pack_probe(1), hs.port)
        p.send(envelope(receiver, p), hs.port)
        self.assertEqual(p.probe(ms, 2)[3], 2, "other kinds still answer")
        self.assertEqual(self.control(svc, "silent hs off"), "ok")
        self.assertEqual(p.probe(hs, 3)[3], 3, "the silent server's answer to 1 never came")
        self.assertEqual(hs.dropped, 0)

    def test_relayed_file_data_switched_off_at_rs(self):
        svc = start_service(self, control=(LOOP, 0))
        rs = svc.of_kind("rs")[0]
        sender, receiver = peer(self), peer(self)
        receiver.probe(rs)
        self.assertEqual(self.control(svc, "relay-file-data rs off"), "ok")
        sender.send(relay(28, receiver, sender, inner=b"\3" + b"d" * 99), rs.port)
        # A control packet and an acknowledgement still pass.
        sender.send(relay(28, receiver, sender, inner=b"\4" + b"c" * 99), rs.port)
        self.assertEqual(receiver.recv()[0][76], 4)
        sender.send(relay(28, receiver, sender, inner=b"\x83" + b"a" * 95), rs.port)
        self.assertEqual(receiver.recv()[0][76], 0x83)
        self.assertEqual(rs.dropped, 1)
        self.assertEqual(self.control(svc, "relay-file-data rs on"), "ok")
        sender.send(relay(28, receiver, sender, inner=b"\3" + b"d" * 99), rs.port)
        self.assertEqual(receiver.recv()[0][76], 3)
        self.assertTrue(self.control(svc, "relay-file-data rs maybe").startswith("error"))

    def test_silent_single_ps_candidate(self):
        svc = start_service(self)
        ps1, ps2 = svc.of_kind("ps")
        svc.set_silent("ps1")
        p = peer(self)
        p.send(wire.pack_probe(1), ps1.port)
        self.assertEqual(p.probe(ps2, 2)[3], 2)
        svc.set_silent("ps", False)
        self.assertEqual(p.probe(ps1, 3)[3], 3)

    def test_reported_port(self):
        svc = start_service(self, control=(LOOP, 0))
        ps1, ps2 = svc.of_kind("ps")
        p, requester = peer(self), peer(self)
        self.assertEqual(self.control(svc, "report-port ps1 40000"), "ok")
        self.assertEqual(p.probe(ps1)[1], 40000)
        self.assertEqual(p.probe(ps2)[1], p.port, "only the named server is switched")
        # The server delivers to the port it reported, as a NAT would.
        h = wire.RelayHeader(1, "1", "2", LOOP, 40000, LOOP, requester.port, 9)
        requester.send(h.pack(), ps1.port)
        self.assertEqual(p.recv()[0][0], 10)
        self.assertEqual(self.control(svc, "report-port ps +5"), "ok")
        self.assertEqual(p.probe(ps2)[1], p.port + 5)
        self.assertEqual(self.control(svc, "report-port ps off"), "ok")
        self.assertEqual(p.probe(ps1)[1], p.port)

    def test_reported_port_for_one_client(self):
        svc = start_service(self, control=(LOOP, 0))
        ps1, _ = svc.of_kind("ps")
        a, b = peer(self), peer(self)
        self.assertEqual(self.control(svc, "report-port-for ps %s:%d +1" % (LOOP, a.port)), "ok")
        self.assertEqual(a.probe(ps1)[1], a.port + 1)
        self.assertEqual(b.probe(ps1)[1], b.port, "another client keeps its port")
        self.assertEqual(self.control(svc, "report-port-for ps %s:%d off" % (LOOP, a.port)), "ok")
        self.assertEqual(a.probe(ps1)[1], a.port)
        for text in ("report-port-for ps 1.2.3.4 +1", "report-port-for ps 1.2.3.4:x +1",
                     "report-port-for ps %s:%d abc" % (LOOP, a.port)):
            with self.subTest(text):
                self.assertTrue(svc.command(text).startswith("error"))

    def test_control_errors(self):
        svc = start_service(self, control=(LOOP, 0))
        for text in ("silent xs on", "silent hs maybe", "report-port hs abc",
                     "report-port hs 70000", "reboot", ""):
            with self.subTest(text):
                self.assertTrue(svc.command(text).startswith("error"))


if __name__ == "__main__":
    unittest.main()
