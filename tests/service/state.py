"""In-memory state of the test service: accounts, contacts, groups, crowds,
stored messages and web-service sessions, loaded from a JSON fixture.

Every public method takes the one lock, so the HTTP threads and the UDP
servers may share a State.
"""

import copy
import json
import secrets
import threading
import time

import xxtea

# Options of a user as the login reply names them, with their start values.
OPTION_DEFAULTS = {
    "palvo_opt_idleminutes": 10,
    "palvo_opt_idleswitchstatus": 2,
    "palvo_opt_autoreplycustmsg": "",
    "palvo_opt_font_size": 10,
    "palvo_opt_font_color": 0,
    "palvo_opt_font_colorpeer": 0,
    "palvo_opt_font_bold": 0,
    "palvo_opt_quickreplymsg": "",
    "palvo_opt_skin": 0,
    "palvo_opt_skin_sys": 0,
    "palvo_opt_msg_sound": 1,
    "palvo_opt_classic_chat_ui": 0,
    "palvo_opt_classic_chat_time": 0,
    "palvo_opt_alwaystopmost": 0,
    "palvo_opt_min_lock": 0,
    "palvo_opt_autohidenav": 1,
    "palvo_opt_videofullsize": 0,
}

ADDRESS_FIELDS = ("ps_ip", "hs_ip", "ms_ip", "rs_ip", "ps_port", "hs_port", "ms_port", "rs_port",
                  "ip", "ip_hs", "ip_ms", "ip_rs", "port", "port_hs", "port_ms", "port_rs")

NAV_PAGES = ("general", "info", "shopping", "ent", "life", "movie", "others")

COMM_PAGE_SIZE = 24

# A number may arrive at most this far below the highest one seen, once:
# the pages run some calls side by side, so they can overtake each other.
DEFAULT_REPLAY_WINDOW = 16


def _user_defaults(uid):
    return {
        "user_id": uid,
        "password": "",
        "reg_nickname": str(uid),
        "reg_gender": 0,
        "reg_birth_year": 0,
        "reg_birth_month": 0,
        "reg_birth_day": 0,
        "reg_area": 0,
        "reg_city": 0,
        "privacy_addascontact_type": 0,
        "privacy_beforeadd_question": "",
        "privacy_beforeadd_answer": "",
        "privacy_openscope": 0,
        "options": dict(OPTION_DEFAULTS),
        "coin_cnt": 0,
        "ts_star_valid": 0,
        "online_seconds": 0,
        "ts_payedmember_valid": 0,
        "portrait_setted": 0,
        "portrait_file": "",
        "portrait_file_crc32": 0,
        "palvo_desktop": 1,
        "default_groupid": 8,
        "palvo_status_info": "",
        "history_key": "",
        "glspek": "",
        "groups": {},
        "contacts": [],
        "recent_contacts": "[]",
        "crowdnotice_read": "{}",
        "gifts": "[]",
        "has_new_gifts": 0,
        "mob_enabled": 0,
        "album": [],
        # Kept across runs so that a later login can report them.
        "offline_msgs": [],
        "mob_msgs": [],
        "address": {},
        "palvo_session_key": "",
        "last_login_time": 0,
        "last_ps": ["", 0],
        "last_self": ["", 0],
        "online": 0,
    }


def _crowd_defaults(cid):
    return {
        "crowd_id": cid,
        "owner": 0,
        "name": "",
        "category": 0,
        "subclass": 0,
        "readme": "",
        "portrait_file": "0",
        "portrait_file_crc32": 0,
        "attend_type": 0,
        "question": "",
        "answer": "",
        "notice": "",
        "notice_ts": 0,
        "members": {},
        "dismissed": 0,
    }


def _contact_entry(cid, group_id=8):
    return {"contact_id": cid, "group_id": group_id, "hide_to_peer": 0, "show_to_peer": 0,
            "screen_to_peer": 0, "care_online": 0, "memo": ""}


class Session:
    """One challenged or logged-in web-service session of a user."""

    def __init__(self, prefix, number, mac, window):
        self.prefix = prefix
        self.floor = number     # the challenge's number: never valid itself
        self.highest = number
        self.used = set()
        self.mac = mac
        self.window = window
        self.keys = set()       # key texts accepted after the login call
        self.logged_in = False

    def take(self, number):
        """Accepts each session number once; numbers far below the highest
        one seen, or not above the challenge's, are refused."""
        if number <= self.floor or number in self.used:
            return False
        if number <= self.highest - self.window:
            return False
        self.used.add(number)
        self.highest = max(self.highest, number)
        self.used = {n for n in self.used if n > self.highest - self.window}
        return True


class State:
    def __init__(self):
        self.lock = threading.RLock()
        self.users = {}
        self.crowds = {}
        self.nav = {p: "" for p in NAV_PAGES}
        self.sys = {"release_version": "1.56", "release_update_size": 0, "enable_crowd": 1,
                    "enable_conf": 1, "enable_mob": 1, "notice_html": ""}
        # Set by whoever starts the servers.
        self.server_lists = {"ps": [], "hs": [], "ms": [], "rs": []}
        self.fs_domain = None
        self.release_file = None
        self.release_rate = 0  # bytes per second of release downloads, 0: at once
        self.release_busy = False
        self.album_limit = 50
        self.cors_scheme = "palvo"
        self.replay_window = DEFAULT_REPLAY_WINDOW
        self.sessions = {}
        self.exceptions = []
        self.uploads = []
        # Callables f(user_id) told when a mobile message waits (push server);
        # called by take_notices' caller, outside the lock.
        self.mob_listeners = []
        self._notices = []
        self.path = None

    # ---- loading and saving -------------------------------------------------

    @classmethod
    def load(cls, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        st = cls.from_dict(data)
        st.path = path
        return st

    @classmethod
    def from_dict(cls, data):
        st = cls()
        for raw in data.get("users", []):
            uid = int(raw["user_id"])
            user = _user_defaults(uid)
            for k, v in raw.items():
                if k == "options":
                    user["options"].update(v)
                elif k == "contacts":
                    user["contacts"] = [dict(_contact_entry(int(c["contact_id"])), **c) if isinstance(c, dict)
                                        else _contact_entry(int(c)) for c in v]
                    for c in user["contacts"]:
                        c["contact_id"] = int(c["contact_id"])
                else:
                    user[k] = v
            user["user_id"] = uid
            if not user["glspek"]:
                user["glspek"] = secrets.token_hex(16)
            if not user["history_key"]:
                user["history_key"] = ",".join(str(secrets.randbelow(2**31)) for _ in range(4))
            st.users[uid] = user
        for raw in data.get("crowds", []):
            cid = int(raw["crowd_id"])
            crowd = _crowd_defaults(cid)
            crowd.update(raw)
            crowd["crowd_id"] = cid
            crowd["owner"] = int(crowd["owner"])
            crowd["members"] = {int(k): v for k, v in dict(crowd["members"]).items()}
            st.crowds[cid] = crowd
        st.nav.update(data.get("nav", {}))
        st.sys.update(data.get("sys", {}))
        return st

    def to_dict(self):
        with self.lock:
            users = []
            for u in self.users.values():
                u = copy.deepcopy(u)
                u["online"] = 0
                users.append(u)
            crowds = []
            for c in self.crowds.values():
                c = copy.deepcopy(c)
                c["members"] = {str(k): v for k, v in c["members"].items()}
                crowds.append(c)
            return {"users": users, "crowds": crowds, "nav": dict(self.nav), "sys": dict(self.sys)}

    def save(self, path=None):
        path = path or self.path
        with open(path, "w", encoding="utf-8") as f:
            json.dump(self.to_dict(), f, ensure_ascii=False, indent=1)

    # ---- users -------------------------------------------------------------

    def user(self, uid):
        try:
            return self.users.get(int(uid))
        except (TypeError, ValueError):
            return None

    def digest_of(self, user):
        pw = user["password"]
        return pw.lower() if user.get("password_is_digest") else xxtea.password_digest(pw)

    def contact_entry(self, user, cid):
        for c in user["contacts"]:
            if c["contact_id"] == cid:
                return c
        return None

    def set_server_list(self, kind, entries):
        """kind: 'ps', 'hs', 'ms' or 'rs'; entries: (ip, port) pairs."""
        with self.lock:
            self.server_lists[kind] = [{"ip": ip, "port": int(port)} for ip, port in entries]

    def comm_data(self, user):
        """What a peer needs to reach this user."""
        a = user["address"]
        return {
            "user_id": user["user_id"],
            "mob_enabled": user["mob_enabled"],
            "privacy_openscope": user["privacy_openscope"],
            "reg_nickname": user["reg_nickname"],
            "palvo_status_info": user["palvo_status_info"],
            "online_seconds": user["online_seconds"],
            "ts_payedmember_valid": user["ts_payedmember_valid"],
            "portrait_setted": user["portrait_setted"],
            "portrait_file": user["portrait_file"],
            "portrait_file_crc32": user["portrait_file_crc32"],
            "fs_domain": self.fs_domain or "",
            "login_time": user["last_login_time"],
            "palvo_ps_ip": a.get("ps_ip", ""), "palvo_hs_ip": a.get("hs_ip", ""),
            "palvo_ms_ip": a.get("ms_ip", ""), "palvo_rs_ip": a.get("rs_ip", ""),
            "palvo_ps_port": int(a.get("ps_port", 0)), "palvo_hs_port": int(a.get("hs_port", 0)),
            "palvo_ms_port": int(a.get("ms_port", 0)), "palvo_rs_port": int(a.get("rs_port", 0)),
            "palvo_ip": a.get("ip", ""), "palvo_ip_hs": a.get("ip_hs", ""),
            "palvo_ip_ms": a.get("ip_ms", ""), "palvo_ip_rs": a.get("ip_rs", ""),
            "palvo_port": int(a.get("port", 0)), "palvo_port_hs": int(a.get("port_hs", 0)),
            "palvo_port_ms": int(a.get("port_ms", 0)), "palvo_port_rs": int(a.get("port_rs", 0)),
            "palvo_session_key": user["palvo_session_key"],
            "palvo_is_online": user["online"],
        }

    def post_offline(self, receiver, sender, msg_type, message, crowd=None):
        """Keeps a message for receiver until its next login fetches it."""
        with self.lock:
            rec = self.user(receiver)
            if rec is None:
                return False
            entry = {
                "sender_id": sender["user_id"], "nickname": sender["reg_nickname"],
                "portrait": sender["portrait_file"], "fs_domain": self.fs_domain or "",
                "crowd_id": 0, "crowd_name": "", "crowd_portrait": "", "crowd_fs_domain": "",
                "msg_type": int(msg_type) & 0xFF, "message": message, "ts_post": int(time.time()),
            }
            if crowd:
                entry.update(crowd)
            rec["offline_msgs"].append(entry)
            return True

    def post_mob(self, receiver, sender, message, notify_now=True):
        """Keeps a mobile message; notify_now=False leaves the listeners to
        a later run_notices (for callers that hold the lock)."""
        with self.lock:
            rec = self.user(receiver)
            if rec is None:
                return False
            rec["mob_msgs"].append({
                "sender_id": sender["user_id"], "nickname": sender["reg_nickname"],
                "portrait": sender["portrait_file"], "content": message, "type": 0,
                "ts_post": int(time.time()), "send_type": "pc", "fs_domain": self.fs_domain or ""})
            self._notices.append(rec["user_id"])
        if notify_now:
            self.run_notices()
        return True

    def run_notices(self):
        """Tells the listeners about waiting mobile messages; call without the lock."""
        with self.lock:
            notices, self._notices = self._notices, []
            listeners = list(self.mob_listeners)
        for uid in notices:
            for f in listeners:
                f(uid)

    # ---- sessions ----------------------------------------------------------

    def start_challenge(self, uid, mac):
        """Returns (prefix, number) and replaces any earlier session."""
        with self.lock:
            prefix = secrets.token_hex(16)
            number = 1 + secrets.randbelow(1000000)
            s = Session(prefix, number, mac, self.replay_window)
            self.sessions[int(uid)] = s
            return prefix, number

    def check_key(self, uid, key_text, login=False):
        """The key text the request's key was made with, or None.

        A key deciphers, with the password digest (or, for a remembered
        login, the client's token), to the session prefix, that same digest
        and a session number not used before.
        """
        with self.lock:
            user = self.user(uid)
            s = self.sessions.get(int(uid)) if user else None
            if s is None or not key_text or (s.logged_in == login):
                return None
            if login:
                candidates = [self.digest_of(user),
                              xxtea.remembered_token(s.mac, self.digest_of(user), uid, user["glspek"])]
            else:
                candidates = list(s.keys)
            for k in candidates:
                for text in (key_text, key_text.replace(" ", "+")):
                    parts = xxtea.split_web_key(text, k)
                    if parts and parts[0] == s.prefix and parts[1] == k:
                        if not s.take(parts[2]):
                            return None
                        if login:
                            s.logged_in = True
                            s.keys = {k, self.digest_of(user)}
                        return k
            return None

    def end_session(self, uid):
        with self.lock:
            self.sessions.pop(int(uid), None)


def make_big_fixture(n, first_id=100000, password="pw"):
    """A fixture dict with one user (first_id) having n contacts."""
    users = [{"user_id": first_id, "password": password, "reg_nickname": "big",
              "contacts": [first_id + 1 + i for i in range(n)]}]
    for i in range(n):
        users.append({"user_id": first_id + 1 + i, "password": password,
                      "reg_nickname": "contact %d" % (i + 1), "contacts": [first_id]})
    return {"users": users, "crowds": []}
