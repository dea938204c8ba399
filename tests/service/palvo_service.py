#!/usr/bin/env python3
"""Local test service: the PS, HS, MS and RS servers, the web service, the
file service and the push server in one process. See README.md."""

import argparse
import faulthandler
import importlib
import os
import signal
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import push_server  # noqa: E402
import udp_servers  # noqa: E402

DEFAULT_HOST = "127.0.0.1"
DEFAULTS = {
    "ps": "17001,17002",
    "hs": "17011",
    "ms": "17021",
    "rs": "17031",
    "web": "18080",
    "files": "18081",
    "push": str(push_server.DEFAULT_PORT),
    "control": "17000",
}


def parse_endpoint(text, host):
    """"PORT" or "HOST:PORT"."""
    text = text.strip()
    if ":" in text:
        host, _, port = text.rpartition(":")
    else:
        port = text
    port = int(port)
    if not 0 <= port <= 0xFFFF:
        raise argparse.ArgumentTypeError("port out of range: %s" % text)
    return host, port


def parse_endpoints(text, host):
    return [parse_endpoint(part, host) for part in text.split(",") if part.strip()]


def build_parser():
    p = argparse.ArgumentParser(description="Local test service for palvo clients.")
    p.add_argument("--host", default=DEFAULT_HOST,
                   help="bind address of every server not given its own (default %(default)s)")
    p.add_argument("--advertise-host", default=None,
                   help="address handed out in the server lists (default: each server's bind "
                        "address, 127.0.0.1 for 0.0.0.0)")
    for kind in udp_servers.KINDS:
        p.add_argument("--" + kind, default=DEFAULTS[kind], metavar="[HOST:]PORT,...",
                       help="%s server candidates (default %s)" % (kind.upper(), DEFAULTS[kind]))
    p.add_argument("--web", default=DEFAULTS["web"], metavar="[HOST:]PORT",
                   help="web service (default %(default)s)")
    p.add_argument("--files", default=DEFAULTS["files"], metavar="[HOST:]PORT",
                   help="file service (default %(default)s)")
    p.add_argument("--push", default=DEFAULTS["push"], metavar="[HOST:]PORT",
                   help="push server, TCP (default %(default)s)")
    p.add_argument("--control", default=DEFAULTS["control"], metavar="[HOST:]PORT|off",
                   help="UDP control socket for switches at run time (default %(default)s)")
    p.add_argument("--probe-offset", type=int, default=udp_servers.DEFAULT_PROBE_OFFSET,
                   help="value the client adds to each address byte of a probe reply "
                        "(default %(default)s)")
    p.add_argument("--fixture", default=os.path.join(HERE, "fixture.json"),
                   help="JSON fixture with accounts, contacts, groups and crowds")
    p.add_argument("--save-state", default=None, metavar="PATH",
                   help="write the state back to PATH at exit")
    p.add_argument("--file-root", default=None, metavar="DIR",
                   help="folder of the file service (default: a temporary folder)")
    p.add_argument("--release-file", default=None, metavar="PATH",
                   help="the release package that releasedownload.php serves (its signature: PATH.sig)")
    p.add_argument("--release-rate", type=int, default=0, metavar="BYTES",
                   help="serve release downloads at BYTES per second (default: at once)")
    p.add_argument("--silent", action="append", default=[], metavar="NAME",
                   help="server that answers nothing: ps, hs, ms, rs or one of ps1, ps2, ...")
    p.add_argument("--report-port", action="append", default=[], metavar="NAME=PORT",
                   help="server that reports PORT (or the real port +N/-N) as the client's "
                        "port, as after a NAT rebinding")
    p.add_argument("--endpoint-ttl", type=float, default=udp_servers.DEFAULT_ENDPOINT_TTL, metavar="SECONDS",
                   help="how long after its last probe a client stays a forwarding target "
                        "(default %(default)s)")
    p.add_argument("--answer-delay", action="append", default=[], metavar="OPERATION=SECONDS",
                   help="the web service takes the operation at once but answers it SECONDS later, "
                        "then prints 'answered OPERATION <monotonic seconds>'")
    p.add_argument("--verbose", action="store_true", help="log every dropped datagram")
    return p


def _optional(name):
    try:
        return importlib.import_module(name)
    except ImportError as e:
        if getattr(e, "name", None) != name:
            raise
        print("warning: %s.py not found, skipped" % name, flush=True)
        return None


class Service:
    def __init__(self, args):
        self.args = args
        self.parts = []  # (label, object with shutdown())
        self.state = None
        self._temp_root = None

    def start(self):
        a = self.args
        try:
            self._start_udp(a)
            self._load_state(a)
            self._start_push(a)
            self._start_web(a)
            self._start_files(a)
        except BaseException:
            self.stop()
            raise
        print("ready", flush=True)

    def _start_udp(self, a):
        endpoints = {kind: parse_endpoints(getattr(a, kind), a.host) for kind in udp_servers.KINDS}
        control = None if a.control.strip() == "off" else parse_endpoint(a.control, a.host)
        self.udp = udp_servers.UdpService(endpoints, probe_offset=a.probe_offset,
                                          advertise_host=a.advertise_host, control=control,
                                          endpoint_ttl=a.endpoint_ttl, verbose=a.verbose)
        self.parts.append(("udp", self.udp))
        for name in a.silent:
            self.udp.set_silent(name, True)
        for item in a.report_port:
            name, sep, value = item.partition("=")
            if not sep:
                raise SystemExit("--report-port wants NAME=PORT, got %r" % item)
            self.udp.set_report_port(name, value)
        self.udp.start()
        for s in self.udp.servers:
            print("%s udp %s:%d%s" % (s.name, s.host, s.port, " (silent)" if s.silent else ""),
                  flush=True)
        if self.udp.control_sock is not None:
            print("control udp %s:%d" % self.udp.control_sock.getsockname(), flush=True)

    def _load_state(self, a):
        state_mod = _optional("state")
        if state_mod is None:
            return
        if not os.path.exists(a.fixture):
            print("warning: fixture %s not found, state not loaded" % a.fixture, flush=True)
            return
        self.state = state_mod.State.load(a.fixture)
        # The web service hands these lists to the pages before login.
        for kind, entries in self.udp.server_lists().items():
            self.state.set_server_list(kind, [(e["ip"], e["port"]) for e in entries])

    def _start_push(self, a):
        host, port = parse_endpoint(a.push, a.host)
        self.push = push_server.start(host, port, verbose=a.verbose)
        self.parts.append(("push", self.push))
        self.udp.commands["push"] = self._push_command
        self.udp.commands["mob"] = self._mob_command
        if self.state is not None:
            self.state.mob_listeners.append(self.push.notify)
        print("push tcp %s:%d" % (host, self.push.port), flush=True)

    def _push_command(self, args):
        if len(args) != 1 or not args[0].isdigit():
            return "error: push USER_ID"
        self.push.notify(int(args[0]))
        return "ok"

    def _mob_command(self, args):
        """A user on a mobile client writes: the message waits and the
        receiver's push connections are told."""
        if len(args) != 3 or not args[0].isdigit() or not args[1].isdigit() or self.state is None:
            return "error: mob RECEIVER_ID SENDER_ID TEXT"
        sender = self.state.user(args[1])
        if sender is None:
            return "error: no user %s" % args[1]
        return "ok" if self.state.post_mob(int(args[0]), sender, args[2]) else "error: no user %s" % args[0]

    def _fail_command(self, args):
        if len(args) != 2 or args[1] not in ("on", "off"):
            return "error: fail OPERATION on|off"
        (self.state.failing_ops.add if args[1] == "on" else self.state.failing_ops.discard)(args[0])
        return "ok"

    def _nickname_command(self, args):
        """A user renames themselves elsewhere: profiles fetched from now on carry the new name."""
        if len(args) != 2 or not args[0].isdigit():
            return "error: nickname USER_ID NAME"
        with self.state.lock:
            user = self.state.user(args[0])
            if user is None:
                return "error: no user %s" % args[0]
            user["reg_nickname"] = args[1]
        return "ok"

    def _start_web(self, a):
        web = _optional("webservice")
        if web is None or self.state is None:
            return
        host, port = parse_endpoint(a.web, a.host)
        self.state.answer_delays = {}
        for item in a.answer_delay:
            op, _, seconds = item.partition("=")
            self.state.answer_delays[op] = float(seconds)
        server = web.start(self.state, host, port)
        self.state.failing_ops = set()
        self.udp.commands["fail"] = self._fail_command
        self.udp.commands["nickname"] = self._nickname_command
        self.parts.append(("web", server))
        print("web http %s:%d" % (host, server.port), flush=True)

    def _start_files(self, a):
        files = _optional("fileservice")
        if files is None or self.state is None:
            return
        host, port = parse_endpoint(a.files, a.host)
        root = a.file_root
        if root is None:
            self._temp_root = tempfile.TemporaryDirectory(prefix="palvo-files-")
            root = self._temp_root.name
        server = files.start(self.state, host, port, root)
        self.parts.append(("files", server))
        if a.release_file:
            self.state.release_file = a.release_file
        self.state.release_rate = a.release_rate
        if a.advertise_host:
            self.state.fs_domain = "%s:%d" % (a.advertise_host, server.port)
        print("files http %s:%d (root %s)" % (host, server.port, root), flush=True)

    def stop(self):
        while self.parts:
            label, part = self.parts.pop()
            try:
                part.shutdown()
            except Exception as e:  # keep stopping the others
                print("warning: stopping %s failed: %s" % (label, e), file=sys.stderr, flush=True)
        if self.state is not None and self.args.save_state:
            if hasattr(self.state, "save"):
                self.state.save(self.args.save_state)
            else:
                print("warning: state cannot be saved", file=sys.stderr, flush=True)
        if self._temp_root is not None:
            self._temp_root.cleanup()
            self._temp_root = None


def main(argv=None):
    args = build_parser().parse_args(argv)
    done = threading.Event()

    def on_signal(signum, frame):
        done.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    # A stop that hangs: the test asks for every thread's stack with SIGUSR1.
    faulthandler.register(signal.SIGUSR1, all_threads=True)
    service = Service(args)
    try:
        service.start()
    except (OSError, ValueError) as e:
        print("error: %s" % e, file=sys.stderr, flush=True)
        return 1
    try:
        while not done.wait(0.5):
            pass
    finally:
        service.stop()
    print("stopped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
