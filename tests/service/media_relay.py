#!/usr/bin/env python3
"""Call media as the RS server sees it: the 104-byte fragment header, the
24-byte acknowledgement and their relayed forms (1,380 and 100 bytes behind
the 76-byte relay envelope). Written from the layout tables, independently
of the client, so that a layout fault shows as a mismatch.

Run as a script it writes tests/vectors/media_fragments.json, which the
client's tests check their writers against. Run again only when a vector is
meant to change.
"""

import json
import os
import socket
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import wire  # noqa: E402

TYPE_VIDEO = 23
TYPE_AUDIO = 24
TYPE_VIDEOREPORT = 151
TYPE_AUDIOREPORT = 152
TYPE_RELAYUSER = 42

FRAGMENT_HEADER_SIZE = 104
FRAGMENT_MAX = 1200
FRAME_MAX = 60000
MAX_FRAGMENTS = 50
ACK_SIZE = 24
RELAYED_FRAGMENT_SIZE = wire.RELAY_HEADER_SIZE + FRAGMENT_HEADER_SIZE + FRAGMENT_MAX  # 1,380
RELAYED_ACK_SIZE = wire.RELAY_HEADER_SIZE + ACK_SIZE  # 100

# (name, offset, struct format) of the fragment header; texts apart.
_HEADER_INTS = (
    ("sender_id", 8, "<Q"),
    ("seq", 16, "<i"),
    ("flag", 20, "<i"),
    ("count", 24, "<i"),
    ("index", 28, "<i"),
    ("length", 32, "<i"),
    ("total", 36, "<i"),
    ("via_relay", 56, "<i"),
    ("rs_port", 76, "<i"),
    ("port_seen_by_rs", 96, "<i"),
)
_HEADER_TEXTS = (("rs_ip", 60), ("ip_seen_by_rs", 80))


def pack_source(ip, port):
    """Bytes 40-55: family 2 as little-endian u16, port and IPv4 address in
    network order, 8 zero bytes."""
    return struct.pack("<H", 2) + struct.pack(">H", port) + socket.inet_aton(ip) + bytes(8)


def parse_source(raw):
    family = struct.unpack_from("<H", raw, 0)[0]
    if family != 2:
        return None
    return socket.inet_ntoa(raw[4:8]), struct.unpack_from(">H", raw, 2)[0]


def pack_header(kind, **f):
    buf = bytearray(FRAGMENT_HEADER_SIZE)
    buf[0] = kind
    for name, off, fmt in _HEADER_INTS:
        struct.pack_into(fmt, buf, off, f.get(name, 0))
    for name, off in _HEADER_TEXTS:
        wire.put_text16(buf, off, f.get(name, ""))
    src = f.get("source")
    if src:
        buf[40:56] = pack_source(*src)
    return bytes(buf)


def parse_header(data):
    if len(data) < FRAGMENT_HEADER_SIZE:
        raise wire.WireError("shorter than a fragment header")
    h = {"kind": data[0]}
    for name, off, fmt in _HEADER_INTS:
        h[name] = struct.unpack_from(fmt, data, off)[0]
    for name, off in _HEADER_TEXTS:
        h[name] = wire.get_text16(data, off)
    h["source"] = parse_source(bytes(data[40:56]))
    return h


def header_fits(h, payload_len):
    """The numbers of a fragment fit together and fit what came with it."""
    count, index, length, total = h["count"], h["index"], h["length"], h["total"]
    return (1 <= count <= MAX_FRAGMENTS and 0 <= index < count
            and 1 <= total <= FRAME_MAX and total <= count * FRAGMENT_MAX
            and 0 <= length <= FRAGMENT_MAX and length <= payload_len
            and index * FRAGMENT_MAX + length <= total)


def pack_ack(type_, user_id, next_seq):
    buf = bytearray(ACK_SIZE)
    buf[0] = type_
    struct.pack_into("<Q", buf, 8, user_id)
    struct.pack_into("<i", buf, 16, next_seq)
    return bytes(buf)


def parse_ack(data):
    if len(data) < ACK_SIZE or data[0] not in (TYPE_VIDEOREPORT, TYPE_AUDIOREPORT):
        raise wire.WireError("not a media ack")
    return {"type": data[0], "id": struct.unpack_from("<Q", data, 8)[0],
            "next_seq": struct.unpack_from("<i", data, 16)[0]}


def relayed_fragment(envelope, header, payload):
    """Envelope, header and the whole 1,200-byte fragment area."""
    return envelope.pack() + header + bytes(payload).ljust(FRAGMENT_MAX, b"\0")


def check_relayed_media(data):
    """None when a type-28 datagram with media inside has the relayed form
    (1,380-byte fragments whose header fits, 100-byte acks); else why not.
    Other inner types are not media: None."""
    if len(data) <= wire.RELAY_HEADER_SIZE:
        return None
    inner = data[wire.RELAY_HEADER_SIZE]
    if inner in (TYPE_VIDEO, TYPE_AUDIO):
        if len(data) != RELAYED_FRAGMENT_SIZE:
            return "media fragment of %d bytes" % len(data)
        h = parse_header(data[wire.RELAY_HEADER_SIZE:])
        if not header_fits(h, FRAGMENT_MAX):
            return "media header does not fit"
    elif inner in (TYPE_VIDEOREPORT, TYPE_AUDIOREPORT):
        if len(data) != RELAYED_ACK_SIZE:
            return "media ack of %d bytes" % len(data)
    return None


def media_kind(data):
    """"fragment", "ack" or None for a relayed datagram."""
    if len(data) <= wire.RELAY_HEADER_SIZE:
        return None
    inner = data[wire.RELAY_HEADER_SIZE]
    if inner in (TYPE_VIDEO, TYPE_AUDIO):
        return "fragment"
    if inner in (TYPE_VIDEOREPORT, TYPE_AUDIOREPORT):
        return "ack"
    return None


# ---- shared vectors ----

SENDER = ("127.0.0.1", 47124)
RECEIVER = ("127.0.0.1", 47125)


def vector_cases():
    payload = bytes((i * 7 + 3) & 0xFF for i in range(1000))
    video = dict(sender_id=123456, seq=7, flag=1, count=3, index=2, length=1000, total=3400,
                 source=("127.0.0.1", 47124), via_relay=1, rs_ip="127.0.0.1", rs_port=17031,
                 ip_seen_by_rs="10.0.0.5", port_seen_by_rs=40000)
    audio = dict(sender_id=7654321, seq=12, flag=1, count=1, index=0, length=900, total=900)
    env28 = wire.RelayHeader(28, "123456", "7654321", RECEIVER[0], RECEIVER[1], SENDER[0], SENDER[1], 0)
    env42 = wire.RelayHeader(TYPE_RELAYUSER, "123456", "7654321", "10.0.0.9", 41000, "10.0.0.5", 40001, 0)
    ack = pack_ack(TYPE_VIDEOREPORT, 7654321, 8)
    video_hex = pack_header(TYPE_VIDEO, **video)
    return {
        "video_header": {"fields": video, "hex": video_hex.hex()},
        "audio_header": {"fields": audio, "hex": pack_header(TYPE_AUDIO, **audio).hex()},
        "video_ack": {"fields": {"type": TYPE_VIDEOREPORT, "id": 7654321, "next_seq": 8}, "hex": ack.hex()},
        "relayed_fragment_rs": {"hex": relayed_fragment(env28, video_hex, payload).hex(),
                                "payload_hex": payload.hex()},
        "relayed_fragment_router": {"hex": relayed_fragment(env42, video_hex, payload).hex()},
        "relayed_ack_rs": {"hex": (env28.pack() + ack).hex()},
    }


def main():
    path = os.path.join(os.path.dirname(HERE), "vectors", "media_fragments.json")
    with open(path, "w") as f:
        json.dump(vector_cases(), f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
