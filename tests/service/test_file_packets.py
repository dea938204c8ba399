"""File transfer datagrams against the shared vectors, which the client's
own test reads too: each side checks its writer and reader on the same bytes."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import file_packets as fp  # noqa: E402

VECTORS = os.path.join(HERE, "..", "vectors", "file_packets.json")


def load():
    with open(VECTORS, encoding="utf-8") as f:
        return json.load(f)


class FilePacketTest(unittest.TestCase):
    def test_each_datagram_writes_and_reads_its_vector(self):
        v = load()
        cases = [
            ("control", fp.pack_control, fp.parse_control, fp.CONTROL_SIZE),
            ("control_ack", lambda f: fp.pack_control_ack(**f), fp.parse_control_ack, fp.CONTROL_ACK_SIZE),
            ("piece", fp.pack_data_header, fp.parse_data_header, fp.DATA_HEADER_SIZE),
            ("piece_ack", fp.pack_data_header, fp.parse_data_header, fp.DATA_HEADER_SIZE),
            ("piece_direct", fp.pack_data_header, fp.parse_data_header, fp.DATA_HEADER_SIZE),
            ("piece_lan", fp.pack_data_header, fp.parse_data_header, fp.DATA_HEADER_SIZE),
            ("piece_ack_complete", fp.pack_data_header, fp.parse_data_header, fp.DATA_HEADER_SIZE),
        ]
        for name, pack, parse, size in cases:
            with self.subTest(name):
                want = bytes.fromhex(v[name]["hex"])
                self.assertEqual(len(want), size)
                self.assertEqual(pack(v[name]["fields"]), want)
                self.assertEqual(parse(want), v[name]["fields"])

    def test_fixed_offsets(self):
        c = bytes.fromhex(load()["control"]["hex"])
        self.assertEqual(c[0], 4)
        self.assertEqual(int.from_bytes(c[24:32], "little"), 5 * 1024 ** 3 + 7)  # 64-bit size
        self.assertEqual(c[296], 1)   # folder flag
        self.assertEqual(c[308], 1)   # relayed flag
        self.assertEqual(c[312:322], b"198.18.0.2")
        p = bytes.fromhex(load()["piece_ack"]["hex"])
        self.assertEqual(p[6], 99)
        self.assertEqual(p[36:40], b"\xff\xff\xff\xff")  # -1 keeps the piece and loop index
        self.assertEqual(int.from_bytes(p[32:36], "little"), 65535)
        self.assertEqual(int.from_bytes(p[40:44], "little"), 68)

    def test_merged_table(self):
        v = load()["merged"]
        b = bytes.fromhex(v["hex"])
        self.assertEqual(fp.pack_merged([tuple(e) for e in v["entries"]], b"xyz"), b)
        self.assertEqual(fp.parse_merged(b), [(0, -1, "a\\空文件夹"), (0, 3, "a\\x.txt"), (3, 0, "empty")])
        self.assertEqual(len(b), 4 + 3 * 268 + 3)

    def test_a_name_of_260_bytes_does_not_fit(self):
        f = dict(load()["control"]["fields"], name="字" * 130)
        with self.assertRaises(ValueError):
            fp.pack_control(f)


if __name__ == "__main__":
    unittest.main()


class PieceRoadTest(unittest.TestCase):
    def test_relay_fields_by_road(self):
        v = load()
        road = ("198.18.0.2", 8003, "203.0.113.9", 40001)
        cases = [  # lan, link mode, relayed road, vector
            (0, 0, False, "piece_direct"),
            (0, 1, True, "piece"),
            (1, 0, False, "piece_lan"),
        ]
        for lan, mode, relayed, name in cases:
            with self.subTest(name):
                want = bytes.fromhex(v[name]["hex"])
                got = fp.piece_relay_fields(lan, mode, relayed, *road)
                f = fp.parse_data_header(want)
                self.assertEqual({k: f[k] for k in got}, got)
        self.assertEqual(bytes.fromhex(v["piece_lan"]["hex"])[48:92], bytes(44))
        self.assertEqual(bytes.fromhex(v["piece_direct"]["hex"])[48:52], bytes(4))
        self.assertEqual(bytes.fromhex(v["piece_direct"]["hex"])[52:62], b"198.18.0.2")

    def test_ack_percent(self):
        for done, total, want in [(0, 10, 0), (1199, 1200, 99), (1200, 1200, 100), (2000, 1200, 100),
                                  (5, 0, 0), (5 * 1024 ** 3, 10 * 1024 ** 3, 50)]:
            with self.subTest(done=done, total=total):
                self.assertEqual(fp.ack_percent(done, total), want)
        self.assertEqual(bytes.fromhex(load()["piece_ack_complete"]["hex"])[6:8], b"\x64\x00")
