"""The contact views on the real program under X against the local test
service: the contact search (by account, by the form, pages, an empty result
and a refusing service), adding a found user, the own groups (create with a
taken name refused, rename, move, delete after the confirmation), the
blacklist, a cancelled confirmation, and what survives a new login. Pictures
of the dialogs and lists go to the artifacts."""
import json
import os
import shutil
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, ROOT, data_folder, events_of, shot, start_program, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_E2E_BINARY", "")
SEARCH_EMPTY = "没有找到符合条件的用户"
SEARCH_FAILED = "暂时不能搜索，请稍后再试"
# Every change the page sends to the service is answered.
IDLE = "wait idle $.active == 0 && g_groups_reports.length == 0"


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class ContactsRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
            fixture = json.load(f)
        # 阿明 and Bob have mobile clients too.
        for u in fixture["users"]:
            if u["user_id"] in (123456, 12345678901):
                u["mob_enabled"] = 1
        # Twelve men of 安徽 (region 5) for two pages of results.
        for n in range(12):
            fixture["users"].append({"user_id": 7000000 + n, "password": "x", "reg_nickname": "安徽%d" % n,
                                     "reg_gender": 1, "reg_birth_year": 1980 + n, "reg_birth_month": 1, "reg_birth_day": 1,
                                     "reg_area": 5, "reg_city": n + 1,
                                     # The last one wants to be asked first.
                                     "privacy_addascontact_type": 1 if n == 11 else 0})
        # 阿明 chatted with 小红 and then with Bob.
        fixture["users"][0]["recent_contacts"] = json.dumps([{"i": 8888888, "t": 1700000000},
                                                             {"i": 12345678901, "t": 1700000100}])
        # 安徽2 has a portrait on the file service.
        fixture["users"][-10].update({"portrait_setted": 1, "portrait_file": "png"})
        # Cases run without the search-and-add case start from what it leaves: Carol on 阿明's list.
        if os.environ.get("PALVO_CONTACTS_CAROL_ADDED"):
            fixture["users"][0]["contacts"].insert(0, {"contact_id": 20240001, "group_id": 8})
        cls.tmp = tempfile.mkdtemp(prefix="palvo_contacts_")
        cls.fixture = os.path.join(cls.tmp, "fixture.json")
        with open(cls.fixture, "w", encoding="utf-8") as f:
            json.dump(fixture, f, ensure_ascii=False)
        cls.control = free_udp_port()
        files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(files, "portraits", "0"))
        shutil.copy(os.path.join(ROOT, "pages/img/app_icon.png"), os.path.join(files, "portraits", "0", "7000002.png"))
        cls.service, cls.web = start_service("--fixture", cls.fixture, "--control", "127.0.0.1:%d" % cls.control,
                                             "--file-root", files)
        cls.data = data_folder(cls.web, "palvo_contacts_e2e_")

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.service)
        shutil.rmtree(cls.tmp, True)
        shutil.rmtree(cls.data, True)

    def launch(self, name, steps, user, pwd, data):
        script = os.path.join(self.tmp, name + ".steps")
        with open(script, "w", encoding="utf-8") as f:
            f.write("\n".join(steps) + "\n")
        env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd,
                   PALVO_E2E_SCRIPT=script, PALVO_E2E_CONTROL=str(self.control), NO_AT_BRIDGE="1")
        return start_program(BINARY, env)

    def run_script(self, name, steps, user="123456", pwd="test123"):
        return self.finish(self.launch(name, steps, user, pwd, self.data))

    def finish(self, proc):
        out, err = proc.communicate(timeout=450)
        events = events_of(out)
        self.assertEqual(proc.returncode, 0, err[-3000:])
        self.assertIn("logged-in", " ".join(events), err[-3000:])
        timeouts = [e for e in events if " timeout" in e or e.endswith(" missing") or e.endswith(" no-menu")]
        self.assertEqual(timeouts, [], events)
        return events

    def value(self, events, tag):
        hits = [e for e in events if e.startswith(tag + " ")]
        self.assertTrue(hits, (tag, events))
        return hits[-1][len(tag) + 1:]

    def test_1_search_and_add(self):
        err_is = "$('#global_err').is(':visible') && $('#global_err').text() == '%s'"
        search_by_number = ("cmd 33416", "wait dlg $('#dlg_search').length == 1",
                            "eval - $('#cond_others').click(); 1")
        events = self.run_script("search", [
            "cmd 33416",
            "wait dlg $('#dlg_search').length == 1 && $('#sc_item_area option').length == 36",
            "eval cities $('#sc_item_area').val('35').change(); $('#sc_item_city option').length + ' ' + $('#reg_city_label').text()",
            "eval - $('#sc_item_area').val('0').change(); 1",
            "shot " + shot("contacts_search_dialog.png"),
            "eval - $('#cond_others').click(); $('#number').val('20240001'); $('#sc_action_action').click(); 1",
            "wait byid $('.sr_item').length == 1",
            "eval row $('.sr_item .sr_nick').text() + '|' + $('.sr_item .sr_line').text() + '|' + $('.sr_item .sr_add').length",
            "shot " + shot("contacts_search_result.png"),
            "eval - $('.sr_add').click(); 1",
            "wait added $('.sr_added').length == 1",
            "state added",
            "wait listed $('.contact_item[contact_id=\"20240001\"]').length == 1",
            "eval - $('#sc_action_exit').click(); 1",
            "shot " + shot("contacts_after_add.png"),
            # Oneself: no add button.
            *search_by_number,
            "eval - $('#number').val('123456'); $('#sc_action_action').click(); 1",
            "wait self $('.sr_item').length == 1",
            "eval selfadd $('.sr_add').length + ' ' + $('.sr_added').length",
            # The form: women, then the conditions come back with the dialog.
            "cmd 33416",
            "wait dlg2 $('#dlg_search').length == 1",
            "eval - $('#sc_item_gender').val('2'); $('#sc_action_action').click(); 1",
            "wait women $('.sr_item').length == 2",
            "eval women $('.sr_item').map(function () { return $(this).attr('user_id'); }).get().join(',')",
            "cmd 33416",
            "wait kept $('#dlg_search').length == 1",
            "eval kept $('#sc_item_gender').val()",
            "eval - $('#sc_action_reset').click(); 1",
            "wait reset $('#sc_item_gender').val() == '0'",
            # Region and age: the twelve men of 安徽 over three pages of five.
            "eval - $('#sc_item_area').val('5').change(); $('#sc_item_agemin').val('40'); $('#sc_action_action').click(); 1",
            "wait page1 $('.sr_item').length == 5",
            "eval page1 $('#inline_dlg_page_num').text() + ' ' + $('#sr_rightpage_panel').is(':visible')",
            "shot " + shot("contacts_search_pages.png"),
            "eval - $('#sr_rightpage_panel').click(); 1",
            "wait page2 $('#inline_dlg_page_num').text() == '2/2'",
            "eval page2 $('.sr_item').length + ' ' + $('.sr_item .sr_line').first().text()",
            # Nothing found, then a service that refuses.
            *search_by_number,
            "eval - $('#number').val('42'); $('#sc_action_action').click(); 1",
            "wait empty " + err_is % SEARCH_EMPTY,
            "shot " + shot("contacts_search_empty.png"),
            "control fail search on",
            "eval - $('#number').val('20240001'); $('#sc_action_action').click(); 1",
            "wait failed " + err_is % SEARCH_FAILED,
            "control fail search off",
        ])
        self.assertEqual(self.value(events, "eval cities"), "30 国家:")
        nick, line, add = self.value(events, "eval row").split("|")
        self.assertEqual((nick, add), ("Carol", "1"))
        self.assertIn("上海 普陀", line)  # region 2, city 4 by the dictionary
        self.assertIn("20240001", self.value(events, "state added").split(" ")[0])
        self.assertEqual(self.value(events, "eval selfadd"), "0 0")
        self.assertEqual(self.value(events, "eval women"), "8888888,20240001")
        self.assertEqual(self.value(events, "eval kept"), "2")
        # Born 1986 or earlier: 1980..1986, seven men of 安徽.
        self.assertEqual(self.value(events, "eval page1"), "1/2 true")
        count, line = self.value(events, "eval page2").split(" ", 1)
        self.assertEqual(count, "2")
        self.assertIn("安徽", line)
        self.assertIn("control fail search on -> ok", events)

    def test_2_groups_blacklist_and_prompts(self):
        events = self.run_script("groups", [
            "state start",
            "cmd 33420",
            "wait gdlg $('#group_name').length == 1",
            "shot " + shot("contacts_group_create.png"),
            "eval - $('#group_name').val('同学'); $('#group_ok').click(); 1",
            "eval taken $('#group_name_err').text()",
            "eval - $('#group_name').val('同事'); $('#group_ok').click(); 1",
            "wait created $('#desktop_title').text().indexOf('同事') >= 0",
            "state created",
            "target 12345678901",
            "cmd 4101",
            "statewait moved 同事:1:12345678901",
            "cmd 33336",
            "wait rdlg $('#group_name').length == 1",
            "eval - $('#group_name').val('同事2'); $('#group_ok').click(); 1",
            "wait renamed $('#desktop_title').text().indexOf('同事2') >= 0",
            "shot " + shot("contacts_group_view.png"),
            "cmd 3000",
            "wait shown $('.contact_item[contact_id=\"8888888\"]').length == 1",
            "eval - $('.contact_item[contact_id=\"8888888\"]').trigger('contextmenu'); 1",
            "choose 4200",
            "statewait black black=8888888",
            "cmd 3100",
            "wait blackview $('.contact_item[contact_id=\"8888888\"]').length == 1",
            "shot " + shot("contacts_blacklist_view.png"),
            "cmd 3000",
            "wait back $('#desktop_title').text().indexOf('同学') >= 0",
            "cmd 33337",
            "wait cfm $('#global_cfm').is(':visible')",
            "eval cfmtext $('#global_cfm_text').text()",
            "shot " + shot("contacts_delete_group_prompt.png"),
            "eval - $('#global_cfm_ok').click(); 1",
            "statewait deleted !同学",
            "target 20240001",
            "cmd 33239",
            "wait cfm2 $('#global_cfm').is(':visible')",
            "eval cfmtext2 $('#global_cfm_text').text()",
            "eval - $('#global_cfm_cancel').click(); 1",
            "wait closed !$('#global_cfm').is(':visible')",
            "state cancelled",
            IDLE,
        ])
        self.assertEqual(self.value(events, "eval taken"), "组名重复，请重新指定")
        self.assertIn("groups=同事:1:;", self.value(events, "state created"))
        self.assertIn("同事:1:12345678901", self.value(events, "state moved"))
        black = self.value(events, "state black")
        self.assertIn("black=8888888", black)
        self.assertIn("同学:0: ", black + " ")
        self.assertEqual(self.value(events, "eval cfmtext"), "您要删除组\"同学\"，是否确认？")
        self.assertNotIn("同学", self.value(events, "state deleted"))
        self.assertEqual(self.value(events, "eval cfmtext2"), "您要删除\"Carol\"，是否确认？")
        self.assertIn("20240001", self.value(events, "state cancelled").split(" ")[0])

        # A new login finds every change at the service.
        events = self.run_script("relogin", ["state relogin"])
        state = self.value(events, "state relogin")
        self.assertIn("groups=同事2:1:12345678901 ", state)
        self.assertIn("black=8888888", state)
        contacts = state.split(" ")[0][len("contacts="):].split(",")
        self.assertEqual(sorted(contacts), ["12345678901", "20240001", "8888888"])

    def test_3_blacklisted_contact_is_not_heard(self):
        # 小红 (8888888) is on 阿明's blacklist since the test above; Bob is not. 小红 sends
        # first and Bob only once she has; when Bob's text is kept, hers, sent earlier, had
        # its time to arrive too.
        red_sent, bob_sent, heard = (os.path.join(self.tmp, n) for n in ("red_sent", "bob_sent", "heard"))

        def sender(text, sent):
            return ["eval - window.external.fnPrepareToChat('123456'); 1",
                    "chatwait 123456 String(typeof g_bPageInited != 'undefined' && g_bPageInited)",
                    "chat 123456 $('#local_textbox').text(%s); $('#local_textbox').trigger($.Event('keyup', {keyCode: 65})); "
                    "document.getElementById('ok_btn').click(); 1" % json.dumps(text),
                    "chatwait 123456 $('#remote_textbox_inner').text().indexOf(%s) >= 0" % json.dumps(text),
                    "touch " + sent,
                    # Online until the receiver is done.
                    "filewait " + heard]
        receiver = self.launch("receiver", ["linkwait 12345678901", "historywait 12345678901 1", "history 8888888",
                                            "wait noted $('#msg_notifiers .msg_notifier').length >= 1",
                                            "eval notes $('#msg_notifiers .msg_notifier').length + '|' + $('#msg_notifiers').text()",
                                            "shot " + shot("contacts_blacklisted_not_heard.png"),
                                            "touch " + heard],
                               "123456", "test123", self.data)
        bob_data = data_folder(self.web, "palvo_contacts_bob_")
        red_data = data_folder(self.web, "palvo_contacts_red_")
        self.addCleanup(shutil.rmtree, bob_data, True)
        self.addCleanup(shutil.rmtree, red_data, True)
        bob = self.launch("bob", ["linkwait 123456", "filewait " + red_sent] + sender("来自Bob", bob_sent),
                          "12345678901", "bobpw", bob_data)
        # 小红 cannot wait for a link her blacklister may never make.
        red = self.launch("red", sender("来自小红", red_sent), "8888888", "test456", red_data)
        events = self.finish(receiver)
        self.finish(bob)
        red_out, _ = red.communicate(timeout=450)
        self.assertEqual(self.value(events, "history 12345678901"), "1")
        self.assertEqual(self.value(events, "history 8888888"), "0")
        count, text = self.value(events, "eval notes").split("|", 1)
        self.assertEqual(count, "1")
        self.assertIn("Bob", text)
        self.assertNotIn("小红", text)
        self.assertIn("chat 123456 1", events_of(red_out))  # she did send

    def test_4_the_added_user_hears_of_it_at_once(self):
        # 安徽0 (7000000) lets anyone add him; 阿明 finds and adds him while both are logged in.
        peer_data = data_folder(self.web, "palvo_contacts_peer_")
        self.addCleanup(shutil.rmtree, peer_data, True)
        peer_in, heard = os.path.join(self.tmp, "peer_in"), os.path.join(self.tmp, "peer_heard")
        peer = self.launch("peer", ["touch " + peer_in, "statewait peer friends=123456",
                                    "wait noted $('#msg_notifiers .msg_notifier').length >= 1",
                                    "eval notes $('#msg_notifiers .msg_notifier').length + '|' + $('#msg_notifiers').text()",
                                    "shot " + shot("contacts_added_peer_side.png"), "touch " + heard],
                           "7000000", "x", peer_data)
        adder = self.launch("adder", [
            # The peer is logged in when he is added.
            "filewait " + peer_in,
            "cmd 33416",
            "wait dlg $('#dlg_search').length == 1",
            "eval - $('#cond_others').click(); $('#number').val('7000000'); $('#sc_action_action').click(); 1",
            "wait found $('.sr_item .sr_add').length == 1",
            "eval - $('.sr_add').click(); 1",
            "wait added $('.sr_added').length == 1",
            "state adder",
            "filewait " + heard,
        ], "123456", "test123", self.data)
        adder_events = self.finish(adder)
        events = self.finish(peer)
        self.assertIn("7000000", self.value(adder_events, "state adder").split(" ")[0])
        state = self.value(events, "state peer")
        self.assertIn("contacts=123456", state)
        self.assertIn("friends=123456", state)
        count, text = self.value(events, "eval notes").split("|", 1)
        self.assertEqual(count, "1")
        self.assertIn("阿明", text)

    def test_5_an_application_is_accepted(self):
        # 安徽11 (7000011) wants to be asked: 阿明's add button sends an application, 安徽11
        # accepts it from the notifier, and both lists hold the other without a new login.
        peer_data = data_folder(self.web, "palvo_contacts_asked_")
        self.addCleanup(shutil.rmtree, peer_data, True)
        asked_in, done = os.path.join(self.tmp, "asked_in"), os.path.join(self.tmp, "applicant_done")
        peer = self.launch("asked", [
            "touch " + asked_in,
            "wait notifier $('#msg_notifiers .msg_notifier').length == 1",
            "eval - $('#msg_notifiers .msg_notifier').click(); 1",
            "wait dlg $('#apply_accept').length == 1",
            "shot " + shot("contacts_application.png"),
            "eval - $('#apply_accept').click(); 1",
            "wait listed $('.contact_item[contact_id=\"123456\"]').length == 1",
            "state asked",
            # Online until the applicant has heard of it.
            "filewait " + done,
        ], "7000011", "x", peer_data)
        adder = self.launch("applicant", [
            "filewait " + asked_in,
            "cmd 33416",
            "wait dlg $('#dlg_search').length == 1",
            "eval - $('#cond_others').click(); $('#number').val('7000011'); $('#sc_action_action').click(); 1",
            "wait found $('.sr_item .sr_add').length == 1",
            "eval - $('.sr_add').click(); 1",
            "wait told $('#global_err').text() == '消息已发送'",
            "eval - $('#sc_action_exit').click(); 1",
            "wait heard $('.contact_item[contact_id=\"7000011\"]').length == 1",
            "state applicant",
            "touch " + done,
        ], "123456", "test123", self.data)
        events = self.finish(peer)
        adder_events = self.finish(adder)
        self.assertIn("123456", self.value(events, "state asked").split(" ")[0])
        self.assertIn("7000011", self.value(adder_events, "state applicant").split(" ")[0])

    def test_6_contact_flags_and_memo(self):
        item = "$('.contact_item[contact_id=\"20240001\"]')"
        menu = "eval - " + item + ".trigger('contextmenu'); 1"
        events = self.run_script("flags", [
            "cmd 3099",
            "wait shown " + item + ".length == 1",
            menu, "choose 33408",
            "wait screened " + item + ".find('.mark_screen').length == 1",
            menu, "choose 33234",
            "wait hidden " + item + ".find('.mark_hide').length == 1",
            "state hidden",
            menu, "choose 33406",
            "wait shown2 " + item + ".find('.mark_show').length == 1 && " + item + ".find('.mark_hide').length == 0",
            menu, "choose 33244",
            "statewait cared 20240001:0,1,1,1,",
            menu, "choose 33409",
            "wait memo $('#memo_text').length == 1",
            "eval - $('#memo_text').val('老同学'); 1",
            "shot " + shot("contacts_memo_dialog.png"),
            "eval - $('#memo_ok').click(); 1",
            "statewait flags 20240001:0,1,1,1,老同学",
            IDLE,
            "shot " + shot("contacts_flag_marks.png"),
        ])
        self.assertIn("20240001:1,0,1,0,", self.value(events, "state hidden"))
        self.assertIn("20240001:0,1,1,1,老同学", self.value(events, "state flags"))
        # Every change reached the service: a new login brings them back.
        events = self.run_script("flags_relogin", ["state relogin"])
        self.assertIn("20240001:0,1,1,1,老同学", self.value(events, "state relogin"))

    def test_7_mobile_texts_through_the_service(self):
        # Bob writes from his mobile client (the page's send is what it posts); 阿明's program
        # fetches it on a push notice (the fetch the notice starts is called here: a notice
        # reaches only a program whose push connection is up, which nothing shows), shows it and
        # keeps it as a mobile text; his answer in the chat window goes back through the service,
        # and Bob's program fetches it the same way.
        fetch = "eval - fnGetMobMsgsFromServer(); 1"
        ming = "$('.contact_item[contact_id=\"123456\"]')"
        notes = "eval notes $('#msg_notifiers .msg_notifier').length + '|' + $('#msg_notifiers').text()"
        bob_data = data_folder(self.web, "palvo_contacts_mob_")
        self.addCleanup(shutil.rmtree, bob_data, True)
        bob_sent, ming_replied, bob_done = (os.path.join(self.tmp, n) for n in ("bob_sent", "ming_replied", "bob_done"))
        bob = self.launch("mob_bob", [
            "eval - fnSendMobMsgToServer('123456', '手机上的Bob'); 1",
            "wait sent g_mob_sends.length == 0",
            "touch " + bob_sent,
            "filewait " + ming_replied,
            fetch,
            "wait heard $('#msg_notifiers .msg_notifier').length == 1",
            notes,
            "histtypes 123456",
            "shot " + shot("contacts_mobile_reply_heard.png"),
            # 阿明 renames himself: Bob's list shows the new name from the fetched profile and
            # keeps him online (once it shows him online).
            "wait online " + ming + ".hasClass('online_status_online')",
            "control nickname 123456 阿明二",
            "eval - window.external.fnGetUserProfile('123456'); 1",
            "wait renamed " + ming + ".find('.contact_nick').text() == '阿明二'",
            "eval renamed " + ming + ".hasClass('online_status_online') + '|' + " + ming + ".find('.contact_status').text()",
            "shot " + shot("contacts_nickname_changed.png"),
            "touch " + bob_done,
        ], "12345678901", "bobpw", bob_data)
        ming = self.launch("mob_ming", [
            "filewait " + bob_sent,
            fetch,
            "wait notifier $('#msg_notifiers .msg_notifier').length == 1",
            notes,
            "shot " + shot("contacts_mobile_notifier.png"),
            "eval - window.external.fnPrepareToChat('12345678901'); 1",
            "chatwait 12345678901 String(typeof g_bPageInited != 'undefined' && g_bPageInited && fnIsPeerLastMsgMob())",
            "chat 12345678901 $('#local_textbox').text('回给手机'); $('#local_textbox').trigger($.Event('keyup', {keyCode: 65})); "
            "document.getElementById('ok_btn').click(); 1",
            "chatwait 12345678901 $('#remote_textbox_inner').text().indexOf('回给手机') >= 0",
            "wait replied g_mob_sends.length == 0 && $.active == 0",
            "touch " + ming_replied,
            "chat 12345678901 $('#remote_textbox_inner').text()",
            "chatshot 12345678901 " + shot("contacts_mobile_chat.png"),
            "histtypes 12345678901",
            # Online while Bob sees the new name.
            "filewait " + bob_done,
        ], "123456", "test123", self.data)
        ming_events = self.finish(ming)
        bob_events = self.finish(bob)
        count, text = self.value(ming_events, "eval notes").split("|", 1)
        self.assertEqual(count, "1")
        self.assertIn("Bob", text)
        self.assertIn("手机上的Bob", self.value(ming_events, "chat 12345678901"))
        self.assertIn("回给手机", self.value(ming_events, "chat 12345678901"))
        # Both the text from the mobile client and the answer to it are kept as mobile texts.
        self.assertEqual(self.value(ming_events, "histtypes 12345678901").split(",").count("47"), 2)
        count, text = self.value(bob_events, "eval notes").split("|", 1)
        self.assertEqual(count, "1")
        self.assertIn("阿明", text)
        self.assertIn("47", self.value(bob_events, "histtypes 123456").split(","))
        self.assertIn("control nickname 123456 阿明二 -> ok", bob_events)
        self.assertEqual(self.value(bob_events, "eval renamed"), "true|有空")

    def test_8_group_management_from_the_contacts_menu(self):
        # 同事2 (group 1) since the groups test: its settings and a new name, both chosen
        # from the contacts menu's group management, reach the service.
        menu = "eval - document.getElementById('sf_contacts').click(); 1"
        events = self.run_script("group_menu", [
            menu, "choose 57031",
            "wait cfg $('#dlg_group_config').length == 1",
            "eval cfgtitle $('#dlg_group_config .inline_dlg_title').text() + '|' + $('#group_hideto').is(':checked')",
            "eval - $('#group_screento').prop('checked', true); 1",
            "shot " + shot("contacts_group_settings.png"),
            "eval - $('#group_config_ok').click(); 1",
            "statewait configured groupflags=同事2:0,1",
            menu, "choose 57011",
            "wait rdlg $('#group_name').length == 1",
            "eval - $('#group_name').val('同事3'); $('#group_ok').click(); 1",
            "statewait menu groupflags=同事3:0,1",
            IDLE,
        ])
        self.assertEqual(self.value(events, "eval cfgtitle"), "组设置 - 同事2|false")
        state = self.value(events, "state menu")
        self.assertIn("groupflags=同事3:0,1", state)
        events = self.run_script("group_menu_relogin", ["state relogin"])
        self.assertIn("groupflags=同事3:0,1", self.value(events, "state relogin"))

    def test_9_the_ninth_group_is_refused(self):
        # One own group since the tests above; seven more fill the eight, the next is refused.
        steps = []
        for n in range(7):
            steps += ["cmd 33420", "wait dlg%d $('#group_name').length == 1" % n,
                      "eval - $('#group_name').val('组%d'); $('#group_ok').click(); 1" % n,
                      "wait made%d $('#group_name').length == 0" % n, "statewait made%d 组%d:" % (n, n)]
        events = self.run_script("group_limit", steps + [
            "state full",
            "cmd 33420",
            "wait limit $('#global_err').is(':visible') && $('#global_err').text() == '已达最大数量，不能再创建新组。'",
            "eval dialogs $('#group_name').length",
            "shot " + shot("contacts_group_limit.png"),
        ])
        groups = self.value(events, "state full").split(" groups=")[1].split(" ")[0].split(";")
        self.assertEqual(sorted(int(g.split(":")[1]) for g in groups), list(range(8)))
        self.assertEqual(self.value(events, "eval dialogs"), "0")

    def test_9b_an_offline_user_hears_of_the_adding_at_login(self):
        # 安徽1 (7000001) is not logged in when 阿明 adds him: the service files the relation on
        # both sides, so his next login lists 阿明 at the front of his friends (the notice that
        # waited at the service then comes from a contact and adds nothing).
        adder = self.run_script("offline_adder", [
            "cmd 33416",
            "wait dlg $('#dlg_search').length == 1",
            "eval - $('#cond_others').click(); $('#number').val('7000001'); $('#sc_action_action').click(); 1",
            "wait found $('.sr_item .sr_add').length == 1",
            "eval - $('.sr_add').click(); 1",
            "wait added $('.sr_added').length == 1",
            IDLE,
        ])
        self.assertIn("wait added ok", adder)
        peer_data = data_folder(self.web, "palvo_contacts_later_")
        self.addCleanup(shutil.rmtree, peer_data, True)
        events = self.finish(self.launch("offline_added", [
            "wait listed $('.contact_item[contact_id=\"123456\"]').length == 1",
            "eval first $('.contact_item').first().attr('contact_id') + '|' + $('.contact_item').first().text()",
            "shot " + shot("contacts_added_while_offline.png"),
        ], "7000001", "x", peer_data))
        first, text = self.value(events, "eval first").split("|", 1)
        self.assertEqual(first, "123456")
        self.assertIn("阿明", text)

    def test_9c_search_rows_show_their_portraits(self):
        row = "$('.sr_item[user_id=\"7000002\"] img.sr_portrait')"
        events = self.run_script("search_portrait", [
            "cmd 33416",
            "wait dlg $('#dlg_search').length == 1",
            "eval - $('#cond_others').click(); $('#number').val('7000002'); $('#sc_action_action').click(); 1",
            "wait row " + row + ".length == 1",
            "wait loaded " + row + "[0].complete && " + row + "[0].naturalWidth > 0",
            "eval src " + row + ".attr('src')",
            "shot " + shot("contacts_search_portrait.png"),
        ])
        # The portrait was fetched into the temporary folder before the row was shown.
        self.assertIn("/temp/", self.value(events, "eval src"))

    def test_9d_own_group_from_the_contacts_menu_and_kept_for_the_next_login(self):
        # A first login opens the friends; 小红, filed in 同学, is one menu
        # choice away, and the list shown at exit is the one the next login opens.
        title = "eval title $('#desktop_title').text()"
        items = "eval items $('.contact_item').map(function () { return $(this).attr('contact_id'); }).get().join(',')"
        login = "wait login $('#desktop_title').text().length > 0"
        events = self.run_script("own_group", [
            login, title, items, "shot " + shot("contacts_login_friends.png"),
            "eval - document.getElementById('sf_contacts').click(); 1", "choose 3000",
            "wait group $('#desktop_title').text().indexOf('同学') >= 0",
            title.replace("title", "group", 1), items.replace("items", "members", 1),
            "shot " + shot("contacts_own_group.png"),
        ])
        self.assertEqual((self.value(events, "eval title"), self.value(events, "eval items")), ("好友", "12345678901"))
        self.assertEqual((self.value(events, "eval group"), self.value(events, "eval members")), ("同学", "8888888"))
        events = self.run_script("own_group_again", [login, title, items, "shot " + shot("contacts_login_own_group.png")])
        self.assertEqual((self.value(events, "eval title"), self.value(events, "eval items")), ("同学", "8888888"))

    def test_9e_views_from_the_contacts_menu(self):
        # Bob is online, 小红 is not: the recent contacts show them as the
        # contact lists do. A view chosen from the contacts menu takes the
        # place of an open contact or crowd search. With no stars, the star
        # sky is empty.
        bob_data = data_folder(self.web, "palvo_contacts_views_bob_")
        self.addCleanup(shutil.rmtree, bob_data, True)
        done = os.path.join(self.tmp, "views_done")
        bob = self.launch("views_bob", ["linkwait 123456", "filewait " + done], "12345678901", "bobpw", bob_data)
        status = ("eval %s $('.contact_item').map(function () { return $(this).attr('contact_id') + ':' + "
                  "$(this).attr('class').replace('contact_item ', '') + ':' + $(this).find('.contact_status').text(); })"
                  ".get().join(',')")
        menu = "eval - document.getElementById('sf_contacts').click(); 1"
        search = ["cmd 33416", "wait dlg $('#dlg_search').length == 1",
                  "eval - $('#cond_others').click(); $('#number').val('20240001'); $('#sc_action_action').click(); 1",
                  "wait found $('.sr_item').length == 1"]
        no_search = "!$('#inline_dlg_box').is(':visible') && $('#dlg_search, #dlg_search_crowd').length == 0"
        events = self.run_script("views", [
            "linkwait 12345678901",
            "wait online $('.contact_item[contact_id=\"12345678901\"]').hasClass('online_status_online')",
            *search,
            "shot " + shot("contacts_views_search_open.png"),
            menu, "choose 33148",
            "wait recent $('#desktop_title').text() == '最近联系' && " + no_search,
            status % "recent",
            "shot " + shot("contacts_views_recent.png"),
            *search,
            menu, "choose 3000",
            "wait group $('#desktop_title').text().indexOf('同学') >= 0 && " + no_search,
            status % "group",
            "shot " + shot("contacts_views_group_after_search.png"),
            "cmd 33417", "wait crowdsearch $('#dlg_search_crowd').length == 1",
            menu, "choose 3099",
            "wait friends $('#desktop_title').text() == '好友' && " + no_search,
            # Another inline dialog stays: only a search gives way.
            "cmd 33420", "wait gdlg $('#group_name').length == 1",
            menu, "choose 3000",
            "wait group2 $('#desktop_title').text().indexOf('同学') >= 0",
            "eval kept $('#group_name').length + ' ' + $('#inline_dlg_box').is(':visible')",
            "eval - $('#group_cancel').click(); 1",
            "wait gclosed !$('#inline_dlg_box').is(':visible')",
            "cmd 33434",
            "spacewait stars g_space.w > 0",
            "space sky $('#sky').children().length + '|' + $('#sky').text()",
            "spaceshot " + shot("contacts_views_empty_star_sky.png"),
            "touch " + done,
        ])
        self.finish(bob)
        recent = self.value(events, "eval recent").split(",")
        # Latest first: Bob online, 小红 offline, each with the last chat time.
        self.assertEqual([r.split(":")[:2] for r in recent],
                         [["12345678901", "online_status_online"], ["8888888", "online_status_offline"]])
        self.assertTrue(all(":上次时间 " in r for r in recent), recent)
        self.assertEqual(self.value(events, "eval group").split(":")[:2], ["8888888", "online_status_offline"])
        self.assertEqual(self.value(events, "eval kept"), "1 true")
        self.assertEqual(self.value(events, "space sky"), "0|")


if __name__ == "__main__":
    unittest.main()
