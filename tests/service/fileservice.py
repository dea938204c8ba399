"""The file service: uploads by POST, portrait and release downloads by GET.

Uploads: POST "/<op>?user_id=<id>&key=<web key>&ver=<v>[&crowd_id=<id>]"
with the raw file as body, for op in palvoportraitupload,
palvoportraituploadcrowd, palvodumpupload and palvoinlineimgupload.
Replies: "" accepted; "X" refused because the album is full (the one
character the client reports as a refusal); "AUTH" for a bad key or a crowd
the user does not own; "E" for any other failure.

Downloads: GET "/palvoportraitfiledownload?file=<id>.<portrait_file>&type=<0|1>"
(404 for an unknown file) and "/releasedownload.php?palvo" (the release
package, or a body starting with BUSY_MARKER while the service is busy;
"palvo&sig=1" gives the detached signature file "<package>.sig" when one
exists).
"""

import os
import re
import time
import urllib.parse
import zlib

import webservice

BUSY_MARKER = b"###"
MAX_UPLOAD = {"palvoportraitupload": 2 << 20, "palvoportraituploadcrowd": 2 << 20,
              "palvoinlineimgupload": 4 << 20, "palvodumpupload": 8 << 20}
_FILE_NAME = re.compile(r"^[0-9]{1,20}\.[A-Za-z0-9_#-][A-Za-z0-9_#.-]{0,63}$")


def head_crc32(data):
    """The portrait freshness check: CRC-32 of the first 1,024 bytes."""
    return zlib.crc32(data[:1024])


class FileService:
    def __init__(self, st, root):
        self.st = st
        self.root = root
        for sub in ("portraits/0", "portraits/1", "dumps", "album"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)

    def portrait_path(self, kind, name):
        """None for a name that could leave the folder or a kind we don't keep."""
        if kind not in ("0", "1") or not _FILE_NAME.match(name or "") or ".." in name:
            return None
        return os.path.join(self.root, "portraits", kind, name)

    def _write(self, path, data):
        tmp = path + ".part"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)

    def upload(self, op, query, body):
        """Returns the reply text of an upload."""
        st = self.st
        with st.lock:
            user = st.user(query.get("user_id"))
            if user is None or st.check_key(user["user_id"], query.get("key", "")) is None:
                return "AUTH"
            uid = user["user_id"]
            if op == "palvoportraitupload":
                if not user["portrait_file"]:
                    user["portrait_file"] = "p%d" % int(time.time() * 1000)
                self._write(self.portrait_path("0", "%d.%s" % (uid, user["portrait_file"])), body)
                user["portrait_setted"] = 1
                user["portrait_file_crc32"] = head_crc32(body)
            elif op == "palvoportraituploadcrowd":
                crowd = st.crowds.get(webservice._int(query.get("crowd_id"), -1))
                if crowd is None or crowd["owner"] != uid:
                    return "AUTH"
                crowd["portrait_file"] = "p%d" % int(time.time() * 1000)
                crowd["portrait_file_crc32"] = head_crc32(body)
                self._write(self.portrait_path("1", "%d.%s" % (crowd["crowd_id"], crowd["portrait_file"])), body)
            elif op == "palvoinlineimgupload":
                if len(user["album"]) >= st.album_limit:
                    return "X"
                name = "%d-%d.jpg" % (uid, int(time.time() * 1000000))
                self._write(os.path.join(self.root, "album", name), body)
                user["album"].append(name)
            elif op == "palvodumpupload":
                self._write(os.path.join(self.root, "dumps", "%d-%d.zip" % (uid, int(time.time() * 1000000))), body)
            else:
                return "E"
            st.uploads.append((op, uid, len(body)))
            return ""

    def release(self, raw_query):
        """(status, body) of a release download."""
        if self.st.release_busy:
            return 200, BUSY_MARKER + b" busy, try later"
        path = self.st.release_file
        if "sig=1" in raw_query.split("&"):
            path = path + ".sig" if path else None
        if not path or not os.path.isfile(path):
            return 404, b""
        with open(path, "rb") as f:
            return 200, f.read()


class _Handler(webservice._Handler):
    def _reply(self, status, body, rate=0):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not rate:
            self.wfile.write(body)
            return
        # A slow line, so that a download can be watched and cancelled.
        step = max(1, rate // 10)
        for i in range(0, len(body), step):
            try:
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
            except OSError:
                return
            time.sleep(0.1)

    def _op(self):
        parts = urllib.parse.urlsplit(self.path)
        return parts.path.lstrip("/"), parts.query

    def do_GET(self):
        op, raw = self._op()
        fs = self.server.files
        if op == "palvoportraitfiledownload":
            q = {k: v[0] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True).items()}
            path = fs.portrait_path(q.get("type", "0"), q.get("file", ""))
            if path is None or not os.path.isfile(path):
                return self._reply(404, b"")
            with open(path, "rb") as f:
                return self._reply(200, f.read())
        if op == "releasedownload.php":
            return self._reply(*fs.release(raw), rate=self.server.files.st.release_rate)
        self._reply(404, b"")

    def do_POST(self):
        op, raw = self._op()
        length = webservice._int(self.headers.get("Content-Length"), -1)
        if op not in MAX_UPLOAD:
            self.close_connection = True
            return self._reply(404, b"")
        if length < 0 or length > MAX_UPLOAD[op]:
            self.close_connection = True
            return self._reply(413, b"E")
        body = self.rfile.read(length)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True).items()}
        self._reply(200, self.server.files.upload(op, q, body).encode("ascii"))


def start(st, host="127.0.0.1", port=0, root="."):
    """Serves the file service on a thread; returns an object with .port and .shutdown().

    When the state has no file-server domain yet it becomes host:port.
    """
    running = webservice.serve(_Handler, host, port, state=st, files=FileService(st, root))
    if not st.fs_domain:
        st.fs_domain = "%s:%d" % (running.host, running.port)
    return running
