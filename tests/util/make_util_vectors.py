#!/usr/bin/env python3
"""Writes tests/vectors/util_vectors.json: golden values for the shared
helpers, computed here independently of the C++ code (zlib, hashlib, the
gbk codec and a separate XXTEA written from the published algorithm)."""
import hashlib
import json
import os
import zlib

DELTA = 0x9E3779B9
M32 = 0xFFFFFFFF


def xxtea(v, n, k):
    v = list(v)
    k = [x & M32 for x in k]

    def mx(y, z, s, p, e):
        return ((((z >> 5) ^ (y << 2) & M32) + ((y >> 3) ^ (z << 4) & M32)) & M32) ^ \
               (((s ^ y) + (k[(p & 3) ^ e] ^ z)) & M32)

    if n > 1:
        rounds = 6 + 52 // n
        s = 0
        z = v[n - 1]
        for _ in range(rounds):
            s = (s + DELTA) & M32
            e = (s >> 2) & 3
            for p in range(n):
                y = v[(p + 1) % n]
                v[p] = (v[p] + mx(y, z, s, p, e)) & M32
                z = v[p]
    elif n < -1:
        n = -n
        rounds = 6 + 52 // n
        s = (rounds * DELTA) & M32
        y = v[0]
        for _ in range(rounds):
            e = (s >> 2) & 3
            for p in range(n - 1, -1, -1):
                z = v[p - 1] if p > 0 else v[n - 1]
                v[p] = (v[p] - mx(y, z, s, p, e)) & M32
                y = v[p]
            s = (s - DELTA) & M32
    return v


def text_crc(text):
    wide = text.encode("utf-16-le")
    return zlib.crc32(wide[:len(wide) // 2])


def main():
    xx = []
    for key, plain in [
        ([1, 2, 3, 4], list(range(16))),
        ([-1, 123456789, -2147483648, 42], [0x01020304 * (i + 1) & M32 for i in range(16)]),
        ([0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF], [0x10203040 ^ i for i in range(5)]),
    ]:
        enc = xxtea(plain, len(plain), key)
        assert xxtea(enc, -len(plain), key) == plain
        xx.append({"key": key, "plain": plain, "cipher": enc})

    texts = ["", "abc", "abcd", "中文ab", "聊天记录", "message digest"]
    out = {
        "xxtea": xx,
        "crc32": [{"ascii": t, "crc": zlib.crc32(t.encode())} for t in ["123456789", "", "The quick brown fox"]],
        "text_crc32": [{"text": t, "crc": text_crc(t) if t else 0} for t in texts],
        "md5hex": [{"text": t, "hex": hashlib.md5(t.encode("gbk")).hexdigest()} for t in texts],
        "cp936": [{"text": t, "hex": t.encode("gbk").hex()} for t in texts],
    }
    path = os.path.join(os.path.dirname(__file__), "..", "vectors", "util_vectors.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
