"""Writes tests/vectors/file_packets.json from file_packets.py."""

import json
import os

import file_packets as fp

HERE = os.path.dirname(os.path.abspath(__file__))

CONTROL = {"sender_slot": 3, "receiver_slot": 0xFFFF, "sender_id": 8888888, "task_id": 0x12345678,
           "file_id": 0x0A0B0C0D, "size": 5 * 1024 ** 3 + 7, "merged": 0, "name": "相册\\报告.pdf",
           "folder": 1, "portrait": 0, "lan": 0, "relayed": 1, "rs_ip": "198.18.0.2", "rs_port": 8003,
           "ext_ip": "203.0.113.9", "ext_port": 40001}
ACK = {"receiver_slot": 17, "sender_slot": 3, "file_id": 0x0A0B0C0D, "exists": 1}
PIECE = {"type": 3, "slot_a": 3, "slot_b": 17, "percent": 0, "file_id": 0x0A0B0C0D, "lan": 0,
         "piece": 65535, "length": 1200, "loop": 68, "last": 1, "relayed": 1, "answer_ip": "198.18.0.2",
         "answer_port": 8003, "client_ip": "203.0.113.9", "client_port": 40001, "user_router": 0}
PIECE_ACK = dict(PIECE, type=131, slot_a=17, slot_b=3, percent=99, length=-1, last=0, relayed=0,
                 answer_ip="", answer_port=0, client_ip="", client_port=0)
ROAD = (PIECE["answer_ip"], PIECE["answer_port"], PIECE["client_ip"], PIECE["client_port"])
# A direct piece off the local network still names the RS road.
PIECE_DIRECT = dict(PIECE, **fp.piece_relay_fields(0, 0, False, *ROAD))
# A direct piece to a local receiver: 64,512-byte pieces, bytes 48-91 zero.
PIECE_LAN = dict(PIECE, lan=1, length=64512, **fp.piece_relay_fields(1, 0, False, *ROAD))
# The acknowledgement of the piece that makes the file whole.
PIECE_ACK_COMPLETE = dict(PIECE_ACK, percent=fp.ack_percent(30017, 30017))
MERGED = [("a\\空文件夹", -1), ("a\\x.txt", 3), ("empty", 0)]

doc = {
    "control": {"fields": CONTROL, "hex": fp.pack_control(CONTROL).hex()},
    "control_ack": {"fields": ACK, "hex": fp.pack_control_ack(**ACK).hex()},
    "piece": {"fields": PIECE, "hex": fp.pack_data_header(PIECE).hex()},
    "piece_ack": {"fields": PIECE_ACK, "hex": fp.pack_data_header(PIECE_ACK).hex()},
    "piece_direct": {"fields": PIECE_DIRECT, "hex": fp.pack_data_header(PIECE_DIRECT).hex()},
    "piece_lan": {"fields": PIECE_LAN, "hex": fp.pack_data_header(PIECE_LAN).hex()},
    "piece_ack_complete": {"fields": PIECE_ACK_COMPLETE, "hex": fp.pack_data_header(PIECE_ACK_COMPLETE).hex()},
    "merged": {"entries": MERGED, "hex": fp.pack_merged(MERGED, b"xyz").hex()},
}
with open(os.path.join(HERE, "..", "vectors", "file_packets.json"), "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=1)
    f.write("\n")
