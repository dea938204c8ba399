"""The login road on the real program under X against the local test service:
login view, a good login that reaches the contact list, and the refusals
(wrong password, unknown account, service down) that leave the login view
usable. Pictures of the login view and the contact list go to the artifacts."""
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, SharedService, data_folder, events_of, start_program, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_E2E_BINARY", "")
LOGIN_ERR = "用户名或密码错误"
NETWORK_ERR = "网络或服务器不可用，请稍后重试"


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class LoginRoadTest(SharedService, unittest.TestCase):

    def launch(self, user, pwd, host, timeout_ms=60000, extra=None, data=None):
        if data is None:
            data = self.data_folder(host)
        env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd,
                   PALVO_E2E_TIMEOUT_MS=str(timeout_ms), NO_AT_BRIDGE="1")
        env.update(extra or {})
        return start_program(BINARY, env)

    def data_folder(self, host):
        data = data_folder(host, "palvo_e2e_")
        self.addCleanup(shutil.rmtree, data, True)
        return data

    @staticmethod
    def collect(proc, timeout_s):
        out, err = proc.communicate(timeout=timeout_s)
        return proc.returncode, events_of(out), err

    @staticmethod
    def read_aside(proc, *prefixes):
        """Reads the program's output in threads as it comes; returns for each
        prefix an event set once an event starts with it, and a function that
        waits for the end as collect() does."""
        seen = dict((p, threading.Event()) for p in prefixes)
        out, err = [], []

        def read_out():
            for line in proc.stdout:
                out.append(line)
                for prefix, e in seen.items():
                    if line.startswith("event: " + prefix):
                        e.set()

        readers = [threading.Thread(target=read_out, daemon=True),
                   threading.Thread(target=lambda: err.extend(proc.stderr), daemon=True)]
        for r in readers:
            r.start()

        def finish(timeout_s):
            proc.wait(timeout_s)
            for r in readers:
                r.join(10)
            proc.stdout.close()
            proc.stderr.close()
            return proc.returncode, events_of("".join(out)), "".join(err)
        return seen, finish

    def run_program(self, user, pwd, host, timeout_ms=60000, shots=None, data=None):
        return self.collect(self.launch(user, pwd, host, timeout_ms, shots, data), timeout_ms / 1000 + 60)

    def login_states(self, events):
        return [e[len("login-state "):] for e in events if e.startswith("login-state ")]

    def test_good_password_reaches_the_contact_list(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        login_shot = os.path.join(ARTIFACTS, "mainwnd_login_view.png")
        contacts_shot = os.path.join(ARTIFACTS, "mainwnd_contact_list.png")
        for p in (login_shot, contacts_shot):
            if os.path.exists(p):
                os.remove(p)
        data = self.data_folder(self.web)
        rc, events, err = self.run_program("123456", "test123", self.web, shots={
            "PALVO_E2E_SHOT_LOGIN": login_shot, "PALVO_E2E_SHOT_CONTACTS": contacts_shot,
            "PALVO_E2E_CLIPBOARD": "000123456"}, data=data)
        self.assertIn("accounts 0 ", events)  # no account remembered yet
        self.assertEqual(rc, 0, err[-3000:])
        self.assertTrue([e for e in events if e.startswith("login-view init-args=279 ")], events)
        logged = [e for e in events if e.startswith("logged-in ")]
        self.assertEqual(len(logged), 1, events)
        self.assertIn("contacts=2", logged[0])
        self.assertIn("groups=1", logged[0])
        self.assertNotIn("timeout", events)
        shown = [e for e in events if e.startswith("contacts-shown ")]
        self.assertTrue(shown and shown[0].startswith("contacts-shown items=1 "), events)  # the friends list
        self.assertIn("activity=1", events)  # key presses reach the idle detection
        # While the exit waits for the service, the session's timers (keep-alive,
        # address report, link detection, idle and server-link checks) are stopped.
        self.assertIn("exit-timers none", events)
        # The login view offers a clipboard account id, leading zeros read away.
        self.assertIn("paste shown 123456", events)
        self.assertTrue(os.path.exists(login_shot), events)
        self.assertTrue(os.path.exists(contacts_shot), events)
        self.assertEqual(events[-1], "loop-ended")
        # The next start shows the account that logged in.
        rc, events, err = self.run_program("123456", "wrong-pass", self.web, timeout_ms=20000, data=data)
        self.assertIn("accounts 1 123456", events)

    def test_refusals_leave_the_login_view_usable(self):
        cases = [("wrong password", "123456", "wrong-pass", self.web, LOGIN_ERR),
                 ("unknown account", "7654321", "whatever", self.web, LOGIN_ERR),
                 ("service down", "123456", "test123", "127.0.0.1:%d" % closed_port(), NETWORK_ERR)]
        # Each in a data folder of its own: they run side by side.
        procs = [self.launch(user, pwd, host, 20000, {"PALVO_E2E_CLIPBOARD": "12345"}) for _, user, pwd, host, _ in cases]
        for (name, user, pwd, host, text), proc in zip(cases, procs):
            with self.subTest(name):
                rc, events, err = self.collect(proc, 80)
                self.assertIn("paste hidden", events)  # five digits are no account id
                self.assertFalse([e for e in events if e.startswith("logged-in")], events)
                self.assertIn(text + "|usable", self.login_states(events), events)

    def test_second_client_goes_online_and_offline_in_the_first_ones_list(self):
        # A stays; B logs in, stays 10 s and ends; A hears B's heartbeats and
        # then their silence, and ends on it (90 s at most).
        a = self.launch("123456", "test123", self.web, 150000, {"PALVO_E2E_STAY_MS": "90000",
                                                                 "PALVO_E2E_WATCH": "8888888",
                                                                 "PALVO_E2E_WATCH_GONE": "1"})
        # B comes once A is in: A sees it arrive as it is before it turns busy.
        arrived = "watch 8888888 online=1 status=0 "
        a_seen, a_finish = self.read_aside(a, "logged-in ", arrived)
        a_seen["logged-in "].wait(60)
        go = os.path.join(tempfile.mkdtemp(prefix="palvo_e2e_go_"), "busy")
        self.addCleanup(shutil.rmtree, os.path.dirname(go), True)
        b = self.launch("8888888", "test456", self.web, 120000, {"PALVO_E2E_STAY_MS": "10000",
                                                                 "PALVO_E2E_WATCH": "123456",
                                                                 "PALVO_E2E_COMMAND": "33212",
                                                                 "PALVO_E2E_COMMAND_FILE": go})
        # (a wait past its deadline lets B go on: the watch events below show what A saw)
        a_seen[arrived].wait(60)
        open(go, "w").close()
        rc_b, events_b, err_b = self.collect(b, 180)
        rc_a, events_a, err_a = a_finish(180)
        watch_a = [re.sub(r" ms=\d+$", "", e) for e in events_a if e.startswith("watch ")]
        self.assertIn("watch 8888888 online=1 status=0 linked=1", watch_a, events_a)
        online_at = watch_a.index("watch 8888888 online=1 status=0 linked=1")
        # B chose busy from its status menu: the heartbeats carry it to A.
        self.assertIn("command 33212 status=2", events_b)
        self.assertIn("status-shown 2 (忙碌)", events_b)  # and its page shows it
        self.assertIn("watch 8888888 online=1 status=2 linked=1", watch_a[online_at:], events_a)
        self.assertTrue([w for w in watch_a[online_at:] if " online=0 status=1" in w], events_a)
        watch_b = [re.sub(r" ms=\d+$", "", e) for e in events_b if e.startswith("watch ")]
        self.assertIn("watch 123456 online=1 status=0 linked=1", watch_b, events_b)
        self.assertEqual((rc_a, rc_b), (0, 0), err_a[-2000:] + err_b[-2000:])

    def test_silent_server_kind_ends_in_the_network_prompt(self):
        service, web = start_service("--silent", "hs")
        try:
            rc, events, err = self.run_program("123456", "test123", web, timeout_ms=60000)
        finally:
            stop_service(service)
        self.assertFalse([e for e in events if e.startswith("logged-in")], events)
        self.assertIn(NETWORK_ERR + "|usable", self.login_states(events), events)
        self.assertNotIn("timeout", events)


if __name__ == "__main__":
    unittest.main()
