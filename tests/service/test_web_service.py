"""The web service, driven the way the login page drives it."""

import http.client
import json
import os
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import state  # noqa: E402
import webservice  # noqa: E402
import xxtea  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture.json")
MAC = "0A1B2C3D4E5F"


def post(port, path, fields, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        body = urllib.parse.urlencode(fields)
        h = {"Content-Type": "application/x-www-form-urlencoded"}
        h.update(headers or {})
        conn.request("POST", path, body, h)
        r = conn.getresponse()
        return r.status, r.read().decode("utf-8"), dict(r.getheaders())
    finally:
        conn.close()


class Page:
    """The page's side of a session: challenge, login, keyed calls."""

    def __init__(self, port, user_id, password=None, remembered=None):
        self.port = port
        self.user_id = str(user_id)
        self.digest = remembered or xxtea.password_digest(password)
        self.remembered = remembered is not None
        self.prefix = None
        self.number = None

    def challenge(self):
        _, text, _ = post(self.port, "/palvologin", {"user_id": self.user_id, "key": "", "mac": MAC})
        if CHALLENGE_SEP not in text:
            return text
        part = text.split(CHALLENGE_SEP)[1 if self.remembered else 0]
        plain = xxtea.decrypt_base64(part, self.digest)
        if plain is None:
            return None
        self.prefix, self.number = plain[:32], int(plain[32:])
        return plain

    def next_key(self):
        self.number += 1
        return xxtea.make_web_key(self.prefix, self.digest, self.number)

    def login(self):
        if self.challenge() is None or self.prefix is None:
            return None
        fields = {"user_id": self.user_id, "key": self.next_key(), "palvo_session_key": "[1,2,3,4]",
                  "has_publicaddress": "1", "mac": MAC, "ps_ip": "127.0.0.1", "ps_port": "8001",
                  "ip": "127.0.0.1", "port": "40000"}
        _, text, _ = post(self.port, "/palvologin", fields)
        if text in ("E", "AUTH", "X", ""):
            return text
        reply = json.loads(xxtea.decrypt_base64(text, self.digest))
        if reply.get("password"):
            self.digest = reply["password"]     # what the page keeps after fnLoginOK
        return reply

    def call(self, op, raw=False, **fields):
        fields.update(user_id=self.user_id, key=self.next_key())
        _, text, _ = post(self.port, "/palvo" + op, fields)
        if raw or text in ("E", "X", "AUTH", "D", "OK"):
            return text
        return json.loads(xxtea.decrypt_base64(text, self.digest))


CHALLENGE_SEP = webservice.CHALLENGE_SEP


class WebServiceCase(unittest.TestCase):
    fixture = None

    def setUp(self):
        self.st = state.State.from_dict(self.fixture) if self.fixture else state.State.load(FIXTURE)
        self.st.fs_domain = "127.0.0.1:9"
        self.srv = webservice.start(self.st, "127.0.0.1", 0)
        self.addCleanup(self.srv.shutdown)

    def page(self, uid=123456, password="test123", **kw):
        return Page(self.srv.port, uid, password, **kw)


class LoginTest(WebServiceCase):
    def test_good_password_gives_the_login_reply(self):
        reply = self.page().login()
        self.assertIsInstance(reply, dict)
        prof = reply["self_profile"]
        self.assertEqual(prof["reg_nickname"], "阿明")
        self.assertEqual(prof["palvo_local_msg_encrypt_key"], "11,22,33,44")
        self.assertEqual(json.loads(prof["palvo_groups"]), {"同学": [0, False, False]})
        self.assertEqual(json.loads(prof["palvo_created_crowds"])["900001"][0], "测试群")
        self.assertIn("plavo_default_groupid", prof)
        self.assertEqual([c["contact_id"] for c in reply["contacts"]], [8888888, 12345678901])
        self.assertEqual(reply["GLSPEK"], "0f1e2d3c4b5a69788796a5b4c3d2e1f0")
        self.assertNotIn("password", reply)
        for key in ("sys", "old_ps_ip", "login_time", "current_year", "gifts", "offline_msgs"):
            self.assertIn(key, reply)
        self.assertEqual(json.loads(Page(self.srv.port, 8888888, "test456").login()
                                    ["self_profile"]["palvo_attended_crowds"])["900001"][0], "测试群")

    def test_refusals(self):
        cases = [
            ("wrong password", self.page(password="nope")),
            ("unknown id", self.page(uid=999999, password="x")),
        ]
        for name, page in cases:
            with self.subTest(name):
                self.assertIn(page.login(), (None, "AUTH"))
        # A challenge for an unknown id is refused outright.
        self.assertEqual(self.page(uid=999999).challenge(), "AUTH")
        # A login key made with another digest over the right prefix.
        page = self.page()
        page.challenge()
        page.digest = xxtea.password_digest("nope")
        _, text, _ = post(self.srv.port, "/palvologin", {"user_id": "123456", "key": page.next_key(), "mac": MAC})
        self.assertEqual(text, "AUTH")

    def test_remembered_login_hands_back_the_digest(self):
        digest = xxtea.password_digest("test123")
        token = xxtea.remembered_token(MAC, digest, 123456, "0f1e2d3c4b5a69788796a5b4c3d2e1f0")
        page = self.page(remembered=token)
        reply = page.login()
        self.assertEqual(reply["password"], digest)
        # From here on the page keys its calls with the real digest.
        self.assertEqual(page.call("queryaccount")["coin_cnt"], 20)

    def test_session_numbers_are_used_once(self):
        page = self.page()
        page.login()
        self.assertEqual(page.call("delcontact", raw=True, contact_id="1"), "E")  # a keyed call works
        page.number -= 1                                       # replay the last number
        self.assertEqual(page.call("queryaccount", raw=True), "AUTH")
        page.number += 5                                       # jump ahead...
        self.assertNotEqual(page.call("queryaccount", raw=True), "AUTH")
        page.number -= 3                                       # ...then one that overtook
        self.assertNotEqual(page.call("queryaccount", raw=True), "AUTH")
        page.number -= 40                                      # far below the highest
        self.assertEqual(page.call("queryaccount", raw=True), "AUTH")

    def test_calls_without_a_login_or_with_a_foreign_key(self):
        page = self.page()
        page.challenge()
        self.assertEqual(page.call("queryaccount", raw=True), "AUTH")   # challenged only
        page.login()
        other = Page(self.srv.port, 8888888, "test456")
        other.prefix, other.number = page.prefix, page.number + 10
        self.assertEqual(other.call("queryaccount", raw=True), "AUTH")

    def test_query_lists_and_cors(self):
        self.st.set_server_list("ps", [("127.0.0.1", 8001), ("127.0.0.2", 8002)])
        self.st.set_server_list("rs", [("127.0.0.1", 8004)])
        for origin, allowed in (("palvo://main", True), ("null", True), ("http://example.net", False), (None, False)):
            with self.subTest(origin=origin):
                status, text, headers = post(self.srv.port, "/palvoquery", {},
                                             {"Origin": origin} if origin else {})
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(text)["ps"][1], {"ip": "127.0.0.2", "port": 8002})
                self.assertEqual(headers.get("Access-Control-Allow-Origin"), origin if allowed else None)
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=10)
        conn.request("OPTIONS", "/palvologin", headers={"Origin": "palvo://main",
                                                        "Access-Control-Request-Method": "POST"})
        r = conn.getresponse()
        r.read()
        conn.close()
        self.assertEqual(r.status, 204)
        self.assertIn("POST", r.getheader("Access-Control-Allow-Methods"))


class ContactsTest(WebServiceCase):
    def test_add_and_delete_show_in_the_next_login(self):
        page = self.page()
        page.login()
        added = page.call("addcontacts", id_list="20240001,999,123456", group_id="0")
        self.assertEqual(list(added), ["20240001"])
        self.assertEqual(added["20240001"]["reg_nickname"], "Carol")
        self.assertEqual(page.call("delcontact", contact_id="12345678901"), "OK")
        self.assertEqual(page.call("addcontacts", raw=True, id_list="999", group_id="8"), "E")
        contacts = {c["contact_id"]: c["group_id"] for c in self.page().login()["contacts"]}
        self.assertEqual(contacts, {20240001: 0, 8888888: 0})

    def test_an_added_contact_has_the_adder_at_its_next_login(self):
        # (peer, its password, group chosen by the adder, the peer's list after: first ids and groups)
        cases = [
            ("a new contact", 20240001, "carolpw", "0", [(123456, 8)]),
            ("a contact that has the adder already", 8888888, "test456", "8", [(123456, 8)]),
        ]
        for name, peer, password, group, want in cases:
            with self.subTest(name):
                page = self.page()
                page.login()
                self.assertIn(str(peer), page.call("addcontacts", id_list=str(peer), group_id=group))
                mine = {c["contact_id"]: c["group_id"] for c in self.page().login()["contacts"]}
                self.assertEqual(mine[peer], int(group))
                theirs = [(c["contact_id"], c["group_id"])
                          for c in self.page(peer, password).login()["contacts"]]
                self.assertEqual(theirs, want)

    def test_comm_data_of_the_peer_after_its_login(self):
        Page(self.srv.port, 8888888, "test456").login()
        page = self.page()
        page.login()
        comm = page.call("getcontactscommdata", page="0")
        by_id = {c["user_id"]: c for c in comm}
        self.assertEqual(by_id[8888888]["palvo_session_key"], "[1,2,3,4]")
        self.assertEqual(by_id[8888888]["palvo_port"], 40000)
        self.assertEqual(by_id[8888888]["palvo_is_online"], 1)
        self.assertEqual(by_id[12345678901]["palvo_is_online"], 0)

    def test_groups_flags_and_memo(self):
        page = self.page()
        page.login()
        page.call("groupschanged", contact_ids="12345678901", group_id="1", type="3",
                  groups_json=json.dumps({"同学": [0, False, False], "同事": [1, True, False]}))
        page.call("updatescreentopeer", contact_id="8888888", flag="1")
        page.call("updatememo", contact_id="8888888", memo="备注")
        self.assertEqual(page.call("updatememo", raw=True, contact_id="4", memo="x"), "E")
        page.call("groupschanged", contact_ids="", group_id="0", type="1",
                  groups_json=json.dumps({"同事": [1, True, False]}))
        reply = self.page().login()
        self.assertEqual(json.loads(reply["self_profile"]["palvo_groups"]), {"同事": [1, True, False]})
        c = {c["contact_id"]: c for c in reply["contacts"]}
        self.assertEqual((c[12345678901]["group_id"], c[8888888]["group_id"]), (1, 8))
        self.assertEqual((c[8888888]["screen_to_peer"], c[8888888]["memo"]), (1, "备注"))

    def test_hide_and_show_exclude_each_other(self):
        steps = [("updatehidetopeer", "1", (1, 0)), ("updateshowtopeer", "1", (0, 1)),
                 ("updateshowtopeer", "0", (0, 0)), ("updatehidetopeer", "1", (1, 0)),
                 ("updatehidetopeer", "0", (0, 0))]
        for op, flag, after in steps:
            page = self.page()
            page.login()  # a new login ends the last page's session
            self.assertEqual(page.call(op, contact_id="8888888", flag=flag), "OK")
            c = {c["contact_id"]: c for c in self.page().login()["contacts"]}[8888888]
            self.assertEqual((c["hide_to_peer"], c["show_to_peer"]), after, (op, flag))


    def test_search_by_number_form_and_pages(self):
        page = self.page()
        page.login()

        def ids(**form):
            form.setdefault("serial_id", "7")
            reply = page.call("search", **form)
            self.assertEqual(reply["serial_id"], "7")
            return [r["user_id"] for r in reply["rows"]]

        cases = [
            ("by number", {"b_bynumber": "1", "number": "20240001"}, ["20240001"]),
            ("unknown number", {"b_bynumber": "1", "number": "42"}, []),
            ("women", {"gender": "2"}, ["8888888", "20240001"]),
            ("region and city", {"area": "2", "city": "4"}, ["20240001"]),
            ("aged 30 or more", {"birth_young": "1996"}, ["8888888", "12345678901"]),
            ("born 1990 or later", {"birth_old": "1990"}, ["8888888", "20240001"]),
            ("past the end", {"offset": "10"}, []),
        ]
        for name, form, want in cases:
            with self.subTest(name):
                self.assertEqual(ids(**form), want)
        row = page.call("search", b_bynumber="1", number="20240001")["rows"][0]
        self.assertEqual((row["reg_nickname"], row["reg_area"], row["reg_city"]), ("Carol", 2, 4))
        self.assertIn("palvo_session_key", row)

        self.st.failing_ops = {"search"}
        self.assertEqual(page.call("search", raw=True, gender="2"), "E")

    def test_search_pages_hold_ten_rows(self):
        for n in range(23):
            uid = 30000000 + n
            self.st.users[uid] = dict(state._user_defaults(uid), reg_nickname="u%d" % n, reg_gender=1)
        page = self.page()
        page.login()
        got = [len(page.call("search", offset=str(o), gender="1")["rows"]) for o in (0, 10, 20)]
        self.assertEqual(got, [10, 10, 4])  # 23 new users and Bob


class SavedStateTest(WebServiceCase):
    def test_changes_survive_save_and_load(self):
        page = self.page()
        page.login()
        page.call("addcontacts", id_list="20240001", group_id="8")
        page.call("sendstrangerofflinemessage", contact_id="8888888", msg_type="2", message="留言")
        page.call("appexit", status_info=webservice.NO_CHANGE, desktop="2")
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "saved.json")
            self.st.save(path)
            again = state.State.load(path)
        user = again.user(123456)
        self.assertEqual(user["contacts"][0]["contact_id"], 20240001)
        self.assertEqual((user["palvo_desktop"], user["palvo_status_info"], user["online"]), (2, "", 0))
        self.assertEqual(again.user(8888888)["offline_msgs"][0]["message"], "留言")
        self.assertEqual(again.crowds[900001]["members"][8888888], "红红")
        self.assertEqual(user["glspek"], self.st.user(123456)["glspek"])


class CommDataPagingTest(WebServiceCase):
    fixture = state.make_big_fixture(50)

    def test_pages_of_24(self):
        page = Page(self.srv.port, 100000, "pw")
        reply = page.login()
        order = [c["contact_id"] for c in reply["contacts"]]
        pages = [page.call("getcontactscommdata", page=str(i)) for i in range(4)]
        self.assertEqual([len(p) for p in pages], [24, 24, 2, 0])
        self.assertEqual([c["user_id"] for p in pages for c in p], order)
        self.assertEqual(page.call("getcontactscommdata", raw=True, page="-1"), "E")


class MessagesTest(WebServiceCase):
    def test_offline_messages_wait_until_the_login_fetches_them(self):
        page = self.page()
        page.login()
        page.call("sendstrangerofflinemessage", contact_id="20240001", crowd_id="0", crowd_name="",
                  crowd_portrait="", msg_type="13", message="请加我 😀")
        self.assertEqual(page.call("sendstrangerofflinemessage", raw=True, contact_id="1", msg_type="2",
                                   message="x"), "E")
        # At exit the undelivered chat text goes to its receiver as well.
        page.call("appexit", desktop=webservice.NO_CHANGE, status_info="忙",
                  pending_msgs_json=json.dumps([["20240001", 2, "你好. 在吗"]]),
                  options_json=json.dumps([{"field": "palvo_opt_quickreplymsg", "value": "稍等"}]))
        carol = Page(self.srv.port, 20240001, "carolpw")
        msgs = carol.login()["offline_msgs"]
        self.assertEqual([(m["sender_id"], m["msg_type"], m["message"]) for m in msgs],
                         [(123456, 13, "请加我 😀"), (123456, 2, "你好. 在吗")])
        self.assertEqual(msgs[0]["nickname"], "阿明")
        self.assertEqual(Page(self.srv.port, 20240001, "carolpw").login()["offline_msgs"], [])
        me = self.page().login()["self_profile"]
        self.assertEqual((me["palvo_status_info"], me["palvo_opt_quickreplymsg"], me["palvo_desktop"]),
                         ("忙", "稍等", 1))

    def test_mobile_messages_notify_and_are_fetched_once(self):
        told = []
        self.st.mob_listeners.append(told.append)
        page = self.page()
        page.login()
        page.call("mobsendmsg", contact_id="20240001", message="hi")
        carol = Page(self.srv.port, 20240001, "carolpw")
        carol.login()
        self.assertEqual(told, [20240001])
        self.assertEqual([m["content"] for m in carol.call("mobgetmsgs")], ["hi"])
        self.assertEqual(carol.call("mobgetmsgs"), [])


class CrowdTest(WebServiceCase):
    def test_crowd_life(self):
        owner = self.page()
        owner.login()
        cid = owner.call("createcrowd", name="新群", category="2", subclass="1", readme="r", sysicon_index="4")
        carol = Page(self.srv.port, 20240001, "carolpw")
        carol.login()
        joined = carol.call("crowdaddmember", crowd_id=str(cid), target_id="20240001")
        self.assertEqual(joined["user_id"], 123456)
        self.assertEqual([m["member_id"] for m in joined["members"]["base"]], [123456, 20240001])
        # Only members see members' comm data.
        bob = Page(self.srv.port, 12345678901, "bobpw")
        bob.login()
        self.assertNotIn("members", bob.call("getcrowddata", crowd_id=str(cid)))
        self.assertEqual(bob.call("crowddelmember", raw=True, crowd_id=str(cid), admin_id="123456",
                                  member_id="20240001"), "AUTH")
        owner.call("crowdsetupconfirm", crowd_id=str(cid), attend_type="2", question="", answer="",
                   notice="公告", b_noticechanged="1")
        self.assertEqual(bob.call("crowdaddmember", raw=True, crowd_id=str(cid), target_id="12345678901"),
                         "AUTH")
        added = owner.call("crowdaddmember", crowd_id=str(cid), target_id="12345678901")
        self.assertEqual(added["user_id"], 12345678901)
        data = bob.call("getcrowddata", crowd_id=str(cid))
        self.assertEqual(json.loads(data["notice"])["notice"], "公告")
        carol.call("crowddelmember", crowd_id=str(cid), admin_id="123456", member_id="20240001")
        owner.call("crowddismiss", crowd_id=str(cid), b_datafetched="1")
        self.assertEqual(bob.call("getcrowddata", raw=True, crowd_id=str(cid)), "D")


class CoinTest(WebServiceCase):
    def test_stars_and_gifts_spend_coin(self):
        page = self.page()
        page.login()
        self.assertEqual(page.call("starapply", day_cnt="5")["coin_cnt"], 15)
        self.assertEqual(page.call("starapply", raw=True, day_cnt="50"), "X")
        sent = page.call("sendgifts", gifts="[3,5]", fee_coin="10", contact_id="8888888")
        self.assertEqual((sent["coin_cnt"], sent["gifts_cnt"]), (5, 2))
        page.call("notifynewgifts", contact_id="8888888")
        reply = Page(self.srv.port, 8888888, "test456").login()
        self.assertEqual(reply["has_new_gifts"], 1)
        self.assertEqual(json.loads(json.loads(reply["gifts"])[0]["gifts"]), [3, 5])

    def test_gift_fee_is_the_sum_of_the_service_prices(self):
        page = self.page()
        page.login()
        # A fee the page made up, an unknown gift or too few coins buys nothing.
        for gifts, fee, answer in (("[3,5]", "1", "E"), ("[13]", "0", "E"), ("[0]", "0", "E"), ("[12]", "300", "X")):
            self.assertEqual(page.call("sendgifts", raw=True, gifts=gifts, fee_coin=fee, contact_id="8888888"), answer)
        self.assertEqual(page.call("queryaccount")["coin_cnt"], 20)
        sent = page.call("sendgifts", gifts="[1,1,2]", fee_coin="4", contact_id="8888888")
        self.assertEqual((sent["coin_cnt"], sent["gifts_cnt"], sent["gifts"]), (16, 3, "[1,1,2]"))



class CrowdApplicationTest(WebServiceCase):
    def test_only_the_owner_takes_an_applicant(self):
        owner = self.page()
        owner.login()
        cid = str(owner.call("createcrowd", name="审核群", category="2", subclass="1", readme="", sysicon_index="4"))
        owner.call("crowdsetupconfirm", crowd_id=cid, attend_type="2", question="", answer="", notice="",
                   b_noticechanged="0")
        carol = Page(self.srv.port, 20240001, "carolpw")
        carol.login()
        bob = Page(self.srv.port, 12345678901, "bobpw")
        bob.login()
        # Neither the applicant nor another user may let the applicant in.
        self.assertEqual(bob.call("crowdaddmember", raw=True, crowd_id=cid, target_id="12345678901"), "AUTH")
        self.assertEqual(carol.call("crowdaddmember", raw=True, crowd_id=cid, target_id="12345678901"), "AUTH")
        self.assertNotIn("members", bob.call("getcrowddata", crowd_id=cid))
        # The owner's acceptance answers with the applicant's comm data; the
        # crowd data then list the applicant, to the applicant too.
        comm = owner.call("crowdaddmember", crowd_id=cid, target_id="12345678901")
        self.assertEqual(comm["user_id"], 12345678901)
        self.assertIn("palvo_session_key", comm)
        data = bob.call("getcrowddata", crowd_id=cid)
        self.assertEqual(data["user_id"], 123456)
        self.assertIn(12345678901, [m["member_id"] for m in data["members"]["base"]])

class CrowdJoinModeTest(WebServiceCase):
    def test_the_service_keeps_the_join_mode(self):
        owner = self.page()
        owner.login()
        cid = str(owner.call("createcrowd", name="问答群", category="2", subclass="1", readme="", sysicon_index="1"))
        carol = Page(self.srv.port, 20240001, "carolpw")
        carol.login()
        # (mode, question, answer, what carol answers, the reply to her join)
        for mode, question, answer, given, reply in (
                ("3", "", "", None, "AUTH"),
                ("1", "几点集合？", "八点", None, "AUTH"),
                ("1", "几点集合？", "八点", "九点", "AUTH"),
                ("1", "几点集合？", "八点", " 八点 ", None)):
            with self.subTest(mode=mode, given=given):
                owner.call("crowdsetupconfirm", crowd_id=cid, attend_type=mode, question=question, answer=answer,
                           notice="", b_noticechanged="0")
                row = carol.call("searchcrowd", crowd_id=cid, category="0", subclass="0", offset="0")["rows"][0]
                self.assertEqual((row["privacy_attend_type"], row["privacy_beforeattend_question"]),
                                 (int(mode), question))
                # Every searcher sees the question, nobody the answer.
                self.assertEqual(row["privacy_beforeattend_answer"], "")
                extra = {} if given is None else {"answer": given}
                got = carol.call("crowdaddmember", raw=reply is not None, crowd_id=cid, target_id="20240001", **extra)
                if reply is not None:
                    self.assertEqual(got, reply)
                else:
                    self.assertIn(20240001, [m["member_id"] for m in got["members"]["base"]])


if __name__ == "__main__":
    unittest.main()
