"""The four UDP server kinds a client talks to: PS (hole punching and the
public-address test), HS (heartbeat envelopes), MS (message relay) and RS
(file, media and router relay). Every kind answers address probes.

All sockets are served by one thread. A server forwards only to endpoints
that have probed it recently, so it cannot be used to send datagrams to
arbitrary hosts.
"""

import selectors
import socket
import threading
import time

import media_relay
import wire

KINDS = ("ps", "hs", "ms", "rs")

# Additive offset of the address bytes in a probe reply (the client adds it).
DEFAULT_PROBE_OFFSET = 0x5A
# How long a probing endpoint stays a valid forwarding target (keep-alives
# come every 3 s).
DEFAULT_ENDPOINT_TTL = 180.0
# Above this many known endpoints a probe first clears out the stale ones.
MAX_ENDPOINTS = 4096

_FORWARD_TYPES = {
    "hs": wire.TYPE_HEARTBEATSERVER,
    "ms": wire.TYPE_RELAYSERVER_MS,
    "rs": wire.TYPE_RELAYSERVER_RS,
}


def parse_report_port(value):
    """"1234" reports a fixed port, "+N"/"-N" shifts the real one, "off" or
    None reports the real port."""
    if value is None:
        return None
    value = str(value).strip()
    if value in ("", "off", "none"):
        return None
    if value[0] in "+-":
        return ("shift", int(value))
    port = int(value)
    if not 0 < port <= 0xFFFF:
        raise ValueError("port out of range: %s" % value)
    return ("fixed", port)


# The inner type of a relayed file data piece.
FILE_DATA_TYPE = 3

class UdpServer:
    """One server socket of one kind."""

    def __init__(self, service, kind, name, host, port, advertise_host):
        self.service = service
        self.kind = kind
        self.name = name
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.sock.setblocking(False)
        self.host = host
        self.port = self.sock.getsockname()[1]
        self.advertise_host = advertise_host
        self.silent = False
        # False: relayed file data pieces (inner type 3) are dropped here.
        self.relay_file_data = True
        # False: relayed call media fragments (inner 23, 24) are dropped here.
        self.relay_media_fragments = True
        self.report = None
        # (real ip, real port) -> report for that one client only
        self.report_for = {}
        # (seen ip, seen port) -> ((real ip, real port), last probe time)
        self.endpoints = {}
        self.dropped = 0
        # RS: relayed call media forwarded, by "fragment" and "ack".
        self.media_forwarded = {"fragment": 0, "ack": 0}

    @property
    def endpoint(self):
        return (self.advertise_host, self.port)

    def reported_port(self, real_port, real_ip=None):
        report = self.report_for.get((real_ip, real_port), self.report)
        if report is None:
            return real_port
        how, value = report
        if how == "fixed":
            return value
        return (real_port + value) & 0xFFFF

    def resolve(self, ip, port):
        entry = self.endpoints.get((ip, port))
        if entry is None:
            return None
        real, seen_at = entry
        if self.service.clock() - seen_at > self.service.endpoint_ttl:
            del self.endpoints[(ip, port)]
            return None
        return real

    def send(self, data, addr):
        try:
            self.sock.sendto(data, addr)
        except OSError as e:
            self.service.log("%s: send to %s:%d failed: %s" % (self.name, addr[0], addr[1], e))

    def drop(self, why, src):
        self.dropped += 1
        self.service.log("%s: dropped datagram from %s:%d (%s)" % (self.name, src[0], src[1], why))

    def handle(self, data, src):
        if self.silent or not data:
            return
        t = data[0]
        if t == wire.TYPE_ADDRESSPROBE:
            self.answer_probe(data, src)
        elif self.kind == "ps" and t == wire.TYPE_HOLEPUNCHINGSERVER:
            self.deliver_hole_punching(data, src)
        elif self.kind == "ps" and t == wire.TYPE_PUBLICADDRESSTEST:
            self.pass_public_test(data, src)
        elif _FORWARD_TYPES.get(self.kind) == t:
            self.forward_relay(data, src)
        else:
            self.drop("type %d not served here" % t, src)

    def answer_probe(self, data, src):
        seq = wire.parse_probe(data)
        if seq is None:
            self.drop("bad probe length %d" % len(data), src)
            return
        port = self.reported_port(src[1], src[0])
        now = self.service.clock()
        if len(self.endpoints) >= MAX_ENDPOINTS:
            self.endpoints = {k: v for k, v in self.endpoints.items()
                              if now - v[1] <= self.service.endpoint_ttl}
        self.endpoints[(src[0], port)] = (src, now)
        self.send(wire.pack_probe_reply(src[0], port, self.port, seq,
                                        self.service.probe_offset), src)

    def deliver_hole_punching(self, data, src):
        if len(data) != wire.RELAY_HEADER_SIZE:
            self.drop("type 1 of %d bytes" % len(data), src)
            return
        header = wire.RelayHeader.parse(data)
        target = self.resolve(header.receiver_ip, header.receiver_port)
        if target is None:
            self.drop("type 1 to unknown %s:%d" % (header.receiver_ip, header.receiver_port), src)
            return
        # The sender fields stay as the requester wrote them: the target
        # answers there.
        out = bytearray(data)
        out[0] = wire.TYPE_HOLEPUNCHINGREQUEST
        self.send(bytes(out), target)

    def pass_public_test(self, data, src):
        if len(data) != wire.RELAY_HEADER_SIZE:
            self.drop("type 43 of %d bytes" % len(data), src)
            return
        header = wire.RelayHeader.parse(data)
        other = self.service.sibling_ps(self, header.receiver_ip, header.receiver_port)
        if other is None:
            self.drop("type 43 names no other PS", src)
            return
        # Only an endpoint that probed this server gets an answer, and the
        # answer comes from the other PS, a socket the client never contacted.
        target = self.resolve(header.sender_ip, header.sender_port)
        if target is None:
            self.drop("type 43 for unknown %s:%d" % (header.sender_ip, header.sender_port), src)
            return
        other.answer_public_test(header, target)

    def answer_public_test(self, header, target):
        if self.silent:
            return
        self.send(wire.pack_probe_reply(header.sender_ip, header.sender_port, self.port,
                                        header.extra, self.service.probe_offset), target)

    def forward_relay(self, data, src):
        if self.kind == "hs":
            if len(data) != wire.HS_ENVELOPE_SIZE:
                self.drop("envelope of %d bytes" % len(data), src)
                return
        elif not wire.RELAY_HEADER_SIZE < len(data) <= wire.RELAY_MAX_SIZE:
            self.drop("relay datagram of %d bytes" % len(data), src)
            return
        media = None
        if self.kind == "rs":
            # Call media has fixed relayed forms; anything else with a media
            # type inside is dropped here rather than passed on.
            why = media_relay.check_relayed_media(data)
            if why is not None:
                self.drop(why, src)
                return
            media = media_relay.media_kind(data)
        if not self.relay_file_data and data[wire.RELAY_HEADER_SIZE] == FILE_DATA_TYPE:
            self.drop("file data relaying is off", src)
            return
        if not self.relay_media_fragments and media == "fragment":
            self.drop("media fragment relaying is off", src)
            return
        header = wire.RelayHeader.parse(data)
        target = self.resolve(header.receiver_ip, header.receiver_port)
        if target is None:
            self.drop("relay to unknown %s:%d" % (header.receiver_ip, header.receiver_port), src)
            return
        if media is not None:
            self.media_forwarded[media] += 1
        self.send(data, target)


class UdpService:
    """Every PS, HS, MS and RS server of the service, plus an optional control
    socket that takes text commands (see `command`)."""

    def __init__(self, endpoints, probe_offset=DEFAULT_PROBE_OFFSET,
                 advertise_host=None, endpoint_ttl=DEFAULT_ENDPOINT_TTL,
                 control=None, verbose=False, clock=time.monotonic):
        """endpoints: {kind: [(host, port), ...]} with port 0 for any port."""
        self.probe_offset = probe_offset & 0xFF
        self.endpoint_ttl = endpoint_ttl
        self.clock = clock
        self.verbose = verbose
        self.commands = {"relay-file-data": self.set_relay_file_data}
        self.commands["relayed-media"] = self.relayed_media
        self.commands["relay-media-fragments"] = self.set_relay_media_fragments
        self.servers = []
        self._selector = selectors.DefaultSelector()
        self._lock = threading.Lock()
        self._thread = None
        self._stopping = False
        try:
            for kind in KINDS:
                for i, (host, port) in enumerate(endpoints.get(kind, ()), 1):
                    adv = advertise_host or _advertised(host)
                    server = UdpServer(self, kind, "%s%d" % (kind, i), host, port, adv)
                    self.servers.append(server)
                    self._selector.register(server.sock, selectors.EVENT_READ, server)
            self.control_sock = None
            if control is not None:
                self.control_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.control_sock.bind(control)
                self.control_sock.setblocking(False)
                self._selector.register(self.control_sock, selectors.EVENT_READ, None)
            self._wake_r, self._wake_w = socket.socketpair()
            self._selector.register(self._wake_r, selectors.EVENT_READ, "wake")
        except Exception:
            self._close_sockets()
            raise

    @property
    def control_port(self):
        return self.control_sock.getsockname()[1] if self.control_sock else None

    def log(self, text):
        if self.verbose:
            print(text, flush=True)

    def of_kind(self, kind):
        return [s for s in self.servers if s.kind == kind]

    def select(self, name):
        """"ps" names every PS server, "ps2" the second one."""
        name = name.lower()
        if name in KINDS:
            found = self.of_kind(name)
        else:
            found = [s for s in self.servers if s.name == name]
        if not found:
            raise ValueError("no server %r" % name)
        return found

    def server_lists(self):
        """The four candidate lists in the form the web service hands out."""
        return {kind: [{"ip": s.advertise_host, "port": s.port} for s in self.of_kind(kind)]
                for kind in KINDS}

    def sibling_ps(self, asking, ip, port):
        for s in self.of_kind("ps"):
            if s is not asking and s.port == port and ip in (s.advertise_host, s.host):
                return s
        return None

    def set_silent(self, name, on=True):
        with self._lock:
            for s in self.select(name):
                s.silent = bool(on)

    def set_relay_file_data(self, words):
        """"relay-file-data NAME on|off": off drops every relayed file data
        piece at that server, so that only other roads (user routers) carry
        them; control packets and acknowledgements still pass."""
        if len(words) != 2 or words[1] not in ("on", "off"):
            return "error: relay-file-data NAME on|off"
        with self._lock:
            for s in self.select(words[0]):
                s.relay_file_data = words[1] == "on"
        return "ok"

    def relayed_media(self, words):
        """"relayed-media NAME": how much call media the named servers have
        forwarded so far, "ok fragment=N ack=M" (summed over them)."""
        if len(words) != 1:
            return "error: relayed-media NAME"
        with self._lock:
            servers = self.select(words[0])
            fragments = sum(s.media_forwarded["fragment"] for s in servers)
            acks = sum(s.media_forwarded["ack"] for s in servers)
        return "ok fragment=%d ack=%d" % (fragments, acks)

    def set_relay_media_fragments(self, words):
        """"relay-media-fragments NAME on|off": off drops every relayed call
        media fragment at that server, so that only other roads (user
        routers) carry them; the acknowledgements still pass."""
        if len(words) != 2 or words[1] not in ("on", "off"):
            return "error: relay-media-fragments NAME on|off"
        with self._lock:
            for s in self.select(words[0]):
                s.relay_media_fragments = words[1] == "on"
        return "ok"

    def set_report_port(self, name, value):
        report = parse_report_port(value)
        with self._lock:
            for s in self.select(name):
                s.report = report

    def set_report_port_for(self, name, client, value):
        """Like set_report_port, for the one client whose real source is
        `client` ("IP:PORT"): a NAT rebinding that only this client sees."""
        ip, sep, port = client.rpartition(":")
        if not sep or not ip or not port.isdigit() or not 0 < int(port) <= 0xFFFF:
            raise ValueError("client must be IP:PORT: %s" % client)
        report = parse_report_port(value)
        with self._lock:
            for s in self.select(name):
                if report is None:
                    s.report_for.pop((ip, int(port)), None)
                else:
                    s.report_for[(ip, int(port))] = report

    def command(self, text):
        """Runs one control command and returns its answer text:
        "silent NAME on|off", "report-port NAME PORT|+N|-N|off", plus the
        commands added to `commands` (name -> function(args) -> text)."""
        words = text.split()
        if not words:
            return "error: empty command"
        try:
            if words[0] == "silent" and len(words) == 3 and words[2] in ("on", "off"):
                self.set_silent(words[1], words[2] == "on")
                return "ok"
            if words[0] == "report-port" and len(words) == 3:
                self.set_report_port(words[1], words[2])
                return "ok"
            if words[0] == "report-port-for" and len(words) == 4:
                self.set_report_port_for(words[1], words[2], words[3])
                return "ok"
            if words[0] in self.commands:
                return self.commands[words[0]](words[1:])
        except ValueError as e:
            return "error: %s" % e
        return "error: unknown command"

    def start(self):
        self._thread = threading.Thread(target=self._run, name="udp-servers", daemon=True)
        self._thread.start()
        return self

    def shutdown(self):
        self._stopping = True
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass
        if self._thread is not None:
            self._thread.join(5)
        self._close_sockets()

    def _close_sockets(self):
        for s in self.servers:
            s.sock.close()
        for attr in ("control_sock", "_wake_r", "_wake_w"):
            sock = getattr(self, attr, None)
            if sock is not None:
                sock.close()
        self._selector.close()

    def _run(self):
        while not self._stopping:
            for key, _ in self._selector.select():
                if key.data == "wake":
                    return
                try:
                    data, src = key.fileobj.recvfrom(65536)
                except (BlockingIOError, ConnectionError, OSError):
                    continue
                if key.data is None:
                    answer = self.command(data.decode("utf-8", errors="replace"))
                    try:
                        self.control_sock.sendto(answer.encode() + b"\n", src)
                    except OSError:
                        pass
                    continue
                with self._lock:
                    key.data.handle(data, src)


def _advertised(host):
    return "127.0.0.1" if host in ("", "0.0.0.0") else host
