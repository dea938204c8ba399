"""A peer client written from the wire tables alone, independently of the
program: it answers link detection, sends heartbeats, sends and receives
reliable messages (file offers, acceptances, cancels), and sends and
receives files and folders with merged files, by the rules a peer of the
protocol follows. It lives in the test's process; the test reads what it
did from its event log.

The rules it keeps, as the tables give them to every peer:
  * a folder sender counts the files of the folder (empty folders are no
    files) and sets the last-file flag on the unit at which its count of
    sent files reaches that number; small files and empty folders travel
    packed in merged files after the files over 4 MiB;
  * a receiver ends a transfer on the first unit that carries the flag,
    and drops the control packets of a transfer it has ended.
"""

import os
import struct
import tempfile
import threading
import time
import zlib
import socket

import file_packets as fp
import wire
import xxtea

# Message types and their acknowledgements (type + 128).
MSG_TYPES = frozenset([2, 5, 6, 7, 8] + list(range(12, 21)) + [25, 29] + list(range(33, 42)) + [46])
TYPE_FILE_OFFER = 5
TYPE_FILE_ACCEPT = 6
TYPE_TRANSFER_CANCEL = 7
TYPE_REQUEST_CANCEL = 8
TYPE_HEARTBEAT = 9
TYPE_LINK_DIRECT = 30
TYPE_LINK_REPLY = 158

HEARTBEAT_SIZE = 320
MSG_HEADER_SIZE = 96
MSG_PIECE = 1200
FILE_PIECE = 1200
PIECES_PER_LOOP = 65536
MERGE_LIMIT = 4 * 1024 * 1024
MERGED_DATA_LIMIT = 78643200
BATCH = 1000
OFFER_RECORD_SIZE = 280


def key_text(words):
    return "[%d,%d,%d,%d]" % tuple(words)


def parse_key_text(text):
    if not (text.startswith("[") and text.endswith("]")) or text.count(",") != 3:
        return None
    try:
        return [int(v) & 0xFFFFFFFF for v in text[1:-1].split(",")]
    except ValueError:
        return None


def key_crc(text):
    """CRC-32 over as many bytes of the text's UTF-16LE form as it has characters."""
    return zlib.crc32(text.encode("utf-16-le")[:len(text)]) & 0xFFFFFFFF


def cipher64(data, key, decipher=False):
    """XXTEA over the first 16 little-endian words of `data` (at least 64 bytes)."""
    words = list(struct.unpack("<16I", bytes(data[:64])))
    (xxtea.decipher_words if decipher else xxtea.encipher_words)(words, list(key))
    return struct.pack("<16I", *words) + bytes(data[64:])


def calc_loops(size, piece=FILE_PIECE):
    """(pieces, loops, pieces per loop, bytes per loop) of a file."""
    loops = -(-size // (piece * PIECES_PER_LOOP))
    pieces = max(1, -(-size // piece))
    per_loop = -(-size // (piece * loops))
    loop_bytes = size if loops == 1 else per_loop * piece
    return pieces, loops, per_loop, loop_bytes


def folder_file_count(folder):
    """The files of a folder tree and their bytes (folders are not counted)."""
    count = total = 0
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            c, t = folder_file_count(path)
            count += c
            total += t
        elif os.path.isfile(path):
            count += 1
            total += os.path.getsize(path)
    return count, total


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


class Entry:
    def __init__(self, path, rel, size, folder=False):
        self.id = 0
        self.path, self.rel, self.size, self.folder = path, rel, size, folder
        self.merged = False
        self.packed = 0


class Permits:
    """The send window: 8 to start, never more than 100."""

    def __init__(self):
        self.n = 8
        self.cond = threading.Condition()

    def release(self, n):
        with self.cond:
            self.n = min(100, self.n + n)
            self.cond.notify_all()

    def take(self, timeout):
        with self.cond:
            if not self.cond.wait_for(lambda: self.n > 0, timeout):
                return False
            self.n -= 1
            return True


class Reception:
    """One accepted transfer at this peer."""

    def __init__(self, slot, sender, task_id, store):
        self.slot, self.sender, self.task_id, self.store = slot, sender, task_id, store
        self.file_ids = set()
        self.total = 0
        self.written = 0
        self.fd = None
        self.cur = None
        self.peer_slot = 0xFFFF


class FilePeer:
    def __init__(self, user_id, bind="127.0.0.2", key=(1234, 5678, 9012, 3456), nickname="远端", ctrl_wait=11.25):
        self.id = user_id
        self.key = list(key)
        self.nickname = nickname
        # How long a control packet waits for its answer, of eight tries.
        self.ctrl_wait = ctrl_wait
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.bind((bind, 0))
        self.sock.settimeout(0.2)
        self.ip, self.port = self.sock.getsockname()
        self.lock = threading.Condition()
        self.events = []
        self.program = None        # (id, (ip, port), key words)
        self.msg_seq = 1000
        self.next_slot = 10
        self.receiving = {}        # (sender, msg id) -> message in reception
        self.sends = {}            # msg id -> {"done": bool}
        self.registry = {}         # (sender, task id) -> Reception
        self.by_slot = {}          # my slot -> Reception
        self.sending = {}          # my slot -> sending state
        self.stop = threading.Event()
        # A send holds after this many pieces until `go_on` is set (a
        # transfer to end half-way); None: it never holds.
        self.hold_after = None
        self.go_on = threading.Event()
        self.threads = [threading.Thread(target=self._receive, daemon=True),
                        threading.Thread(target=self._heartbeats, daemon=True)]
        for t in self.threads:
            t.start()

    # ---- what the test reads ----

    def address_fields(self):
        """The fixture's address of this user: every kind sees it here."""
        a = {}
        for k in ("ip", "ip_hs", "ip_ms", "ip_rs", "ps_ip", "hs_ip", "ms_ip", "rs_ip"):
            a[k] = self.ip
        for k in ("port", "port_hs", "port_ms", "port_rs", "ps_port", "hs_port", "ms_port", "rs_port"):
            a[k] = self.port
        return a

    def note(self, *event):
        with self.lock:
            self.events.append(event)
            self.lock.notify_all()

    def wait_for(self, test, timeout, what):
        with self.lock:
            if not self.lock.wait_for(lambda: test(self.events), timeout):
                raise AssertionError("peer waited %.0f s for %s; events %r" % (timeout, what, self.events[-20:]))
            return test(self.events)

    def first(self, kind, start=0):
        return lambda ev: next((e for e in ev[start:] if e[0] == kind), None)

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join(5)
        self.sock.close()

    # ---- the socket ----

    def send_to(self, data, addr):
        try:
            self.sock.sendto(data, addr)
        except OSError:
            pass

    def _receive(self):
        while not self.stop.is_set():
            try:
                data, src = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                continue
            try:
                self._dispatch(data, src)
            except Exception as e:  # a bad datagram must not end the peer
                self.note("error", repr(e))

    def _dispatch(self, d, src):
        t = d[0]
        if t in (TYPE_LINK_DIRECT, TYPE_HEARTBEAT) and len(d) >= HEARTBEAT_SIZE:
            self._on_hello(d, src)
        elif t in MSG_TYPES and len(d) >= MSG_HEADER_SIZE:
            self._on_message_piece(d, src)
        elif t >= 128 and (t - 128) in MSG_TYPES and len(d) >= MSG_HEADER_SIZE:
            self._on_message_ack(d)
        elif t == fp.TYPE_FILECONTROL and len(d) >= fp.CONTROL_SIZE:
            self._on_control(fp.parse_control(d), src)
        elif t == fp.TYPE_FILECONTROLACK and len(d) >= fp.CONTROL_ACK_SIZE:
            self._on_control_ack(fp.parse_control_ack(d))
        elif t == fp.TYPE_FILE and len(d) >= fp.DATA_HEADER_SIZE:
            self._on_piece(fp.parse_data_header(d), d[fp.DATA_HEADER_SIZE:], src)
        elif t == fp.TYPE_FILEACK and len(d) >= fp.DATA_HEADER_SIZE:
            self._on_piece_ack(fp.parse_data_header(d))

    # ---- link answers and heartbeats ----

    def _on_hello(self, d, src):
        sender = struct.unpack_from("<q", d, 8)[0]
        block = cipher64(d[144:208], self.key, decipher=True)
        text = wire.decode_text(block.split(b"\0", 1)[0])
        crc = struct.unpack_from("<Q", d, 208)[0]
        words = parse_key_text(text)
        if words is not None and crc == key_crc(key_text(self.key)):
            with self.lock:
                known = self.program is not None
                self.program = (sender, src, words)
            if not known:
                self.note("linked", sender)
                # Heard at once: the program shows this peer on line now,
                # not up to a heartbeat's period later.
                hb = self.heartbeat()
                if hb:
                    self.send_to(*hb)
        if d[0] == TYPE_LINK_DIRECT:
            reply = struct.pack("<B7xqI4x", TYPE_LINK_REPLY, self.id, struct.unpack_from("<I", d, 232)[0])
            self.send_to(reply, src)

    def heartbeat(self):
        with self.lock:
            program = self.program
        if program is None:
            return None
        b = bytearray(HEARTBEAT_SIZE)
        b[0] = TYPE_HEARTBEAT
        struct.pack_into("<q", b, 8, self.id)
        for off in (16, 36, 56, 76, 236, 256, 276, 296):
            wire.put_text16(b, off, self.ip)
            struct.pack_into("<i", b, off + 16, self.port)
        struct.pack_into("<i", b, 124, 0)
        name = wire.encode_text(self.nickname)
        b[128:128 + len(name)] = name
        block = bytearray(64)
        mine = key_text(self.key).encode()
        block[:len(mine)] = mine
        b[144:208] = cipher64(bytes(block), program[2])
        struct.pack_into("<Q", b, 208, key_crc(key_text(program[2])))
        struct.pack_into("<q", b, 224, int(time.time()))
        with self.lock:
            self.msg_seq += 1
            struct.pack_into("<I", b, 232, self.msg_seq)
        return bytes(b), program[1]

    def _heartbeats(self):
        while not self.stop.wait(1.0 if self.program is None else 3.0):
            hb = self.heartbeat()
            if hb:
                self.send_to(*hb)

    # ---- reliable messages ----

    def new_id(self):
        with self.lock:
            self.msg_seq += 1
            return self.msg_seq

    def new_slot(self):
        with self.lock:
            self.next_slot += 1
            return self.next_slot % 256

    def send_message(self, msg_type, record, slot=None, timeout=30):
        """A message whose payload's first 64 bytes are enciphered under this
        peer's key; waits for its final acknowledgement. Its message id."""
        with self.lock:
            program = self.program
        payload = bytearray(max(64, len(record)))
        payload[:len(record)] = record
        payload = cipher64(bytes(payload), self.key)
        msg_id = self.new_id()
        slot = self.new_slot() if slot is None else slot
        state = {"done": False}
        with self.lock:
            self.sends[msg_id] = state
        count = -(-len(payload) // MSG_PIECE)
        sends = 0
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and sends < 5 * count:
            for i in range(count):
                piece = payload[i * MSG_PIECE:(i + 1) * MSG_PIECE]
                h = struct.pack("<B3xiiIqqIIIIii16sI16sI", msg_type, -1, slot, msg_id, self.id, 0, 0, i, count,
                                len(payload), len(piece), 0, b"", 0, b"", 0)
                self.send_to(h + piece, program[1])
                sends += 1
            with self.lock:
                if self.lock.wait_for(lambda: state["done"], 0.5):
                    return msg_id, slot
        raise AssertionError("message %d of type %d not acknowledged" % (msg_id, msg_type))

    def _on_message_ack(self, d):
        msg_id, = struct.unpack_from("<I", d, 12)
        length, = struct.unpack_from("<i", d, 48)
        with self.lock:
            state = self.sends.get(msg_id)
            if state is not None and length == -1:
                state["done"] = True
                self.lock.notify_all()

    def _on_message_piece(self, d, src):
        (t, rslot, sslot, msg_id, sender, crowd, images, idx, count, total, length,
         relayed) = struct.unpack_from("<B3xiiIqqIIIIii", d, 0)
        key = (sender, msg_id)
        with self.lock:
            m = self.receiving.get(key)
            if m is None:
                m = {"slot": self.new_slot(), "total": total, "parts": {}, "posted": False, "type": t,
                     "sender_slot": sslot}
                self.receiving[key] = m
            if m["posted"]:
                return
        ack_len = length
        if idx <= 65535 and 1 <= length <= MSG_PIECE and idx * MSG_PIECE + length <= 9840:
            m["parts"][idx] = d[MSG_HEADER_SIZE:MSG_HEADER_SIZE + length]
        done = sum(len(p) for p in m["parts"].values()) >= m["total"] > 0
        if done or idx > 65535:
            ack_len = -1
        ack = struct.pack("<B3xiiIqqIIIIii", t + 128, sslot, m["slot"] % 256, msg_id, self.id, 0, 0, idx, 0, 0,
                          ack_len, 0) + b"\0" * 40
        self.send_to(ack, src)
        if done and not m["posted"]:
            m["posted"] = True
            payload = b"".join(m["parts"][i] for i in sorted(m["parts"]))
            with self.lock:
                program = self.program
            plain = cipher64(payload, program[2], decipher=True) if len(payload) >= 64 else payload
            self.note("message", t, msg_id, sslot, plain)
            if t == TYPE_FILE_OFFER:
                self._on_offer(msg_id, sslot, plain)
            elif t == TYPE_TRANSFER_CANCEL:
                # The transfer with this peer ends: its sends stop.
                with self.lock:
                    for st in self.sending.values():
                        st["closed"] = True
                self.go_on.set()

    # ---- offers ----

    def _on_offer(self, msg_id, sender_slot, rec):
        kind, count, total = struct.unpack_from("<IIQ", rec, 0)
        name = wire.decode_text(rec[16:276].split(b"\0", 1)[0])
        self.note("offer", msg_id, sender_slot, kind, count, total, name)

    def accept(self, offer, store):
        """Accepts an offer event into `store` (plus the root folder of a
        folder): registers the transfer, then answers with type 6."""
        _, msg_id, sender_slot, kind, count, total, name = offer
        folder = os.path.join(store, name) if name else store
        os.makedirs(folder, exist_ok=True)
        slot = self.new_slot()
        r = Reception(slot, self.program[0], msg_id, folder)
        r.total = total
        with self.lock:
            self.registry[(r.sender, msg_id)] = r
            self.by_slot[slot] = r
        self.send_message(TYPE_FILE_ACCEPT, struct.pack("<H2xI", sender_slot & 0xFFFF, msg_id))
        return folder

    def offer(self, count, total, root=""):
        """A type-5 offer of `count` files of `total` bytes (a folder with a
        root name); its message id and this side's slot."""
        rec = bytearray(OFFER_RECORD_SIZE)
        struct.pack_into("<IIQ", rec, 0, 1 if root else 0, count, total)
        name = wire.encode_text(root)
        rec[16:16 + len(name)] = name
        return self.send_message(TYPE_FILE_OFFER, bytes(rec), slot=self.new_slot())

    def withdraw(self):
        """A type-8 withdrawal of this side's pending offer."""
        self.send_message(TYPE_REQUEST_CANCEL, struct.pack("<B15x", 0x7E))

    def _accepted(self, msg_id, slot, start):
        accept = self.wait_for(lambda ev: next((e for e in ev[start:] if e[0] == "message" and e[1] == TYPE_FILE_ACCEPT
                                               and struct.unpack_from("<I", e[4], 4)[0] == msg_id), None),
                               120, "the acceptance")
        return struct.unpack_from("<H", accept[4], 0)[0] == slot

    def offer_folder(self, folder):
        """Offers a folder (its files counted, its empty folders not); waits
        for the program's acceptance, then sends it. Returns the send's
        outcome: "sent" or why not."""
        count, total = folder_file_count(folder)
        start = len(self.events)
        msg_id, slot = self.offer(count, total, os.path.basename(folder))
        if not self._accepted(msg_id, slot, start):
            return "accepted another slot"
        return self.send_folder(folder, msg_id, slot, count)

    def offer_files(self, paths):
        """Offers files under their bare names; sends them once accepted."""
        start = len(self.events)
        msg_id, slot = self.offer(len(paths), sum(os.path.getsize(p) for p in paths))
        if not self._accepted(msg_id, slot, start):
            return "accepted another slot"
        st = self._sending(slot, msg_id, 0, folder=False)
        return self._send_all(st, [[Entry(p, os.path.basename(p), os.path.getsize(p)) for p in paths]])

    # ---- sending files ----

    def _sending(self, slot, msg_id, completing, folder=True):
        st = {"slot": slot, "task": msg_id, "peer_slot": 0xFFFF, "cur": None, "acked": threading.Event(),
              "exists": 0, "done_files": 0, "completing": completing, "next_id": 1, "folder": folder,
              "closed": False, "pieces": 0}
        with self.lock:
            self.sending[slot] = st
        return st

    def _send_all(self, st, batches):
        """Sends each batch in turn; "sent", or why not."""
        try:
            for batch in batches:
                why = self.send_files(st, batch)
                if why:
                    return why
            self.note("sent", st["task"])
            return "sent"
        finally:
            with self.lock:
                self.sending.pop(st["slot"], None)

    @staticmethod
    def folder_batches(root):
        """The entries of a folder tree, breadth first, in batches of at most
        1,000: files, and each folder without entries."""
        batch = []
        queue = [root]
        while queue:
            f = queue.pop(0)
            names = sorted(os.listdir(f))
            for n in names:
                p = os.path.join(f, n)
                if os.path.isdir(p):
                    queue.append(p)
                    continue
                batch.append(Entry(p, os.path.relpath(p, root).replace(os.sep, "\\"), os.path.getsize(p)))
                if len(batch) >= BATCH:
                    yield batch
                    batch = []
            if not names:
                rel = "" if f == root else os.path.relpath(f, root).replace(os.sep, "\\")
                batch.append(Entry(f, rel, 0, folder=True))
                if len(batch) >= BATCH:
                    yield batch
                    batch = []
        if batch:
            yield batch

    def send_folder(self, root, msg_id, slot, completing):
        return self._send_all(self._sending(slot, msg_id, completing), self.folder_batches(root))

    def merge(self, entries):
        """Small files and empty folders packed, after the big files."""
        entries = sorted(entries, key=lambda e: e.size)
        merged = []
        while entries and entries[0].size <= MERGE_LIMIT:
            taken, offset = [], 0
            while (entries and entries[0].size <= MERGE_LIMIT and offset + entries[0].size <= MERGED_DATA_LIMIT
                   and len(taken) < BATCH):
                e = entries.pop(0)
                taken.append(e)
                offset += e.size
            table = [(e.rel, -1 if e.folder else e.size) for e in taken]
            data = b"".join(b"" if e.folder else read_file(e.path) for e in taken)
            fd, path = tempfile.mkstemp(prefix="~p_")
            with os.fdopen(fd, "wb") as out:
                out.write(fp.pack_merged(table, data))
            m = Entry(path, os.path.basename(path), os.path.getsize(path))
            m.merged = True
            m.packed = sum(1 for e in taken if not e.folder)
            merged.append(m)
        return entries + merged

    def send_files(self, st, batch):
        units = self.merge(batch)
        # A set of files is complete with its last unit.
        if not st["folder"]:
            st["completing"] = len(units)
        try:
            for e in units:
                e.id = st["next_id"]
                st["next_id"] += 1
                n = e.packed if e.merged and st["folder"] else 1
                last = 1 if st["done_files"] + n == st["completing"] else 0
                why = self.send_unit(st, e, last)
                if why:
                    return why
                if not st["exists"]:
                    st["done_files"] += n
        finally:
            for e in units:
                if e.merged:
                    os.unlink(e.path)
        return None

    def send_unit(self, st, e, last):
        program = self.program
        st["cur"] = e.id
        st["acked"].clear()
        ctrl = fp.pack_control({"sender_slot": st["slot"], "receiver_slot": st["peer_slot"], "sender_id": self.id,
                                "task_id": st["task"], "file_id": e.id, "size": e.size, "merged": int(e.merged),
                                "name": e.rel, "folder": int(st["folder"]), "portrait": 0, "lan": 0, "relayed": 0,
                                "rs_ip": self.ip, "rs_port": self.port, "ext_ip": self.ip, "ext_port": self.port})
        for _ in range(8):
            if st["closed"]:
                return "closed"
            self.send_to(ctrl, program[1])
            if st["acked"].wait(self.ctrl_wait):
                break
        else:
            self.note("unanswered", e.rel, e.merged, last)
            return "control of %s unanswered" % e.rel
        if st["exists"]:
            return None
        self.note("announced", e.rel, e.merged, last)
        pieces, loops, per_loop, loop_bytes = calc_loops(e.size)
        st["window"] = Permits()
        st["window"].release(8)
        with open(e.path, "rb") as src:
            for loop in range(loops):
                n = pieces - per_loop * loop if loop == loops - 1 else per_loop
                st["loop"] = loop
                st["unacked"] = set(range(n))
                st["loop_done"] = threading.Event()
                pending = list(range(n))
                while pending and not st["loop_done"].is_set():
                    for i in pending:
                        if self.hold_after is not None and st["pieces"] >= self.hold_after:
                            self.hold_after = None
                            self.note("holding", e.rel)
                            self.go_on.wait()
                        if st["closed"]:
                            self.note("closed", e.rel)
                            return "closed"
                        if st["loop_done"].is_set():
                            break
                        if i not in st["unacked"]:
                            continue
                        while not st["window"].take(3.0):
                            st["window"].release(1)
                        src.seek(loop * loop_bytes + i * FILE_PIECE)
                        data = src.read(FILE_PIECE)
                        h = fp.pack_data_header({"type": fp.TYPE_FILE, "slot_a": st["slot"], "slot_b": st["peer_slot"],
                                                 "percent": 0, "file_id": e.id, "lan": 0, "piece": i,
                                                 "length": len(data), "loop": loop, "last": last, "relayed": 0,
                                                 "answer_ip": self.ip, "answer_port": self.port,
                                                 "client_ip": self.ip, "client_port": self.port, "user_router": 0})
                        self.send_to(h + data, program[1])
                        st["pieces"] += 1
                    st["loop_done"].wait(0.2)
                    st["window"].release(8)
                    pending = sorted(st["unacked"])
        return None

    def _on_control_ack(self, a):
        st = self.sending.get(a["sender_slot"])
        if st is None or a["file_id"] != st["cur"]:
            return
        st["exists"] = a["exists"]
        st["peer_slot"] = a["receiver_slot"]
        st["acked"].set()

    def _on_piece_ack(self, h):
        st = self.sending.get(h["slot_b"])
        if st is None or h["file_id"] != st.get("cur") or "window" not in st:
            return
        st["window"].release(2)
        if h["loop"] != st["loop"] or h["piece"] not in st["unacked"]:
            return
        st["unacked"].discard(h["piece"])
        if h["length"] == -1:
            st["loop_done"].set()

    # ---- receiving files ----

    def _on_control(self, p, src):
        with self.lock:
            r = self.registry.get((p["sender_id"], p["task_id"]))
        if r is None:
            self.note("control-dropped", p["name"], p["merged"])
            return
        if p["file_id"] in r.file_ids or r.fd is not None or p["size"] <= 0:
            return
        r.file_ids.add(p["file_id"])
        r.peer_slot = p["sender_slot"]
        r.cur = p["file_id"]
        r.merged = p["merged"]
        r.size = p["size"]
        r.pieces, r.loops, r.per_loop, r.loop_bytes = calc_loops(p["size"])
        r.loop = 0
        r.missing = set(range(r.per_loop))
        r.done = 0
        if p["merged"]:
            fd, r.path = tempfile.mkstemp(prefix="~p_")
            r.fd = os.fdopen(fd, "w+b")
        else:
            r.path = os.path.join(r.store, *p["name"].split("\\"))
            os.makedirs(os.path.dirname(r.path), exist_ok=True)
            r.fd = open(r.path, "w+b")
        r.name = p["name"]
        self.send_to(fp.pack_control_ack(r.slot, p["sender_slot"], p["file_id"], 0), src)

    def _on_piece(self, h, data, src):
        with self.lock:
            r = self.by_slot.get(h["slot_b"])
        if r is None or h["file_id"] != r.cur:
            return
        length = h["length"]
        if r.fd is None or h["loop"] != r.loop or h["piece"] > 65535:
            length = -1
        elif h["piece"] not in r.missing:
            if not r.missing or r.done == r.size:
                length = -1
        else:
            r.missing.discard(h["piece"])
            r.fd.seek(h["piece"] * FILE_PIECE + r.loop_bytes * r.loop)
            r.fd.write(data[:h["length"]])
            r.done += h["length"]
            r.written += h["length"]
            if not r.missing or r.done == r.size:
                r.loop += 1
                r.missing = set(range(r.per_loop)) if r.loop < r.loops else set()
                length = -1
                if r.done == r.size:
                    r.fd.close()
                    r.fd = None
                    self._unit_done(r, h["last"])
        ack = dict(h, type=fp.TYPE_FILEACK, slot_a=r.slot, slot_b=r.peer_slot,
                   percent=fp.ack_percent(r.written, r.total), lan=0, length=length, last=0, relayed=0,
                   answer_ip="", answer_port=0, client_ip="", client_port=0, user_router=0)
        self.send_to(fp.pack_data_header(ack), src)

    def _unit_done(self, r, last):
        if r.merged:
            with open(r.path, "rb") as f:
                whole = f.read()
            count, = struct.unpack_from("<I", whole, 0)
            start = 4 + count * fp.MERGED_ENTRY_SIZE
            for off, size, name in fp.parse_merged(whole):
                target = os.path.join(r.store, *[n for n in name.split("\\") if n])
                if size == -1:
                    os.makedirs(target, exist_ok=True)
                else:
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    with open(target, "wb") as out:
                        out.write(whole[start + off:start + off + size])
            os.unlink(r.path)
        self.note("unit", r.name, r.merged, last)
        if last:
            with self.lock:
                self.registry.pop((r.sender, r.task_id), None)
            self.note("ended", r.task_id)
