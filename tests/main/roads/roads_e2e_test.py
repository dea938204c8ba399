"""The main window's remaining roads on the real program under X against the
local test service (the contact views' scripted driver): the About view from
the new-release mark and the menu, a release package signed with another
key refused, a file service without the package, a download cancelled while it runs; the
navigation links; adding a star of the stars sky into a chosen group; the
tray that stops blinking when the last notifier goes; the chat page's link to
the audio and video set-up; and a home page that closes the space window.
Pictures of the windows go to the artifacts."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, ROOT, data_folder, events_of, shot, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_E2E_BINARY", "")
PACKAGE_SIZE = 3 * 1024 * 1024
RATE = 1024 * 1024


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class MainWindowRoadsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.tmp = tempfile.mkdtemp(prefix="palvo_roads_")
        # A release package whose signature is not the publisher's: 64 bytes of another key's size.
        cls.package = os.path.join(cls.tmp, "release.bin")
        with zipfile.ZipFile(cls.package, "w", zipfile.ZIP_STORED) as z:
            z.writestr("tarevo", os.urandom(PACKAGE_SIZE))
        with open(cls.package + ".sig", "wb") as f:
            f.write(os.urandom(64))
        with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
            fixture = json.load(f)
        for u in fixture["users"]:
            if u["user_id"] == 123456:
                u["groups"] = {"同事": [0, False, False], "同学": [1, False, False]}
            if u["user_id"] == 20240001:
                # Carol shines in the stars sky.
                u["ts_star_valid"] = int(time.time()) + 86400
        fixture["sys"] = {"release_version": "1.57", "release_update_size": os.path.getsize(cls.package)}
        fixture["nav"] = {"general": json.dumps([{"name": "本地首页", "url": "127.0.0.1:1/home"},
                                                 {"name": "本地新闻", "url": "http://127.0.0.1:1/news"}], ensure_ascii=False)}
        cls.fixture = os.path.join(cls.tmp, "fixture.json")
        with open(cls.fixture, "w", encoding="utf-8") as f:
            json.dump(fixture, f, ensure_ascii=False)
        cls.service, cls.web = start_service("--fixture", cls.fixture, "--release-file", cls.package,
                                             "--release-rate", str(RATE))

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.service)
        shutil.rmtree(cls.tmp, True)

    def run_script(self, name, steps, web=None):
        """Plays the steps; "{data}" in a step is the program's data folder."""
        data = data_folder(web or self.web, "palvo_roads_e2e_")
        self.addCleanup(shutil.rmtree, data, True)
        script = os.path.join(self.tmp, name + ".steps")
        with open(script, "w", encoding="utf-8") as f:
            f.write("\n".join(s.replace("{data}", data) for s in steps) + "\n")
        env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER="123456", PALVO_E2E_PWD="test123",
                   PALVO_E2E_SCRIPT=script, PALVO_E2E_KEEP_URLS="1", NO_AT_BRIDGE="1")
        # A display of its own, whatever display the runner has.
        env.pop("DISPLAY", None)
        proc = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", BINARY], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = proc.communicate(timeout=300)
        events = events_of(out)
        self.assertEqual(proc.returncode, 0, err[-3000:])
        self.assertIn("logged-in", " ".join(events), err[-3000:])
        failed = [e for e in events if " timeout" in e or e.endswith(" missing") or e.startswith("unknown")]
        self.assertEqual(failed, [], events)
        return events, data

    def value(self, events, tag):
        hits = [e for e in events if e.startswith(tag + " ")]
        self.assertTrue(hits, (tag, events))
        return hits[-1][len(tag) + 1:]

    def test_1_about_and_update(self):
        events, data = self.run_script("about", [
            "wait tip $('#new_release_tip').css('display') != 'none'",
            # A native click: jQuery's own click() on a link raises no DOM event for the program.
            "eval - document.getElementById('new_release_tip').click(); 1",
            "wait about $('#dlg_about').length == 1 && $('#release_update').length == 1",
            "eval about $('#about_product').text() + '|' + $('#release_ver').text()",
            "shot " + shot("roads_about.png"),
            "eval - $('#release_update').click(); 1",
            "wait progress parseInt($('#release_percent').text(), 10) > 0",
            "shot " + shot("roads_update_progress.png"),
            "wait refused $('#global_err').css('display') != 'none' && $('#global_err').text().indexOf('新版本') >= 0",
            "eval refused $('#dlg_about').length + '|' + $('#global_err').text()",
            "shot " + shot("roads_update_refused.png"),
            # From the menu, cancelled while it runs: the view goes at once.
            "cmd 33161",
            "wait about2 $('#release_update').length == 1",
            "eval - $('#release_update').click(); 1",
            "wait progress2 parseInt($('#release_percent').text(), 10) > 0",
            "eval - $('#release_cancel').click(); 1",
            "wait cancelled $('#dlg_about').length == 0",
            "gonewait {data}/tarevo/temp/tarevo.bin",
        ])
        self.assertEqual(self.value(events, "eval about"), "Tarevo 1.56|1.57")
        self.assertEqual(self.value(events, "eval refused"), "0|新版本异常，暂时无法升级")
        # The refused and the cancelled package are both gone.
        self.assertFalse(os.path.exists(os.path.join(data, "tarevo", "temp", "tarevo.bin")))

    def test_5_update_when_the_file_service_has_no_package(self):
        # The file service answers 404: no package came, which the check refuses
        # with the page's failure prompt; the service is not called busy.
        service, web = start_service("--fixture", self.fixture, "--release-file",
                                     os.path.join(self.tmp, "not_there.bin"))
        self.addCleanup(stop_service, service)
        events, data = self.run_script("nopackage", [
            "wait tip $('#new_release_tip').css('display') != 'none'",
            "eval - document.getElementById('new_release_tip').click(); 1",
            "wait about $('#release_update').length == 1",
            "eval - $('#release_update').click(); 1",
            # Either outcome ends the wait: the busy text, or the error bar.
            "wait ended $('#release_text').text().indexOf('服务器') >= 0 || $('#global_err').css('display') != 'none'",
            "eval ended $('#release_box').is(':visible') + '|' + $('#release_text').text() + '|' + "
            "($('#global_err').css('display') != 'none' ? $('#global_err').text() : '')",
            "shot " + shot("roads_update_no_package.png"),
        ], web=web)
        self.assertEqual(self.value(events, "eval ended"), "false||新版本异常，暂时无法升级")
        self.assertFalse(os.path.exists(os.path.join(data, "tarevo", "temp", "tarevo.bin")))

    def test_2_navigation_links(self):
        events, _ = self.run_script("nav", [
            # The menu's command reaches a page that has loaded, as a person's click does: before, the
            # window drops it (the login's success can come before the page's load on a loaded machine).
            "wait ready $('#desktop_list .contact_item').length > 0",
            "cmd 33372",
            "wait nav $('#desktop_list .nav_item').length == 2",
            "eval nav $('#desktop_title').text() + '|' + $('#desktop_list .nav_name').map(function () { return $(this).text(); }).get().join(',')",
            "shot " + shot("roads_navigation.png"),
            "eval - $('#desktop_list .nav_item').first().click(); 1",
            # With "点击网址后自动关闭导航桌面" on, the contacts come back.
            "wait back $('#desktop_list .contact_item').length > 0 && $('#desktop_list .nav_item').length == 0",
        ])
        self.assertEqual(self.value(events, "eval nav"), "常用|本地首页,本地新闻")
        self.assertIn("url http://127.0.0.1:1/home", events)

    def test_3_star_added_into_a_group(self):
        events, _ = self.run_script("space", [
            "state before",
            "cmd 33434",
            "spacewait sky $('.sky_user[user_id=\"20240001\"]').length == 1",
            "space - $('.sky_user[user_id=\"20240001\"]').click(); 1",
            "spacewait add $('#pb_add').css('display') != 'none' && $('#pb_add').text() == '添加'",
            "spaceshot " + shot("roads_space_add.png"),
            "space - $('#pb_add').click(); 1",
            "spacewait none 1",
            "wait dlg $('#dlg_addcontact').length == 1 && $('#ac_groups .ac_group_item').length == 3",
            "eval groups $('#ac_groups li').map(function () { return $(this).text() + ($(this).hasClass('group_item_sel') ? '*' : ''); }).get().join(',')",
            "eval - $('#ac_groups .ac_group_item[group_id=\"1\"]').click(); 1",
            "shot " + shot("roads_add_contact_dialog.png"),
            "eval - $('#ac_ok').click(); 1",
            "wait added $('#global_err').text() == '已添加'",
            "wait listed window.external.fnIsContact('20240001') == true",
            "state after",
            # The next add dialog offers the group chosen last.
            "eval - fnAddContactShowProfile(JSON.stringify({user_id: 12345678902, reg_nickname: 'x'})); 1",
            "wait dlg2 $('#dlg_addcontact').length == 1",
            "eval sel2 $('#ac_groups .group_item_sel').attr('group_id')",
        ])
        groups = self.value(events, "eval groups").split(",")
        self.assertEqual(groups[0], "不加入任何组*")
        self.assertEqual(groups[2:], ["同事", "同学"])
        after = self.value(events, "state after")
        self.assertIn("20240001", after.split(" ")[0])
        self.assertIn("同学:1:20240001", after)
        self.assertEqual(self.value(events, "eval sel2"), "1")

    def test_4_tray_av_setup_and_homepage(self):
        events, _ = self.run_script("tray", [
            # The tray stops blinking as soon as the last notifier goes, not at the next housekeeping.
            "blink",
            "traywait 1",
            "eval - fnNewMsgNotifier('0', '0', '', '8888888', '小红', '', '255', '上线通知', String(Math.floor(Date.now() / 1000))); 1",
            "wait notifier $('.msg_notifier').length == 1",
            "eval - $('.msg_notifier .notifier_close').click(); 1",
            "traywait 0",
            # The chat page's link after a device failure opens the set-up on the main page.
            "eval - window.external.fnPrepareToChat('8888888'); 1",
            "chatwait 8888888 typeof fnAppendSysMsg == 'function' && g_bPageInited",
            "chat 8888888 fnAppendSysMsg('12:00', '摄像头打开失败', '3', '2', ''); $('.sys_msg_link').last().click(); 1",
            "wait avsetup $('#av_setup_dlg').length == 1",
            "shot " + shot("roads_av_setup_from_chat.png"),
            # The peer's profile card: fetched through the main page, then shown in the chat page.
            "chat 8888888 document.getElementById('peer_portrait').click(); document.getElementById('a_fontbold').click(); 1",
            "chatwait 8888888 $('#profile_card .card_row').length > 0 && $('#card_nickname').text() == '小红'",
            "chat 8888888 g_nFontBold + '|' + $('#local_textbox').attr('class')",
            "chatshot 8888888 " + shot("roads_chat_profile_card.png"),
            # My home page while the stars sky shows: the sky gives way to the browser.
            "cmd 33434",
            "spacewait sky2 $('#sky').length == 1",
            "cmd 33422",
            "spacewait none 1",
        ])
        bold, classes = self.value(events, "chat 8888888").split("|")
        self.assertEqual(bold, "1")
        self.assertIn("fontbold_1", classes)
        blinked = [e for e in events if e.startswith("traywait 0 ok ms=")]
        self.assertTrue(blinked, events)
        self.assertLess(int(blinked[0].split("ms=")[1]), 5000)
        urls = [e for e in events if e.startswith("url ") and "/palvovisit?user_id=123456" in e]
        self.assertTrue(urls, events)
        self.assertIn("&c=123456", urls[0])


if __name__ == "__main__":
    unittest.main()
