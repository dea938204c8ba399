"""Folders between the real program (app/palvo) and an independent peer
(tests/service/file_peer.py, written from the wire tables), both ways.

Each folder of the table goes from one to the other and must arrive whole:
every file with its bytes, every empty folder. The table holds a 6 MB file
beside an empty folder (the file travels alone, the empty folder packed in a
merged file after it), a folder of empty folders only, and a folder whose
walk ends with the big file.

ToPeerTest: the program offers each folder from its chat window (the folder
chooser, a path typed); the peer accepts and ends each transfer on the unit
that carries the last-file flag, as every peer does, and drops whatever
comes after it. The peer's tree is whole, the flag came on the last unit
only, and the window says "文件已发送".

FromPeerTest: the peer offers each folder, flagging the end where its count
of files is reached (after the big file, ahead of the empty folders that
follow it); the person accepts in the chat window. The program's received
tree is whole, the peer's every unit was answered, the window says
"文件已接收", and its link opens the folder that holds the received folder.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../support"))
sys.path.insert(0, os.path.join(HERE, "../../service"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program, until  # noqa: E402
from file_peer import FilePeer, key_text  # noqa: E402
from program_chat_window_test import friends_fixture  # noqa: E402

A, A_PWD = "123456", "test123"
PEER = 5550001
SENT = "文件已发送"
RECEIVED = "文件已接收"

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"))

# name: {relative path: size in bytes, or None for an empty folder}.
TREES = [
    ("bigandempty", {"big.bin": 6000000, "空文件夹": None}),
    ("onlyempty", {"a": None, "b/c": None, "b/d": None}),
    # Breadth first, the empty folder "a" is listed before d1/d2 is reached.
    ("biglast", {"a": None, "d1/d2/big.bin": 6000003}),
]


def make_tree(base, name, spec):
    root = os.path.join(base, name)
    os.makedirs(root)
    for i, (rel, size) in enumerate(sorted(spec.items())):
        path = os.path.join(root, rel)
        if size is None:
            os.makedirs(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
    return root


def tree(root):
    """Every folder and file under root: folders as None, files by their
    size and digest."""
    out = {}
    for at, dirs, files in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(at, d), root)] = None
        for f in files:
            with open(os.path.join(at, f), "rb") as fh:
                data = fh.read()
            out[os.path.relpath(os.path.join(at, f), root)] = (len(data), hashlib.md5(data).hexdigest())
    return out


def peer_fixture(test, peer):
    """The service's accounts (every contact a friend) with the peer as A's
    contact, on line at its socket with its key; its path."""
    path = friends_fixture(test, lambda users: users[A]["contacts"].append({"contact_id": PEER, "group_id": 8}))
    with open(path, encoding="utf-8") as f:
        fixture = json.load(f)
    fixture["users"].append({"user_id": PEER, "password": "peer123", "reg_nickname": peer.nickname,
                             "contacts": [{"contact_id": int(A), "group_id": 8}], "address": peer.address_fields(),
                             "palvo_session_key": key_text(peer.key), "online": 1})
    with open(path, "w", encoding="utf-8") as f:
        json.dump(fixture, f, ensure_ascii=False)
    return path


class PeerSession(unittest.TestCase):
    def open(self):
        self.peer = FilePeer(PEER, ctrl_wait=5)
        self.addCleanup(self.peer.close)
        service, host = start_service("--fixture", peer_fixture(self, self.peer))
        self.addCleanup(stop_service, service)
        self.a = Program("a", host)
        self.addCleanup(self.a.stop)
        self.a.start()
        self.a.login(A, A_PWD)
        self.peer.wait_for(self.peer.first("linked"), 60, "the program's link detection")
        self.a.wait_linked([PEER])
        # Shown on line by its heartbeat: the list is drawn anew then, and a
        # double click across that would be lost.
        self.a.wait(self.a.window("main"), "$(\"#desktop_list .contact_item.online_status_online[contact_id='%d']\")"
                    ".length > 0" % PEER, 30)
        self.chat = self.a.open_chat(PEER)
        self.base = tempfile.mkdtemp(prefix="palvo-folders-")
        self.addCleanup(shutil.rmtree, self.base, True)

    def tearDown(self):
        # Every datagram the program sent was one the peer could read.
        if hasattr(self, "peer"):
            self.assertEqual([e for e in self.peer.events if e[0] == "error"], [])

    def offer_path(self, key, title, path):
        """Offers as a person does: the send menu's item by its key, then the
        path typed into the chooser of that title."""
        a = self.a
        a.choose(self.chat, "#send_files", key)
        env = dict(os.environ, DISPLAY=a.display.name)

        def chooser():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                                  capture_output=True, text=True).stdout.split()
        found = until(chooser, 30, "the chooser " + title, 0.1)
        a.xdotool("windowfocus", "--sync", found[0])
        a.xdotool("type", "--delay", "40", path)
        a.key("Return")
        until(lambda: not chooser(), 30, "the chooser closed", 0.1)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class ToPeerTest(PeerSession):
    def test_each_folder_reaches_the_peer_whole(self):
        self.open()
        src = os.path.join(self.base, "src")
        dst = os.path.join(self.base, "dst")
        os.makedirs(dst)
        for i, (name, spec) in enumerate(TREES):
            root = make_tree(src, name, spec)
            start = len(self.peer.events)
            # 发送文件夹(&F)...
            self.offer_path("f", "请选择要发送的文件夹", root + "/")
            offer = self.peer.wait_for(self.peer.first("offer", start), 60, "the offer of " + name)
            self.assertEqual(offer[6], name)
            self.peer.accept(offer, dst)
            self.peer.wait_for(self.peer.first("ended", start), 120, "the end of " + name)
            units = [e for e in self.peer.events[start:] if e[0] == "unit"]
            self.assertEqual([u[3] for u in units], [0] * (len(units) - 1) + [1], "%s: %r" % (name, units))
            self.assertEqual(tree(os.path.join(dst, name)), tree(root), name)
            # The window's line for this transfer.
            self.a.wait(self.chat, "$('#remote_textbox .sys_msg').filter(function(){return $(this).text()"
                        ".indexOf(%s) >= 0}).length >= %d" % (json.dumps(SENT + "：" + name), 1), 120)
            self.assertNotIn("control-dropped", [e[0] for e in self.peer.events[start:]], name)
            # Free for the next offer once the transfer's bar is gone.
            self.a.wait(self.chat, "!fnIsFileTranMode()", 30)
        self.a.shot(self.chat, "program_folder_to_peer")


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class FromPeerTest(PeerSession):
    def test_each_folder_from_the_peer_arrives_whole(self):
        self.open()
        src = os.path.join(self.base, "src")
        received = os.path.join(self.a.data, "tarevo", A, "received")
        for i, (name, spec) in enumerate(TREES):
            root = make_tree(src, name, spec)
            outcome = []
            sender = threading.Thread(target=lambda: outcome.append(self.peer.offer_folder(root)))
            sender.start()
            self.a.wait(self.chat, "$('#fr_accept').is(':visible')", 60)
            self.a.click(self.chat, "#fr_accept")
            sender.join(180)
            self.assertEqual(outcome, ["sent"], name)
            self.a.wait(self.chat, "$('#remote_textbox .sys_msg').filter(function(){return $(this).text()"
                        ".indexOf(%s) >= 0}).length >= 1" % json.dumps(RECEIVED + "：" + name), 60)
            stamps = [d for d in os.listdir(received) if os.path.isdir(os.path.join(received, d, name))]
            self.assertEqual(len(stamps), 1, os.listdir(received))
            got = os.path.join(received, stamps[0], name)
            until(lambda: tree(got) == tree(root), 30, "the whole of %s at the program" % name)
            # The line's link opens the folder that holds the received folder.
            opened = self.a.eval(self.chat, "(function(){var got=null, keep=fnCallExt;"
                                 "fnCallExt=function(m,p){got=[m,p];};"
                                 "$('#remote_textbox .sys_msg').filter(function(){return $(this).text()"
                                 ".indexOf(%s) >= 0}).last().find('a.sys_msg_link').click();"
                                 "fnCallExt=keep;return JSON.stringify(got);})()" % json.dumps(RECEIVED + "：" + name))
            self.assertEqual(json.loads(opened), ["fnOpenImgReceiveFolder", os.path.join(received, stamps[0])])
            # An offer is shown once the transfer's bars are gone.
            self.a.wait(self.chat, "!fnIsFileTranMode()", 30)
        self.a.shot(self.chat, "program_folder_from_peer")


def line_shown(text):
    """The page holds a system line with exactly this text after its time."""
    return ("$('#remote_textbox .sys_msg .sys_msg_text').filter(function(){return $(this).text() == %s}).length > 0"
            % json.dumps(text))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class NotesTest(PeerSession):
    """The lines of offers that end before or during their transfer name
    what they were about: this side's own withdrawn offer by its file's
    name; the peer's set of files by its count and size as its bar showed
    it (the offer carries no names), and once its file began arriving, by
    that file's name."""

    def test_each_end_names_its_offer(self):
        self.open()
        a, chat, peer = self.a, self.chat, self.peer
        path = os.path.join(self.base, "report.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(300000))
        # This side's offer, withdrawn by hand before the peer answers.
        start = len(peer.events)
        # 发送文件(&T)...
        self.offer_path("t", "请选择要发送的文件", path)
        peer.wait_for(peer.first("offer", start), 60, "the offer")
        a.wait(chat, "fnIsFTWaitBarSend()", 30)
        a.click(chat, "#cancel_btn")
        a.wait(chat, line_shown("文件发送请求已取消：report.bin"), 30)
        peer.wait_for(lambda ev: next((e for e in ev[start:] if e[0] == "message" and e[1] == 8), None), 30,
                      "the withdrawal")

        # The peer's offer of one file, withdrawn: named as its bar named it.
        peer.offer(1, 64 << 20)
        a.wait(chat, "$('#fr_accept').is(':visible')", 60)
        self.assertEqual(a.eval(chat, "$('#waitbar_filerecv .waitbar_line').text()"), "(1个文件,64.00MB)")
        peer.withdraw()
        a.wait(chat, line_shown("对方取消了文件发送请求：1个文件,64.00MB"), 30)
        a.wait(chat, "!fnIsFileTranMode()", 30)

        # The peer's file, cancelled here once it began arriving: its name
        # (over 4 MiB, it travels alone under it, not packed).
        big = os.path.join(self.base, "报告.pdf")
        with open(big, "wb") as f:
            f.write(os.urandom(5000000))
        peer.hold_after = 200
        peer.go_on.clear()
        start = len(peer.events)
        outcome = []
        sender = threading.Thread(target=lambda: outcome.append(peer.offer_files([big])))
        sender.start()
        a.wait(chat, "$('#fr_accept').is(':visible')", 60)
        a.click(chat, "#fr_accept")
        peer.wait_for(peer.first("holding", start), 60, "the first pieces sent")
        a.click(chat, "#ft_cancel")
        a.wait(chat, line_shown("文件接收已取消：报告.pdf"), 30)
        sender.join(60)
        self.assertEqual(outcome, ["closed"])
        a.shot(chat, "program_file_notes_named")


if __name__ == "__main__":
    unittest.main()
