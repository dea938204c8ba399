"""The real program logs in to a service that kept five offline messages for
it: a text from a contact, an application from a stranger, gifts from the
contact, a second text and a crowd's acceptance. Each text, the application
and the acceptance become one notifier, in the order the service kept them
and about a second apart; the gifts notice makes none; the contact's texts go
into its history; the crowd's portrait is fetched for its notifier."""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, data_folder, events_of, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_OFFLINE_E2E_BINARY", "")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "../../service/fixture.json")
OWNER, OWNER_PWD, CONTACT, STRANGER = 123456, "test123", 8888888, 20240001
CROWD, CROWD_OWNER = 900001, 12345678901


def orange_png(size):
    """A plain orange square, plain to see beside the default portraits."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + bytes((240, 120, 20)) * size) * size
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


CROWD_PICTURE = orange_png(48)


def offline(sender, nickname, msg_type, message):
    return {"sender_id": sender, "nickname": nickname, "portrait": "", "fs_domain": "", "crowd_id": 0,
            "crowd_name": "", "crowd_portrait": "", "crowd_fs_domain": "", "msg_type": msg_type,
            "message": message, "ts_post": 1700000000}


@unittest.skipUnless(BINARY, "needs the program")
class OfflineNoticesTest(unittest.TestCase):
    def test_offline_messages_arrive_in_order_one_notifier_each(self):
        with open(FIXTURE, encoding="utf-8") as f:
            fixture = json.load(f)
        owner = next(u for u in fixture["users"] if u["user_id"] == OWNER)
        owner["offline_msgs"] = [
            offline(CONTACT, "小红", 2, "第一条留言"),
            offline(STRANGER, "Carol", 13, "请加我"),
            offline(CONTACT, "小红", 36, "2#gifts"),
            offline(CONTACT, "小红", 2, "第二条"),
            dict(offline(CROWD_OWNER, "Dave", 34, "欢迎"), crowd_id=CROWD, crowd_name="读书会", crowd_portrait="png"),
        ]
        # Another user's crowd took the user in; its list entry still names a
        # built-in picture, so only the acceptance fetches the new one.
        crowd = next(c for c in fixture["crowds"] if c["crowd_id"] == CROWD)
        crowd["owner"] = CROWD_OWNER
        fd, path = tempfile.mkstemp(prefix="palvo_offline_fixture_", suffix=".json")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(fixture, f, ensure_ascii=False)
        # The file service keeps crowd portraits apart from users' (type 1).
        files = tempfile.mkdtemp(prefix="palvo_offline_files_")
        os.makedirs(os.path.join(files, "portraits", "1"))
        with open(os.path.join(files, "portraits", "1", "%d.png" % CROWD), "wb") as f:
            f.write(CROWD_PICTURE)
        service, web = start_service("--fixture", path, "--file-root", files)
        data = data_folder(web, "palvo_offline_e2e_")
        crowd_portraits = []
        try:
            os.makedirs(ARTIFACTS, exist_ok=True)
            shot = os.path.join(ARTIFACTS, "offline_notices_main.png")
            env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER=str(OWNER), PALVO_E2E_PWD=OWNER_PWD,
                       PALVO_E2E_PEER=str(CONTACT), PALVO_E2E_EXPECT="4", PALVO_E2E_SHOT=shot, NO_AT_BRIDGE="1")
            cmd = ["dbus-run-session", "--", BINARY]
            if not os.environ.get("DISPLAY"):
                cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"] + cmd
            out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120).stdout
            name = hashlib.md5(str(CROWD).encode()).hexdigest()
            for folder, _, names in os.walk(data):
                for n in names:
                    if n.lower() == name:
                        with open(os.path.join(folder, n), "rb") as f:
                            crowd_portraits.append(f.read())
        finally:
            stop_service(service)
            os.remove(path)
            shutil.rmtree(data, True)
            shutil.rmtree(files, True)
        events = events_of(out)
        self.assertIn("logged-in", events, out)
        self.assertIn("notifier-count 4", events, out)
        notes = [e.split(" ", 1)[1].split("|") for e in events if e.startswith("notifier ")]
        # (sender, nickname, type, tip) in the service's order.
        self.assertEqual([(n[4], n[5], n[7], n[8]) for n in notes],
                         [(str(CONTACT), "小红", "2", "第一条留言"), (str(STRANGER), "Carol", "13", "请加我"),
                          (str(CONTACT), "小红", "2", "第二条"), (str(CROWD_OWNER), "读书会", "34", "")])
        # The acceptance's notifier shows the crowd's own picture.
        self.assertEqual(crowd_portraits, [CROWD_PICTURE])
        self.assertTrue(notes[3][6].lower().endswith(hashlib.md5(str(CROWD).encode()).hexdigest()), notes[3])
        times = [int(n[0]) for n in notes]
        # One a second, the gifts notice between the last two taking its own:
        # the worker spreads them over three seconds. The page stamps each
        # when the window got to it, and a window busy right after the login
        # shows one late, which shortens the gap before the next by as much
        # (794 ms for a second's gap was seen on a loaded machine). So each
        # bound lies halfway between the right spacing and the wrong one: a
        # gap of two seconds against one for the gifts' own second, a spread
        # of three against two.
        self.assertGreater(times[1], times[0])
        self.assertGreaterEqual(times[2] - times[1], 1500)
        self.assertGreaterEqual(times[2] - times[0], 2500)
        self.assertIn("history-count 2", events, out)
        self.assertTrue(os.path.exists(shot))


if __name__ == "__main__":
    unittest.main()
