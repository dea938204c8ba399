"""The web service the pages call: "/palvo<operation>" POST form calls with
text replies.

Conventions (shared with the page script):
  * errors: "E" general, "X" limit exceeded, "AUTH" authentication;
  * a reply that carries data is Base64(XXTEA(UTF-8 JSON)) under the key text
    that the request's `key` was made with (the password digest, or for a
    remembered login the client's token until the page switches to the
    digest the login reply hands back);
  * operations without data answer "OK";
  * "/palvoquery" (GET or POST, before login) answers plain JSON
    {"ps": [{"ip":..., "port":...}], "hs": [...], "ms": [...], "rs": [...]};
    each list is what the page hands to fnIPs;
  * "/palvoappexit": a field that is absent or equals NO_CHANGE is kept;
  * "/palvocrowdsetupconfirm" answers {"crowd_id", "notice_ts"};
  * "/palvoupdatebaseinfo" answers {"portrait_file", "portrait_setted"};
  * "/palvoqueryaccount" answers {"ts_payedmember_valid", "coin_cnt"};
  * "/palvostarapply" answers {"coin_cnt", "ts_star_valid", "stars"};
  * "/palvosendgifts" answers {"receiver", "gifts_cnt", "gifts", "contact_id", "coin_cnt"}; the fee must be
    the sum of GIFT_PRICES of the gifts (numbers 1-12), else "E".
"""

import datetime
import http.server
import json
import threading
import time
import urllib.parse
import zlib

import state as state_mod
import xxtea

NO_CHANGE = "#nochange#"
CHALLENGE_SEP = "***"
STAR_DAY_COIN = 1
# Coins per gift by gift number (1-12); the main page shows the same prices.
GIFT_PRICES = [0, 1, 2, 5, 2, 5, 5, 3, 20, 50, 100, 200, 300]
MAX_CREATED_CROWDS = 10
MAX_CROWD_MEMBERS = 200
SEARCH_PAGE_ROWS = 10
MAX_USER_ROUTERS = 8
MAX_BODY = 4 * 1024 * 1024

ATTEND_ANYONE, ATTEND_QUESTION, ATTEND_APPLY, ATTEND_DENY = 0, 1, 2, 3


class Reply(Exception):
    """Ends a request with a plain text reply ("E", "X", "AUTH", "D")."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


def _int(v, default=0):
    try:
        return int(str(v).strip())
    except (TypeError, ValueError):
        return default


def _flag(v):
    return 1 if _int(v) else 0


def cors_headers(origin, scheme):
    """Allows the pages' own scheme and documents without an origin."""
    if origin and (origin == "null" or origin.lower().startswith(scheme.lower() + ":")):
        return [("Access-Control-Allow-Origin", origin),
                ("Access-Control-Allow-Methods", "GET, POST, OPTIONS"),
                ("Access-Control-Allow-Headers", "Content-Type, X-Requested-With"),
                ("Access-Control-Max-Age", "600"),
                ("Vary", "Origin")]
    return [("Vary", "Origin")]


class WebService:
    """Operation handlers over a State; `call(path, form)` -> reply text."""

    def __init__(self, st):
        self.st = st
        self.ops = {
            "query": self.op_query,
            "login": self.op_login,
            "getuserprofile": self.op_getuserprofile,
            "addcontacts": self.op_addcontacts,
            "delcontact": self.op_delcontact,
            "updateoptions": self.op_updateoptions,
            "appexit": self.op_appexit,
            "createcrowd": self.op_createcrowd,
            "crowdaddmember": self.op_crowdaddmember,
            "sendstrangerofflinemessage": self.op_sendstrangerofflinemessage,
            "crowddelmember": self.op_crowddelmember,
            "crowddismiss": self.op_crowddismiss,
            "crowdsetupconfirm": self.op_crowdsetupconfirm,
            "getcrowddata": self.op_getcrowddata,
            "updatebaseinfo": self.op_updatebaseinfo,
            "search": self.op_search,
            "searchcrowd": self.op_searchcrowd,
            "exception": self.op_exception,
            "updatehidetopeer": lambda u, f: self.op_contactflag(u, f, "hide_to_peer"),
            "updateshowtopeer": lambda u, f: self.op_contactflag(u, f, "show_to_peer"),
            "updatescreentopeer": lambda u, f: self.op_contactflag(u, f, "screen_to_peer"),
            "updatecareonline": lambda u, f: self.op_contactflag(u, f, "care_online"),
            "updatememo": self.op_updatememo,
            "getusercommdata": self.op_getusercommdata,
            "getcontactscommdata": self.op_getcontactscommdata,
            "queryaccount": self.op_queryaccount,
            "starapply": self.op_starapply,
            "sendgifts": self.op_sendgifts,
            "hotadmire": lambda u, f: "OK",
            "notifynewgifts": self.op_notifynewgifts,
            "getuserrouters": self.op_getuserrouters,
            "updateaddr": self.op_updateaddr,
            "updatememberinnernickname": self.op_updatememberinnernickname,
            "groupschanged": self.op_groupschanged,
            "mobgetmsgs": self.op_mobgetmsgs,
            "mobsendmsg": self.op_mobsendmsg,
        }

    # ---- dispatch ----------------------------------------------------------

    def call(self, path, form):
        """path: "/palvo<op>"; form: dict of text fields. Returns (status, text)."""
        if not path.startswith("/palvo"):
            return 404, ""
        op = path[len("/palvo"):]
        handler = self.ops.get(op)
        if handler is None:
            return 404, ""
        try:
            with self.st.lock:
                if op in ("query", "login"):
                    return 200, handler(form)
                user = self.st.user(form.get("user_id"))
                key = self.st.check_key(form.get("user_id"), form.get("key", "")) if user else None
                if key is None:
                    raise Reply("AUTH")
                if op in getattr(self.st, "failing_ops", ()):
                    raise Reply("E")
                result = handler(user, form)
                if isinstance(result, str):
                    return 200, result
                return 200, xxtea.encrypt_base64(json.dumps(result, ensure_ascii=False), key)
        except Reply as r:
            return 200, r.text
        finally:
            self.st.run_notices()

    def need_contact(self, user, form, field="contact_id"):
        peer = self.st.user(form.get(field))
        if peer is None:
            raise Reply("E")
        return peer

    def need_crowd(self, form):
        crowd = self.st.crowds.get(_int(form.get("crowd_id"), -1))
        if crowd is None:
            raise Reply("E")
        return crowd

    # ---- before login ------------------------------------------------------

    def op_query(self, form):
        return json.dumps(self.st.server_lists)

    def op_login(self, form):
        user = self.st.user(form.get("user_id"))
        if user is None:
            return "AUTH"
        if not form.get("key"):
            prefix, number = self.st.start_challenge(user["user_id"], form.get("mac", ""))
            digest = self.st.digest_of(user)
            token = xxtea.remembered_token(form.get("mac", ""), digest, user["user_id"], user["glspek"])
            plain = "%s%d" % (prefix, number)
            return xxtea.encrypt_base64(plain, digest) + CHALLENGE_SEP + xxtea.encrypt_base64(plain, token)
        key = self.st.check_key(user["user_id"], form["key"], login=True)
        if key is None:
            return "AUTH"
        reply = self.login_reply(user, form, used_token=(key != self.st.digest_of(user)))
        return xxtea.encrypt_base64(json.dumps(reply, ensure_ascii=False), key)

    def _take_address(self, user, form):
        addr = {f: form[f] for f in state_mod.ADDRESS_FIELDS if f in form}
        for f in ("ps_port", "hs_port", "ms_port", "rs_port", "port", "port_hs", "port_ms", "port_rs"):
            if f in addr:
                addr[f] = _int(addr[f])
        user["address"] = addr
        if "has_publicaddress" in form:
            user["has_publicaddress"] = _flag(form["has_publicaddress"])
        if form.get("palvo_session_key"):
            user["palvo_session_key"] = form["palvo_session_key"]

    def login_reply(self, user, form, used_token):
        st = self.st
        now = int(time.time())
        old = {"old_ps_ip": user["last_ps"][0], "old_ps_port": user["last_ps"][1],
               "old_self_ip": user["last_self"][0], "old_self_port": user["last_self"][1],
               "old_online": user["online"]}
        self._take_address(user, form)
        a = user["address"]
        user["last_ps"] = [a.get("ps_ip", ""), a.get("ps_port", 0)]
        user["last_self"] = [a.get("ip", ""), a.get("port", 0)]
        user["online"] = 1
        user["last_login_time"] = now

        nav = {}
        for page in state_mod.NAV_PAGES:
            text = st.nav.get(page, "")
            crc = zlib.crc32(text.encode("utf-8")) if text else 0
            if text and str(crc) != form.get("nav_%s_crc32" % page, ""):
                nav[page] = text
        created = {str(c["crowd_id"]): [c["name"], c["portrait_file"], c["portrait_file_crc32"], st.fs_domain or ""]
                   for c in st.crowds.values() if c["owner"] == user["user_id"] and not c["dismissed"]}
        attended = {str(c["crowd_id"]): [c["name"], c["portrait_file"], c["portrait_file_crc32"], st.fs_domain or ""]
                    for c in st.crowds.values()
                    if c["owner"] != user["user_id"] and user["user_id"] in c["members"] and not c["dismissed"]}
        profile = {
            "privacy_addascontact_type": user["privacy_addascontact_type"],
            "privacy_beforeadd_question": user["privacy_beforeadd_question"],
            "privacy_beforeadd_answer": user["privacy_beforeadd_answer"],
            "privacy_openscope": user["privacy_openscope"],
        }
        profile.update(user["options"])
        for k in ("reg_nickname", "reg_gender", "reg_birth_year", "reg_birth_month", "reg_birth_day",
                  "reg_area", "reg_city", "coin_cnt", "ts_star_valid", "online_seconds",
                  "ts_payedmember_valid", "portrait_setted", "portrait_file", "portrait_file_crc32",
                  "palvo_desktop", "palvo_status_info"):
            profile[k] = user[k]
        profile.update({
            "fs_domain": st.fs_domain or "",
            "plavo_default_groupid": user["default_groupid"],
            "palvo_local_msg_encrypt_key": user["history_key"],
            "palvo_groups": json.dumps(user["groups"], ensure_ascii=False),
            "palvo_created_crowds": json.dumps(created, ensure_ascii=False),
            "palvo_attended_crowds": json.dumps(attended, ensure_ascii=False),
            "palvo_crowdnotice_read": user["crowdnotice_read"],
            "palvo_recent_contacts": user["recent_contacts"],
        })
        sys_info = dict(st.sys)
        sys_info["release_update_fs_domain"] = st.fs_domain or ""
        reply = {
            "sys": sys_info,
            "album_path_http": "http://%s/palvoalbum" % (st.fs_domain or ""),
            "current_year": datetime.date.today().year,
            "login_time": now,
            "stars": json.dumps(self.stars(), ensure_ascii=False),
            "gifts": user["gifts"],
            "has_new_gifts": user["has_new_gifts"],
            "GLSPEK": user["glspek"],
            "self_profile": profile,
            "contacts": [dict(c) for c in user["contacts"]],
            "offline_msgs": [self._with_fs_domain(m) for m in user["offline_msgs"]],
        }
        reply.update(old)
        if nav:
            reply["nav"] = nav
        if used_token:
            reply["password"] = st.digest_of(user)
        # Delivered: they are the client's now.
        user["offline_msgs"] = []
        user["has_new_gifts"] = 0
        return reply

    def _with_fs_domain(self, msg):
        """A kept message names the file server of its portraits; one the
        fixture leaves blank gets this service's own."""
        m = dict(msg)
        for key in ("fs_domain", "crowd_fs_domain"):
            if not m.get(key):
                m[key] = self.st.fs_domain or ""
        return m

    def stars(self):
        now = time.time()
        return [{"user_id": str(u["user_id"]), "reg_nickname": u["reg_nickname"],
                 "portrait_setted": u["portrait_setted"], "portrait_file": u["portrait_file"],
                 "fs_domain": self.st.fs_domain or "", "ts_star_valid": u["ts_star_valid"]}
                for u in self.st.users.values() if u["ts_star_valid"] > now]

    # ---- profile and contacts ----------------------------------------------

    def profile(self, target, with_comm):
        p = {k: target[k] for k in ("reg_nickname", "reg_gender", "reg_birth_year", "reg_birth_month",
                                    "reg_birth_day", "reg_area", "reg_city", "portrait_setted",
                                    "portrait_file", "portrait_file_crc32", "palvo_status_info",
                                    "privacy_openscope", "privacy_addascontact_type",
                                    "privacy_beforeadd_question", "online_seconds",
                                    "ts_payedmember_valid", "ts_star_valid")}
        p["user_id"] = str(target["user_id"])
        p["fs_domain"] = self.st.fs_domain or ""
        if with_comm:
            comm = self.st.comm_data(target)
            comm.pop("user_id")
            p.update(comm)
        return p

    def op_getuserprofile(self, user, form):
        target = self.need_contact(user, form, "target_userid")
        return self.profile(target, _flag(form.get("need_commdata")))

    def op_addcontacts(self, user, form):
        group_id = _int(form.get("group_id"), 8)
        out = {}
        for part in form.get("id_list", "").split(","):
            peer = self.st.user(part)
            if peer is None or peer is user:
                continue
            entry = self.st.contact_entry(user, peer["user_id"])
            if entry is None:
                user["contacts"].insert(0, state_mod._contact_entry(peer["user_id"], group_id))
            else:
                entry["group_id"] = group_id
            # The relation goes both ways: the peer's client shows the adder at the
            # front of its list in the default group, and its next login must too.
            if self.st.contact_entry(peer, user["user_id"]) is None:
                peer["contacts"].insert(0, state_mod._contact_entry(user["user_id"]))
            comm = self.st.comm_data(peer)
            comm.pop("user_id")
            out[str(peer["user_id"])] = comm
        if not out:
            raise Reply("E")
        return out

    def op_delcontact(self, user, form):
        cid = _int(form.get("contact_id"), -1)
        before = len(user["contacts"])
        user["contacts"] = [c for c in user["contacts"] if c["contact_id"] != cid]
        if len(user["contacts"]) == before:
            raise Reply("E")
        return "OK"

    def op_updateoptions(self, user, form):
        user["privacy_addascontact_type"] = _int(form.get("addcontact_type"))
        user["privacy_beforeadd_question"] = form.get("addcontact_question", "")
        user["privacy_beforeadd_answer"] = form.get("addcontact_answer", "")
        user["privacy_openscope"] = _int(form.get("openscope"))
        return "OK"

    def op_contactflag(self, user, form, field):
        entry = self.st.contact_entry(user, _int(form.get("contact_id"), -1))
        if entry is None:
            raise Reply("E")
        entry[field] = _flag(form.get("flag"))
        # Hiding from a contact and showing to it exclude each other; the
        # client reports only the flag it set.
        other = {"hide_to_peer": "show_to_peer", "show_to_peer": "hide_to_peer"}.get(field)
        if other and entry[field]:
            entry[other] = 0
        return "OK"

    def op_updatememo(self, user, form):
        entry = self.st.contact_entry(user, _int(form.get("contact_id"), -1))
        if entry is None:
            raise Reply("E")
        entry["memo"] = form.get("memo", "")
        return "OK"

    def op_getusercommdata(self, user, form):
        return self.st.comm_data(self.need_contact(user, form, "target_userid"))

    def op_getcontactscommdata(self, user, form):
        page = _int(form.get("page"), -1)
        if page < 0:
            raise Reply("E")
        size = state_mod.COMM_PAGE_SIZE
        out = []
        for c in user["contacts"][page * size:(page + 1) * size]:
            peer = self.st.user(c["contact_id"])
            if peer is not None:
                out.append(self.st.comm_data(peer))
        return out

    def op_groupschanged(self, user, form):
        try:
            groups = json.loads(form.get("groups_json") or "null")
        except ValueError:
            groups = None
        if isinstance(groups, dict):
            user["groups"] = {k: v for k, v in groups.items() if isinstance(v, list) and len(v) == 3}
        group_id = _int(form.get("group_id"), 8)
        kind = _int(form.get("type"))
        ids = {_int(x, -1) for x in form.get("contact_ids", "").split(",") if x.strip()}
        for c in user["contacts"]:
            if kind == 1 and c["group_id"] == group_id:
                c["group_id"] = 8
            elif kind == 2 and c["group_id"] == group_id and c["contact_id"] not in ids:
                c["group_id"] = 8
            if kind in (2, 3) and c["contact_id"] in ids:
                c["group_id"] = group_id
        return "OK"

    def op_updatebaseinfo(self, user, form):
        user["reg_nickname"] = form.get("nickname", user["reg_nickname"])
        for field, key in (("gender", "reg_gender"), ("born_year", "reg_birth_year"),
                           ("born_month", "reg_birth_month"), ("born_day", "reg_birth_day"),
                           ("area", "reg_area"), ("city", "reg_city")):
            if field in form:
                user[key] = _int(form[field])
        if _flag(form.get("portrait_setted")):
            # A fresh name for the coming upload, so caches see a new file.
            user["portrait_file"] = "p%d" % int(time.time() * 1000)
        return {"portrait_file": user["portrait_file"], "portrait_setted": user["portrait_setted"]}

    # ---- session -------------------------------------------------------------

    def op_updateaddr(self, user, form):
        self._take_address(user, form)
        return "OK"

    def op_appexit(self, user, form):
        def changed(field):
            v = form.get(field)
            return None if v is None or v == NO_CHANGE else v

        v = changed("desktop")
        if v:
            user["palvo_desktop"] = _int(v, user["palvo_desktop"])
        v = changed("default_groupid")
        if v is not None and v != "":
            user["default_groupid"] = _int(v, user["default_groupid"])
        v = changed("recent_contacts")
        if v is not None:
            user["recent_contacts"] = v or "[]"
        v = changed("crowd_noticesread_json")
        if v is not None:
            user["crowdnotice_read"] = v or "{}"
        v = changed("status_info")
        if v is not None:
            user["palvo_status_info"] = v
        v = changed("options_json")
        if v:
            try:
                for item in json.loads(v):
                    field = item.get("field")
                    if field in state_mod.OPTION_DEFAULTS:
                        default = state_mod.OPTION_DEFAULTS[field]
                        value = item.get("value")
                        user["options"][field] = str(value) if isinstance(default, str) else _int(value)
            except (ValueError, AttributeError, TypeError):
                pass
        v = changed("pending_msgs_json")
        if v:
            try:
                for item in json.loads(v):
                    if isinstance(item, list) and len(item) == 3:
                        self.st.post_offline(item[0], user, item[1], str(item[2]))
            except (ValueError, TypeError):
                pass
        v = changed("has_publicaddress")
        if v is not None:
            user["has_publicaddress"] = _flag(v)
        if user["online"] and user["last_login_time"]:
            user["online_seconds"] += max(0, int(time.time()) - user["last_login_time"])
        user["online"] = 0
        self.st.end_session(user["user_id"])
        return "OK"

    def op_exception(self, user, form):
        self.st.exceptions.append({"user_id": user["user_id"], **{k: form.get(k, "") for k in (
            "version", "address", "type", "address_j", "type_j")}})
        return "OK"

    def op_getuserrouters(self, user, form):
        self_ip = form.get("self_ip", "")
        out = []
        for u in self.st.users.values():
            a = u["address"]
            if u is user or not u["online"] or not a.get("ip") or a.get("ip") == self_ip:
                continue
            out.append({"ip": a["ip"], "port": int(a.get("port", 0))})
            if len(out) >= MAX_USER_ROUTERS:
                break
        return out

    # ---- messages ------------------------------------------------------------

    def op_sendstrangerofflinemessage(self, user, form):
        peer = self.need_contact(user, form)
        crowd = None
        if _int(form.get("crowd_id")):
            crowd = {"crowd_id": _int(form.get("crowd_id")), "crowd_name": form.get("crowd_name", ""),
                     "crowd_portrait": form.get("crowd_portrait", ""), "crowd_fs_domain": self.st.fs_domain or ""}
        self.st.post_offline(peer["user_id"], user, _int(form.get("msg_type")), form.get("message", ""), crowd)
        return "OK"

    def op_mobsendmsg(self, user, form):
        peer = self.need_contact(user, form)
        self.st.post_mob(peer["user_id"], user, form.get("message", ""), notify_now=False)
        return "OK"

    def op_mobgetmsgs(self, user, form):
        msgs, user["mob_msgs"] = user["mob_msgs"], []
        return msgs

    # ---- coin, stars, gifts --------------------------------------------------

    def op_queryaccount(self, user, form):
        return {"ts_payedmember_valid": user["ts_payedmember_valid"], "coin_cnt": user["coin_cnt"]}

    def op_starapply(self, user, form):
        days = _int(form.get("day_cnt"))
        if days <= 0:
            raise Reply("E")
        cost = days * STAR_DAY_COIN
        if user["coin_cnt"] < cost:
            raise Reply("X")
        user["coin_cnt"] -= cost
        user["ts_star_valid"] = max(int(time.time()), user["ts_star_valid"]) + days * 86400
        return {"coin_cnt": user["coin_cnt"], "ts_star_valid": user["ts_star_valid"],
                "stars": json.dumps(self.stars(), ensure_ascii=False)}

    def op_sendgifts(self, user, form):
        peer = self.need_contact(user, form)
        try:
            gifts = [int(g) for g in json.loads(form.get("gifts") or "[]")]
        except (ValueError, TypeError):
            raise Reply("E")
        fee = _int(form.get("fee_coin"), -1)
        if not gifts or fee < 0:
            raise Reply("E")
        # The service keeps the prices: a fee the page computed otherwise is refused.
        if any(g < 1 or g >= len(GIFT_PRICES) for g in gifts) or fee != sum(GIFT_PRICES[g] for g in gifts):
            raise Reply("E")
        if user["coin_cnt"] < fee:
            raise Reply("X")
        user["coin_cnt"] -= fee
        record = {"id": str(int(time.time() * 1000)), "contact_id": str(user["user_id"]),
                  "gifts": json.dumps(gifts, separators=(",", ":")), "ts_received": str(int(time.time()))}
        try:
            held = json.loads(peer["gifts"] or "[]")
        except ValueError:
            held = []
        held.append(record)
        peer["gifts"] = json.dumps(held, ensure_ascii=False, separators=(",", ":"))
        return {"receiver": self.st.comm_data(peer), "gifts_cnt": len(gifts),
                "gifts": json.dumps(gifts, separators=(",", ":")), "contact_id": str(peer["user_id"]),
                "coin_cnt": user["coin_cnt"]}

    def op_notifynewgifts(self, user, form):
        self.need_contact(user, form)["has_new_gifts"] = 1
        return "OK"

    # ---- search ----------------------------------------------------------

    def op_search(self, user, form):
        offset = max(0, _int(form.get("offset")))
        if _flag(form.get("b_bynumber")):
            found = [u for u in [self.st.user(form.get("number"))] if u is not None]
        else:
            found = [u for u in self.st.users.values() if u is not user]
            for field, key in (("gender", "reg_gender"), ("area", "reg_area"), ("city", "reg_city")):
                want = _int(form.get(field))
                if want:
                    found = [u for u in found if u[key] == want]
            # Ages arrive as birth years: the youngest age gives the latest year.
            young, old = _int(form.get("birth_young")), _int(form.get("birth_old"))
            if young:
                found = [u for u in found if u["reg_birth_year"] and u["reg_birth_year"] <= young]
            if old:
                found = [u for u in found if u["reg_birth_year"] >= old]
        rows = [self.profile(u, True) for u in found[offset:offset + SEARCH_PAGE_ROWS]]
        return {"rows": rows, "serial_id": form.get("serial_id", "")}

    def crowd_row(self, c):
        return {"crowd_id": str(c["crowd_id"]), "user_id": str(c["owner"]), "name": c["name"],
                "category": c["category"], "subclass": c["subclass"], "readme": c["readme"],
                "members_cnt": len(c["members"]), "portrait_file": c["portrait_file"],
                "portrait_file_crc32": c["portrait_file_crc32"],
                "fs_domain": self.st.fs_domain or "", "exist_in_mem": 1,
                "privacy_attend_type": c["attend_type"], "privacy_beforeattend_question": c["question"],
                # The answer stays here: the join call is checked against it.
                "privacy_beforeattend_answer": ""}

    def op_searchcrowd(self, user, form):
        offset = max(0, _int(form.get("offset")))
        found = [c for c in self.st.crowds.values() if not c["dismissed"]]
        if _int(form.get("crowd_id")):
            found = [c for c in found if c["crowd_id"] == _int(form.get("crowd_id"))]
        for field in ("category", "subclass"):
            want = _int(form.get(field))
            if want:
                found = [c for c in found if c[field] == want]
        return {"rows": [self.crowd_row(c) for c in found[offset:offset + SEARCH_PAGE_ROWS]],
                "serial_id": form.get("serial_id", "")}

    # ---- crowds ----------------------------------------------------------

    def crowd_data(self, crowd, user):
        data = {"user_id": crowd["owner"], "crowd_id": crowd["crowd_id"], "name": crowd["name"],
                "category": crowd["category"], "subclass": crowd["subclass"], "readme": crowd["readme"],
                "portrait_file": crowd["portrait_file"], "portrait_file_crc32": crowd["portrait_file_crc32"],
                "fs_domain": self.st.fs_domain or "",
                "notice": json.dumps({"notice": crowd["notice"], "ts": crowd["notice_ts"]}, ensure_ascii=False)}
        # Members' addresses and keys go to members only.
        if user["user_id"] in crowd["members"] or user["user_id"] == crowd["owner"]:
            ids = [crowd["owner"]] + [m for m in crowd["members"] if m != crowd["owner"]]
            base, comm = [], []
            for mid in ids:
                member = self.st.user(mid)
                if member is None:
                    continue
                base.append({"member_id": mid, "nickname": crowd["members"].get(mid, "")})
                comm.append(self.st.comm_data(member))
            data["members"] = {"base": base, "comm": comm}
        return data

    def op_createcrowd(self, user, form):
        owned = [c for c in self.st.crowds.values() if c["owner"] == user["user_id"] and not c["dismissed"]]
        if len(owned) >= MAX_CREATED_CROWDS:
            raise Reply("X")
        name = form.get("name", "").strip()
        if not name:
            raise Reply("E")
        cid = max([900000] + list(self.st.crowds)) + 1
        crowd = state_mod._crowd_defaults(cid)
        crowd.update({"owner": user["user_id"], "name": name, "category": _int(form.get("category")),
                      "subclass": _int(form.get("subclass")), "readme": form.get("readme", ""),
                      "portrait_file": str(_int(form.get("sysicon_index"))),
                      "members": {user["user_id"]: ""}})
        self.st.crowds[cid] = crowd
        return cid

    def op_crowdaddmember(self, user, form):
        crowd = self.need_crowd(form)
        if crowd["dismissed"]:
            raise Reply("D")
        target = self.need_contact(user, form, "target_id")
        owner_adds = user["user_id"] == crowd["owner"] and target is not user
        if not owner_adds and (target is not user or crowd["attend_type"] == ATTEND_APPLY):
            raise Reply("AUTH")
        if not owner_adds and not self.may_join(crowd, form):
            raise Reply("AUTH")
        if target["user_id"] not in crowd["members"]:
            if len(crowd["members"]) >= MAX_CROWD_MEMBERS:
                raise Reply("X")
            crowd["members"][target["user_id"]] = ""
        if owner_adds:
            return self.st.comm_data(target)
        return self.crowd_data(crowd, user)

    @staticmethod
    def may_join(crowd, form):
        """A user joining by himself: refused by a crowd that takes nobody, and
        by one that asks a question unless the answer matches."""
        if crowd["attend_type"] == ATTEND_DENY:
            return False
        if crowd["attend_type"] == ATTEND_QUESTION and crowd["answer"]:
            return form.get("answer", "").strip() == crowd["answer"].strip()
        return True

    def op_crowddelmember(self, user, form):
        crowd = self.need_crowd(form)
        member = _int(form.get("member_id"), -1)
        if user["user_id"] != crowd["owner"] and member != user["user_id"]:
            raise Reply("AUTH")
        if member == crowd["owner"] or member not in crowd["members"]:
            raise Reply("E")
        del crowd["members"][member]
        return self.crowd_data(crowd, user)

    def op_crowddismiss(self, user, form):
        crowd = self.need_crowd(form)
        if user["user_id"] != crowd["owner"]:
            raise Reply("AUTH")
        crowd["dismissed"] = 1
        return self.crowd_data(crowd, user)

    def op_crowdsetupconfirm(self, user, form):
        crowd = self.need_crowd(form)
        if user["user_id"] != crowd["owner"]:
            raise Reply("AUTH")
        crowd["attend_type"] = _int(form.get("attend_type"))
        crowd["question"] = form.get("question", "")
        crowd["answer"] = form.get("answer", "")
        if _flag(form.get("b_noticechanged")):
            crowd["notice"] = form.get("notice", "")
            crowd["notice_ts"] = int(time.time())
        return {"crowd_id": crowd["crowd_id"], "notice_ts": crowd["notice_ts"]}

    def op_getcrowddata(self, user, form):
        crowd = self.need_crowd(form)
        if crowd["dismissed"]:
            raise Reply("D")
        return self.crowd_data(crowd, user)

    def op_updatememberinnernickname(self, user, form):
        crowd = self.need_crowd(form)
        if user["user_id"] not in crowd["members"]:
            raise Reply("AUTH")
        crowd["members"][user["user_id"]] = form.get("nickname", "")
        return "OK"


class _Handler(http.server.BaseHTTPRequestHandler):
    server_version = "palvo-test"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _send(self, status, text, ctype="text/plain; charset=utf-8"):
        body = text.encode("utf-8")
        self.send_response(status)
        for k, v in cors_headers(self.headers.get("Origin"), self.server.state.cors_scheme):
            self.send_header(k, v)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_OPTIONS(self):
        self._send(204, "")

    def _dispatch(self, form):
        path = urllib.parse.urlsplit(self.path).path
        status, text = self.server.web.call(path, form)
        # A slow service: the call is taken at once, its answer comes later.
        op = path[len("/palvo"):]
        delay = getattr(self.server.state, "answer_delays", {}).get(op)
        if delay is None:
            return self._send(status, text)
        time.sleep(delay)
        answered = time.monotonic()
        try:
            self._send(status, text)
            self.wfile.flush()
        except OSError:
            # The caller did not wait for the answer.
            self.close_connection = True
        print("answered %s %.6f" % (op, answered), flush=True)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path != "/palvoquery":
            return self._send(404, "")
        self._dispatch({})

    def do_POST(self):
        length = _int(self.headers.get("Content-Length"), -1)
        if length < 0 or length > MAX_BODY:
            self.close_connection = True
            return self._send(413, "E")
        body = self.rfile.read(length).decode("utf-8", errors="replace")
        form = {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}
        self._dispatch(form)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Running:
    def __init__(self, server, thread):
        self._server = server
        self._thread = thread
        self.host, self.port = server.server_address[:2]

    def shutdown(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


def serve(handler_cls, host, port, **attrs):
    server = _Server((host, port), handler_cls)
    for k, v in attrs.items():
        setattr(server, k, v)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                              name=handler_cls.__name__, daemon=True)
    thread.start()
    return Running(server, thread)


def start(st, host="127.0.0.1", port=0):
    """Serves the web service on a thread; returns an object with .port and .shutdown()."""
    return serve(_Handler, host, port, state=st, web=WebService(st))
