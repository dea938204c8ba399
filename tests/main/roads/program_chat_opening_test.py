"""Opening a chat on the real program (app/palvo as the README starts it),
each program on its own display, steered through its windows: a star of the
stars sky is talked to from its profile box, whose id is copied by a click
and whose home page opens in the browser; the chat that opens closes the
full-screen sky and shows the contact in its desktop list. In merged mode a
contact handed to the merged window keeps its notifier, and the panel shows
a contact offline once its heartbeats stop. The created crowd's menu opens
the crowd's home page by its key, as the attended crowd's does; the main
window carries the program's icon for the task bar. Pictures of the windows go to
the artifacts."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from palvo_control import until  # noqa: E402
from program_roads_test import A, A_PWD, B, B_PWD, BOB, READY, item, opened, service, start, stub_browser  # noqa: E402
from palvo_control import Pulse  # noqa: E402

CAROL = "20240001"
CROWD = "900001"
TEXT = "are you there"


def star(user):
    return ".sky_user[user_id='%s']" % user


def open_sky(p, main):
    """The stars sky from the search menu, 星光灿烂(&S); its window once drawn."""
    p.choose(main, "#sf_search", "s")
    sky = p.window("space", timeout=30)
    p.wait(sky, "$('.sky_user').length > 0", 20)
    return sky


def show_box(p, sky, user):
    p.click(sky, star(user))
    p.wait(sky, "$('#profile_box').is(':visible') && $('#profile_box').attr('user_id') == '%s'" % user, 20)


def spaces(p):
    return [w for w in p.windows() if w["kind"] == "space"]


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool and pulseaudio")
class ProgramChatOpening(unittest.TestCase):
    def test_a_star_is_talked_to_copied_and_visited(self):
        def change(users):
            # Bob, a contact of A, and Carol, a stranger, shine in the stars sky.
            for u in (BOB, CAROL):
                users[u]["ts_star_valid"] = int(time.time()) + 86400
        env, log = stub_browser(self)
        a = start(self, "a", service(self, change), A, A_PWD, env=env)
        main = a.window("main")
        # The contacts menu's first group, 同学 (&0): B only, Bob is not shown.
        a.choose(main, "#sf_contacts", "0")
        a.wait(main, "$(%s).length == 1 && $(%s).length == 0" % (json.dumps(item(B)), json.dumps(item(BOB))), 20)

        sky = open_sky(a, main)
        show_box(a, sky, BOB)
        # The box offers a chat, the id to copy and the home page.
        a.wait(sky, "$('#pb_chat').is(':visible') && $('#pb_chat').text() == '交谈'", 10)
        self.assertEqual(a.eval(sky, "$('#pb_id').text()"), BOB)
        self.assertEqual(a.eval(sky, "$('#pb_id').attr('title')"), "点击复制")
        self.assertEqual(a.eval(sky, "$('#pb_homepage').is(':visible') && $('#pb_homepage').text()"), "访问主页")
        a.shot(sky, "program_chat_opening_star_box")

        # The id to the clipboard, then the chat: the sky goes, Bob's chat
        # shows, and the desktop shows Bob in his list.
        a.click(sky, "#pb_id")
        a.click(sky, "#pb_chat")
        chat = a.window("chat", BOB, timeout=30)
        a.wait(chat, "typeof g_bPageInited != 'undefined' && g_bPageInited", 30)
        until(lambda: not spaces(a), 20, "the stars sky closed by the chat", 0.1)
        a.wait(main, "$(%s).length == 1" % json.dumps(item(BOB)), 20)
        a.shot(main, "program_chat_opening_contact_shown")
        # What was copied is pasted into the chat's input, as a person does.
        a.focus(chat, "#local_textbox")
        a.key("ctrl+v")
        a.wait_value(chat, "$('#local_textbox').text()", BOB, 10)
        a.shot(chat, "program_chat_opening_chat_from_the_sky")

        # A stranger's home page from its box: the browser opens it.
        sky = open_sky(a, main)
        show_box(a, sky, CAROL)
        a.wait(sky, "$('#pb_chat').is(':visible') && $('#pb_add').is(':visible')", 20)
        a.click(sky, "#pb_homepage")
        until(lambda: [u for u in opened(log) if "/palvovisit?" in u and "&c=%s&" % CAROL in u], 20,
              "the browser opening Carol's home page")

    def test_merged_window_keeps_the_notifier_and_shows_the_peer_gone(self):
        pulses = [Pulse("null"), Pulse("null")]
        for pulse in pulses:
            self.addCleanup(pulse.stop)
        host = service(self, lambda users: None)
        a = start(self, "a", host, A, A_PWD, pulses[0])
        b = start(self, "b", host, B, B_PWD, pulses[1])
        a.wait_linked([B])
        b.wait_linked([A])
        main = a.window("main")

        # Bob's chat, merged from its setup menu, 合并会话窗口(&M).
        merged = a.open_chat(BOB)
        a.choose(merged, "#a_sysmenu_setup", "m")
        a.wait(merged, "$('body').hasClass('merged')", 20)

        # B writes: A's main window shows B's notifier.
        bc = b.open_chat(A)
        b.eval(bc, "$('#local_textbox').text(%s).length" % json.dumps(TEXT))
        b.click(bc, "#ok_btn")
        notifier = "$(\"#msg_notifiers .msg_notifier[contact_id='%s']\").length" % B
        a.wait(main, notifier + " > 0", 30)
        waiting = a.eval(main, notifier)

        # A opens B from the desktop: B goes to the merged panel's top, and
        # its notifier stays for the messages the panel marks.
        a.choose(main, "#sf_contacts", "0")
        entry = "#merge_panel .merge_item[contact_id='%s']" % B
        a.click(main, item(B), double=True)
        a.wait(merged, "$(\"%s\").length == 1" % entry, 60)
        self.assertEqual(a.eval(main, notifier), waiting)
        a.wait(merged, "$(\"%s .merge_status\").hasClass('status_0')" % entry, 20)
        # Back to Bob's conversation: B stays an entry of the panel only.
        a.click(merged, "#merge_panel .merge_item[contact_id='%s']" % BOB)
        a.wait(merged, "g_strPeerID == '%s'" % BOB, 20)
        a.shot(merged, "program_chat_opening_merged_online")

        # B's program is gone without a word: its heartbeats stop, and the
        # panel shows it offline.
        b.proc.kill()
        b.proc.wait()
        a.wait(merged, "$(\"%s .merge_status\").hasClass('status_1')" % entry, 90)
        a.shot(merged, "program_chat_opening_merged_offline")

    def test_created_crowd_menu_opens_the_home_page_by_its_key(self):
        env, log = stub_browser(self)
        a = start(self, "a", service(self, lambda users: None), A, A_PWD, env=env)
        main = a.window("main")
        a.wait(main, "$(%s).length > 0" % json.dumps(item(BOB)), 30)
        # 我创建的群(&C) from the contacts menu, then the crowd's own menu.
        a.choose(main, "#sf_contacts", "c")
        crowd = ".crowd_item[crowd_id='%s']" % CROWD
        a.wait(main, "$(%s).length == 1" % json.dumps(crowd), 20)
        a.xdotool("mousemove", "--sync", *a.point(main, crowd))
        a.xdotool("click", 3)
        until(lambda: a.overlays()["menu"], 30, "the crowd's menu", 0.05)
        a.display.screen_shot("program_chat_opening_created_crowd_menu")
        # 主页(&H)
        a.key("h")
        until(lambda: not a.overlays()["menu"], 30, "the crowd's menu closed by its key", 0.05)
        until(lambda: [u for u in opened(log) if "&c=%s&" % CROWD in u], 20, "the browser opening the crowd's home page")

    def test_main_window_shows_the_program_icon(self):
        a = start(self, "a", service(self, lambda users: None), A, A_PWD)
        main = a.window("main")
        out = subprocess.run(["xprop", "-notype", "-id", str(main["xid"]), "_NET_WM_ICON"], capture_output=True,
                             text=True, env=dict(os.environ, DISPLAY=a.display.name)).stdout
        # xprop draws the icon ("Icon (48 x 48):" and its picture) or lists it
        # ("48, 48, <pixels>"), as its version does.
        self.assertIn("_NET_WM_ICON =", out, out[:200])
        value = out.split("=", 1)[1]
        drawn = "Icon (48 x 48)" in value
        listed = [n.strip() for n in value.split(",")[:2]] == ["48", "48"]
        self.assertTrue(drawn or listed, out[:200])


if __name__ == "__main__":
    unittest.main()
