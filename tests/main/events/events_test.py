"""The main page's own buttons on the real program under X: clicks the window
does not bind change nothing, the browser addresses of registration and
password recovery, the login-status and skins menus, minimising and
restoring, and the close button that ends the program cleanly."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import ctypes
import unittest

BINARY = os.environ.get("PALVO_EVENTS_BINARY", "")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))
ARTIFACTS = os.environ.get("PALVO_ARTIFACTS", os.path.join(ROOT, "tests/artifacts"))


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def become_subreaper():
    """Orphans of the program (web processes it left behind) become our children."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def own_children():
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        # "pid (comm) state ppid ...": comm may hold blanks.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == os.getpid() and fields[0] != "Z":
            found.append((int(pid), comm))
    return found


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class MainPageButtonsTest(unittest.TestCase):
    def run_steps(self, steps, timeout_s=90, extra=None, bus=False):
        data = tempfile.mkdtemp(prefix="palvo_events_")
        self.addCleanup(shutil.rmtree, data, True)
        os.makedirs(os.path.join(data, "tarevo", "system"))
        self.host = "127.0.0.1:%d" % closed_port()
        with open(os.path.join(data, "tarevo", "system", "settings.ini"), "w") as f:
            f.write("[Service]\nHost=%s\n[Network]\nUPnP=0\nBindAddress=127.0.0.1\nLocalAddress=127.0.0.1\n" % self.host)
        env = dict(os.environ, XDG_DATA_HOME=data, PALVO_EVENTS_STEPS=",".join(steps), NO_AT_BRIDGE="1")
        env.update(extra or {})
        cmd = [BINARY]
        if bus:
            cmd = ["dbus-run-session", "--"] + cmd
        if not os.environ.get("DISPLAY"):
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"] + cmd
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = proc.communicate(timeout=timeout_s)
        events = [l[len("event: "):] for l in out.splitlines() if l.startswith("event: ")]
        return proc.returncode, events, err

    def test_buttons_of_the_login_view(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "mainwnd_login_status_menu.png")
        contacts_shot = os.path.join(ARTIFACTS, "mainwnd_contacts_menu.png")
        for path in (shot, contacts_shot):
            if os.path.exists(path):
                os.remove(path)
        rc, events, err = self.run_steps(["foreign", "forget", "status", "skin", "min", "login", "contacts"],
                                         extra={"PALVO_EVENTS_SHOT": shot, "PALVO_EVENTS_SHOT_CONTACTS": contacts_shot})
        self.assertEqual(rc, 0, err[-3000:])
        self.assertIn("login-view", events)
        self.assertFalse([e for e in events if e.startswith(("timeout", "no-element", "unknown-step"))], events)
        urls = [e[len("open-url "):] for e in events if e.startswith("open-url ")]
        # Only the bound element behind the foreign clicks did anything.
        self.assertIn("still-shown 1", events)
        # Registration carries no user data; recovery only a typed account of 6 to 11 digits
        # (this typed text is none, so the page opens without it).
        self.assertEqual(urls, ["http://%s?p=1" % self.host,
                                "http://%s/fetch-password" % self.host])
        self.assertIn("menu status items=4 border-held=1", events)
        self.assertIn("status 2 page=2 忙碌", events)
        self.assertIn("menu skin items=3 border-held=1", events)
        skin = [e for e in events if e.startswith("skin ")]
        self.assertEqual(len(skin), 1, events)
        self.assertTrue(skin[0].startswith("skin 1 page=") and "skin_1" in skin[0], skin)
        self.assertIn("screenshot " + shot, events)
        # Friends, a separator and the blacklist without own groups; the blacklist shows.
        # new, group management (greyed without groups), friends, blacklist, recent and
        # locate, with four separators
        self.assertIn("menu contacts items=10 border-held=1", events)
        self.assertIn("screenshot " + contacts_shot, events)
        # Its tab is under the list, shown once logged in: so is the menu's picture.
        self.assertTrue([e for e in events if e.startswith("beneath contacts desktop=1 opener=1 ")], events)
        self.assertIn("contacts view=0", events)
        self.assertIn("iconify-asked hidden=1 border=0", events)
        restored = [e for e in events if e.startswith("restored ")]
        self.assertTrue(restored and restored[0].endswith("border=1"), events)

    def test_menus_of_the_desktop_and_the_info_window(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        names = ["nav", "system", "search", "contacts", "contact"]
        shots = [os.path.join(ARTIFACTS, "mainwnd_menu_%s.png" % n) for n in names]
        shots.append(os.path.join(ARTIFACTS, "mainwnd_info_window.png"))
        for shot in shots:
            if os.path.exists(shot):
                os.remove(shot)
        rc, events, err = self.run_steps(["desk", "login"] + ["menu-" + n for n in names] + ["info", "added"],
                                         extra={"PALVO_EVENTS_SHOTDIR": ARTIFACTS})
        self.assertEqual(rc, 0, err[-3000:])
        self.assertFalse([e for e in events if e.startswith(("timeout", "no-element", "unknown-step"))], events)
        # A newcomer who added this user while the blacklist showed: the friends come into view with him.
        self.assertIn("added-while view=0", events)
        self.assertIn("added view=1", events)
        # The login window, shown whole, is almost invisible once it moves to the desktop's place.
        self.assertIn("desk alpha-before=229 alpha-at-move=2", events)
        menus = {e.split()[1]: e for e in events if e.startswith("menu ")}
        # Each over the logged-in list, opened from its tab; the contact's at the pointer on its item.
        beneath = {e.split()[1]: e for e in events if e.startswith("beneath ")}
        for n in names:
            self.assertTrue(beneath.get(n, "").startswith("beneath %s desktop=1 opener=1 " % n), beneath)
        self.assertEqual(beneath["contact"], "beneath contact desktop=1 opener=1 under-corner=1")
        self.assertIn("menu nav at=123,-35 items=常用(_G)|资讯(_I)|购物(_S)|娱乐(_E)|生活(_L)|影视(_M)|其它(_O) "
                      "border-held=1", events)
        self.assertIn("menu system at=160,-35 items=我的资料(_I)...|我的主页(_H)|礼物盒(_G)|"
                      "我的Tarevo(_M)[VIP身份(_V)|T币充值(_C)|账户查询(_A)]|-|选项(_O)...|音视频设置(_S)...|"
                      "接收文件夹(_F)|-|关于(_A) border-held=1", events)
        # The search menu lets the border follow the window.
        self.assertIn("menu search at=80,-35 items=联系人(_C)|群(_W)|-|星光灿烂(_S)|我要当明星(_A)... border-held=0",
                      events)
        # Two own groups, numbered from 0 in menu order, each with its management submenu.
        self.assertIn("menu contacts at=1,-35 items=新建(_N)[组(_G)...|-|群(_C)...|-|视频会议(_V)...|语音会议(_A)...]|-|"
                      "组管理(_G)[家人(_0)[成员(_M)...|重命名(_N)...|删除(_D)|设置(_S)...]|"
                      "同事(_1)[成员(_M)...|重命名(_N)...|删除(_D)|设置(_S)...]]|-|我创建的群(_C)|我加入的群(_A)|-|"
                      "好友(_F)|家人(_0)|同事(_1)|-|黑名单(_B)|-|最近联系(_R)|快速定位(_L) border-held=1", events)
        # A blacklisted contact: home page, move to (friends first), memo, delete.
        self.assertIn("items=主页(_H)|-|移至(_V)[好友(_F)|-|家人(_0)|同事(_1)]|-|备注(_M)...|-|删除(_D) border-held=1",
                      menus["contact"])
        self.assertIn("nav view=5 before=0", events)
        urls = [e for e in events if e.startswith("open-url ")]
        self.assertEqual(len(urls), 1, events)
        self.assertTrue(urls[0].startswith("open-url file:///") and urls[0].endswith("/10000/received"), urls)
        self.assertIn("rename-dialog 家人", events)
        self.assertIn("contact-group 8", events)
        self.assertIn("info-while-menu none", events)
        # Beside the main window (on its right: no room on its left here), level with the item;
        # a request for an item the pointer is not over leaves it where it is.
        self.assertIn("info-shown 1 left=271 top=100", events)
        self.assertIn("info-after-leave top=100", events)
        self.assertIn("info-hidden 1", events)
        for shot in shots:
            self.assertIn("screenshot " + shot, events)

    @unittest.skipUnless(shutil.which("dbus-daemon"), "needs dbus-daemon")
    def test_going_to_sleep_locks_only_a_logged_in_session(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "mainwnd_locked_on_sleep.png")
        if os.path.exists(shot):
            os.remove(shot)
        # A private bus stands for the system bus: the driver plays logind on it.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(bus.stdout.close)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.terminate)
        address = bus.stdout.readline().strip()
        rc, events, err = self.run_steps(["suspend"], extra={"DBUS_SYSTEM_BUS_ADDRESS": address,
                                                             "PALVO_EVENTS_SHOTDIR": ARTIFACTS})
        self.assertEqual(rc, 0, err[-3000:])
        self.assertFalse([e for e in events if e.startswith(("timeout", "no-bus", "unknown-step"))], events)
        self.assertIn("logged-out-sleep locked=false", events)
        self.assertIn("logged-in-sleep locked=true", events)
        self.assertIn("screenshot " + shot, events)

    def test_custom_skin_added_and_cleared(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "mainwnd_custom_skin.png")
        if os.path.exists(shot):
            os.remove(shot)
        rc, events, err = self.run_steps(["desk", "skins", "login", "gone-flags"], extra={"PALVO_EVENTS_SHOTDIR": ARTIFACTS})
        self.assertEqual(rc, 0, err[-3000:])
        self.assertFalse([e for e in events if e.startswith(("timeout", "unknown-step"))], events)
        # The picked picture is copied into the user's skins folder; the page shows the picked file.
        self.assertIn("skin-added copied=1 option=9 page=chosen", events)
        self.assertIn("screenshot " + shot, events)
        # Cleared: the copy is gone and the page is back on the first built-in picture.
        self.assertIn("skins-cleared left=0 option=0", events)
        # A menu target that left the list reaches the page with the flag 0.
        self.assertIn("gone-flags Show=0,424242 Scre=0,424242", events)

    def test_close_button_ends_the_program_cleanly(self):
        self.assertTrue(become_subreaper())
        start = time.monotonic()
        # A session bus of its own, as a desktop gives: without one, GLib would
        # launch one for the display that outlives the program.
        rc, events, err = self.run_steps(["close"], bus=True)
        self.assertEqual(rc, 0, err[-3000:])
        self.assertIn("close-clicking", events)
        self.assertIn("loop-ended", events)
        # The program ended by itself, not through the driver.
        self.assertNotIn("exit-requested", events)
        self.assertLess(time.monotonic() - start, 60)
        # No web or network process outlives it (orphans would be ours now).
        deadline = time.monotonic() + 10
        while own_children() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(own_children(), [])


if __name__ == "__main__":
    unittest.main()
