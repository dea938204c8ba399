"""What the main window tells a person on the real program (app/palvo as the
README starts it), on a display of its own: the service's notice opened from
its tip (the tip then goes, and a new click shows the notice anew), the
answer to a new crowd when the user already owns one, and the card of a
contact search result, drawn from the result itself; the notice goes with
the main window when the person quits, while the exit still waits for the
service. Pictures of the windows
go to the artifacts."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ROOT, start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program, until  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_roads_test import at_main_place  # noqa: E402

A, A_PWD = "123456", "test123"  # owns the fixture's crowd 测试群
CAROL = "20240001"
NOTICE = "<b>系统通知</b><br>今晚十点维护"

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class ProgramDeskPrompts(unittest.TestCase):
    def start(self, sys_values=None, service_args=(), wm=False):
        with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
            fx = json.load(f)
        fx["sys"] = dict(fx.get("sys", {}), **(sys_values or {}))
        fd, path = tempfile.mkstemp(suffix=".json", prefix="palvo-prompts-")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(fx, f, ensure_ascii=False)
        self.addCleanup(os.remove, path)
        proc, host = start_service("--fixture", path, *service_args)
        self.addCleanup(stop_service, proc)
        p = Program("a", host, wm=wm)
        self.addCleanup(p.stop)
        p.start()
        login = p.window("main")
        p.login(A, A_PWD)
        at_main_place(p, login)
        main = p.window("main")
        p.wait(main, "$('#desktop_list .contact_item').length > 0", 30)
        return p, main

    @staticmethod
    def click_tip(p, main):
        p.held_click(main, "#notice_tip")

    def notices(self, p):
        return [w["win"] for w in p.windows() if w["kind"] == "notice"]

    def test_notice_tip_opens_the_notice_and_goes(self):
        p, main = self.start({"notice_html": NOTICE})
        p.wait(main, "$('#notice_tip').is(':visible')", 10)
        self.click_tip(p, main)
        notice = p.window("notice")
        p.wait(notice, "$('#notice b').text() == '系统通知'", 10)
        # Read: the tip is gone from the list's top bar.
        p.wait(main, "!$('#notice_tip').is(':visible')", 10)
        p.shot(notice, "desk_prompts_notice")
        p.shot(main, "desk_prompts_notice_tip_gone")
        # A page without a field never sees Ctrl keys: Ctrl+A selects
        # nothing. The plain key behind it shows that the keys arrived.
        p.eval(notice, "(function () { window.__keys = []; document.addEventListener('keydown', function (e) {"
                       " window.__keys.push((e.ctrlKey ? 'ctrl+' : '') + e.key); }, true); return 1; })()")
        p.held_click(notice, "#notice")
        p.key("ctrl+a", "x")
        p.wait(notice, "window.__keys.indexOf('x') >= 0", 10)
        self.assertEqual(p.eval(notice, "window.__keys.join(',')"), "x")
        self.assertEqual(p.eval(notice, "String(window.getSelection())"), "")
        # The tip back (as a new login brings it) with the notice still open:
        # a click shows the notice anew in place of the open one.
        p.eval(main, "$('#notice_tip').show()")
        self.click_tip(p, main)
        until(lambda: (lambda n: len(n) == 1 and n[0] != notice["win"])(self.notices(p)), 10,
              "one notice, not the first one")
        p.wait(p.window("notice"), "$('#notice b').text() == '系统通知'", 10)
        p.wait(main, "!$('#notice_tip').is(':visible')", 10)

    @unittest.skipUnless(shutil.which("openbox") and os.path.exists("/usr/bin/python3"), "needs openbox and python3-gi")
    def test_notice_gives_way_to_another_program(self):
        # Under a window manager: the notice comes up on top, and another
        # program's window the person turns to then lies over it.
        p, main = self.start({"notice_html": NOTICE}, wm=True)
        p.wait(main, "$('#notice_tip').is(':visible')", 10)
        self.click_tip(p, main)
        notice = p.window("notice")
        p.wait(notice, "$('#notice b').text() == '系统通知'", 10)
        n = until(lambda: [w for w in p.windows() if w["kind"] == "notice" and w["mapped"] and w["width"] > 100], 20,
                  "the notice on the screen")[0]
        cover_py = os.path.join(ROOT, "tests", "support", "cover_window.py")
        cover = subprocess.Popen(["/usr/bin/python3", cover_py, str(n["width"] + 40), str(n["height"] + 40),
                                  str(n["x"] - 20), str(n["y"] - 20)],
                                 env=dict(os.environ, DISPLAY=p.display.name), stdout=subprocess.PIPE, text=True)
        self.addCleanup(cover.stdout.close)
        self.addCleanup(cover.wait)
        self.addCleanup(cover.terminate)
        self.assertEqual(cover.stdout.readline().strip(), "shown")
        env = dict(os.environ, DISPLAY=p.display.name)
        cid = until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^cover$"], env=env,
                                           capture_output=True, text=True).stdout.split(), 10, "the cover")[0]
        p.xdotool("windowactivate", "--sync", cid)
        rect = (n["x"] + 20, n["y"] + 20, n["width"] - 40, n["height"] - 40)

        def covered():
            pic = Picture(p.screen_shot(rect, "desk_prompts_notice_under_another_program"))
            reds = [c for c in pic.area(0, 0, pic.width, pic.height, 8) if c[0] > 180 and c[1] < 60 and c[2] < 60]
            return len(reds) * 10 > len(pic.area(0, 0, pic.width, pic.height, 8)) * 9
        until(covered, 20, "the other program's window over the notice", 0.2)

    def test_notice_goes_with_the_main_window(self):
        # The service holds the exit report's answer: the program waits for it.
        p, main = self.start({"notice_html": NOTICE}, ("--answer-delay", "appexit=8"))
        p.wait(main, "$('#notice_tip').is(':visible')", 10)
        self.click_tip(p, main)
        p.wait(p.window("notice"), "$('#notice b').text() == '系统通知'", 10)
        p.held_click(main, "#a_sysmenu_close")
        until(lambda: not [w for w in p.windows() if w["kind"] == "main" and w["mapped"]], 10, "the main window gone")
        # Gone with it, while the program still waits for the report's answer.
        until(lambda: not self.notices(p), 5, "the notice gone with the main window", 0.05)
        self.assertIsNone(p.proc.poll(), "the program ended before the notice went")
        p.display.screen_shot("desk_prompts_notice_gone_at_exit")

    def test_new_crowd_at_the_limit_says_so(self):
        p, main = self.start()
        # Contacts menu, 新建(&N), 群(&C)...: chosen as a person does, by its keys.
        p.choose(main, "#sf_contacts", "n", "c")
        p.wait(main, "$('#global_err').is(':visible') && $('#global_err').text() == '已达最大数量，不能再创建新群。'", 10)
        self.assertEqual(p.eval(main, "$('#dlg_create_crowd').length"), "0")
        p.shot(main, "desk_prompts_crowd_limit")

    def test_search_result_card_shows_the_result(self):
        p, main = self.start()
        p.click(main, "#sf_search")
        p.key("c")
        p.wait(main, "$('#dlg_search').is(':visible') && $('#sc_action_action').is(':visible')", 10)
        # Every other user of the service: Carol among them, nobody's contact of mine.
        p.click(main, "#sc_action_action")
        row = "#sr_result .sr_item[user_id='%s']" % CAROL
        p.wait(main, "$(%s).is(':visible')" % json.dumps(row), 20)
        p.xdotool("mousemove", "--sync", *p.point(main, row))
        card = p.window("info", timeout=10)
        # The card of a search result, with the result's own data at once.
        p.wait(card, "g_info.search_contact && $('#info_nickname').text() == 'Carol' && $('#info_id').text() == %s"
               % json.dumps(CAROL), 10)
        p.wait(card, "$('#info_body .info_wait').length == 0 && $('#info_body').children().length > 0", 10)
        p.shot(card, "desk_prompts_search_card")
        p.shot(main, "desk_prompts_search_rows")


if __name__ == "__main__":
    unittest.main()
