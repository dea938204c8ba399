"""Call media through the RS server: the shared byte vectors read back with
the independent reader, and the RS passing on relayed fragments and acks
of the fixed sizes and dropping media that does not have the relayed form."""

import unittest

import media_relay as mr
import udp_servers
import wire
from test_udp_servers import load_vectors, peer, relay, settle, start_service


class VectorTest(unittest.TestCase):
    def setUp(self):
        self.v = load_vectors("media_fragments.json")

    def test_headers_read_back_field_by_field(self):
        for name, kind in (("video_header", mr.TYPE_VIDEO), ("audio_header", mr.TYPE_AUDIO)):
            with self.subTest(name):
                raw = bytes.fromhex(self.v[name]["hex"])
                self.assertEqual(len(raw), mr.FRAGMENT_HEADER_SIZE)
                h = mr.parse_header(raw)
                self.assertEqual(h["kind"], kind)
                for field, value in self.v[name]["fields"].items():
                    self.assertEqual(h[field], tuple(value) if field == "source" else value, field)
                self.assertEqual(mr.pack_header(kind, **self.v[name]["fields"]), raw)

    def test_fixed_offsets(self):
        raw = bytes.fromhex(self.v["video_header"]["hex"])
        self.assertEqual(raw[0], 23)
        self.assertEqual(raw[1:8], bytes(7))
        self.assertEqual(raw[8:16], (123456).to_bytes(8, "little"))
        self.assertEqual(raw[40:56], bytes([2, 0, 0xB8, 0x14, 127, 0, 0, 1]) + bytes(8))
        self.assertEqual(raw[60:70], b"127.0.0.1\0")
        self.assertEqual(raw[100:104], bytes(4))

    def test_ack_and_relayed_forms(self):
        ack = bytes.fromhex(self.v["video_ack"]["hex"])
        self.assertEqual(mr.parse_ack(ack), self.v["video_ack"]["fields"])
        for name, size, env_type, inner in (("relayed_fragment_rs", 1380, 28, 23),
                                            ("relayed_fragment_router", 1380, 42, 23),
                                            ("relayed_ack_rs", 100, 28, 151)):
            with self.subTest(name):
                raw = bytes.fromhex(self.v[name]["hex"])
                self.assertEqual(len(raw), size)
                self.assertEqual(wire.RelayHeader.parse(raw).type, env_type)
                self.assertEqual(raw[wire.RELAY_HEADER_SIZE], inner)
        raw = bytes.fromhex(self.v["relayed_fragment_rs"]["hex"])
        payload = bytes.fromhex(self.v["relayed_fragment_rs"]["payload_hex"])
        self.assertEqual(raw[180:180 + len(payload)], payload)
        self.assertEqual(raw[180 + len(payload):], bytes(1200 - len(payload)))


def fragment(receiver, sender, **over):
    f = dict(sender_id=123456, seq=1, flag=1, count=1, index=0, length=10, total=10, via_relay=1)
    f.update(over)
    return relay(28, receiver, sender, inner=mr.pack_header(mr.TYPE_VIDEO, **f), size=mr.RELAYED_FRAGMENT_SIZE)


class RsMediaTest(unittest.TestCase):
    def setUp(self):
        self.svc = start_service(self)
        self.rs = self.svc.of_kind("rs")[0]
        self.receiver, self.sender = peer(self), peer(self)
        self.receiver.probe(self.rs)

    def test_relayed_forms_pass_unchanged(self):
        ack = relay(28, self.receiver, self.sender, inner=mr.pack_ack(mr.TYPE_AUDIOREPORT, 5, 9))
        for name, data in (("fragment", fragment(self.receiver, self.sender)), ("ack", ack)):
            with self.subTest(name):
                self.sender.send(data, self.rs.port)
                out, _ = self.receiver.recv()
                self.assertEqual(out, data)
        self.assertEqual(self.rs.media_forwarded, {"fragment": 1, "ack": 1})
        # What a test reads through the control socket.
        self.assertEqual(self.svc.command("relayed-media rs"), "ok fragment=1 ack=1")
        self.assertEqual(self.svc.command("relayed-media hs"), "ok fragment=0 ack=0")
        self.assertTrue(self.svc.command("relayed-media xs").startswith("error"))
        self.assertTrue(self.svc.command("relayed-media").startswith("error"))

    def test_fragments_switched_off_while_acks_pass(self):
        ack = relay(28, self.receiver, self.sender, inner=mr.pack_ack(mr.TYPE_VIDEOREPORT, 5, 9))
        self.assertEqual(self.svc.command("relay-media-fragments rs off"), "ok")
        self.sender.send(fragment(self.receiver, self.sender), self.rs.port)
        self.sender.send(ack, self.rs.port)
        self.assertEqual(self.receiver.recv()[0], ack)
        self.assertEqual(self.rs.dropped, 1)
        self.assertEqual(self.svc.command("relay-media-fragments rs on"), "ok")
        data = fragment(self.receiver, self.sender)
        self.sender.send(data, self.rs.port)
        self.assertEqual(self.receiver.recv()[0], data)
        self.assertEqual(self.svc.command("relayed-media rs"), "ok fragment=1 ack=1")
        self.assertTrue(self.svc.command("relay-media-fragments rs maybe").startswith("error"))

    def test_media_without_the_relayed_form_is_dropped(self):
        r, s = self.receiver, self.sender
        cases = [
            ("fragment of 1,379 bytes", fragment(r, s)[:1379]),
            ("fragment of 1,381 bytes", fragment(r, s) + b"\0"),
            ("ack of 101 bytes", relay(28, r, s, inner=mr.pack_ack(151, 5, 9) + b"\0")),
            ("count 51", fragment(r, s, count=51)),
            ("index not below count", fragment(r, s, index=1)),
            ("length above 1,200", fragment(r, s, count=2, index=0, length=1201, total=2000)),
            ("total above count x 1,200", fragment(r, s, total=1201)),
            ("total above 60,000", fragment(r, s, count=50, total=60001)),
        ]
        for name, data in cases:
            with self.subTest(name):
                before = self.rs.dropped
                s.send(data, self.rs.port)
                settle(s, self.rs)
                self.assertEqual(self.rs.dropped, before + 1)
        self.assertEqual(self.rs.media_forwarded, {"fragment": 0, "ack": 0})


if __name__ == "__main__":
    unittest.main()
