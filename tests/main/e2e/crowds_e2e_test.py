"""Three real clients under X against the local test service share a crowd:
A creates it, B finds it by its number and joins, C joins; each sees the
others in its member list. C forges one notice of each kind (a dismissal, a
removal of B, a new notice, a join under another id, a new nickname for B)
and then renames itself inside the crowd: A and B take the rename and none
of the forgeries. Then all three chat in their crowd windows: each text
reaches both others once and in its sender's order, markup stays text, the
sayer is named as the crowd knows them, A's whisper reaches B alone, and
every side keeps the crowd's texts in its crowd history. Then the crowd
window's controls: A sets and reads the notice (B sees it unread, then
read), renames itself inside the crowd (B and C see it in their open
windows, B with every member's online dot) and opens the crowd's album; C,
not the owner, tries the delete button and a forged OK and removes nobody.
Each window, opened by a double click in the list, lists the user too and
opens no stray window. B leaves (its crowd window closes; crowd data A asked
for before and gets only after stay without B) and comes back
(A's rows keep their portraits, also when the whole list is given again),
A removes C with the window's delete button (C's crowd empties and stays
in its view; its album is closed; A's sender saw both members take the
notice), A dismisses the crowd (B's crowd empties and stays listed). Pictures of the crowd
views and windows go to the artifacts."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import (ARTIFACTS, ProgramRuns, SharedService, collect_peer, wait_login, first_event, launch_peer,  # noqa: E402
                        start_service, stop_service)

BINARY = os.environ.get("PALVO_CROWDS_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
C, C_PWD = "20240001", "carolpw"
NAME = "三人群<b>x</b>"


def crowd_env(share, shots):
    return {"PALVO_E2E_OWNER": A, "PALVO_E2E_JOINER": B, "PALVO_E2E_THIRD": C, "PALVO_E2E_SHARE": share,
            "PALVO_E2E_SHOT_PREFIX": os.path.join(ARTIFACTS, shots)}


# The three programs' whole scenario runs some 30 steps one after the other; on
# a loaded machine it took past 200 s, and a program at its limit quits with
# its last notice still on the way to the next member.
RUN_LIMIT_MS = 400000


def launch(user, pwd, role, host, share):
    return launch_peer(BINARY, "palvo_crowds_e2e_", RUN_LIMIT_MS, user, pwd, None, role, host,
                       crowd_env(share, "crowds_e2e_"))


def collect(proc, timeout_s=RUN_LIMIT_MS // 1000 + 60):
    return collect_peer(proc, timeout_s)


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class CrowdsE2ETest(SharedService, unittest.TestCase):

    def test_three_clients_share_a_crowd(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        share = tempfile.mkdtemp(prefix="palvo_crowds_share_")
        try:
            procs = [launch(A, A_PWD, "owner", self.web, share)]
            self.assertTrue(wait_login(procs[0]), "the owner did not log in")
            procs.append(launch(B, B_PWD, "joiner", self.web, share))
            procs.append(launch(C, C_PWD, "third", self.web, share))
            ((_, ev_a, err_a), (_, ev_b, err_b), (_, ev_c, err_c)), why = self.collect_runs(zip("ABC", procs), collect, 1200)
        finally:
            shutil.rmtree(share, True)

        created = first_event(ev_a, "created crowd=")
        self.assertIsNotNone(created, why)
        crowd = created.split()[1].split("=")[1]
        mine = "%s=%s" % (crowd, NAME)
        # The owner's created-crowds view lists it by its name, shown as text, with its icon.
        self.assertTrue(created.split(" shown=")[1].startswith("我创建的群:"), why)
        self.assertIn(mine, created, why)
        view = first_event(ev_a, "view ")
        self.assertIn(mine, view, why)
        self.assertNotIn("0", view.split(" icons=")[1].split(","), why)
        self.assertIn("found [\"%s\"]" % mine, ev_b, why)
        joined = first_event(ev_b, "joined members=%s view=我加入的群:" % A)
        self.assertIsNotNone(joined, why)
        self.assertIn(mine, joined, why)
        self.assertTrue(first_event(ev_a, "members %s,%s " % (B, C)), why)
        self.assertTrue(first_event(ev_c, "joined members=%s,%s " % (A, B)), why)

        # Every forgery went out to both members and changed nothing there.
        for what in ("dismiss", "remove-joiner", "notice", "join-as-other", "rename-joiner"):
            self.assertIn("forged %s sent=2" % what, ev_c, why)
        self.assertIn("forged-check members=%s,%s notice=[] nick-joiner=" % (B, C), ev_a, why)
        self.assertTrue(first_event(ev_b, "forged-check members=%s,%s removed=0 notice=[] " % (A, C)), why)

        # Each crowd window lists the other members, counts so, and a double click opens no other window.
        self.assertIn("crowd-window title=%s members=%s,%s count=(2) stray=0 delete-button=true" % (NAME, B, C),
                      ev_a, why)
        self.assertIn("window-opened rows=%s count=(1) stray=0 delete-button=false" % A, ev_b, why)
        self.assertIn(" stray=0", first_event(ev_c, "joined members=") or "", why)
        # C's join and rename reached B's open window without reopening it.
        self.assertIn(" window=%s,%s third-row=丙-改名" % (A, C), first_event(ev_b, "forged-check ") or "", why)

        self.check_crowd_controls(ev_a, ev_b, ev_c, why)

        self.check_crowd_chat(ev_a, ev_b, ev_c, why)

        # B leaves and comes back; A removes C; A dismisses.
        # A departure and a removal leave the open windows at once.
        self.assertIn("joiner-left members=%s window=%s" % (C, C), ev_a, why)
        # Crowd data asked for before B left and handed on after: B stays gone.
        self.assertIn("late-reply members=%s window=%s" % (C, C), ev_a, why)
        left = first_event(ev_b, "left view=我加入的群:") or crowd
        self.assertNotIn(crowd, left, why)
        # Quitting closed the crowd's window.
        self.assertTrue(left.endswith(" window-open=0"), why)
        # Leaving the crowd takes the owner's notifier with it.
        self.assertIn("left-notifier before=true after=false", ev_b, why)
        self.assertIn("rejoined members=%s,%s" % (A, C), ev_b, why)
        # The dialog names the member as the owner's list knows it.
        self.assertTrue(first_event(ev_a, "delete-dialog text=您要删除该成员，是否确认？"), why)
        # The count and the rows a person sees behind the dialog agree.
        self.assertIn(" count=(2) rows-on-show=2 ", first_event(ev_a, "delete-dialog ") or "", why)
        # Every row keeps its portrait on show: behind the dialog, and at the
        # very moment the whole list is given again (as the crowd's data do).
        self.assertTrue((first_event(ev_a, "delete-dialog ") or "").endswith(" portraits=1,1"), why)
        self.assertTrue((first_event(ev_a, "joiner-back ") or "").endswith(" portraits-after-list=1,1"), why)
        self.assertIn("removed-third members=%s window=%s dialog=0" % (B, B), ev_a, why)
        # Crowd data asked for before the removal and handed on after its answer: C stays gone.
        self.assertIn("removal-late-reply members=%s window=%s" % (B, B), ev_a, why)
        # The sender saw both members take the removal.
        told = (first_event(ev_a, "removal-told ") or "").split(" ", 1)[-1].split(",")
        self.assertEqual(sorted(told), sorted(["%s:1" % C, "%s:1" % B]), why)
        removed = first_event(ev_c, "removed-seen members= view=我加入的群:")
        self.assertIsNotNone(removed, why)
        self.assertTrue(removed.endswith(" window="), removed)
        self.assertIn("album-after-removal text=相册暂不开放 opened=0", ev_c, why)
        self.assertIn("third-removed-seen members=%s window=%s" % (A, A), ev_b, why)
        # The dismissal closed the crowd's card and deleted its portrait files,
        # and left the desktop on the contacts it showed.
        self.assertIn("before-dismiss view=1 card=1 portraits=2", ev_a, why)
        self.assertIn("dismissed-left view=1 card=0 portraits=0", ev_a, why)
        self.assertNotIn(crowd, first_event(ev_a, "dismissed view=我创建的群:") or crowd, why)
        # A member keeps a dismissed crowd listed.
        self.assertIn(crowd, first_event(ev_b, "dismissed-seen view=我加入的群:") or "", why)
        for shot in ("owner_crowd_chat", "joiner_crowd_chat", "third_crowd_chat", "joiner_whisper",
                     "owner_crowd_window", "owner_created_view", "joiner_attended_view", "third_after_removal", "owner_after_dismiss",
                     "joiner_after_dismiss", "owner_notice", "owner_setup_dialog", "owner_delete_confirm", "owner_after_removal_late_reply",
                     "joiner_notice_unread", "joiner_owner_renamed", "third_after_removal_window"):
            self.assertGreater(os.path.getsize(os.path.join(ARTIFACTS, "crowds_e2e_%s.png" % shot)), 0, shot)

    def check_crowd_controls(self, ev_a, ev_b, ev_c, why):
        notice = "群公告<b>今晚</b>八点"
        # The owner's notice: shown as text, never unread for its owner.
        self.assertIn("notice-shown text=%s unread=false" % notice, ev_a, why)
        self.assertTrue(first_event(ev_a, "setup-dialog text=群内昵称: value="), why)
        # The own nickname is kept and sent; the list, of the others only, gets no row for it.
        self.assertIn("self-renamed own-row=0 dialog=0 self=甲-群主", ev_a, why)
        self.assertIn("album opened=1 crowd-page=1", ev_a, why)
        # B sees it marked unread, reads it, and the mark goes.
        self.assertIn("notice-unread true", ev_b, why)
        self.assertIn("notice-read text=%s bold=0 unread=false read=1" % notice, ev_b, why)
        self.assertIn("owner-renamed-seen row=甲-群主", ev_c, why)
        # B's picture shows both other members, online, with the online dot.
        self.assertIn("owner-renamed-seen row=甲-群主 dots=0,0", ev_b, why)
        # Not the owner: no dialog, nobody removed anywhere.
        self.assertIn("forged-delete dialog=0 members=%s,%s window=%s,%s" % (A, B, A, B), ev_c, why)

    def check_crowd_chat(self, ev_a, ev_b, ev_c, why):
        letters = {"owner": "甲", "joiner": "乙", "third": "丙"}
        hostile = '2 <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>'

        def texts(letter):
            # As the rows show them: the emoticon is a picture, markup is text.
            return [letter + "1 你好大家", letter + hostile, letter + "3 第三句 a&amp;b"]

        names = {"owner": None, "joiner": None, "third": "丙-改名"}
        for role, events in (("owner", ev_a), ("joiner", ev_b), ("third", ev_c)):
            line = first_event(events, "crowd-chat role=%s " % role)
            self.assertIsNotNone(line, why)
            rows = line.split(" rows=", 1)[1].split(" names=", 1)[0].split("|")
            others = [r for r in letters if r != role]
            # Six rows: three from each other member, each once, in its sender's order.
            self.assertEqual(len(rows), 6, line + why)
            for other in others:
                self.assertEqual([t for t in rows if t.startswith(letters[other])], texts(letters[other]), line)
            tail = line.split(" names=", 1)[1]
            self.assertIn(" emoticons=2 pwned=undefined img-x=0 ", tail, line)
            if role != "third":
                self.assertIn("丙-改名", tail.split(" emoticons=")[0], line)
            history = first_event(events, "crowd-history ")
            self.assertEqual(history, "crowd-history records=9 mine=3 pages=1", why)
            self.assertEqual(first_event(events, "history-view "), "history-view rows=9 text-ok=true", why)
        # The whisper: shown as text on both ends, a mark on B's list, nothing at C.
        self.assertIn("whisper-sent lines=甲悄悄话<b>x</b> bold=0 rows-mine=3", ev_a, why)
        self.assertIn("whisper-seen lines=甲悄悄话<b>x</b> bold=0 rows=false marked=0", ev_b, why)
        self.assertIn("marked=1", first_event(ev_b, "crowd-chat "), why)
        self.assertIn("whisper-absent lines=0 page=false", ev_c, why)


JOIN_BINARY = os.environ.get("PALVO_CROWDS_JOIN_E2E_BINARY", "")
JOIN_NAME = "申请群<i>y</i>"
JOIN_WORDS = "请让我加入<b>好吗</b>"


def launch_join(user, pwd, role, host, share):
    return launch_peer(JOIN_BINARY, "palvo_crowdjoin_e2e_", 150000, user, pwd, None, role, host,
                       crowd_env(share, "crowds_e2e_join_"))


@unittest.skipUnless(JOIN_BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class CrowdJoinE2ETest(ProgramRuns, unittest.TestCase):
    """A's crowd takes members by application only. C, who does not own it,
    forges B's acceptance: B's lists stay as they were. B applies, A sees the
    application with B's medal and words (as text) and accepts; B joins. A
    adds C, who joins without applying. Each side's pictures are kept. Each
    test has a service of its own: a crowd one test made is not the next's."""

    def setUp(self):
        self.service, self.web = start_service()

    def tearDown(self):
        stop_service(self.service)

    def test_apply_accept_and_add(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        share = tempfile.mkdtemp(prefix="palvo_crowdjoin_share_")
        try:
            # The others wait for the owner's word in the shared folder: all start together.
            procs = [launch_join(A, A_PWD, "owner", self.web, share)]
            procs.append(launch_join(B, B_PWD, "applicant", self.web, share))
            procs.append(launch_join(C, C_PWD, "added", self.web, share))
            ((_, ev_a, err_a), (_, ev_b, err_b), (_, ev_c, err_c)), why = self.collect_runs(
                zip("ABC", procs), lambda p: collect(p, 200), 1200)
        finally:
            shutil.rmtree(share, True)
        crowd = first_event(ev_a, "created crowd=").split("=")[1]

        # The forgery reached B and changed nothing there.
        self.assertIn("forged sent=3", ev_c, why)
        self.assertIn("forged-check known=0 notifiers=", ev_b, why)
        self.assertIn('found ["%s=2"]' % crowd, ev_b, why)
        self.assertIn("applied true", ev_b, why)

        # A's dialog: who asks, for which crowd, the words as text, B's medal.
        dialog = first_event(ev_a, "apply-dialog ")
        self.assertIsNotNone(dialog, why)
        self.assertIn("title=申请加入群 nick=", dialog, why)
        self.assertIn("crowd=%s (%s)" % (JOIN_NAME, crowd), dialog, why)
        self.assertIn("words=附言：%s bold=0" % JOIN_WORDS, dialog, why)
        self.assertRegex(dialog, r"medal=crowd_apply_medal medal_(star|diamond|crown)_\d+ level=累计在线 [\d.]+ 小时", why)

        # B joined by A's acceptance, C by A's adding; each lists the crowd.
        self.assertTrue(first_event(ev_a, "applicant-member members=%s dialog=0" % B), why)
        self.assertIn("members %s,%s" % (B, C), ev_a, why)
        self.assertIn("%s=%s" % (crowd, JOIN_NAME), first_event(ev_a, "view 我创建的群:") or "", why)
        self.assertTrue(first_event(ev_b, "joined owner=%s members=%s" % (A, A)), why)
        joined = first_event(ev_b, "joined-view 我加入的群:")
        self.assertIn("%s=%s" % (crowd, JOIN_NAME), joined or "", why)
        self.assertIn("notifiers=34:%s" % A, joined or "", why)
        self.assertIn("sees-added members=%s,%s" % (A, C), ev_b, why)
        added = first_event(ev_c, "added owner=%s members=%s,%s" % (A, A, B))
        self.assertIsNotNone(added, why)
        self.assertIn("view=我加入的群:%s=%s" % (crowd, JOIN_NAME), added, why)
        # The crowd was made, set up and found through its dialogs.
        self.assertIn("create-limit 已达最大数量，不能再创建新群。 dialog=0", ev_a, why)
        self.assertIn("create-dialog title=创建新群 icons=6 selected=4", ev_a, why)
        self.assertIn("config-dialog title=群设置 - %s data=1" % JOIN_NAME, ev_a, why)
        self.assertIn("search-row %s (%s)" % (JOIN_NAME, crowd), ev_b, why)
        self.assertIn("ask-dialog title=管理员要求消息确认", ev_b, why)
        for shot in ("owner_apply_dialog", "owner_created_view", "applicant_attended_view", "added_attended_view",
                     "owner_create_dialog", "owner_config_dialog", "applicant_search_dialog", "applicant_apply_words"):
            self.assertGreater(os.path.getsize(os.path.join(ARTIFACTS, "crowds_e2e_join_%s.png" % shot)), 0, shot)

    def test_application_waits_for_an_owner_who_is_away(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        share = tempfile.mkdtemp(prefix="palvo_crowdjoin_away_")
        try:
            _, ev_a1, err_a1 = collect(launch_join(A, A_PWD, "owner-leaves", self.web, share), 120)
            applicant = launch_join(B, B_PWD, "applicant-offline", self.web, share)
            deadline = time.time() + 120
            while not os.path.exists(os.path.join(share, "applied")) and time.time() < deadline and applicant.poll() is None:
                time.sleep(0.5)
            owner = launch_join(A, A_PWD, "owner-returns", self.web, share)
            (_, ev_b, err_b), (_, ev_a2, err_a2) = collect(applicant, 200), collect(owner, 200)
        finally:
            shutil.rmtree(share, True)
        why = "\nA: %s\nB: %s\nA again: %s\n%s\n%s\n%s" % (ev_a1, ev_b, ev_a2, err_a1[-800:], err_b[-1200:], err_a2[-1200:])
        self.assertFalse([e for e in ev_a1 + ev_b + ev_a2 if e.startswith("timeout")], why)
        self.assertIn("applied true", ev_b, why)
        # The application came with the login, and A's answer reached B.
        self.assertTrue(first_event(ev_a2, "application notifiers=33:%s" % B), why)
        self.assertIn("words=附言：%s" % JOIN_WORDS, first_event(ev_a2, "apply-dialog ") or "", why)
        self.assertTrue(first_event(ev_a2, "applicant-member members=%s" % B), why)
        self.assertTrue(first_event(ev_b, "joined owner=%s members=%s" % (A, A)), why)
        self.assertGreater(os.path.getsize(os.path.join(ARTIFACTS, "crowds_e2e_join_owner-returns_apply_dialog.png")), 0)

if __name__ == "__main__":
    unittest.main()
