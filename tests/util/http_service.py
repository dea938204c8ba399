"""The file service, logged in, and the push server, for the C++ tests of
the program's HTTP and push roads.

Prints "files PORT", "root DIR", "drop PORT" and "key KEY" lines (keys of
user 123456, each usable once), then "ready", and serves until stdin
closes. Commands on stdin, one a line: "album_limit N", "busy 0|1",
"release PATH", "push_raw USER HEX" (bytes as they are), "push_wait USER"
(until registered), "push_restart" (the push server stops and comes back on
its port); each answers "ok" (or "fail"). The drop server reads half of an announced body and closes
the connection without a reply.
"""

import os
import socket
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import fileservice  # noqa: E402
import push_server  # noqa: E402
import state  # noqa: E402
import webservice  # noqa: E402
from test_web_service import FIXTURE, Page  # noqa: E402


def drop_server():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)

    def serve():
        while True:
            conn, _ = srv.accept()
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            head = data.split(b"\r\n\r\n")[0].decode("latin-1").lower()
            length = 0
            for line in head.split("\r\n"):
                if line.startswith("content-length:"):
                    length = int(line.split(":")[1])
            got = len(data) - len(head) - 4
            while got < length // 2:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                got += len(chunk)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return srv.getsockname()[1]


def main():
    root = tempfile.TemporaryDirectory(prefix="palvo-http-")
    st = state.State.load(FIXTURE)
    files = fileservice.start(st, "127.0.0.1", 0, root.name)
    web = webservice.start(st, "127.0.0.1", 0)
    page = Page(web.port, 123456, "test123")
    page.login()
    print("files %d" % files.port)
    print("root %s" % root.name)
    print("drop %d" % drop_server())
    push = push_server.start("127.0.0.1", 0)
    print("push %d" % push.port)
    for _ in range(16):
        print("key %s" % page.next_key())
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["album_limit"]:
            st.album_limit = int(words[1])
        elif words[:1] == ["busy"]:
            st.release_busy = words[1] == "1"
        elif words[:1] == ["release"]:
            st.release_file = words[1]
        elif words[:1] == ["push_raw"]:
            if push.send_raw(int(words[1]), bytes.fromhex(words[2])) == 0:
                print("fail", flush=True)
                continue
        elif words[:1] == ["push_wait"]:
            if not push.wait_registered(int(words[1]), 10):
                print("fail", flush=True)
                continue
        elif words[:1] == ["push_restart"]:
            port = push.port
            push.shutdown()
            push = push_server.start("127.0.0.1", port)
        print("ok", flush=True)
    push.shutdown()
    files.shutdown()
    web.shutdown()
    root.cleanup()


if __name__ == "__main__":
    main()
