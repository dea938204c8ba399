"""Push server for mobile-message notices.

A client connects over TCP and registers with its decimal user id followed
by "@". The server then sends a 2-byte notice starting with "N" whenever
mobile messages wait for that user. A client reads each notice as one unit,
so notices to one connection are spaced out: two notices that arrived in
one read would both be ignored.
"""

import selectors
import socket
import threading
import time

DEFAULT_PORT = 10500
NOTICE = b"N\0"
MAX_REGISTRATION = 32
# Minimum gap between two notices on one connection.
NOTICE_GAP = 0.2


class _Conn:
    __slots__ = ("sock", "buf", "user_id", "last_notice", "pending")

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.user_id = None
        self.last_notice = 0.0
        self.pending = False


class PushServer:
    def __init__(self, host="127.0.0.1", port=DEFAULT_PORT, verbose=False):
        self.verbose = verbose
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self._listener.bind((host, port))
            self._listener.listen(64)
        except OSError:
            self._listener.close()
            raise
        self._listener.setblocking(False)
        self.host = host
        self.port = self._listener.getsockname()[1]
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._listener, selectors.EVENT_READ, "accept")
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._selector.register(self._wake_r, selectors.EVENT_READ, "wake")
        self._lock = threading.Lock()
        self._requests = []
        self._conns = {}
        self._registered = threading.Condition(self._lock)
        self._stopping = False
        self._thread = threading.Thread(target=self._run, name="push-server", daemon=True)

    def start(self):
        self._thread.start()
        return self

    def shutdown(self):
        self._stopping = True
        self._wake()
        self._thread.join(5)
        for conn in list(self._conns.values()):
            conn.sock.close()
        self._conns.clear()
        self._listener.close()
        self._wake_r.close()
        self._wake_w.close()
        self._selector.close()

    def notify(self, user_id):
        """Queues a notice for every connection registered as `user_id`."""
        with self._lock:
            self._requests.append(int(user_id))
        self._wake()

    def send_raw(self, user_id, data):
        """Sends `data` as it is, at once, to every connection registered as
        `user_id` (for tests of how a client cuts the stream into notices)."""
        with self._lock:
            conns = [c for c in self._conns.values() if c.user_id == int(user_id)]
        for conn in conns:
            try:
                conn.sock.sendall(data)
            except OSError:
                pass
        return len(conns)

    def registered(self, user_id):
        with self._lock:
            return sum(1 for c in self._conns.values() if c.user_id == int(user_id))

    def wait_registered(self, user_id, timeout):
        """Waits until at least one connection is registered as `user_id`."""
        deadline = time.monotonic() + timeout
        with self._registered:
            while not any(c.user_id == int(user_id) for c in self._conns.values()):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._registered.wait(left)
            return True

    def _log(self, text):
        if self.verbose:
            print("push: " + text, flush=True)

    def _wake(self):
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass

    def _run(self):
        while not self._stopping:
            timeout = self._next_due()
            for key, _ in self._selector.select(timeout):
                if key.data == "wake":
                    try:
                        self._wake_r.recv(4096)
                    except BlockingIOError:
                        pass
                elif key.data == "accept":
                    self._accept()
                else:
                    self._read(key.data)
            if self._stopping:
                return
            self._take_requests()
            self._send_due()

    def _accept(self):
        try:
            sock, addr = self._listener.accept()
        except OSError:
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = _Conn(sock)
        with self._lock:
            self._conns[sock.fileno()] = conn
        self._selector.register(sock, selectors.EVENT_READ, conn)
        self._log("connection from %s:%d" % addr)

    def _close(self, conn):
        self._selector.unregister(conn.sock)
        with self._lock:
            self._conns.pop(conn.sock.fileno(), None)
        conn.sock.close()

    def _read(self, conn):
        try:
            data = conn.sock.recv(64)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self._close(conn)
            return
        if conn.user_id is not None:
            return  # the client sends nothing after its registration
        conn.buf += data
        at = conn.buf.find(b"@")
        if at < 0:
            if len(conn.buf) >= MAX_REGISTRATION:
                self._close(conn)
            return
        digits = conn.buf[:at]
        if not digits.isdigit() or len(digits) > 19 or at + 1 != len(conn.buf):
            self._log("bad registration %r" % conn.buf)
            self._close(conn)
            return
        with self._registered:
            conn.user_id = int(digits)
            self._registered.notify_all()
        self._log("registered %d" % conn.user_id)

    def _take_requests(self):
        with self._lock:
            requests, self._requests = self._requests, []
            for user_id in requests:
                for conn in self._conns.values():
                    if conn.user_id == user_id:
                        conn.pending = True

    def _next_due(self):
        with self._lock:
            due = [c.last_notice + NOTICE_GAP for c in self._conns.values() if c.pending]
        if not due:
            return None
        return max(0.0, min(due) - time.monotonic())

    def _send_due(self):
        now = time.monotonic()
        with self._lock:
            ready = [c for c in self._conns.values()
                     if c.pending and now >= c.last_notice + NOTICE_GAP]
        for conn in ready:
            conn.pending = False
            conn.last_notice = now
            try:
                conn.sock.send(NOTICE)
                self._log("notice to %d" % conn.user_id)
            except OSError:
                self._close(conn)


def start(host="127.0.0.1", port=DEFAULT_PORT, verbose=False):
    return PushServer(host, port, verbose).start()
