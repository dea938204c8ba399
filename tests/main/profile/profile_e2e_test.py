"""The own profile on the real program under X against the local test
service: the first login of an account with an incomplete profile opens the
profile form, which refuses to save without the required fields, saves the
values and a portrait picked from a file to the service, and the next login
goes straight to the list; a contact sees the new nickname. Pictures of the
form go to the artifacts."""
import datetime
import hashlib
import json
import os
import shutil
import sys
import tempfile
import unittest
import struct
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, ROOT, data_folder, events_of, shot, start_program, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_E2E_BINARY", "")
NEW_ID = 8800001
# Counts the uploads of the own portrait: the program shows each uploaded one
# on the page from a temporary copy.
COUNT_UPLOADS = ("eval - window.__uploads = 0; var show = fnShowSelfPortrait; fnShowSelfPortrait = function (temp) {"
                 " if (String(temp) == '1') window.__uploads++; return show.apply(this, arguments); }; 1")
# After the pointer moved off the list: the page has seen it leave the items.
LEFT_THE_LIST = "wait left document.querySelectorAll('.contact_item:hover').length == 0"


def write_png(path, width, height):
    """An opaque picture: a blue to green gradient."""
    rows = b"".join(b"\0" + b"".join(bytes((40, 80 + 150 * x // width, 200 - 120 * y // height)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class ProfileRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
            fixture = json.load(f)
        # A fresh account: nothing but its number as nickname.
        fixture["users"].append({"user_id": NEW_ID, "password": "newpw", "contacts": [123456]})
        fixture["users"][0]["contacts"].append({"contact_id": NEW_ID, "group_id": 8})
        # Two stars of the sky; Bob's portrait is on the file service.
        for u in fixture["users"]:
            if u["user_id"] in (12345678901, 20240001):
                u["ts_star_valid"] = 4102444800
            if u["user_id"] == 12345678901:
                u.update({"portrait_setted": 1, "portrait_file": "png"})
        cls.tmp = tempfile.mkdtemp(prefix="palvo_profile_")
        cls.fixture = os.path.join(cls.tmp, "fixture.json")
        with open(cls.fixture, "w", encoding="utf-8") as f:
            json.dump(fixture, f, ensure_ascii=False)
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "portraits", "0"))
        write_png(os.path.join(cls.files, "portraits", "0", "12345678901.png"), 120, 120)
        cls.service, cls.web = start_service("--fixture", cls.fixture, "--file-root", cls.files)
        cls.data = data_folder(cls.web, "palvo_profile_e2e_")

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.service)
        shutil.rmtree(cls.tmp, True)
        shutil.rmtree(cls.data, True)

    def run_script(self, name, steps, user, pwd):
        script = os.path.join(self.tmp, name + ".steps")
        with open(script, "w", encoding="utf-8") as f:
            f.write("\n".join(steps) + "\n")
        env = dict(os.environ, XDG_DATA_HOME=self.data, PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd,
                   PALVO_E2E_SCRIPT=script, NO_AT_BRIDGE="1")
        proc = start_program(BINARY, env)
        out, err = proc.communicate(timeout=450)
        events = events_of(out)
        self.assertEqual(proc.returncode, 0, err[-3000:])
        self.assertIn("logged-in", " ".join(events), err[-3000:])
        self.assertEqual([e for e in events if " timeout" in e], [], events)
        return events

    def value(self, events, tag):
        hits = [e for e in events if e.startswith(tag + " ")]
        self.assertTrue(hits, (tag, events))
        return hits[-1][len(tag) + 1:]

    def test_1_first_login_sets_up_the_profile(self):
        year = datetime.date.today().year
        picture = os.path.join(self.tmp, "me.png")
        write_png(picture, 300, 300)
        events = self.run_script("setup", [
            COUNT_UPLOADS,
            "wait form $('#dlg_baseinfo').length == 1 && $('#inline_dlg_box').is(':visible')",
            # Every list starts unset; 66 years plus the unset entry, 31 days for every month.
            "eval lists [$('#bi_year option').length, $('#bi_year').val(), $('#bi_year option').eq(1).val(),"
            " $('#bi_year option').last().val(), $('#bi_month option').length, $('#bi_day option').length,"
            " $('#bi_area option').length, $('#bi_area').val(), $('#bi_nickname').val()].join(' ')",
            "shot " + shot("profile_form_first_login.png"),
            # Nothing chosen: refused, the missing fields marked, no call made.
            "eval - $('#bi_nickname').val(''); $('#bi_ok').click(); 1",
            "eval missing $('#dlg_baseinfo .bi_missing').length + ' ' + $('#dlg_baseinfo').length",
            "eval - $('#bi_nickname').val('小明').change(); $('input[name=bi_gender][value=1]').click();"
            " $('#bi_year').val('%d').change(); $('#bi_month').val('2').change(); $('#bi_day').val('30').change();"
            " $('#bi_area').val('5').change(); 1" % (year - 30),
            "eval cities $('#bi_city option').length > 2 && $('#bi_city option').first().text() == '未设置'",
            "eval - $('#bi_city').val('3'); 1",
            "eval marks $('#dlg_baseinfo .bi_missing').length",
            "pickportrait " + picture,
            "eval - $('#bi_from_file').click(); 1",
            "wait picked $('#bi_portrait').attr('src').indexOf('file:') == 0",
            "shot " + shot("profile_form_filled.png"),
            "eval - $('#bi_ok').click(); 1",
            "wait saved $('#dlg_baseinfo').length == 0 && $('#self_nickname').text() == '小明'",
            # The portrait goes up to the file service.
            "wait uploaded window.__uploads == 1",
            "shot " + shot("profile_after_setup.png"),
        ], str(NEW_ID), "newpw")
        self.assertEqual(self.value(events, "eval lists"),
                         "67 0 %d %d 13 32 36 0 %d" % (year - 15, year - 80, NEW_ID))
        self.assertEqual(self.value(events, "eval missing"), "6 1")
        self.assertEqual(self.value(events, "eval cities"), "true")
        self.assertEqual(self.value(events, "eval marks"), "0")
        uploaded = os.listdir(os.path.join(self.files, "portraits", "0"))
        self.assertTrue([n for n in uploaded if n.startswith("%d." % NEW_ID)], uploaded)
        first_upload = self.service_portrait()

        # The next login goes straight to the list, with the saved values.
        events = self.run_script("again", [
            COUNT_UPLOADS,
            # The form would open with the login's answers, which are in once the list shows.
            "wait listed $('.contact_item').length >= 1",
            "eval again $('#dlg_baseinfo').length + ' ' + $('#self_nickname').text()",
            # Editing from the menu shows what was saved.
            "cmd 33222",
            "wait edit $('#dlg_baseinfo').length == 1",
            "eval kept [$('#bi_nickname').val(), $('input[name=bi_gender]:checked').val(), $('#bi_year').val(),"
            " $('#bi_month').val(), $('#bi_day').val(), $('#bi_area').val(), $('#bi_city').val(),"
            " $('#bi_year option').length].join(' ')",
            "wait portrait $('#bi_portrait')[0].complete && $('#bi_portrait')[0].naturalWidth == 216",
            "shot " + shot("profile_form_edit.png"),
            "eval - $('#bi_cancel').click(); 1",
            "eval closed $('#dlg_baseinfo').length",
            # A new name and a portrait taken with the camera (a generated test picture).
            "testcamera",
            "cmd 33222",
            "wait edit2 $('#dlg_baseinfo').length == 1",
            "eval - $('#bi_nickname').val('小明明').change(); $('#bi_from_camera').click(); 1",
            "wait panel fnIsPortraitCameraOpen()",
            "camerawait",
            "camerashot " + shot("profile_camera_panel.png"),
            "eval - $('#bi_camera_ok').click(); 1",
            "wait snapped !fnIsPortraitCameraOpen() && $('#bi_portrait')[0].complete &&"
            " $('#bi_portrait').attr('src').indexOf('file:') == 0 && $('#bi_portrait')[0].naturalWidth == 216",
            "eval snapsize $('#bi_portrait')[0].naturalWidth + 'x' + $('#bi_portrait')[0].naturalHeight",
            "shot " + shot("profile_form_camera.png"),
            "eval - $('#bi_ok').click(); 1",
            "wait saved2 $('#dlg_baseinfo').length == 0 && $('#self_nickname').text() == '小明明'",
            "wait uploaded window.__uploads == 1",
        ], str(NEW_ID), "newpw")
        self.assertEqual(self.value(events, "eval again"), "0 小明")
        self.assertEqual(self.value(events, "eval kept"), "小明 1 %d 2 30 5 3 66" % (year - 30))
        self.assertEqual(self.value(events, "eval closed"), "0")
        self.assertEqual(self.value(events, "eval snapsize"), "216x248")
        self.assertIn("camera=inside", self.value(events, "camerashot"))
        taken = self.service_portrait()
        self.assertNotEqual(taken, first_upload)
        self.assertEqual(taken[:2], b"\xff\xd8")  # a JPEG

        # A contact sees the new nickname and the portrait from the camera.
        item = "$('.contact_item[contact_id=\"%d\"]')" % NEW_ID
        events = self.run_script("peer", [
            "wait listed " + item + ".length == 1",
            "wait portrait " + item + ".find('img.contact_portrait').attr('src').indexOf('file:') == 0 && " +
            item + ".find('img.contact_portrait')[0].naturalWidth == 216",
            "eval peer " + item + ".find('.contact_nick').text()",
            "shot " + shot("profile_seen_by_contact.png"),
        ], "123456", "test123")
        self.assertEqual(self.value(events, "eval peer"), "小明明")
        name = hashlib.md5(str(NEW_ID).encode()).hexdigest()
        kept = [os.path.join(self.data, "tarevo", "123456", "portraits", n) for n in (name.upper(), name)]
        kept = [p for p in kept if os.path.exists(p)]
        self.assertTrue(kept, "no portrait of %d kept for 123456" % NEW_ID)
        with open(kept[0], "rb") as f:
            self.assertEqual(f.read(), taken)

    def service_portrait(self):
        """The portrait the file service has for the new account (its last upload)."""
        folder = os.path.join(self.files, "portraits", "0")
        names = [os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("%d." % NEW_ID)]
        self.assertTrue(names)
        with open(max(names, key=os.path.getmtime), "rb") as f:
            return f.read()

    def test_2_options_apply_at_once_and_are_kept(self):
        checks = ("opt_msgsound", "opt_minlock", "opt_classicchatui", "opt_classicchattime", "opt_alwaystopmost",
                  "opt_autohidenav", "opt_videofullsize")
        read = ("eval %s [$('#opt_addcontact_type').val(), $('#opt_question').val(), $('#opt_answer').val(),"
                " $('#opt_openscope').val(), $('#opt_idle_minutes').val(), $('#opt_idle_switchstatus').val(),"
                " $('#opt_autoreply').val(), $('#opt_quickreply').val(), " +
                ", ".join("+$('#%s').is(':checked')" % c for c in checks) + "].join('|')")
        events = self.run_script("options", [
            "eval - window.external.fnPrepareToChat('8888888'); 1",
            "chatwait 8888888 g_bClassicUI === false && g_bClassicTime === false",
            "cmd 33186",
            "wait dlg $('#dlg_options').length == 1",
            read % "before",
            "eval qa $('#opt_qa').is(':visible')",
            "eval - $('#opt_addcontact_type').val('3').change(); $('#opt_question').val('暗号'); $('#opt_answer').val('芝麻');"
            " $('#opt_openscope').val('1'); $('#opt_idle_minutes').val('1'); $('#opt_idle_switchstatus').val('1');"
            " $('#opt_autoreply').val('马上回来'); $('#opt_quickreply').val('好的，稍后回复');"
            " $('#opt_msgsound, #opt_classicchatui, #opt_classicchattime, #opt_alwaystopmost').click(); 1",
            "eval qa $('#opt_qa').is(':visible')",
            "shot " + shot("options_page.png"),
            "eval - $('#opt_ok').click(); 1",
            # The open chat window switches its layout and time format at once.
            "chatwait 8888888 g_bClassicUI === true && g_bClassicTime === true",
            "eval closed $('#dlg_options').length",
            # Cancel keeps nothing of what was typed.
            "cmd 33186",
            "wait dlg2 $('#dlg_options').length == 1",
            "eval - $('#opt_quickreply').val('改了没保存'); 1",
            "eval - $('#opt_cancel').click(); 1",
        ], "123456", "test123")
        self.assertEqual(self.value(events, "eval before"), "0|||0|10|2|||1|0|0|0|0|1|0")
        qa = [e for e in events if e.startswith("eval qa ")]
        self.assertEqual(qa, ["eval qa false", "eval qa true"])
        self.assertEqual(self.value(events, "eval closed"), "0")

        # Kept by the service: the privacy part at once, the rest in the exit report.
        events = self.run_script("options_again", [
            "cmd 33186",
            "wait dlg $('#dlg_options').length == 1",
            read % "after",
            "eval - $('#opt_cancel').click(); 1",
        ], "123456", "test123")
        self.assertEqual(self.value(events, "eval after"), "3|暗号|芝麻|1|1|1|马上回来|好的，稍后回复|0|0|1|1|1|1|0")

    def test_3_info_card_beside_the_list(self):
        events = self.run_script("info", [
            "wait listed $('.contact_item').length >= 1",
            "eval first $('.contact_item').first().attr('contact_id') + ' ' + Math.round($('.contact_item').first()[0].getBoundingClientRect().top)",
            "pointer 40 20",
            # The page sees the pointer leave before it comes back.
            LEFT_THE_LIST,
            "pointer 130 150",
            "infowait card $('#info_body .info_row').length >= 3 && $('#info_nickname').text() != ''",
            "infowait still $(':animated').length == 0",
            "infoshot " + shot("info_window_contact.png"),
            # The pointer leaves both windows: the card goes.
            "pointer 900 700",
            "infowait none 1",
            # A card that ended without the main window's word, and one closed by its own
            # button: the next hover makes a fresh card each time, and the memo command (which
            # closes any card) finds none.
            "pointer 130 150",
            "infowait card2 $('#info_nickname').text() != ''",
            "infoclose",
            "infowait none 1",
            "pointer 40 20",
            LEFT_THE_LIST,
            "pointer 130 150",
            "infowait card3 $('#info_nickname').text() != ''",
            "infowait button (document.getElementById('close').click(), true)",
            "infowait none 1",
            "target 12345678901",
            "cmd 33409",
            "wait memo $('#memo_text').length == 1",
            "eval memoname $('#dlg_memo .memo_nick').text()",
            "eval - $('#memo_text').val('老包'); $('#memo_ok').click(); 1",
            "infowait none 1",
            "target 8888888",
            "cmd 33409",
            "wait memo2 $('#memo_text').length == 1",
            "eval - $('#memo_text').val('小八'); $('#memo_ok').click(); 1",
            "statewait memo ,小八",
            # The card's memo tab shows the memo just kept.
            "pointer 40 20",
            LEFT_THE_LIST,
            "pointer 130 150",
            "infowait card4 $('#info_nickname').text() != ''",
            "infowait memotab ($('.info_tab[tab=2]').click(), true)",
            "infowait memoshown $('#info_body').text() == ({'12345678901': '老包', '8888888': '小八'})[g_info.id]",
            "infoshot " + shot("info_window_memo.png"),
        ], "123456", "test123")
        first, top = self.value(events, "eval first").split()
        self.assertIn(first, ("8888888", "12345678901"))
        self.assertLess(int(top), 150)
        card = self.value(events, "infowait card")
        # Beside the main window, level with the item.
        self.assertIn(card, ("ok left=-242 top=%s" % top, "ok left=271 top=%s" % top))
        self.assertEqual(events.count("infowait none ok"), 4, events)
        self.assertIn("infoclose closed", events)
        self.assertEqual(self.value(events, "eval memoname"), "Bob")
        for tag in ("card2", "card3", "button", "memoshown"):
            self.assertTrue([e for e in events if e.startswith("infowait %s ok" % tag)], (tag, events))

    def test_4_space_window_stars_and_gifts(self):
        events = self.run_script("space", [
            "cmd 33434",
            "spacewait sky $('.sky_user').length == 2",
            "space nicks $('.sky_user .star_nick').map(function () { return $(this).text(); }).get().sort().join(',')",
            # Bob's portrait comes from the file service.
            "spacewait portrait $('.sky_user[user_id=\"12345678901\"] .sky_portrait').attr('src').indexOf('file:') == 0",
            "space - $('.sky_user[user_id=\"12345678901\"]').click(); 1",
            "spacewait box $('#profile_box').is(':visible') && $('#pb_note').text() != ''",
            "space note $('#pb_note').text()",
            "spacewait still $(':animated').length == 0",
            "spaceshot " + shot("space_window_stars.png"),
            # Closing and opening again; the gifts view replaces the sky.
            "space - $('#profile_box').hide(); 1",
            "spacewait hidden !$('#profile_box').is(':visible')",
            "space - document.getElementById('close').click(); 1",
            "spacewait none 1",
            "cmd 33434",
            "spacewait again $('.sky_user').length == 2",
            "eval - window.external.fnGiftsView(1, '12345678901', JSON.stringify([{id: '1', contact_id: '12345678901',"
            " gifts: '[2,4]', ts_received: '1700000000'}])); 1",
            "spacewait gifts $('#gifts_view').is(':visible') && $('#gift_pos').text() == '2/2'",
            "space gift $('#gift_name').text() + ' ' + $('#gift_sender').text()",
            "spacewait still $(':animated').length == 0",
            "spaceshot " + shot("space_window_gifts.png"),
            "space - $('#gift_prev').click(); 1",
            "space first $('#gift_name').text() + ' ' + $('#gift_pos').text()",
            "space - document.getElementById('close').click(); 1",
            "spacewait none 1",
        ], "123456", "test123")
        self.assertEqual(self.value(events, "space nicks"), "Bob,Carol")
        self.assertEqual(self.value(events, "space note"), "（对方已是联系人）")
        self.assertEqual(self.value(events, "space gift"), "心 Bob")
        self.assertEqual(self.value(events, "space first"), "鲜花 1/2")

    def test_5_skins_cycle_and_stay_with_the_user(self):
        skin = "eval %s document.body.className.match(/skin_\\d/)[0] + ' ' + ($('body').css('background-image').match(/[^\\/]*\\.(jpe?g|png)|jpeg\\/\\d+/) || [''])[0]"
        pictures = []
        for name, size in (("sky.png", (300, 500)), ("field.png", (320, 540))):
            path = os.path.join(self.tmp, name)
            write_png(path, *size)
            pictures.append(path)
        events = self.run_script("skins", [
            "wait listed $('.contact_item').length >= 1",
            skin % "start",
            "wait still $(':animated').length == 0",
            "shot " + shot("mainwnd_skin_0.png"),
            # 0 goes to 1, 1 to 9; with no picture of the user's own the page falls back to 0.
            "cmd 33384",
            "wait one $('body').hasClass('skin_1')",
            skin % "next",
            "wait still $(':animated').length == 0",
            "shot " + shot("mainwnd_skin_1.png"),
            "cmd 33384",
            "wait none_own $('body').hasClass('skin_0')",
            skin % "fallback",
            # Two pictures of the user's own; the last one added is the one kept.
            "pickskin " + pictures[1],
            "cmd 33385",
            "wait field $('body').css('background-image').indexOf('field.png') >= 0",
            "pickskin " + pictures[0],
            "cmd 33385",
            "wait sky $('body').css('background-image').indexOf('sky.png') >= 0",
            skin % "added",
            "wait still $(':animated').length == 0",
            "shot " + shot("mainwnd_skin_custom.png"),
        ], "123456", "test123")
        self.assertEqual(self.value(events, "eval start"), "skin_0 jpeg/604")
        self.assertEqual(self.value(events, "eval next"), "skin_1 jpeg/1454")
        self.assertEqual(self.value(events, "eval fallback"), "skin_0 jpeg/604")
        self.assertEqual(self.value(events, "eval added"), "skin_9 sky.png")
        folder = os.path.join(self.data, "tarevo", "123456", "skinssys")
        self.assertEqual(sorted(os.listdir(folder)), ["field.png", "sky.png"])

        # The next login shows the picture last chosen (not the folder's first), and switching
        # goes on to the other one; clearing them leaves the built-in pictures.
        events = self.run_script("skins_again", [
            "wait listed $('.contact_item').length >= 1",
            "wait shown $('body').hasClass('skin_9')",
            skin % "kept",
            "cmd 33384",
            "wait other $('body').css('background-image').indexOf('field.png') >= 0",
            skin % "switched",
            # With the option at 9 and no picture left the page falls back to 0; clearing an
            # empty folder switches as the switch command does.
            "cmd 33405",
            "wait cleared $('body').hasClass('skin_0')",
            skin % "cleared",
            "cmd 33405",
            "wait advanced $('body').hasClass('skin_1')",
            skin % "advanced",
        ], "123456", "test123")
        self.assertEqual(self.value(events, "eval kept"), "skin_9 sky.png")
        self.assertEqual(self.value(events, "eval switched"), "skin_9 field.png")
        self.assertEqual(self.value(events, "eval cleared"), "skin_0 jpeg/604")
        self.assertEqual(self.value(events, "eval advanced"), "skin_1 jpeg/1454")
        self.assertEqual(os.listdir(folder), [])

        # Another user of the same computer keeps a skin of its own.
        events = self.run_script("skins_other", [
            "wait listed $('.contact_item').length >= 1",
            skin % "other",
        ], "8888888", "test456")
        self.assertEqual(self.value(events, "eval other"), "skin_0 jpeg/604")


if __name__ == "__main__":
    unittest.main()
