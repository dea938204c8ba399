"""Two real clients under X against the local test service move files: A
offers three files (one with a Chinese name, one empty), then a folder tree
(nested folders, an empty folder, an empty file, Chinese names), then the
files again, then a large file, then sends a text with two pictures. B saves
the first two into a folder it chose (the driver's chooser answers, no
dialog), refuses the third and takes the fourth until A cancels it half-way.
What B received is identical (sizes and MD5 of every file, the empty folder
there), the cancelled file is not left under its name, both windows show the
end lines and return to normal, B sees the text with both pictures, and both
history files refer to the pictures. Pictures of both chat windows go to the
artifacts."""
import hashlib
import functools
import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import (ARTIFACTS, collect_peer, first_event, launch_peer, SharedService,  # noqa: E402
                        wait_login)

BINARY = os.environ.get("PALVO_FILES_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"

def png(width, height, rgb):
    """A plain PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def md5_tree(root):
    """relative path -> (size, md5) of every file, and the set of folders."""
    files, dirs = {}, set()
    for here, subdirs, names in os.walk(root):
        rel = os.path.relpath(here, root)
        for d in subdirs:
            dirs.add(os.path.normpath(os.path.join(rel, d)))
        for n in names:
            p = os.path.join(here, n)
            with open(p, "rb") as f:
                files[os.path.normpath(os.path.join(rel, n))] = (os.path.getsize(p), hashlib.md5(f.read()).hexdigest())
    return files, dirs


def make_sources(base):
    files = []
    for name, data in (("a.bin", os.urandom(3 * 1024 * 1024 + 17)), ("中文名.txt", "你好，文件".encode()),
                       ("empty.txt", b"")):
        p = os.path.join(base, "send", name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        files.append(p)
    folder = os.path.join(base, "相册")
    for rel, data in (("一/二/深.txt", os.urandom(70000)), ("一/空.dat", b""), ("top.bin", os.urandom(1300)),
                      ("三/x.txt", b"x" * 1200)):
        p = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(folder, "空文件夹"))
    big = os.path.join(base, "big.bin")
    with open(big, "wb") as f:
        f.truncate(256 * 1024 * 1024)
    pictures = []
    for i in range(2):
        p = os.path.join(base, "pic%d.png" % i)
        with open(p, "wb") as f:
            f.write(png(240 + 60 * i, 120, (43, 143, 220) if i == 0 else (230, 120, 40)))
        pictures.append(p)
    return files, folder, big, pictures


# The run's limit only ends a run that went wrong: on a loaded machine the
# whole road takes over 200 s.
launch = functools.partial(launch_peer, BINARY, "palvo_files_e2e_", 400000)
collect = functools.partial(collect_peer, timeout_s=460)
first = first_event


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class FilesRoadTest(SharedService, unittest.TestCase):
    def test_files_folder_refusal_cancel_and_pictures(self):
        base = tempfile.mkdtemp(prefix="palvo_files_src_")
        self.addCleanup(shutil.rmtree, base, True)
        files, folder, big, pictures = make_sources(base)
        recv = os.path.join(base, "收件")
        os.makedirs(recv)
        os.makedirs(ARTIFACTS, exist_ok=True)

        def shots(side):
            return {"PALVO_E2E_SHOT_" + n: os.path.join(ARTIFACTS, "files_e2e_%s_%s.png" % (side, n.lower()))
                    for n in ("OFFER", "SENT", "SENDING", "RECEIVING", "RECEIVED", "END")}

        meet = self.meeting()
        b = launch(B, B_PWD, A, "receiver", self.web, dict(shots("b"), PALVO_E2E_RECV_DIR=recv, PALVO_E2E_MEET=meet))
        # A logs in once B is in, so it finds B on line.
        self.assertTrue(wait_login(b), "B did not log in")
        a = launch(A, A_PWD, B, "sender", self.web, dict(
            shots("a"), PALVO_E2E_SEND_FILES="\n".join(files), PALVO_E2E_SEND_FOLDER=folder, PALVO_E2E_BIG=big,
            PALVO_E2E_PICTURES="\n".join(pictures), PALVO_E2E_MEET=meet))
        ((rc_a, ev_a, err_a), (rc_b, ev_b, err_b)), why = self.collect_runs([("A", a), ("B", b)], collect)

        # Files and folder: both windows show the end and return to normal.
        self.assertEqual(first(ev_a, "files-sent"), "files-sent tran=0", why)
        self.assertIsNotNone(first(ev_a, "folder-sent"), why)
        self.assertIsNotNone(first(ev_b, "folder-received"), why)
        self.assertEqual(first(ev_b, "offer (文件夹:"), "offer (文件夹:相册,4个文件,70.80KB)", why)
        got, _ = md5_tree(recv)
        want_files, _ = md5_tree(os.path.join(base, "send"))
        for rel, val in want_files.items():
            self.assertEqual(got.get(rel), val, rel)
        want_tree, want_dirs = md5_tree(folder)
        got_tree, got_dirs = md5_tree(os.path.join(recv, "相册"))
        self.assertEqual(got_tree, want_tree)
        self.assertEqual(got_dirs, want_dirs)

        # Refused, then cancelled half-way: each side told, nothing under the final name.
        self.assertEqual(first(ev_a, "refused"), "refused tran=0", why)
        self.assertIsNotNone(first(ev_a, "sending percent="), why)
        self.assertEqual(first(ev_a, "cancelled"), "cancelled lines=1 tran=0", why)
        self.assertEqual(first(ev_b, "peer-cancelled"), "peer-cancelled tran=0", why)
        self.assertFalse(os.path.exists(os.path.join(recv, "big.bin")), os.listdir(recv))

        # Pictures: the text at once, then both pictures; both histories refer to them.
        self.assertEqual(first(ev_a, "input-pictures"), "input-pictures 2", why)
        self.assertIsNotNone(first(ev_b, "text-shown"), why)
        shown = first(ev_b, "pictures-shown")
        self.assertIsNotNone(shown, why)
        self.assertEqual(first(ev_a, "history-pictures"), "history-pictures 2", why)
        self.assertEqual(first(ev_b, "history-pictures"), "history-pictures 2", why)


if __name__ == "__main__":
    unittest.main()
