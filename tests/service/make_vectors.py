#!/usr/bin/env python3
"""Writes the shared byte vectors and constants under tests/vectors/.

The files are committed; the service's tests check the servers against them
and the client's tests check its writers and readers against the same bytes.
Run again only when a vector is meant to change.
"""

import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import push_server  # noqa: E402
import udp_servers  # noqa: E402
import wire  # noqa: E402

VECTORS = os.path.join(os.path.dirname(HERE), "vectors")
K = udp_servers.DEFAULT_PROBE_OFFSET

# Fixed loopback ports of the live checks (rarely used high ports).
CLIENT_PORT = 47124
RECEIVER_PORT = 47125
PS1_PORT = 47123
PS2_PORT = 47127

# Fixed constant of the user-router push port scramble (clients only).
ROUTER_PUSH_PORT_CONSTANT = 0x13572468


def probe_cases():
    cases = []
    for name, ip, port, server_port, seq, live in (
            ("loopback", "127.0.0.1", CLIENT_PORT, PS1_PORT, 0x12345678, True),
            ("longest_address", "192.168.100.200", 5000, 17001, 0xFFFFFFFE, False),
            ("port_1_seq_0", "10.0.0.1", 1, 65535, 0, False)):
        cases.append({
            "name": name,
            "source_ip": ip,
            "source_port": port,
            "server_port": server_port,
            "seq": seq,
            "live": live,
            "request_hex": wire.pack_probe(seq).hex(),
            "reply_hex": wire.pack_probe_reply(ip, port, server_port, seq, K).hex(),
        })
    return cases


def header_fields(h):
    return {k: getattr(h, k) for k in wire.RelayHeader.__slots__}


def heartbeat(user_id, seq):
    hb = bytearray(320)
    hb[0] = 9
    struct.pack_into("<q", hb, 8, user_id)
    wire.put_text16(hb, 16, "127.0.0.1")
    struct.pack_into("<i", hb, 32, CLIENT_PORT)
    struct.pack_into("<I", hb, 232, seq)
    return bytes(hb)


def relay_cases():
    sender = ("127.0.0.1", CLIENT_PORT)
    receiver = ("127.0.0.1", RECEIVER_PORT)
    cases = []

    h = wire.RelayHeader(1, "123456", "7654321", receiver[0], receiver[1],
                         sender[0], sender[1], 0x00000101)
    data = h.pack()
    cases.append({"name": "ps_hole_punching", "server": "ps", "in_hex": data.hex(),
                  "header": header_fields(h),
                  "out_hex": (bytes([wire.TYPE_HOLEPUNCHINGREQUEST]) + data[1:]).hex(),
                  "deliver_to": {"ip": receiver[0], "port": receiver[1]}})

    h = wire.RelayHeader(26, "123456", "7654321", receiver[0], receiver[1],
                         sender[0], sender[1], 0)
    data = wire.hs_envelope(h, "127.0.0.1", 17011, heartbeat(123456, 0xCAFE))
    cases.append({"name": "hs_envelope", "server": "hs", "in_hex": data.hex(),
                  "header": header_fields(h), "out_hex": data.hex(),
                  "deliver_to": {"ip": receiver[0], "port": receiver[1]}})

    h = wire.RelayHeader(27, "123456", "7654321", receiver[0], receiver[1],
                         sender[0], sender[1], 0)
    piece = bytearray(96)
    piece[0] = 2
    struct.pack_into("<iiIqq", piece, 4, 3, 7, 1001, 123456, 0)
    struct.pack_into("<iiii", piece, 36, 0, 1, 5, 5)
    struct.pack_into("<i", piece, 52, 1)
    data = (h.pack() + bytes(piece) + b"hello").ljust(wire.RELAY_MAX_SIZE, b"\0")
    cases.append({"name": "ms_message_piece", "server": "ms", "in_hex": data.hex(),
                  "header": header_fields(h), "out_hex": data.hex(),
                  "deliver_to": {"ip": receiver[0], "port": receiver[1]}})

    h = wire.RelayHeader(28, "123456", "7654321", receiver[0], receiver[1],
                         sender[0], sender[1], 0)
    fdata = bytearray(96)
    fdata[0] = 3
    struct.pack_into("<HH", fdata, 2, 4, 9)
    struct.pack_into("<I", fdata, 8, 1002)
    struct.pack_into("<ii", fdata, 32, 0, 10)
    data = h.pack() + bytes(fdata) + bytes(range(10))
    cases.append({"name": "rs_file_piece", "server": "rs", "in_hex": data.hex(),
                  "header": header_fields(h), "out_hex": data.hex(),
                  "deliver_to": {"ip": receiver[0], "port": receiver[1]}})

    h = wire.RelayHeader(43, "", "0", "127.0.0.1", PS2_PORT, sender[0], sender[1], 0x0BADF00D)
    data = h.pack()
    cases.append({"name": "ps_public_address_test", "server": "ps", "in_hex": data.hex(),
                  "header": header_fields(h),
                  "out_hex": wire.pack_probe_reply(sender[0], sender[1], PS2_PORT,
                                                   0x0BADF00D, K).hex(),
                  "deliver_to": {"ip": sender[0], "port": sender[1]},
                  "ps1_port": PS1_PORT, "ps2_port": PS2_PORT})
    return cases


def write(name, obj):
    path = os.path.join(VECTORS, name)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(obj, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print("wrote", path)


def main():
    os.makedirs(VECTORS, exist_ok=True)
    write("probe_reply.json", {
        "comment": (
            "Address probe (type 0, 8 bytes) and its type-128 reply (28 bytes), hex. "
            "probe_address_offset is the value the reader adds (mod 256) to each of the 16 address "
            "bytes at offset 1; the writer subtracts it. Reply: 0 type 128; 1-16 source_ip text, "
            "zero-filled, offset; 17 pad; 18 u16 LE 0xFFFF-source_port; 20 u16 LE server_port; "
            "22-23 pad; 24 u32 LE seq. Cases with live=true are also checked against a running "
            "server on 127.0.0.1 with the probe sent from source_port to server_port."),
        "probe_address_offset": K,
        "cases": probe_cases(),
    })
    write("relay_forward.json", {
        "comment": (
            "Datagrams sent to a server (in_hex) and what it sends on (out_hex, to deliver_to). "
            "header holds the 76-byte relay header fields of in_hex as a reader decodes them: "
            "0 type; 1 sender_id text[16]; 17 receiver_id text[16]; 33 receiver_ip text[16]; "
            "49 pad; 50 receiver_port u16 LE; 52 sender_ip text[16]; 68 sender_port u16 LE; "
            "70 pad; 72 extra u32 LE; texts code page 936, zero-filled. PS turns type 1 into "
            "type 10; HS (type 26, 416 bytes), MS (27) and RS (28) forward unchanged. The "
            "type-43 public-address test is sent to PS1 (ps1_port) naming PS2 (ps2_port) as "
            "receiver; PS2 answers the header's sender with a type-128 reply (probe_reply.json "
            "layout) carrying the extra field as sequence. A receiver gets datagrams only after "
            "it has sent an address probe to that server."),
        "probe_address_offset": K,
        "cases": relay_cases(),
    })
    write("service_constants.json", {
        "comment": (
            "Values the client and the local test service must share. probe_address_offset: "
            "added by the client to each address byte of a type-128 reply (service option "
            "--probe-offset). router_push_port_constant: the 32-bit C of a user-router push, "
            "port field = C - port (client side only; the service does not touch pushes). "
            "push_port: TCP port of the push server. web_service_host, servers: the service's "
            "default endpoints (palvo_service.py options --web, --files, --push, --ps, --hs, "
            "--ms, --rs)."),
        "probe_address_offset": K,
        "router_push_port_constant": ROUTER_PUSH_PORT_CONSTANT,
        "push_port": push_server.DEFAULT_PORT,
        "web_service_host": "127.0.0.1:18080",
        "file_service_host": "127.0.0.1:18081",
        "servers": {
            "ps": [{"ip": "127.0.0.1", "port": 17001}, {"ip": "127.0.0.1", "port": 17002}],
            "hs": [{"ip": "127.0.0.1", "port": 17011}],
            "ms": [{"ip": "127.0.0.1", "port": 17021}],
            "rs": [{"ip": "127.0.0.1", "port": 17031}],
        },
    })


if __name__ == "__main__":
    main()
