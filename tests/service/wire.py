"""Little-endian readers and writers for the datagrams the servers handle.

Every layout is written field by field at fixed offsets; nothing relies on
native struct alignment.
"""

import codecs
import struct

# Datagram types the servers look at.
TYPE_ADDRESSPROBE = 0
TYPE_ADDRESSPROBEREPLY = 128
TYPE_HOLEPUNCHINGSERVER = 1
TYPE_HOLEPUNCHINGREQUEST = 10
TYPE_HEARTBEATSERVER = 26
TYPE_RELAYSERVER_MS = 27
TYPE_RELAYSERVER_RS = 28
TYPE_PUBLICADDRESSTEST = 43

ADDRESS_PROBE_SIZE = 8
ADDRESS_PROBE_REPLY_SIZE = 28
RELAY_HEADER_SIZE = 76
HS_ENVELOPE_SIZE = 416
RELAY_MAX_SIZE = 1428

TEXT_FIELD_SIZE = 16


def encode_text(text, errors="strict"):
    """GB18030 with code page 936's bytes wherever 936 holds the character (the
    euro sign stays the single byte 0x80)."""
    out = []
    for ch in text:
        if ch == "\u20ac":
            out.append(b"\x80")
            continue
        try:
            out.append(ch.encode("gbk"))
        except UnicodeEncodeError:
            out.append(ch.encode("gb18030", errors=errors))
    return b"".join(out)


def _euro_936(err):
    if err.object[err.start:err.start + 1] == b"\x80":
        return "\u20ac", err.start + 1
    return "\ufffd", err.start + 1


codecs.register_error("palvo_936", _euro_936)


def decode_text(raw):
    return bytes(raw).decode("gb18030", errors="palvo_936")


class WireError(ValueError):
    pass


def put_text16(buf, offset, text):
    """Writes a zero-filled 16-byte text field; refuses texts that do not fit
    with their terminator instead of cutting them."""
    raw = encode_text(text, errors="replace") if text else b""
    if len(raw) + 1 > TEXT_FIELD_SIZE:
        raise WireError("text does not fit a 16-byte field: %r" % text)
    buf[offset:offset + TEXT_FIELD_SIZE] = raw.ljust(TEXT_FIELD_SIZE, b"\0")


def get_text16(data, offset):
    raw = bytes(data[offset:offset + TEXT_FIELD_SIZE])
    end = raw.find(b"\0")
    if end >= 0:
        raw = raw[:end]
    return decode_text(raw)


# --- address probe (type 0) and its reply (type 128) ---

def pack_probe(seq):
    buf = bytearray(ADDRESS_PROBE_SIZE)
    buf[0] = TYPE_ADDRESSPROBE
    struct.pack_into("<I", buf, 4, seq & 0xFFFFFFFF)
    return bytes(buf)


def parse_probe(data):
    """Returns the sequence of an address probe, or None when it is not one."""
    if len(data) != ADDRESS_PROBE_SIZE or data[0] != TYPE_ADDRESSPROBE:
        return None
    return struct.unpack_from("<I", data, 4)[0]


def pack_probe_reply(ip, port, server_port, seq, offset):
    """The 28-byte reply. The reader adds `offset` to each of the 16 address
    bytes (mod 256), so the writer subtracts it; the observed port goes out
    complemented."""
    buf = bytearray(ADDRESS_PROBE_REPLY_SIZE)
    buf[0] = TYPE_ADDRESSPROBEREPLY
    field = bytearray(TEXT_FIELD_SIZE)
    put_text16(field, 0, ip)
    buf[1:17] = bytes((b - offset) & 0xFF for b in field)
    struct.pack_into("<H", buf, 18, 0xFFFF - (port & 0xFFFF))
    struct.pack_into("<H", buf, 20, server_port & 0xFFFF)
    struct.pack_into("<I", buf, 24, seq & 0xFFFFFFFF)
    return bytes(buf)


def parse_probe_reply(data, offset):
    """Returns (ip, port, server_port, seq) the way a client restores them."""
    if len(data) != ADDRESS_PROBE_REPLY_SIZE or data[0] != TYPE_ADDRESSPROBEREPLY:
        raise WireError("not an address probe reply")
    field = bytes((b + offset) & 0xFF for b in data[1:17])
    ip = get_text16(field, 0)
    port = 0xFFFF - struct.unpack_from("<H", data, 18)[0]
    server_port = struct.unpack_from("<H", data, 20)[0]
    seq = struct.unpack_from("<I", data, 24)[0]
    return ip, port, server_port, seq


# --- relay header (76 bytes) ---

class RelayHeader:
    __slots__ = ("type", "sender_id", "receiver_id", "receiver_ip",
                 "receiver_port", "sender_ip", "sender_port", "extra")

    def __init__(self, type=0, sender_id="", receiver_id="", receiver_ip="",
                 receiver_port=0, sender_ip="", sender_port=0, extra=0):
        self.type = type
        self.sender_id = sender_id
        self.receiver_id = receiver_id
        self.receiver_ip = receiver_ip
        self.receiver_port = receiver_port
        self.sender_ip = sender_ip
        self.sender_port = sender_port
        self.extra = extra

    def pack(self):
        buf = bytearray(RELAY_HEADER_SIZE)
        buf[0] = self.type
        put_text16(buf, 1, self.sender_id)
        put_text16(buf, 17, self.receiver_id)
        put_text16(buf, 33, self.receiver_ip)
        struct.pack_into("<H", buf, 50, self.receiver_port & 0xFFFF)
        put_text16(buf, 52, self.sender_ip)
        struct.pack_into("<H", buf, 68, self.sender_port & 0xFFFF)
        struct.pack_into("<I", buf, 72, self.extra & 0xFFFFFFFF)
        return bytes(buf)

    @classmethod
    def parse(cls, data):
        if len(data) < RELAY_HEADER_SIZE:
            raise WireError("shorter than a relay header")
        return cls(
            type=data[0],
            sender_id=get_text16(data, 1),
            receiver_id=get_text16(data, 17),
            receiver_ip=get_text16(data, 33),
            receiver_port=struct.unpack_from("<H", data, 50)[0],
            sender_ip=get_text16(data, 52),
            sender_port=struct.unpack_from("<H", data, 68)[0],
            extra=struct.unpack_from("<I", data, 72)[0],
        )

    def __eq__(self, other):
        return isinstance(other, RelayHeader) and all(
            getattr(self, k) == getattr(other, k) for k in self.__slots__)

    def __repr__(self):
        return "RelayHeader(%s)" % ", ".join(
            "%s=%r" % (k, getattr(self, k)) for k in self.__slots__)


def hs_envelope(header, hs_ip, hs_port, inner):
    """A 416-byte heartbeat-server envelope around an inner packet of at most
    320 bytes."""
    if len(inner) > 320:
        raise WireError("inner packet longer than 320 bytes")
    buf = bytearray(HS_ENVELOPE_SIZE)
    buf[0:RELAY_HEADER_SIZE] = header.pack()
    put_text16(buf, 76, hs_ip)
    struct.pack_into("<H", buf, 92, hs_port & 0xFFFF)
    buf[94:94 + len(inner)] = inner
    return bytes(buf)
