"""The chat window of the real program (app/palvo), as a person uses it.

PasteTest: the main page's 粘贴 of a text too long to paste leaves the field
as it was and says why (picture). A draft of text and a picture is typed and
pasted; another text pasted with Ctrl+V goes in at the caret and the draft
stays (picture); Ctrl+Z does nothing special, the paste stays; a paste
from the input box's menu takes the same road; the quick reply goes in at the
caret and the draft stays (picture); keys typed at once after Ctrl+V, while
the clipboard's owner is slow to answer, go in after the pasted text; a text
too long to paste leaves the box as it was and the window says why (picture).

MedalsTest: Bob has a diamond medal and a paid membership in the service's
data, 小红 a star and none: the chat window shows each one's medal and member
badge under the name (picture), on opening and after each switch of the merged
window.

HistoryMenuTest: the history button opens its menu (查看, 全部清空) 248 and 87
pixels from the window's corner (picture); 查看 shows the newest page; 全部清空
asks first and then empties the conversation and the history file; while a
file offer waits the button only says "当前操作仍在进行，请稍后重试".

CaptureLayeringTest (on a screen with a compositing manager): a new chat
window stands in the middle of the screen, 60 pixels above its centre; a
capture with every window shown (模式3) freezes the screen with the windows
opaque, not with the desktop showing through the translucent main window,
and after it the main window is translucent again (pictures).

WindowManagerTest (with a window manager): after a capture with every window
hidden (模式1), started from the window worked in last, that window is the one
on top again, not the one opened last (picture); a window minimized while the
page's focus was off its input box comes back with the input box focused
(picture).

LinksTest: host names in a text from the peer become links in the chat
window (the text's own angle brackets stay text); a click on one opens it
in the browser (picture)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ROOT, default_browser, start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program, until  # noqa: E402

A, A_PWD = "123456", "test123"
BOB = "12345678901"
RED, RED_PWD = "8888888", "test456"
BOX = "$('#local_textbox').text()"
PICTURES = "$('#local_textbox img[filepath]').length"
# The colour of the pasted picture, well apart from the page's own.
PICTURE_RED = (0xD0, 0x20, 0x20)

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"))


def near(c, want, slack=40):
    return all(abs(a - b) <= slack for a, b in zip(c, want))


def rect_of(p, win, selector):
    js = ("(function(){var r=$(%s)[0].getBoundingClientRect();"
          "return [r.left,r.top,r.width,r.height].map(Math.round).join(',');})()" % json.dumps(selector))
    return tuple(int(v) for v in p.eval(win, js).split(","))


def logged_in(test, user=A, pwd=A_PWD, service_args=()):
    service, host = start_service(*service_args)
    test.addCleanup(stop_service, service)
    p = Program("a", host)
    test.addCleanup(p.stop)
    p.start()
    p.login(user, pwd)
    return p


QUICK = "快捷回复 quick "


def right_click(p, win, selector):
    x, y = p.point(win, selector)
    p.xdotool("mousemove", "--sync", x, y)
    p.xdotool("click", 3)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class PasteTest(unittest.TestCase):
    def test_a_paste_goes_in_at_the_caret_and_keeps_the_draft(self):
        def change(users):
            users[A]["options"] = {"palvo_opt_quickreplymsg": QUICK}
        service, host = start_service("--fixture", friends_fixture(self, change))
        self.addCleanup(stop_service, service)
        a = Program("a", host)
        self.addCleanup(a.stop)
        a.start()
        # The main page's 粘贴 (the password field's menu) of a text over the
        # limit: nothing goes in, and the page says why.
        main = a.window("main")
        a.wait(main, "typeof $ == 'function' && TEXT_LOGIN_ERR !== '' && $('#login_pwd').is(':visible')", 30)
        a.copy(text="密" * 5000)
        right_click(a, main, "#login_pwd")
        until(lambda: len(a.popups()) == 1, 15, "the paste menu")
        a.key("p")
        told = "粘贴的文字过长：最多 4799 个字符，剪贴板中有 5000 个。没有粘贴，请分段复制后再粘贴。"
        a.wait_value(main, "$('#login_err:visible').text()", told, 15)
        self.assertEqual(a.eval(main, "$('#login_pwd').val()"), "")
        a.shot(main, "main_paste_too_long_told")
        a.login(A, A_PWD)
        chat = a.open_chat(BOB)
        xid = str(chat["xid"])

        def keyboard_in_chat():
            r = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True,
                               env=dict(os.environ, DISPLAY=a.display.name))
            return r.stdout.strip() == xid

        a.focus(chat, "#local_textbox")
        until(keyboard_in_chat, 10, "the keyboard in the chat window", 0.1)
        # The draft: text, a pasted picture, more text.
        a.type("my typed draft ")
        a.wait_value(chat, BOX, "my typed draft ", 15)
        a.copy(image="60x40:%02X%02X%02X" % PICTURE_RED)
        a.key("ctrl+v")
        a.wait_value(chat, PICTURES, "1", 15)
        a.type("我的草稿 +")
        draft = "my typed draft 我的草稿 +"
        a.wait_value(chat, BOX, draft, 15)

        # The caret after "my ", then a paste there.
        a.key("Home", "Right", "Right", "Right")
        a.copy(text="粘贴 pasted ")
        a.key("ctrl+v")
        a.wait_value(chat, BOX, "my 粘贴 pasted typed draft 我的草稿 +", 15)
        self.assertEqual(a.eval(chat, PICTURES), "1")
        x, y, w, h = rect_of(a, chat, "#local_textbox")
        pic = Picture(a.shot(chat, "chat_paste_keeps_draft"))
        box = pic.colours(x, y, w, h, 1)
        self.assertTrue([c for c in box if near(c, PICTURE_RED)], "the draft's picture is not in the input box")

        # Ctrl+Z does nothing special: the paste stays. The plain key behind
        # it shows that the keys arrived; a Backspace takes it away again.
        a.key("ctrl+z", "exclam")
        draft = "my 粘贴 pasted typed draft 我的草稿 +"
        a.wait_value(chat, BOX, "my 粘贴 pasted !typed draft 我的草稿 +", 15)
        a.key("BackSpace")
        a.wait_value(chat, BOX, draft, 15)
        self.assertEqual(a.eval(chat, PICTURES), "1")

        # 粘贴 of the input box's menu: the same road, at the caret, which
        # the right click puts behind the last character.
        a.copy(text=" 菜单")
        end = a.eval(chat, "(function(){var w=document.createTreeWalker($('#local_textbox')[0],NodeFilter.SHOW_TEXT),"
                           "t=null;while(w.nextNode())if(w.currentNode.length)t=w.currentNode;var r=document.createRange();"
                           "r.setStart(t,t.length-1);r.setEnd(t,t.length);var q=r.getBoundingClientRect();"
                           "return Math.round(q.right+4)+','+Math.round(q.top+q.height/2);})()")
        x, y = (int(v) for v in end.split(","))
        a.xdotool("mousemove", "--sync", chat["x"] + x, chat["y"] + y)
        a.xdotool("click", 3)
        until(lambda: len(a.popups()) == 1, 15, "the input box's menu")
        a.key("p")
        a.wait_value(chat, BOX, draft + " 菜单", 15)
        self.assertEqual(a.eval(chat, PICTURES), "1")

        # The quick reply goes in at the caret too, and the draft stays.
        draft = draft + " 菜单"
        a.key("Home", "Right", "Right", "Right")
        a.click(chat, "#a_quickreply")
        a.wait_value(chat, BOX, "my " + QUICK + draft[3:], 15)
        self.assertEqual(a.eval(chat, PICTURES), "1")
        a.wait(chat, "document.activeElement === $('#local_textbox')[0]", 15)
        x, y, w, h = rect_of(a, chat, "#local_textbox")
        box = Picture(a.shot(chat, "chat_quick_reply_keeps_draft")).colours(x, y, w, h, 1)
        self.assertTrue([c for c in box if near(c, PICTURE_RED)], "the draft's picture is not in the input box")

        # Pasted, then typed on at once while the clipboard's owner is slow
        # to answer (stopped for half a second): the keys typed after Ctrl+V
        # go in after the pasted text, none lost.
        before = a.eval(chat, BOX)
        a.copy(text="慢 slow ")
        os.kill(a.clip.pid, signal.SIGSTOP)
        try:
            a.xdotool("key", "--delay", 12, "ctrl+v", "x", "y", "z")
            time.sleep(0.5)
        finally:
            os.kill(a.clip.pid, signal.SIGCONT)
        a.wait(chat, "%s.length == %d" % (BOX, len(before) + len("慢 slow xyz")), 15)
        self.assertIn("慢 slow xyz", a.eval(chat, BOX))

        # A text over the limit: nothing goes in, and the window says why.
        before = a.eval(chat, BOX)
        a.copy(text="长" * 5000)
        a.focus(chat, "#local_textbox")
        a.key("ctrl+v")
        told = "粘贴的文字过长：最多 4799 个字符，剪贴板中有 5000 个。没有粘贴，请分段复制后再粘贴。"
        a.wait(chat, "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(told), 15)
        self.assertEqual(a.eval(chat, BOX), before)
        self.assertEqual(a.eval(chat, PICTURES), "1")
        a.shot(chat, "chat_paste_too_long_told")
        # 4,799 characters are pasted whole.
        a.copy(text="长" * 4799)
        a.key("ctrl+v")
        a.wait(chat, "%s.length == %d" % (BOX, len(before) + 4799), 15)


def friends_fixture(test, change=lambda users: None):
    """A copy of the service's accounts with every contact in the friends
    group (the one the desktop shows after the login) and `change` applied
    to the users (by id text); its path."""
    with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
        fixture = json.load(f)
    for u in fixture["users"]:
        u["contacts"] = [{"contact_id": c if isinstance(c, int) else c["contact_id"], "group_id": 8}
                         for c in u.get("contacts") or []]
    change({str(u["user_id"]): u for u in fixture["users"]})
    folder = tempfile.mkdtemp(prefix="palvo_fixture_")
    test.addCleanup(shutil.rmtree, folder, True)
    path = os.path.join(folder, "fixture.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(fixture, f, ensure_ascii=False)
    return path


# Online seconds: 4,752,000 begin diamond level 0, 4,752,000 + 864,000 level 1;
# 100,000 are star level 1.
MEDALS = {BOB: (4752000 + 900000, 4102444800, "medal_diamond_1", True),
          RED: (100000, 0, "medal_star_1", False)}


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
def with_red(test, env=None):
    """A (with `env`) and 小红, each logged in on its own display, A linked
    to her: (a, b)."""
    service, host = start_service("--fixture", friends_fixture(test))
    test.addCleanup(stop_service, service)
    a, b = Program("a", host, env=env), Program("b", host)
    for p in (a, b):
        test.addCleanup(p.stop)
        p.start()
    a.login(A, A_PWD)
    b.login(RED, RED_PWD)
    a.wait_linked([RED])
    return a, b


class MedalsTest(unittest.TestCase):
    def shows_medals_of(self, a, chat, peer, shot):
        _, _, medal, member = MEDALS[peer]
        a.wait_value(chat, "$('#medals_box').attr('class')", medal, 15)
        a.wait(chat, "%s$('#medal_member').is(':visible')" % ("" if member else "!"), 15)
        x, y, w, h = rect_of(a, chat, "#medals_box")
        pic = Picture(a.shot(chat, shot))
        # The medal picture is drawn in its box: more than the title bar's colours.
        self.assertGreater(len(pic.colours(x, y, w, h, 1)), 4, "no medal drawn for %s" % peer)
        if member:
            x, y, w, h = rect_of(a, chat, "#medal_member")
            self.assertTrue([c for c in pic.colours(x, y, w, h, 1) if near(c, (0xF2, 0xB2, 0x33), 30)],
                            "no member badge drawn for %s" % peer)

    def test_the_peers_medal_shows_under_its_name_also_after_a_merged_switch(self):
        def change(users):
            for peer, (seconds, paid_until, _, _) in MEDALS.items():
                users[peer]["online_seconds"] = seconds
                users[peer]["ts_payedmember_valid"] = paid_until
        a = logged_in(self, service_args=("--fixture", friends_fixture(self, change)))
        chat = a.open_chat(BOB)
        self.shows_medals_of(a, chat, BOB, "chat_medals_bob")

        # Merging on from the window's menu; 小红's conversation joins the window.
        a.click(chat, "#a_sysmenu_setup")
        until(lambda: len(a.popups()) == 1, 15, "the window's menu")
        a.key("m")
        a.wait(chat, "$('#merge_panel .merge_item').length == 1", 15)
        merged = a.open_chat(RED)
        self.assertEqual(merged["win"], chat["win"])
        a.wait(merged, "$('#merge_panel .merge_item').length == 2", 15)
        self.shows_medals_of(a, merged, RED, "chat_medals_merged_red")
        a.click(merged, "#merge_panel .merge_item[contact_id='%s']" % BOB)
        merged = a.window("chat", BOB)
        self.shows_medals_of(a, merged, BOB, "chat_medals_merged_bob")


STUB_BROWSER = """#!/bin/sh
printf '%s\\n' "$1" >> "$PALVO_TEST_BROWSER_LOG"
"""


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class LinksTest(unittest.TestCase):
    def test_addresses_in_a_text_are_links_that_open_in_the_browser(self):
        folder = tempfile.mkdtemp(prefix="palvo-browser-")
        self.addCleanup(shutil.rmtree, folder, True)
        log = os.path.join(folder, "opened.txt")
        env = {"XDG_CONFIG_HOME": default_browser(folder, STUB_BROWSER), "XDG_DATA_DIRS": folder + ":/usr/share",
               "PALVO_TEST_BROWSER_LOG": log}
        a, b = with_red(self, env)
        b.wait_linked([A])
        chat_a, chat_b = a.open_chat(RED), b.open_chat(A)

        text = "看看 www.example.com/a?x=1&y=2 和 http://palvo.net/b <b>bold.com</b> 完"
        b.focus(chat_b, "#local_textbox")
        b.type(text)
        b.wait_value(chat_b, BOX, text, 15)
        b.click(chat_b, "#ok_btn")
        row = "$('#remote_textbox_inner .msg_row[b_peersaid=\\'1\\']').last()"
        a.wait(chat_a, "%s.find('.msg_box').text() == %s" % (row, json.dumps(text)), 30)
        links = a.eval(chat_a, "%s.find('a.inline_url').map(function () { return $(this).text(); }).get().join('|')"
                       % row)
        # An address runs on over blanks up to the next character no
        # address holds; the browser gets it without them.
        self.assertEqual(links, "www.example.com/a?x=1&y=2 |http://palvo.net/b |bold.com")
        self.assertEqual(a.eval(chat_a, "%s.find('b').length" % row), "0", "the peer's markup became markup")
        a.shot(chat_a, "chat_links_received")

        a.click(chat_a, "#remote_textbox_inner a.inline_url")
        until(lambda: "http://www.example.com/a?x=1&y=2" in [line.strip() for line in open(log)]
              if os.path.exists(log) else False, 20, "the browser opening the link")


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
class HistoryMenuTest(unittest.TestCase):
    def menu_at_its_place(self, a, chat):
        """Clicks the history button; the one menu up, 248 and 87 pixels
        from the window's corner."""
        a.click(chat, "#a_history")
        menus = until(lambda: a.popups(), 15, "the history menu")
        self.assertEqual(len(menus), 1, menus)
        x, y, _, _ = menus[0]
        self.assertEqual((x - chat["x"], y - chat["y"]), (248, 87))
        return menus[0]

    def test_the_history_button_opens_its_menu_and_each_command_does_its_work(self):
        # 小红 is online: a file goes to her at the end.
        a, b = with_red(self)
        chat = a.open_chat(RED)
        texts = ["第%d句 line %d" % (i, i) for i in range(1, 4)]
        for t in texts:
            a.focus(chat, "#local_textbox")
            a.type(t)
            a.wait_value(chat, BOX, t, 15)
            a.click(chat, "#ok_btn")
            a.wait(chat, "$('#remote_textbox').text().indexOf(%s) >= 0 && %s == ''" % (json.dumps(t), BOX), 15)
        history = os.path.join(a.data, "tarevo", A, "history", RED)
        until(lambda: os.path.exists(history) and os.path.getsize(history) == 3 * 9904, 15, "three records on disk")

        # The menu at its place, on the screen over the window (the window's
        # own pixels there are the conversation's background).
        mx, my, mw, mh = self.menu_at_its_place(a, chat)
        rect = (chat["x"], chat["y"], chat["width"], chat["height"])
        screen = Picture(a.screen_shot(rect, "chat_history_menu"))
        own = Picture(a.shot(chat, "chat_history_menu_window_only"))
        px, py = mx - chat["x"], my - chat["y"]
        self.assertNotEqual(screen.area(px, py, mw, mh, 2), own.area(px, py, mw, mh, 2), "no menu on the screen")
        self.assertGreater(len(screen.colours(px, py, mw, mh, 1)), 2, "no menu items on the screen")
        # 查看: the view with the newest page.
        a.key("v")
        a.wait(chat, "$('#history_box').is(':visible') && $('#history_list .msg_row').length == 3", 15)
        for t in texts:
            self.assertIn(t, a.eval(chat, "$('#history_list').text()"))
        a.click(chat, "#history_exit")
        a.wait(chat, "!$('#history_box').is(':visible')", 15)

        # 全部清空: the confirmation first, then everything goes, on disk too.
        self.menu_at_its_place(a, chat)
        a.key("c")
        a.wait(chat, "$('#dlg_confirm').attr('dlg_id') == 'history_cfm'", 15)
        self.assertTrue(os.path.exists(history))
        a.click(chat, "#history_cfm_ok")
        a.wait(chat, "$('#remote_textbox_inner').children().length == 0", 15)
        until(lambda: not os.path.exists(history), 15, "the history file gone")
        self.menu_at_its_place(a, chat)
        a.key("v")
        a.wait(chat, "$('#history_box').is(':visible')", 15)
        self.assertEqual(a.eval(chat, "$('#history_list .msg_row').length"), "0")
        a.click(chat, "#history_exit")
        a.wait(chat, "!$('#history_box').is(':visible')", 15)

        # A file on its way to 小红: the button only says the task still runs.
        chat_b = b.open_chat(A)
        big = os.path.join(a.data, "big.bin")
        with open(big, "wb") as f:
            f.truncate(1 << 30)
        a.click(chat, "#send_files")
        until(lambda: len(a.popups()) == 1, 15, "the send menu")
        a.key("t")  # 发送文件(&T)..., then the chooser takes the typed path
        env = dict(os.environ, DISPLAY=a.display.name)
        until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "请选择要发送的文件"], env=env,
                                     capture_output=True, text=True).stdout.strip(), 15, "the file chooser", 0.1)
        a.type(big)
        a.key("Return")
        b.wait(chat_b, "$('#fr_accept').length > 0", 30)
        b.click(chat_b, "#fr_accept")
        a.wait(chat, "$('#ft_progress').length > 0", 30)
        a.click(chat, "#a_history")
        a.wait(chat, "$('#key_task_tip').is(':visible') && $('#key_task_tip').text() == %s"
               % json.dumps("当前操作仍在进行，请稍后重试"), 15)
        a.shot(chat, "chat_history_busy")
        self.assertEqual(a.popups(), [])
        self.assertNotEqual(a.eval(chat, "$('#history_box').is(':visible') ? 'open' : 'closed'"), "open")
        a.click(chat, "#ft_cancel")

    def test_the_history_view_is_first_seen_whole(self):
        # The view is filled row by row, each row a call to the page; a look
        # at the window (here the test's own) is answered between the
        # program's steps, never halfway through the filling.
        a, _ = with_red(self)
        chat = a.open_chat(RED)
        texts = ["第%d句 whole %d" % (i, i) for i in range(1, 4)]
        for t in texts:
            a.eval(chat, "$('#local_textbox').text(%s)" % json.dumps(t))
            a.click(chat, "#ok_btn")
            a.wait(chat, "$('#remote_textbox').text().indexOf(%s) >= 0" % json.dumps(t), 15)
        # Opening the view holds the page a while, so that looks come in
        # while the rows are still to come.
        a.eval(chat, "(function () { var show = fnHistoryViewShow; fnHistoryViewShow = function () {"
                     " show.apply(this, arguments); var t = Date.now(); while (Date.now() - t < 1500) {} };"
                     " return 1; })()")
        a.click(chat, "#a_history")
        until(lambda: len(a.popups()) == 1, 15, "the history menu")
        a.key("v")
        first = until(lambda: a.eval(chat, "$('#history_box').is(':visible') ? 'open:' + $('#history_list').text() : ''"),
                      15, "the history view open", 0.02)
        for t in texts:
            self.assertIn(t, first)


def brightness(pic, columns, y, h):
    """Mean of the colour values over the columns (x, width) of rows y..y+h."""
    values = [sum(c) for x, w in columns for c in pic.area(x, y, w, h, 3)]
    return sum(values) / max(1, len(values))


@unittest.skipUnless(READY and shutil.which("xcompmgr"), "needs build/app/palvo, Xvfb, xdotool and xcompmgr")
class CaptureLayeringTest(unittest.TestCase):
    def test_a_capture_sees_the_windows_opaque_and_leaves_them_translucent(self):
        service, host = start_service("--fixture", friends_fixture(self))
        self.addCleanup(stop_service, service)
        a = Program("a", host, compositor=True)
        self.addCleanup(a.stop)
        a.start()
        a.login(A, A_PWD)
        chat = a.open_chat(BOB)
        self.assertEqual((chat["x"], chat["y"]), ((1280 - 423) // 2, (800 - 521) // 2 - 60))
        main = a.window("main")
        # The main window's columns outside the chat window, on the screen.
        mx, my, mw, mh = main["x"], main["y"], main["width"], main["height"]
        cx, cw = chat["x"], chat["width"]
        columns = [(x, w) for x, w in ((mx, min(mx + mw, cx) - mx), (max(mx, cx + cw), mx + mw - max(mx, cx + cw)))
                   if w > 0]
        self.assertTrue(columns, "the main window lies under the chat window")
        whole = (0, my, 1280, mh)
        seen = lambda name: brightness(Picture(a.screen_shot(whole, name)), columns, 0, mh)  # noqa: E731
        before = seen("chat_capture_layering_before")

        # 模式3: 显示所有窗口, the menu's third item.
        a.choose(chat, "#a_snapshot", "Down", "Down", "Down", "Return")
        toolbar = a.window("snapshot")
        during = seen("chat_capture_layering_during")
        # 90 % over the grey desktop before; the frozen screen holds it whole.
        self.assertGreater(during, before * 1.02, "the capture sees the main window translucent")
        a.click(toolbar, "#a_cancel")
        until(lambda: not [w for w in a.windows() if w["kind"] == "snapshot"], 15, "the capture ended")
        until(lambda: abs(seen("chat_capture_layering_after") - before) < before * 0.01, 15,
              "the main window translucent again")


@unittest.skipUnless(READY and shutil.which("openbox"), "needs build/app/palvo, Xvfb, xdotool and openbox")
class WindowManagerTest(unittest.TestCase):
    def test_the_last_worked_in_on_top_after_a_capture_and_the_input_box_after_a_restore(self):
        service, host = start_service("--fixture", friends_fixture(self))
        self.addCleanup(stop_service, service)
        a = Program("a", host, wm=True)
        self.addCleanup(a.stop)
        a.start()
        a.login(A, A_PWD)
        bob = a.open_chat(BOB)
        red = a.open_chat(RED)
        env = dict(os.environ, DISPLAY=a.display.name)
        active = lambda: subprocess.run(["xdotool", "getactivewindow"], env=env, capture_output=True,  # noqa: E731
                                        text=True).stdout.strip()
        until(lambda: active() == str(red["xid"]), 15, "小红's window active")
        # The person goes back to Bob's window and captures with every
        # window hidden (模式1) from there.
        a.xdotool("windowactivate", "--sync", bob["xid"])
        a.focus(bob, "#local_textbox")
        a.choose(bob, "#a_snapshot", "Down", "Return")
        toolbar = a.window("snapshot")
        a.click(toolbar, "#a_cancel")
        until(lambda: len([w for w in a.windows() if w["kind"] == "chat" and w["mapped"]]) == 2, 15,
              "both chat windows back")
        until(lambda: active() == str(bob["xid"]), 15, "Bob's window on top again")
        a.screen_shot((0, 0, 1280, 800), "chat_capture_reshow_last_on_top")

        # A click on the conversation takes the page's focus off the input
        # box; the window is minimized and, past the 3 s in which the input
        # box is not focused again, restored: the input box has the focus.
        a.click(bob, "#remote_textbox")
        a.wait(bob, "document.activeElement !== $('#local_textbox')[0]", 10)
        time.sleep(3.5)
        a.click(bob, "#a_sysmenu_min")
        viewable = lambda: [w for w in a.windows() if w["win"] == bob["win"] and w["mapped"]]  # noqa: E731
        until(lambda: not viewable(), 15, "Bob's window minimized")
        # Restored later, as from the task bar: not the activation of a click.
        time.sleep(1)
        a.xdotool("windowactivate", "--sync", bob["xid"])
        until(viewable, 15, "Bob's window restored")
        a.wait(bob, "document.activeElement === $('#local_textbox')[0]", 15)
        a.type("回来")
        a.wait_value(bob, "$('#local_textbox').text()", "回来", 15)
        a.shot(bob, "chat_restored_input_focused")


if __name__ == "__main__":
    unittest.main()
