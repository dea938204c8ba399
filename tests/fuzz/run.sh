#!/bin/sh
# Builds the fuzz harnesses with clang and runs each for a fixed budget
# (the receive loop's dispatcher, then the media receive path).
# Usage: tests/fuzz/run.sh <build-dir> <seconds>
set -eu
build=${1:?build dir}
seconds=${2:-60}
src=$(cd "$(dirname "$0")/../.." && pwd)
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DPALVO_GUI=OFF -DPALVO_FUZZ=ON >/dev/null
cmake --build "$build" --target dispatch_fuzz media_receive_fuzz
corpus="$build/fuzz-corpus/dispatch"
mkdir -p "$corpus"
# Seeds: one datagram of each kind the dispatcher knows (first byte = source).
python3 - "$corpus" <<'PY'
import os, sys
d = sys.argv[1]
def seed(name, src, body):
    open(os.path.join(d, name), "wb").write(bytes([src]) + body)
seed("close", 1, b"\x20")
seed("probe_reply", 0, bytes([128]) + b"\xd7\xd8\xdd\xd4\xd6\xd4\xd6\xd4\xd7" + b"\xa6"*7 + b"\0\xeb\x47\x69\x42\0\0\1\0\0\0")
seed("holepunch", 0, bytes([10]) + b"123\0" + bytes(72))
seed("relay", 2, bytes([27]) + bytes(75) + bytes([30]) + bytes(319))
seed("hs", 2, bytes([26]) + bytes(93) + bytes([31]) + bytes(321))
seed("heartbeat", 2, bytes([9]) + bytes(319))
seed("video", 2, bytes([23]) + bytes(200))
seed("file", 2, bytes([3]) + bytes(200))
seed("push", 2, bytes([28]) + bytes(75) + bytes([45]) + bytes(79))
PY
"$build/tests/fuzz/dispatch_fuzz" -max_total_time="$seconds" -max_len=2048 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -print_final_stats=1 "$corpus"

# The media receive path: records of [player byte, length u16 LE, datagram].
media="$build/fuzz-corpus/media"
mkdir -p "$media"
python3 - "$media" <<'PY'
import os, struct, sys
d = sys.argv[1]
def frag(kind, sender, seq, flag, count, index, total, relay=0):
    length = min(1200, total - 1200 * index)
    h = bytearray(104)
    h[0] = kind
    struct.pack_into("<Qiiiiii", h, 8, sender, seq, flag, count, index, length, total)
    struct.pack_into("<HH4s", h, 40, 2, 0x1027, bytes([10, 1, 2, 3]))
    struct.pack_into("<i", h, 56, relay)
    h[60:69] = b"127.0.0.1"
    struct.pack_into("<i", h, 76, 17031)
    return bytes(h) + bytes((i * 13) & 0xFF for i in range(length))
def rec(player, dgram):
    return bytes([player]) + struct.pack("<H", len(dgram)) + dgram
def seed(name, *records):
    open(os.path.join(d, name), "wb").write(b"".join(records))
seed("video_frame", rec(0, frag(23, 1, 0, 1, 2, 1, 1500)), rec(0, frag(23, 1, 0, 1, 2, 0, 1500)))
seed("audio_relayed", rec(1, frag(24, 2, 4, 1, 1, 0, 900, 1)))
seed("two_senders", rec(0, frag(23, 1, 5, 0, 1, 0, 10)), rec(0, frag(23, 2, 9999, 1, 1, 0, 10)))
seed("close", rec(0, bytes([32])))
PY
"$build/tests/fuzz/media_receive_fuzz" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -print_final_stats=1 "$media"
