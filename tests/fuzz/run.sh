#!/bin/sh
# Builds the fuzz harnesses with clang and runs them within one budget,
# split between them: the receive loop's dispatcher, the media receive path,
# then the read -> write -> read round trips of the file packets, the crowd
# and router datagrams, the web service's replies (seeded from the golden
# vectors) and the history files.
# Usage: tests/fuzz/run.sh [--build-only] <build-dir> <total seconds>
#   --build-only: build the harnesses and stop (the run comes later).
# PALVO_WERROR=ON (set by ./dev.sh in CI) builds with warnings as errors.
set -eu
build_only=""
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; fi
build=${1:?build dir}
total=${2:-30}
targets="dispatch_fuzz media_receive_fuzz file_packets_fuzz crowd_router_fuzz webservice_fuzz history_fuzz"
seconds=$(( total / 6 ))
[ "$seconds" -ge 2 ] || seconds=2
src=$(cd "$(dirname "$0")/../.." && pwd)
# The compiler cache, where installed, as in the other builds: a rebuild of
# unchanged sources then costs nothing.
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
# -O1, as the sanitizers' own guides build fuzzers: the search loses little,
# and every library compiled with three kinds of instrumentation costs
# minutes at -O2 on a small machine.
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DPALVO_GUI=OFF -DPALVO_FUZZ=ON $launcher \
  -DPALVO_WERROR="${PALVO_WERROR:-OFF}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" >/dev/null
cmake --build "$build" --target $targets
[ -z "$build_only" ] || exit 0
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
"$build/tests/fuzz/dispatch_fuzz" -artifact_prefix="$build/" -max_total_time="$seconds" -max_len=2048 -rss_limit_mb=2048 \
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
"$build/tests/fuzz/media_receive_fuzz" -artifact_prefix="$build/" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -print_final_stats=1 "$media"

# The round trips: the first byte of an input picks the record.
rt="$build/fuzz-corpus/roundtrip"
mkdir -p "$rt/files" "$rt/crowd" "$rt/web" "$rt/history"
python3 - "$rt" "$src/tests/vectors" <<'PY'
import json, os, struct, sys
d, vectors = sys.argv[1], sys.argv[2]
def seed(kind, name, pick, body):
    open(os.path.join(d, kind, name), "wb").write(bytes([pick]) + body)
fp = json.load(open(os.path.join(vectors, "file_packets.json"), encoding="utf-8"))
seed("files", "control", 0, bytes.fromhex(fp["control"]["hex"]))
seed("files", "control_ack", 1, bytes.fromhex(fp["control_ack"]["hex"]))
for k in ("piece", "piece_ack", "piece_direct", "piece_lan", "piece_ack_complete"):
    seed("files", k, 2, bytes.fromhex(fp[k]["hex"]))
seed("files", "merged", 3, bytes.fromhex(fp["merged"]["hex"]))
# A crowd notice body: crowd id, subject, nickname, text, value.
body = struct.pack("<qq", 900001, 123456) + "阿明".encode("gbk").ljust(16, b"\0") + \
    "群公告".encode("gbk").ljust(401, b"\0") + bytes(7) + struct.pack("<q", 1700000000)
seed("crowd", "notice", 0, body)
text = "你好 crowd".encode("gbk")
seed("crowd", "text", 1, struct.pack("<iiii", len(text), 2, 1, 0) + text + struct.pack("<iii", 1, -1, 3) +
     struct.pack("<iii", 2, 400, 5))
seed("crowd", "subscribe", 2, bytes([44]) + bytes(7) + struct.pack("<qI", 123456, 77) + bytes(4))
seed("crowd", "reply", 3, bytes([172]) + bytes(3) + struct.pack("<II", 77, 1) + b"127.0.0.1".ljust(16, b"\0") +
     struct.pack("<I", 40001))
link = bytes([0x7E]) + bytes(3) + struct.pack("<I", 77) + b"127.0.0.1".ljust(16, b"\0") + struct.pack("<I", 40002) + \
    bytes(16) + struct.pack("<i", 1) + b"127.0.0.2".ljust(16, b"\0") + struct.pack("<i", 40003) + bytes(4) + \
    struct.pack("<q", 654321)
seed("crowd", "link", 4, link)
seed("crowd", "push", 5, link)
login = json.load(open(os.path.join(vectors, "login_exchange.json"), encoding="utf-8"))["login"]["reply_json"]
seed("web", "login", 0, login.encode())
crowd = {"user_id": 123456, "crowd_id": 7, "name": "c", "category": 1, "subclass": 2, "readme": "r",
         "portrait_file": "1", "portrait_file_crc32": 0, "fs_domain": "fs.example",
         "notice": json.dumps({"notice": "n", "ts": 5}),
         "members": {"base": [{"member_id": 123456, "nickname": "m"}],
                     "comm": [{"user_id": 123456, "ip": "127.0.0.1", "port": 4000}]}}
seed("web", "crowd", 1, json.dumps(crowd, ensure_ascii=False).encode())
rows = {"rows": [{"user_id": "123456", "reg_nickname": "阿明", "portrait_file": "3.jpg", "fs_domain": "fs.example"},
                 {"crowd_id": "7", "name": "c", "portrait_file": "abc.png", "fs_domain": "fs.example"}],
        "serial_id": "1"}
seed("web", "search", 2, json.dumps(rows, ensure_ascii=False).encode())
# History: odd picks are the plain image of one record (type, slots, sender,
# crowd, payload, message id, times, flag), repeated (pick >> 1) % 24 + 1
# times; even ones raw disk bytes.
def record(rtype, sender, payload, flag=0, t=1700000000):
    r = bytearray(9904)
    r[0] = rtype
    struct.pack_into("<HHxxqq", r, 2, 0xFFFF, 0xFFFF, sender, 0)
    r[24:24 + len(payload)] = payload
    struct.pack_into("<Iqqi", r, 9868, 77, t, t, flag)
    return bytes(r)
text = "你好，历史 <b>&".encode("gbk")
chat = struct.pack("<iiii", len(text), 2, 1, 0) + text + struct.pack("<iii", 400, 1, 3) + \
    struct.pack("<iii", 7, -1, 5)
seed("history", "chat_one", 1, record(2, 654321, chat))
seed("history", "chat_pages_torn", 0x80 | (11 << 1) | 1, record(2, 123456, chat))
seed("history", "mobile_plain", 1, record(47, 654321, "手机 plain".encode("gbk"), flag=1))
seed("history", "raw_torn", 0, bytes(9904 * 2 + 100))
PY
for t in file_packets:files:4096 crowd_router:crowd:4096 webservice:web:4096 history:history:20000; do
  set -- $(echo "$t" | tr : ' ')
  "$build/tests/fuzz/$1_fuzz" -artifact_prefix="$build/" -max_total_time="$seconds" -max_len="$3" -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -print_final_stats=1 "$rt/$2"
done
