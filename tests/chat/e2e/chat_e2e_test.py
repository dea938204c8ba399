"""Two real clients under X against the local test service hold a
conversation: A opens the chat from the contact list and sends (Chinese text
with an emoticon, 4,800 characters, one over the limit, an empty one and
hostile markup); B gets the new-message notifier in its contact list,
with A's row above it online as A is, clicks it, the chat opens and the notifier goes; B reads,
sees no markup run, types (A sees the notice) and answers. Both histories
hold the texts; pictures of both chat windows go to the artifacts.

B's main window keeps its bottom bar under the notifier and after the chat
opened: the page lays the bar out at the window's bottom below the list,
and B's own picture of its window (taken while A's main window and a red
test window lie on top of it) shows the bar there, in
chat_e2e_b_notifier.png and chat_e2e_b_main.png.

With B's chat open, none of B's children (its web processes) holds one of
B's sockets or files, and neither does the default browser B starts for a
link: a stub in B's private data folder that lists its own descriptors."""
import datetime
import json
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, SharedService, collect_peer, default_browser, first_event, launch_peer  # noqa: E402

BINARY = os.environ.get("PALVO_CHAT_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"


STUB_BROWSER = """#!/bin/sh
for f in /proc/$$/fd/*; do echo "${f##*/} $(readlink "$f")"; done > "$PALVO_E2E_BROWSER_FDS.part"
mv "$PALVO_E2E_BROWSER_FDS.part" "$PALVO_E2E_BROWSER_FDS"
"""


def install_stub_browser(data, listing):
    """A private default browser that lists its own descriptors into listing."""
    return {"PALVO_E2E_BROWSER_FDS": listing, "XDG_CONFIG_HOME": default_browser(data, STUB_BROWSER)}


def launch(user, pwd, peer, role, host, extra=None, timeout_ms=150000):
    extra = dict(extra or {})
    stub = extra.pop("stub_browser", None)
    prepare = (lambda data: install_stub_browser(data, os.path.join(data, "browser_fds.txt"))) if stub else None
    return launch_peer(BINARY, "palvo_chat_e2e_", timeout_ms, user, pwd, peer, role, host, extra, prepare=prepare)


def collect(proc):
    return collect_peer(proc, 240)


# The users' zone, east of Greenwich, so that a mark in the wrong zone shows.
USERS_ZONE = ("Asia/Shanghai", datetime.timezone(datetime.timedelta(hours=8)))


def start_pair(host, meet, timed=0):
    os.makedirs(ARTIFACTS, exist_ok=True)
    extra_a = {"PALVO_E2E_SHOT": os.path.join(ARTIFACTS, "chat_e2e_a.png"), "PALVO_E2E_TIMED": str(timed),
               "PALVO_E2E_MEET": meet, "TZ": USERS_ZONE[0]}
    extra_b = {"PALVO_E2E_SHOT": os.path.join(ARTIFACTS, "chat_e2e_b.png"), "PALVO_E2E_TIMED": str(timed),
               "PALVO_E2E_MEET": meet, "TZ": USERS_ZONE[0],
               "PALVO_E2E_NOTIFIER_SHOT": os.path.join(ARTIFACTS, "chat_e2e_b_notifier.png"),
               "PALVO_E2E_MAIN_SHOT": os.path.join(ARTIFACTS, "chat_e2e_b_main.png"), "stub_browser": True}
    # Each side waits for its link to the other before it starts.
    b = launch(B, B_PWD, A, "receiver", host, extra_b)
    a = launch(A, A_PWD, B, "sender", host, extra_a)
    return a, b


def layout_of(events, what):
    """The page's layout and the picture's findings of one "layout" event."""
    line = first_event(events, "layout %s " % what)
    if line is None or " page=" not in line:
        return None
    page_text, rest = line.split(" page=", 1)[1].split(" window=", 1)
    fields = dict(f.split("=", 1) for f in ("window=" + rest).split())
    return json.loads(page_text), fields


def mark_age(mark, local):
    """Seconds between a shown time mark and the machine's local clock text
    ("YYYY/MM/DD HH:MM:SS"): a relative mark says its age, a clock mark (the
    date in front or today's) is read against the clock; None when unreadable."""
    mark = mark.strip()
    if mark == "刚才":
        return 0
    m = re.fullmatch(r"(\d+)秒前", mark)
    if m:
        return int(m.group(1))
    m = re.fullmatch(r"(?:(\d{4}/\d\d/\d\d) )?(\d\d:\d\d:\d\d)", mark)
    if not m:
        return None
    fmt = "%Y/%m/%d %H:%M:%S"
    apart = abs((datetime.datetime.strptime(local, fmt) -
                 datetime.datetime.strptime((m.group(1) or local.split()[0]) + " " + m.group(2), fmt)).total_seconds())
    # A clock without its date may be yesterday's, just before midnight.
    return apart if m.group(1) else min(apart, 86400 - apart)


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class ChatRoadTest(SharedService, unittest.TestCase):
    def test_two_clients_talk(self):
        a, b = start_pair(self.web, self.meeting())
        ((rc_a, ev_a, err_a), (rc_b, ev_b, err_b)), why = self.collect_runs([("A", a), ("B", b)], collect)
        # A: three texts went out; the one over the limit stayed in the box, with a word to the user.
        self.assertIn("over-limit-kept chars=4801 told=true", ev_a, why)
        self.assertTrue(first_event(ev_a, "sent own-msgs=3 history=3"), why)
        # B: one notifier entry for A in the contact list while no window is open; the
        # later texts merge into it. Clicking it opens the chat and the entry goes.
        note = first_event(ev_b, "notifier ")
        self.assertIsNotNone(note, why)
        shown = json.loads(note[len("notifier "):note.index(" answers=")])
        self.assertEqual(len(shown), 1, shown)
        self.assertEqual(shown[0][:2], [A, "2"])
        self.assertTrue(shown[0][3].startswith("你好，小红！"), shown)
        self.assertTrue(shown[0][4], shown)
        self.assertIn(" answers=[true,false,false] window=0", note)
        # Under A's text the list shows A online, as A is: not offline until A's next heartbeat.
        self.assertIn("notifier-row contact_item online_status_online 有空 1/1", ev_b, why)
        self.assertTrue(os.path.getsize(os.path.join(ARTIFACTS, "chat_e2e_b_notifier.png")) > 0)
        self.assertIn("chat-open msgs=3 notifiers=0 shown=false any=false", ev_b, why)
        self.assertIn("hostile pwned=undefined img-x=0 literal=true", ev_b, why)
        self.assertIn("long-row chars=4800", ev_b, why)
        self.assertIn("emoticon=1", ev_b, why)
        # A: B's typing notice and answer, markup shown as text.
        self.assertTrue(first_event(ev_a, "typing-seen"), why)
        self.assertIn("answer-shown text=收到，谢谢！<b>不是粗体</b>", ev_a, why)
        # The time marks beside A's own text, B's answer and a system line agree, in
        # both formats, with the machine's clock read at that moment in the users' zone,
        # within a minute; the stamps under them are that clock's seconds.
        times = first_event(ev_a, "times ")
        self.assertIsNotNone(times, why)
        clock, relative, classic = re.fullmatch(r"times clock=(\d+) relative=(.*) classic=(.*)", times).groups()
        local = datetime.datetime.fromtimestamp(int(clock), USERS_ZONE[1]).strftime("%Y/%m/%d %H:%M:%S")
        for marks in (json.loads(relative), json.loads(classic)):
            for who in ("own", "peer", "sys"):
                age = mark_age(marks[who][0], local)
                self.assertIsNotNone(age, (who, times, local))
                self.assertLessEqual(age, 60, (who, times, local))
            for who in ("own", "peer"):
                self.assertLessEqual(abs(int(marks[who][1]) - int(clock)), 60, (who, times))
        self.assertRegex(json.loads(classic)["own"][0], r"\d\d:\d\d:\d\d$", times)
        # Both histories hold the conversation.
        self.assertIn("history 4", ev_a, why)
        self.assertIn("history 4", ev_b, why)
        # B's main window under the notifier and after the chat opened: the bar sits at the
        # window's bottom below the list, is what lies there, and its rows in B's own
        # picture are not one flat colour; the red window on top stayed out of the picture.
        for what in ("notifier", "chat-open"):
            found = layout_of(ev_b, what)
            self.assertIsNotNone(found, what + why)
            page, shot = found
            self.assertEqual(shot["window"], "271x%d" % page["h"], (what, page, shot))
            self.assertEqual(page["bar"][1], page["h"], (what, page))
            self.assertLess(page["bar"][0], page["bar"][1], (what, page))
            self.assertLess(page["list"][0], page["list"][1], (what, page))
            self.assertLessEqual(page["list"][1], page["bar"][0], (what, page))
            self.assertTrue(page["shown"] and page["hit"], (what, page))
            self.assertEqual(shot["bar-rows-flat"], "0", (what, shot))
            self.assertEqual(shot["cover-red"], "0", (what, shot))
        self.assertGreater(int(layout_of(ev_b, "notifier")[1]["screen-red"]), 0, why)
        for name in ("chat_e2e_b_notifier.png", "chat_e2e_b_main.png"):
            self.assertIn("screenshot " + os.path.join(ARTIFACTS, name), ev_b, why)
        self.assertTrue(first_event(ev_a, "screenshot"), why)
        self.assertTrue(first_event(ev_b, "screenshot"), why)
        # No child (web processes, the browser) holds a socket or file of the program.
        fds = first_event(ev_b, "child-fds ")
        self.assertIsNotNone(fds, why)
        self.assertIn(" shared=[]", fds)
        self.assertNotIn("children=0 ", fds)
        browser = first_event(ev_b, "browser-fds ")
        self.assertIsNotNone(browser, why)
        self.assertIn(" shared=[]", browser)
        self.assertNotIn("listed=0 ", browser)
        self.assertEqual((rc_a, rc_b), (0, 0), why)

    def test_windows_survive_their_web_process(self):
        """A's main window loses its web process (killed), then its chat window
        during the conversation: each comes back as it was and B's later
        answer shows; a chat page that keeps dying closes its window once."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        crash = {"PALVO_E2E_CRASH": "1", "PALVO_E2E_MEET": self.meeting()}
        b = launch(B, B_PWD, A, "receiver", self.web, crash)
        a = launch(A, A_PWD, B, "sender", self.web, dict(crash, PALVO_E2E_SHOT=os.path.join(ARTIFACTS, "webcrash_chat.png"),
                                                          PALVO_E2E_MAIN_SHOT=os.path.join(ARTIFACTS, "webcrash_main.png")))
        ((rc_a, ev_a, err_a), (rc_b, ev_b, err_b)), why = self.collect_runs([("A", a), ("B", b)], collect)
        # Only the main window's page lived when it was killed.
        self.assertIn("main-kill procs=1", ev_a, why)
        self.assertIn("main-back record=web process ended (crashed)", ev_a, why)
        self.assertIn("main-service ok", ev_a, why)
        page, shot = layout_of(ev_a, "main-back")
        self.assertTrue(page["shown"], page)
        self.assertEqual(shot["window"], "271x%d" % page["h"], shot)
        # The chat shows its recent row again, with an empty box.
        self.assertIn("chat-back own=1 box=[] record=web process ended (terminated)", ev_a, why)
        self.assertIn("answer-after text=看到了", ev_a, why)
        # Three ends within a minute: told once, the window closed, no page left running
        # but the main window's, which still shows the desktop.
        self.assertIn("gave-up ends=3 told=1 window=0 procs=1 main=1", ev_a, why)
        self.assertIn("history 3", ev_a, why)
        self.assertIn("history 3", ev_b, why)
        # B's main page ends three times: the program tells once and ends
        # itself, without an exit request of the test.
        self.assertEqual([e for e in ev_b if e.startswith("main-end")][-1:], ["main-end 3 told=1"], why)
        self.assertEqual(ev_b[-2:], ["told-gave-up 1", "loop-ended"], why)
        self.assertNotIn("exit-requested", ev_b, why)
        self.assertEqual((rc_a, rc_b), (0, 0), why)


if __name__ == "__main__":
    unittest.main()
