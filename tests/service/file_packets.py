"""File transfer datagrams (types 4, 132, 3, 131) and the merged-file table,
written and read from their byte tables, independently of the client."""

import struct

import wire

TYPE_FILE = 3
TYPE_FILECONTROL = 4
TYPE_FILEACK = 131
TYPE_FILECONTROLACK = 132

CONTROL_SIZE = 352
CONTROL_ACK_SIZE = 16
DATA_HEADER_SIZE = 96
MERGED_ENTRY_SIZE = 268


def _text(s, size):
    b = wire.encode_text(s)
    if len(b) >= size:
        raise ValueError("text does not fit %d bytes" % size)
    return b + b"\0" * (size - len(b))


def _untext(b):
    return wire.decode_text(b.split(b"\0", 1)[0])


# name, struct code: the control packet from offset 0 to 352.
_CONTROL = "<BxHHxxqIIqI260sIIII16sI16sI"
assert struct.calcsize(_CONTROL) == CONTROL_SIZE
_CONTROL_FIELDS = ("sender_slot", "receiver_slot", "sender_id", "task_id", "file_id", "size",
                   "merged", "name", "folder", "portrait", "lan", "relayed", "rs_ip", "rs_port",
                   "ext_ip", "ext_port")


def pack_control(f):
    return struct.pack(_CONTROL, TYPE_FILECONTROL, f["sender_slot"], f["receiver_slot"], f["sender_id"],
                       f["task_id"], f["file_id"], f["size"], f["merged"], _text(f["name"], 260),
                       f["folder"], f["portrait"], f["lan"], f["relayed"], _text(f["rs_ip"], 16),
                       f["rs_port"], _text(f["ext_ip"], 16), f["ext_port"])


def parse_control(b):
    v = list(struct.unpack(_CONTROL, b[:CONTROL_SIZE]))
    if v.pop(0) != TYPE_FILECONTROL:
        raise ValueError("not a control packet")
    f = dict(zip(_CONTROL_FIELDS, v))
    for k in ("name", "rs_ip", "ext_ip"):
        f[k] = _untext(f[k])
    return f


_ACK = "<BxHHxxII"
assert struct.calcsize(_ACK) == CONTROL_ACK_SIZE


def pack_control_ack(receiver_slot, sender_slot, file_id, exists):
    return struct.pack(_ACK, TYPE_FILECONTROLACK, receiver_slot, sender_slot, file_id, exists)


def parse_control_ack(b):
    t, rs, ss, fid, ex = struct.unpack(_ACK, b[:CONTROL_ACK_SIZE])
    return {"receiver_slot": rs, "sender_slot": ss, "file_id": fid, "exists": ex}


_DATA = "<BxHHHII16sIiIII16sI16sII"
assert struct.calcsize(_DATA) == DATA_HEADER_SIZE
_DATA_FIELDS = ("type", "slot_a", "slot_b", "percent", "file_id", "lan", "source", "piece",
                "length", "loop", "last", "relayed", "answer_ip", "answer_port", "client_ip",
                "client_port", "user_router")


def pack_data_header(f):
    return struct.pack(_DATA, f["type"], f["slot_a"], f["slot_b"], f["percent"], f["file_id"], f["lan"],
                       b"\0" * 16, f["piece"], f["length"], f["loop"], f["last"], f["relayed"],
                       _text(f["answer_ip"], 16), f["answer_port"], _text(f["client_ip"], 16),
                       f["client_port"], f["user_router"])


def parse_data_header(b):
    f = dict(zip(_DATA_FIELDS, struct.unpack(_DATA, b[:DATA_HEADER_SIZE])))
    del f["source"]
    f["answer_ip"] = _untext(f["answer_ip"])
    f["client_ip"] = _untext(f["client_ip"])
    return f


def pack_merged(entries, contents):
    """entries: [(name, size or -1)], contents: bytes of the files in order."""
    head = struct.pack("<I", len(entries))
    offset = 0
    for name, size in entries:
        head += struct.pack("<Ii", offset, size) + _text(name, 260)
        offset += max(size, 0)
    return head + contents


def parse_merged(b):
    count, = struct.unpack_from("<I", b, 0)
    out = []
    for i in range(count):
        off, size = struct.unpack_from("<Ii", b, 4 + i * MERGED_ENTRY_SIZE)
        name = _untext(b[4 + i * MERGED_ENTRY_SIZE + 8:4 + (i + 1) * MERGED_ENTRY_SIZE])
        out.append((off, size, name))
    return out


def piece_relay_fields(lan, link_mode, relayed, rs_ip, rs_port, ext_ip, ext_port):
    """Bytes 48-91 of a piece as the sender fills them: a piece to a local
    receiver that goes directly leaves them zero; every other piece carries
    the RS road (FillFileDataRelayFields), the relayed flag being the
    receiver's link mode, forced to 1 on the relayed road."""
    if lan and not relayed:
        return {"relayed": 0, "answer_ip": "", "answer_port": 0, "client_ip": "", "client_port": 0}
    return {"relayed": 1 if relayed else (1 if link_mode else 0), "answer_ip": rs_ip, "answer_port": rs_port,
            "client_ip": ext_ip, "client_port": ext_port}


def ack_percent(done, total):
    """Bytes 6-7 of an acknowledgement: floor(done * 100 / total), at most 100."""
    if total <= 0:
        return 0
    return min(done * 100 // total, 100)
