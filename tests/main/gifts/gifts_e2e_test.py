"""Gifts between real programs under X against the local test service:
阿明 (123456) picks two gifts for his contact 小红 (8888888) in the send-gifts
dialog and Carol, a stranger to her, one; the service takes the coins, and
小红's program, logged in at the same time, shows both notifier sentences,
opens the gifts box from them with the three gifts and their senders, and the
gifts view of the space window from the box. A gift for a contact who is away
waits at the service and opens the box at his next login. Pictures of the
dialog, the notifier, the gifts box and the gifts view go to the artifacts."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, ROOT, StepScriptRuns, shot, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_E2E_BINARY", "")


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class GiftsRoadTest(StepScriptRuns, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.tmp = tempfile.mkdtemp(prefix="palvo_gifts_")
        with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
            fixture = json.load(f)
        # Long enough online for a diamond medal: 1,400 hours.
        for u in fixture["users"]:
            if u["user_id"] == 123456:
                u["online_seconds"] = 5040000
        cls.fixture = os.path.join(cls.tmp, "fixture.json")
        with open(cls.fixture, "w", encoding="utf-8") as f:
            json.dump(fixture, f, ensure_ascii=False)
        cls.service, cls.web = start_service("--fixture", cls.fixture)

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.service)
        shutil.rmtree(cls.tmp, True)

    def launch(self, name, steps, user, pwd):
        return self.launch_script(BINARY, "gifts_" + name, steps, user, pwd)

    def finish(self, proc):
        return self.finish_script(proc)

    def value(self, events, tag):
        hits = [e for e in events if e.startswith(tag + " ")]
        self.assertTrue(hits, (tag, events))
        return hits[-1][len(tag) + 1:]

    def test_a_gift_goes_from_one_client_to_the_other(self):
        receiver_in, got_both = os.path.join(self.tmp, "receiver_in"), os.path.join(self.tmp, "got_both")
        # Each sender says when the service took its gift: the notifiers' wait
        # starts then, not while a slow sender is still starting up.
        sender_sent, stranger_sent = os.path.join(self.tmp, "sender_sent"), os.path.join(self.tmp, "stranger_sent")
        receiver = self.launch("receiver", [
            "touch " + receiver_in,
            "linkwait 123456",
            "filewait " + sender_sent,
            "filewait " + stranger_sent,
            "wait notifier $('#msg_notifiers .msg_notifier').length >= 1",
            "wait notifiers $('#msg_notifiers .msg_notifier').length == 2",
            "touch " + got_both,
            "eval note $('#msg_notifiers .msg_notifier').map(function () { return $(this).find('.notifier_nick').text() + "
            "':' + $(this).find('.notifier_tip').text(); }).get().sort().join('|')",
            "shot " + shot("gifts_notifier.png"),
            # The notifier opens the gifts box; a stranger's sender is named by the profile the service gives.
            "eval - $('#msg_notifiers .msg_notifier').first().click(); 1",
            "wait box $('#dlg_giftsbox .gb_item').length == 3 && fnIsGiftsBoxOpenning() && "
            "$('#dlg_giftsbox .gb_sender').text().indexOf('Carol') >= 0",
            "eval box $('#dlg_giftsbox .gb_item').map(function () { return $(this).find('.gift_name').text() + ':' + "
            "$(this).find('.gb_sender').text(); }).get().sort().join(',')",
            "eval title $('#dlg_giftsbox .inline_dlg_title').text()",
            "wait still $(':animated').length == 0",
            "shot " + shot("gifts_box.png"),
            # A gift of the box opens the gifts view of the space window on it.
            "eval - $('#dlg_giftsbox .gb_item').first().click(); 1",
            "spacewait view $('#gifts_view').is(':visible') && $('#gift_name').text() != ''",
            "space view $('#gift_name').text() + '|' + $('#gift_pos').text()",
            "spacewait still $(':animated').length == 0",
            "spaceshot " + shot("gifts_space_view.png"),
            # A gift in return: the space window gives way to the main page's dialog for that sender.
            "space who g_space.gifts[g_space.gift_idx].sender",
            "space - $('#gift_return').click(); 1",
            "spacewait none 1",
            "wait back $('#dlg_sendgifts .gift_tile').length == 12",
            "eval back $('#dlg_sendgifts .gift_to').text()",
        ], "8888888", "test456")
        sender = self.launch("sender", [
            "linkwait 8888888",
            "eval medal $('#medals_box').attr('class') + '|' + $('#medals_box').attr('title')",
            # "赠送礼物(&G)..." of the contact menu.
            "target 8888888",
            "cmd 33443",
            "wait dialog $('#dlg_sendgifts .gift_tile').length == 12",
            "eval before $('#sendgifts_coins').text() + '|' + $('#dlg_sendgifts .gift_to').text()",
            # 皇冠 (5 coins) and 鲜花 (2 coins).
            "eval - $('#dlg_sendgifts .gift_tile[gift=3]').click(); $('#dlg_sendgifts .gift_tile[gift=2]').click(); 1",
            "eval fee $('#sendgifts_fee').text()",
            "shot " + shot("gifts_send_dialog.png"),
            "eval - $('#sendgifts_ok').click(); 1",
            "wait sent $('#sendgifts_err').text() == '恭喜, 赠送成功'",
            "touch " + sender_sent,
            "eval after $('#sendgifts_coins').text() + '|' + window.external.fnGetCoinCnt()",
            # "我要当明星(&A)...": three days for three coins.
            "cmd 33436",
            "wait star $('#dlg_starapply #star_days').length == 1",
            "eval starcur $('#star_cur').text()",
            "eval - $('#star_days').val('3').trigger('keyup'); 1",
            "eval starfee $('#star_fee').text()",
            "shot " + shot("gifts_star_apply.png"),
            "eval - $('#star_ok').click(); 1",
            "wait applied $('#star_err').text() == '恭喜, 申请成功'",
            "eval star $('#star_coins').text() + '|' + window.external.fnGetCoinCnt() + '|' + window.external.fnIsSelfStarValid()",
            # The running star period: its star twinkles beside the end date.
            "wait twinkle $('#star_twinkle').is(':visible') && $('#star_twinkle').css('background-image').indexOf('png/15') > 0",
            "eval twinkle $('#star_twinkle').attr('class')",
            "wait still2 $(':animated').length == 0",
            "shot " + shot("gifts_star_running.png"),
            # "星光灿烂(&S)": my own star shines in the sky, named as I am.
            "cmd 33434",
            "spacewait mine $('.sky_self .star_nick').text() == '阿明' && $('.sky_self img.star').attr('src').indexOf('png/15') > 0",
            "space stars $('.sky_user .star_nick').map(function () { return $(this).text(); }).get().sort().join(',')",
            "spacewait still $(':animated').length == 0",
            "spaceshot " + shot("gifts_star_sky_mine.png"),
            "space - document.getElementById('close').click(); 1",
            "spacewait none 1",
            # Stays on line until the notice has arrived.
            "filewait " + got_both,
        ], "123456", "test123")
        # Carol is nobody's contact: her gift takes the stranger road to the receiver on line.
        stranger = self.launch("stranger", [
            "filewait " + receiver_in,
            "target 8888888",
            "cmd 33449",
            "wait dialog $('#dlg_sendgifts .gift_tile').length == 12",
            "eval - $('#dlg_sendgifts .gift_tile[gift=8]').click(); $('#sendgifts_ok').click(); 1",
            "wait sent $('#sendgifts_err').text() == '恭喜, 赠送成功'",
            "touch " + stranger_sent,
            "eval after $('#sendgifts_coins').text() + '|' + $('#dlg_sendgifts .gift_to').text()",
            "filewait " + got_both,
        ], "20240001", "carolpw")
        sent = self.finish(sender)
        from_stranger = self.finish(stranger)
        got = self.finish(receiver)
        self.assertEqual(self.value(from_stranger, "eval after"), "80|8888888")

        self.assertEqual(self.value(sent, "eval before"), "20|小红 (8888888)")
        self.assertEqual(self.value(sent, "eval fee"), "7")
        self.assertEqual(self.value(sent, "eval after"), "13|13")
        self.assertEqual(self.value(sent, "eval starcur"), "无")
        self.assertEqual(self.value(sent, "eval starfee"), "3")
        self.assertEqual(self.value(sent, "eval star"), "10|10|true")
        self.assertRegex(self.value(sent, "eval twinkle"), r"^star star([0-9]|10)$")
        self.assertIn("阿明", self.value(sent, "space stars").split(","))
        # 1,400 hours online: the first diamond medal and its tip.
        medal, tip = self.value(sent, "eval medal").split("|", 1)
        self.assertEqual(medal, "medal_diamond_0")
        self.assertIn("累计在线 1400.00 小时", tip)

        self.assertEqual(self.value(got, "eval note"), "Carol:1件新礼物已放入\"礼物盒\"|阿明:2件新礼物已放入\"礼物盒\"")
        self.assertEqual(self.value(got, "eval box"), "皇冠:阿明,钻戒:Carol,鲜花:阿明")
        self.assertEqual(self.value(got, "eval title"), "礼物盒 (礼物有效期为7天)")
        name, pos = self.value(got, "space view").split("|")
        self.assertIn(name, ("皇冠", "鲜花", "钻戒"))
        self.assertTrue(pos.endswith("/3"), pos)
        who = self.value(got, "space who")
        self.assertIn(who, ("123456", "20240001"))
        self.assertEqual(self.value(got, "eval back"), "阿明 (123456)" if who == "123456" else who)

    def test_b_gifts_for_a_contact_who_is_away_wait_at_the_service(self):
        # Bob has never logged in: no link reaches him, so the service flags the gifts.
        sent = self.finish(self.launch("away_sender", [
            "target 12345678901",
            "cmd 33443",
            "wait dialog $('#dlg_sendgifts .gift_tile').length == 12",
            "eval - $('#dlg_sendgifts .gift_tile[gift=1]').click(); $('#sendgifts_ok').click(); 1",
            "wait sent $('#sendgifts_err').text() == '恭喜, 赠送成功'",
            "wait idle $.active == 0",
        ], "123456", "test123"))
        self.assertIn("wait sent ok", " ".join(sent))
        # His next login opens the gifts box with the new-gift prompt.
        got = self.finish(self.launch("away_receiver", [
            "wait box $('#dlg_giftsbox .gb_item').length == 1",
            "eval box $('#giftsbox_prompt').text() + '|' + $('#dlg_giftsbox .gift_name').text() + '|' + "
            "$('#dlg_giftsbox .gb_sender').text()",
            "wait still $(':animated').length == 0",
            "shot " + shot("gifts_box_at_login.png"),
        ], "12345678901", "bobpw"))
        self.assertEqual(self.value(got, "eval box"), "您收到了新礼物|微笑|阿明")


if __name__ == "__main__":
    unittest.main()
