"""The file service: keyed uploads, portrait and release downloads."""

import http.client
import os
import sys
import tempfile
import unittest
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fileservice  # noqa: E402
import state  # noqa: E402
import webservice  # noqa: E402
from test_web_service import FIXTURE, Page  # noqa: E402


def request(port, method, target, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, target, body)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


class FileServiceTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.st = state.State.load(FIXTURE)
        self.files = fileservice.start(self.st, "127.0.0.1", 0, self.tmp.name)
        self.addCleanup(self.files.shutdown)
        self.web = webservice.start(self.st, "127.0.0.1", 0)
        self.addCleanup(self.web.shutdown)
        self.page = Page(self.web.port, 123456, "test123")
        self.page.login()

    def upload(self, op, body, key=None, uid="123456", **extra):
        q = {"user_id": uid, "key": key if key is not None else self.page.next_key(), "ver": "1.56"}
        q.update(extra)
        return request(self.files.port, "POST", "/%s?%s" % (op, urllib.parse.urlencode(q)), body)

    def test_fs_domain_names_the_service(self):
        self.assertEqual(self.st.fs_domain, "127.0.0.1:%d" % self.files.port)

    def test_portrait_upload_then_download(self):
        image = bytes(range(256)) * 8
        self.assertEqual(self.upload("palvoportraitupload", image), (200, b""))
        user = self.st.user(123456)
        self.assertEqual(user["portrait_file_crc32"], zlib.crc32(image[:1024]))
        target = "/palvoportraitfiledownload?file=123456.%s&type=0" % user["portrait_file"]
        self.assertEqual(request(self.files.port, "GET", target), (200, image))
        # The next login reports the new portrait.
        prof = Page(self.web.port, 123456, "test123").login()["self_profile"]
        self.assertEqual((prof["portrait_setted"], prof["portrait_file"]), (1, user["portrait_file"]))

    def test_refused_uploads(self):
        good_key = self.page.next_key()
        cases = [
            ("bad key", dict(key="QUJDREVGR0g=")),
            ("someone else's id", dict(uid="8888888")),
            ("unknown crowd", dict(op="palvoportraituploadcrowd", crowd_id="1")),
            ("crowd of another owner", dict(op="palvoportraituploadcrowd", crowd_id="900002")),
        ]
        self.st.crowds[900002] = dict(self.st.crowds[900001], crowd_id=900002, owner=8888888)
        for name, kw in cases:
            with self.subTest(name):
                op = kw.pop("op", "palvoportraitupload")
                self.assertEqual(self.upload(op, b"img", **kw), (200, b"AUTH"))
        self.assertEqual(self.upload("palvoportraitupload", b"img", key=good_key), (200, b""))
        self.assertEqual(self.upload("palvoportraitupload", b"img", key=good_key), (200, b"AUTH"))  # replay
        self.assertEqual(self.upload("palvonothing", b"img")[0], 404)

    def test_crowd_portrait_and_dump(self):
        self.assertEqual(self.upload("palvoportraituploadcrowd", b"crowd-img", crowd_id="900001"), (200, b""))
        crowd = self.st.crowds[900001]
        target = "/palvoportraitfiledownload?file=900001.%s&type=1" % crowd["portrait_file"]
        self.assertEqual(request(self.files.port, "GET", target), (200, b"crowd-img"))
        self.assertEqual(self.upload("palvodumpupload", b"PK\x03\x04zip"), (200, b""))
        self.assertEqual(len(os.listdir(os.path.join(self.tmp.name, "dumps"))), 1)

    def test_album_full_answers_x(self):
        self.st.album_limit = 2
        answers = [self.upload("palvoinlineimgupload", b"jpg")[1] for _ in range(3)]
        self.assertEqual(answers, [b"", b"", b"X"])

    def test_downloads_of_unknown_or_unsafe_names(self):
        for target in ("/palvoportraitfiledownload?file=123456.nothing&type=0",
                       "/palvoportraitfiledownload?file=../../etc/passwd&type=0",
                       "/palvoportraitfiledownload?file=123456..%2F..%2Fx&type=0",
                       "/palvoportraitfiledownload?file=1.a&type=7",
                       "/palvoportraitfiledownload",
                       "/elsewhere"):
            with self.subTest(target):
                self.assertEqual(request(self.files.port, "GET", target)[0], 404)

    def test_release_download_and_busy_marker(self):
        self.assertEqual(request(self.files.port, "GET", "/releasedownload.php?palvo")[0], 404)
        package = os.path.join(self.tmp.name, "release.zip")
        with open(package, "wb") as f:
            f.write(b"PK\x03\x04" + b"r" * 5000)
        with open(package + ".sig", "wb") as f:
            f.write(b"s" * 64)
        self.st.release_file = package
        self.assertEqual(request(self.files.port, "GET", "/releasedownload.php?palvo"),
                         (200, b"PK\x03\x04" + b"r" * 5000))
        self.assertEqual(request(self.files.port, "GET", "/releasedownload.php?palvo&sig=1"), (200, b"s" * 64))
        self.st.release_busy = True
        status, body = request(self.files.port, "GET", "/releasedownload.php?palvo")
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(fileservice.BUSY_MARKER))


if __name__ == "__main__":
    unittest.main()
