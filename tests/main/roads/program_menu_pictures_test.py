"""The menus' pictures on the real program (app/palvo as the README starts
it), on a display of its own: the main window's system, contacts and search
menus, a contact's menu and a chat window's set-up menu show their items'
pictures beside the texts (the home page's house, the gift, the friends, the
stars, the memo), items without one show none, and an item's key still
chooses it. Pictures of the menus go to the artifacts."""
import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program, until  # noqa: E402
from program_roads_test import at_main_place, item  # noqa: E402

A, A_PWD = "123456", "test123"

# The pictures' own colours (pages/img/menu/draw.sh).
HOUSE_ROOF = (0xd9, 0x48, 0x2b)
GIFT_BOX = (0xd8, 0x28, 0x3a)
CROWN = (0xe0, 0xa8, 0x00)
FRIENDS = (0x2f, 0x8f, 0x3a)
STAR = (0xf5, 0xc5, 0x18)
MEMO_PENCIL = (0xf0, 0xa0, 0x20)

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool") and shutil.which("import"))


def near(c, want, tolerance=16):
    return all(abs(a - b) <= tolerance for a, b in zip(c, want))


def saturated(c):
    return max(c) - min(c) > 60


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool and ImageMagick")
class ProgramMenuPictures(unittest.TestCase):
    def open_menu(self, p, shot, opener):
        """Opens a menu with `opener`; once it and its items are on the screen,
        a picture of it and its rows {text: (x, y, w, h) in the picture}."""
        opener()
        menu = until(lambda: p.overlays()["menu"], 30, "%s's menu" % shot, 0.05)
        found = until(lambda: p.overlays()["menu_items"], 30, "%s's items" % shot, 0.05)
        mx, my, mw, mh = menu
        pic = Picture(p.screen_shot((mx, my, mw, mh), shot))
        rows = {i["text"]: (i["rect"][0] - mx, i["rect"][1] - my, i["rect"][2], i["rect"][3]) for i in found}
        return pic, rows

    def row(self, rows, start):
        named = [r for text, r in rows.items() if text.startswith(start)]
        self.assertEqual(len(named), 1, "%r among %r" % (start, list(rows)))
        return named[0]

    def assert_picture(self, pic, rows, start, colour):
        x, y, w, h = self.row(rows, start)
        # The picture stands before the text, in the row's left part.
        found = [c for c in pic.colours(x, y, min(w, 60), h, 1) if near(c, colour)]
        self.assertTrue(found, "%s: no picture of colour %r beside the text" % (start, colour))

    def assert_no_picture(self, pic, rows, start):
        x, y, w, h = self.row(rows, start)
        self.assertEqual([c for c in pic.colours(x, y, w, h, 1) if saturated(c)], [], "%s: a picture" % start)

    def close_menu(self, p):
        p.key("Escape")
        until(lambda: not p.overlays()["menu"], 30, "the menu closed", 0.05)

    def test_menus_show_their_items_pictures(self):
        proc, host = start_service()
        self.addCleanup(stop_service, proc)
        p = Program("a", host)
        self.addCleanup(p.stop)
        p.start()
        login = p.window("main")
        main = p.login(A, A_PWD)
        p.wait(main, "$('#desktop_list .contact_item').length > 0", 30)
        at_main_place(p, login)

        pic, rows = self.open_menu(p, "menu_pictures_system", lambda: p.click(main, "#sf_system"))
        self.assert_picture(pic, rows, "我的主页", HOUSE_ROOF)
        self.assert_picture(pic, rows, "礼物盒", GIFT_BOX)
        self.assert_no_picture(pic, rows, "我的资料")
        self.assert_no_picture(pic, rows, "选项")
        # VIP stands in the submenu 我的Tarevo, opened by its key.
        menu = tuple(p.overlays()["menu"])
        p.key("m")
        sub = until(lambda: [m for m in p.popups() if m != menu], 30, "the submenu of 我的Tarevo", 0.05)[0]
        vip = Picture(p.screen_shot(sub, "menu_pictures_system_tarevo"))
        self.assertTrue([c for c in vip.colours(0, 0, 60, vip.height, 1) if near(c, CROWN)], "no crown beside VIP")
        p.key("Escape")
        self.close_menu(p)

        pic, rows = self.open_menu(p, "menu_pictures_contacts", lambda: p.click(main, "#sf_contacts"))
        self.assert_picture(pic, rows, "好友", FRIENDS)
        self.assert_no_picture(pic, rows, "最近联系")
        self.close_menu(p)

        pic, rows = self.open_menu(p, "menu_pictures_search", lambda: p.click(main, "#sf_search"))
        self.assert_picture(pic, rows, "联系人", FRIENDS)
        self.assert_picture(pic, rows, "星光灿烂", STAR)
        self.assert_no_picture(pic, rows, "我要当明星")
        self.close_menu(p)

        contact = p.eval(main, "$('#desktop_list .contact_item:not(.crowd_item)').first().attr('contact_id')")

        def right_click():
            p.xdotool("mousemove", "--sync", *p.point(main, item(contact)))
            p.xdotool("click", 3)
        pic, rows = self.open_menu(p, "menu_pictures_contact", right_click)
        self.assert_picture(pic, rows, "主页", HOUSE_ROOF)
        self.assert_picture(pic, rows, "赠送礼物", GIFT_BOX)
        self.assert_picture(pic, rows, "备注", MEMO_PENCIL)
        self.assert_no_picture(pic, rows, "删除")
        self.close_menu(p)

        chat = p.open_chat(contact)
        pic, rows = self.open_menu(p, "menu_pictures_chat_setup", lambda: p.click(chat, "#a_setup"))
        self.assert_picture(pic, rows, "主页", HOUSE_ROOF)
        self.assert_no_picture(pic, rows, "举报")
        # The key of an item with a picture chooses it: the blacklist's question.
        p.key("b")
        until(lambda: not p.overlays()["menu"], 30, "the set-up menu closed", 0.05)
        p.wait(chat, "$(\"#dlg_confirm[dlg_id='alert_bl_cfm']\").is(':visible')", 20)


if __name__ == "__main__":
    unittest.main()
