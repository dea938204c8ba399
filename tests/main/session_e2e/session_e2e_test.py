"""Two real clients under X against the local test service, the owner in a
private D-Bus session with a StatusNotifierWatcher of the test's own that
reads its tray icon back (icon, tip, menu) and clicks its menu entries.

The owner's icon shows after login with the tip "tarevo (nickname)", blinks
on the peer's text until the notifier is opened (the application icon then
stays until the status changes), hides and shows the main
window from the menu, follows the status chosen there; after a short idle
threshold the owner turns away and locks (the peer sees both changes); the
locked owner auto-replies once to the peer, which is locked too: each side
answers the other once and no more; a wrong password keeps the cover, the
right one unlocks and brings the status back (the peer sees it)."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, collect_peer, first_event, launch_peer, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_SESSION_E2E_BINARY", "")
WATCHER = os.environ.get("PALVO_SNI_WATCHER", "")
OWNER, OWNER_PWD = "123456", "test123"
PEER, PEER_PWD = "8888888", "test456"


def launch(user, pwd, peer, role, host, extra, state=None):
    extra = dict(extra)
    if state:
        # A private bus for this client: the watcher first, then the program.
        extra["PALVO_E2E_SNI_STATE"] = state
        wrap = ["dbus-run-session", "--", "sh", "-c",
                '"$0" "$1" & w=$!; while [ ! -s "$1" ]; do sleep 0.1; done; "$2"; rc=$?; kill $w; exit $rc',
                WATCHER, state]
    else:
        wrap = ["dbus-run-session", "--"]
    return launch_peer(BINARY, "palvo_session_e2e_", 200000, user, pwd, peer, role, host, extra, wrap=wrap)


def collect(proc, timeout_s=260):
    return collect_peer(proc, timeout_s)


@unittest.skipUnless(BINARY and WATCHER and shutil.which("dbus-run-session"), "needs the program, the watcher and D-Bus")
class SessionRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state_file = tempfile.mktemp(prefix="palvo_session_state_", suffix=".json")
        cls.service, cls.web = start_service("--save-state", cls.state_file)

    @classmethod
    def tearDownClass(cls):
        if cls.service:
            stop_service(cls.service)
        if os.path.exists(cls.state_file):
            os.remove(cls.state_file)

    def test_tray_idle_lock_and_auto_reply(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        state_dir = tempfile.mkdtemp(prefix="palvo_sni_")
        try:
            # Both wait for their link before they act: they start together.
            # The peer tells the owner through the folder what it has seen.
            peer = launch(PEER, PEER_PWD, OWNER, "peer", self.web, {"PALVO_E2E_SHARE": state_dir})
            owner = launch(OWNER, OWNER_PWD, PEER, "owner", self.web,
                           {"PALVO_E2E_SHOT": os.path.join(ARTIFACTS, "session_e2e_locked.png"), "PALVO_E2E_SHARE": state_dir},
                           state=os.path.join(state_dir, "state"))
            rc_o, ev_o, err_o = collect(owner)
            rc_p, ev_p, err_p = collect(peer)
        finally:
            shutil.rmtree(state_dir, True)
        why = "\nowner: %s\npeer: %s\n%s\n%s" % (ev_o, ev_p, err_o[-2000:], err_p[-2000:])
        self.assertFalse([e for e in ev_o + ev_p if e.startswith("timeout")], why)

        # The icon after login: the online picture, the tip, the menu with the status checked.
        tray = first_event(ev_o, "tray icon=")
        self.assertIsNotNone(tray, why)
        self.assertIn("icon=palvo-tray-1230 ", tray)
        self.assertRegex(tray, r"title=tarevo \(\S+\) ")
        self.assertIn("menu=[1 1 有空(_S)][1 -1 隐身(_H)][1 -1 忙碌(_B)][1 -1 离开(_L)][1 -1 -][1 -1 锁定(_C)][1 -1 -]"
                      "[0 -1 恢复(_R)][1 -1 最小化(_M)][1 -1 -][1 -1 用其它账户登录(_O)][1 -1 -][1 -1 退出(_X)]", tray)
        # The first profile set-up's end shows the window: the tray offers to hide it, not to restore it.
        baseinfo = first_event(ev_o, "baseinfo-set ")
        self.assertIsNotNone(baseinfo, why)
        self.assertIn("hidden-to-tray=0 ", baseinfo)
        self.assertIn("[0 -1 恢复(_R)][1 -1 最小化(_M)]", baseinfo)
        # Blinking until the notifier is opened; then the status picture again.
        self.assertIn("tray blinking", ev_o, why)
        self.assertIn("tray blink-stopped icon=palvo-tray-1229 chat=1", ev_o, why)
        # Hidden and shown from the menu.
        self.assertIn("tray hidden mapped=0", ev_o, why)
        self.assertIn("tray shown mapped=1", ev_o, why)
        self.assertIn("tray status=2 icon=palvo-tray-1529", ev_o, why)
        # Idle: away, locked, "锁定" greyed; the peer saw busy, online, away and online again.
        self.assertIn("idle status=3 icon=palvo-tray-1233 lock-greyed=1", ev_o, why)
        statuses = [e.split()[1] for e in ev_p if e.startswith("peer-status ")]
        # (before the first heartbeat the owner shows as offline or unknown)
        self.assertIn("0", statuses, why)
        self.assertEqual(statuses[statuses.index("0"):], ["0", "2", "0", "3", "0", "-1"], why)
        # Each locked side answered the other exactly once.
        received = first_event(ev_o, "locked received=")
        self.assertIsNotNone(received, why)
        self.assertEqual(sorted(received[len("locked received=["):-1].split("][")),
                         sorted(["在吗？", "第一条", "第二条", "自动回复：我不在"]), why)
        self.assertEqual(first_event(ev_p, "peer received="), "peer received=[我在开会，稍后回复]", why)
        # A wrong password keeps the cover; the right one unlocks and brings back online.
        self.assertIn("unlock wrong locked=true status=3", ev_o, why)
        self.assertIn("unlock right locked=false status=0 idle=0", ev_o, why)
        self.assertTrue(os.path.exists(os.path.join(ARTIFACTS, "session_e2e_locked.png")))

        # Exit: a chat window that refuses keeps the program running; then the
        # orderly road: the tray goes, the service gets the changed options,
        # no thread, web process or picture file is left, exit code 0.
        self.assertIn("exit refused running=1 requested=0 chat=1 tray=1", ev_o, why)
        self.assertIn("exit args=14 options-changed=1 tray=0", ev_o, why)
        self.assertIn("loop-ended threads-joined=1 web-procs=0 tray-dir-left=0", ev_o, why)
        self.assertEqual(rc_o, 0, why)
        # The peer ended by SIGTERM takes the same road.
        self.assertIn("peer saw-owner-leave", ev_p, why)
        self.assertIn("loop-ended threads-joined=1 web-procs=0 tray-dir-left=0", ev_p, why)
        self.assertEqual(rc_p, 0, why)
        stop_service(self.service)
        type(self).service = None
        with open(self.state_file, encoding="utf-8") as f:
            users = {str(u.get("user_id", u.get("id"))): u for u in json.load(f)["users"]}
        options = users[OWNER]["options"]
        self.assertEqual(options.get("palvo_opt_autoreplycustmsg"), "我在开会，稍后回复", options)
        self.assertEqual(int(options.get("palvo_opt_idleswitchstatus")), 3, options)


if __name__ == "__main__":
    unittest.main()
