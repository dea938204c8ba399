#!/usr/bin/env python3
"""Decodes a history file straight from its disk layout, sharing no code with
the program: decipher disk bytes 0-63 (XXTEA, 16 little-endian words), then
read every field at its disk offset (multi-byte fields big-endian, the payload
reversed). Prints one JSON object per whole record.

usage: history_decode.py FILE KEYTEXT K0 K1 K2 K3
"""
import json
import struct
import sys
import zlib

REC = 9904
MASK = 0xFFFFFFFF
DELTA = 0x9E3779B9


def xxtea_decipher(v, k):
    n = len(v)
    rounds = 6 + 52 // n
    total = (rounds * DELTA) & MASK
    y = v[0]
    while rounds:
        e = (total >> 2) & 3
        for p in range(n - 1, -1, -1):
            z = v[p - 1] if p > 0 else v[n - 1]
            mx = ((((z >> 5) ^ ((y << 2) & MASK)) + ((y >> 3) ^ ((z << 4) & MASK))) & MASK) ^ \
                 (((total ^ y) + (k[(p & 3) ^ e] ^ z)) & MASK)
            v[p] = (v[p] - mx) & MASK
            y = v[p]
        total = (total - DELTA) & MASK
        rounds -= 1
    return v


def key_check(text):
    n = len(text.encode("utf-16-le")) // 2  # length in UTF-16 units
    return zlib.crc32(text.encode("utf-16-le")[:n]) & MASK


def main():
    path, key_text = sys.argv[1], sys.argv[2]
    key = [int(x) & MASK for x in sys.argv[3:7]]
    data = open(path, "rb").read()
    for off in range(0, len(data) - REC + 1, REC):
        rec = bytearray(data[off:off + REC])
        words = list(struct.unpack("<16I", rec[:64]))
        rec[:64] = struct.pack("<16I", *xxtea_decipher(words, key))
        be = lambda o, n, signed=False: int.from_bytes(rec[o:o + n], "big", signed=signed)
        payload = bytes(reversed(rec[39:39 + 9841]))
        print(json.dumps({
            "key_check": be(0, 8),
            "key_ok": be(0, 8) == key_check(key_text),
            "flag": be(12, 4),
            "time2": be(16, 8, True),
            "time": be(24, 8, True),
            "msg_id": be(32, 4),
            "payload_head": payload[:32].hex(),
            "payload_tail": payload[-4:].hex(),
            "crowd": be(9880, 8, True),
            "sender": be(9888, 8, True),
            "peer_slot": be(9898, 2),
            "slot": be(9900, 2),
            "type": rec[9903],
        }))


if __name__ == "__main__":
    main()
