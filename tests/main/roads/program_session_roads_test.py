"""Roads of the session on the real program (app/palvo as the README starts
it), each program on its own display, steered through its windows: a
blacklisted contact's double click tells the user instead of opening a chat;
blacklisting a contact whose chat window holds a file offer keeps the window
and says why; a file offer withdrawn (its bar's button, its window closed)
takes its notifier from the main page of a receiver with no chat window; a refused conference invitation leaves nothing behind, so the
next invitation to the same conference shows again; new gifts waiting at a
login that first asks for the profile open the gifts box once the profile is
set, and the desktop's tray then offers to minimise the shown window (not to
restore it); a user who adds me is shown in the list that now holds him,
whatever list was shown; a second login of the same account closes the first program's card
before its error bar shows; a copied text is handed to the desktop's clipboard
manager when the program ends, and pastes afterwards. Pictures of the windows go to the artifacts."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from palvo_control import PROGRAM, Pulse, until  # noqa: E402
from program_roads_test import A, A_PWD, B, B_PWD, BOB, READY, card_made, item, service, show_card, start  # noqa: E402

CAROL, CAROL_PWD = "20240001", "carolpw"
IN_BLACKLIST = "黑名单中的用户无法交谈"
DUPLICATE_LOGIN = "您的账号重复登录，本程序将退出。"
INVITED = "#msg_notifiers .msg_notifier[msg_type='37']"
BLACKLIST_GROUP = 9


def chats(p):
    return [w for w in p.windows() if w["kind"] == "chat"]


SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support")
# What another program pastes from the clipboard.
PASTE = ("import sys, gi; gi.require_version('Gdk', '3.0'); gi.require_version('Gtk', '3.0');"
         " from gi.repository import Gdk, Gtk;"
         " sys.stdout.write(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '')")


# Our own StatusNotifierWatcher, which reads the program's tray menu as a desktop's tray does.
WATCHER = os.path.join(os.path.dirname(os.path.dirname(PROGRAM)), "tests", "tray", "sni_watcher")


def desktop_tray(test):
    """A private session bus with our watcher on it, standing for a desktop's
    tray: the program's environment for it, and the watcher's state file
    (one "item <enabled> <toggle> <label>" line per menu entry)."""
    out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         capture_output=True, text=True, check=True).stdout.split()
    address, daemon = out[0], int(out[1])
    test.addCleanup(os.kill, daemon, signal.SIGTERM)
    folder = tempfile.mkdtemp(prefix="palvo-tray-")
    test.addCleanup(shutil.rmtree, folder, True)
    state = os.path.join(folder, "state")
    watcher = subprocess.Popen([WATCHER, state], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(watcher.wait, 10)
    test.addCleanup(watcher.terminate)
    until(lambda: os.path.exists(state), 20, "the tray watcher")
    return {"DBUS_SESSION_BUS_ADDRESS": address, "PALVO_TRAY": "sni"}, state


def tray_menu(state):
    """The tray menu's entries as the watcher read them last: {label: enabled}."""
    try:
        with open(state, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return {}
    return {line.split(" ", 3)[3]: line.split(" ")[1] == "1" for line in lines if line.startswith("item ")}


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool and pulseaudio")
class ProgramSessionRoads(unittest.TestCase):
    def test_copied_text_outlives_the_program(self):
        # The desktop's clipboard manager on the program's display.
        p = start(self, "a", service(self, lambda users: None), A, A_PWD)
        main = p.window("main")
        env = dict(os.environ, DISPLAY=p.display.name)
        manager = subprocess.Popen(["/usr/bin/python3", os.path.join(SUPPORT, "clipboard_manager.py")], env=env,
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(manager.stdout.close)
        self.addCleanup(manager.wait, 10)
        self.addCleanup(manager.terminate)
        self.assertEqual(manager.stdout.readline().strip(), "ready")
        said = []
        threading.Thread(target=lambda: said.extend(line.strip() for line in manager.stdout), daemon=True).start()

        text = "复制的一行 a copied line"
        p.eval(main, "window.external.fnRemoteTextCopy(%s), 1" % json.dumps(text))
        # Quit; the manager is asked to keep the copy before the program ends.
        proc = p.proc
        proc.send_signal(signal.SIGTERM)
        proc.wait(60)
        until(lambda: said, 10, "the clipboard manager asked to keep the copy")
        self.assertEqual(said[0], "saved " + text.encode().hex())
        # Pasted elsewhere after the program ended.
        pasted = subprocess.run(["/usr/bin/python3", "-c", PASTE], env=env, capture_output=True, timeout=30).stdout
        self.assertEqual(pasted.decode(), text)

    def test_blacklisted_contact_gets_no_chat(self):
        def change(users):
            for c in users[A]["contacts"]:
                if str(c["contact_id"]) == BOB:
                    c["group_id"] = BLACKLIST_GROUP
        p = start(self, "a", service(self, change), A, A_PWD)
        main = p.window("main")
        # Contacts menu, 黑名单(&B): chosen by its key, as a person does.
        p.choose(main, "#sf_contacts", "b")
        p.wait(main, "$(%s).length == 1" % json.dumps(item(BOB)), 20)
        prompt = "$('#global_err').is(':visible') && $('#global_err').text() == %s" % json.dumps(IN_BLACKLIST)
        p.click(main, item(BOB), double=True)
        p.wait(main, prompt, 60)
        # The prompt comes from the same double click that would open the
        # window: none was opened.
        self.assertEqual(chats(p), [])
        p.shot(main, "program_session_roads_blacklisted_no_chat")

    def linked_pair(self):
        """A and B, each on its own display, linked to each other."""
        pulses = [Pulse("null"), Pulse("null")]
        for pulse in pulses:
            self.addCleanup(pulse.stop)
        host = service(self, lambda users: None)
        a = start(self, "a", host, A, A_PWD, pulses[0])
        b = start(self, "b", host, B, B_PWD, pulses[1])
        a.wait_linked([B])
        b.wait_linked([A])
        return a, b

    def file_to_offer(self, size):
        folder = tempfile.mkdtemp(prefix="palvo-offer-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "report.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def test_blacklisting_keeps_a_chat_window_that_holds_a_file_offer(self):
        a, b = self.linked_pair()
        path = self.file_to_offer(256 * 1024)
        # B's group 同学, the contacts menu's first group, (&0).
        main = a.window("main")
        a.choose(main, "#sf_contacts", "0")
        chat = a.open_chat(B)
        a.offer_file(chat, path)
        a.wait(chat, "fnIsFileTranMode()", 30)
        # B sees the offer waiting for its answer.
        bm = b.window("main")
        b.wait(bm, "$(\"#msg_notifiers .msg_notifier[msg_type='5']\").length > 0", 30)

        # Contact menu of B on A's list, 移至(&V) > 黑名单(&B), by their keys.
        a.xdotool("mousemove", "--sync", *a.point(main, item(B)))
        a.xdotool("click", 3)
        until(lambda: a.overlays()["menu"], 30, "A's contact menu", 0.05)
        a.key("v", "b")
        until(lambda: not a.overlays()["menu"], 30, "A's contact menu closed", 0.05)
        # The window says why it stays, and keeps the offer.
        a.wait(chat, "$(\"#dlg_confirm[dlg_id='keywork_cfm']\").is(':visible')", 20)
        self.assertTrue([w for w in chats(a) if w["win"] == chat["win"]])
        self.assertEqual(a.eval(chat, "fnIsFileTranMode()"), "true")
        a.shot(chat, "program_session_roads_blacklisted_offer_kept")
        # Blacklisted all the same: B is on A's blacklist view.
        a.choose(main, "#sf_contacts", "b")
        a.wait(main, "$(%s).length == 1" % json.dumps(item(B)), 20)

    def test_a_withdrawn_file_offer_leaves_no_notifier(self):
        a, b = self.linked_pair()
        path = self.file_to_offer(64 * 1024)
        main, bm = a.window("main"), b.window("main")
        offer = "#msg_notifiers .msg_notifier[msg_type='5'][contact_id='%s']" % A
        # B's group 同学, the contacts menu's first group, (&0).
        a.choose(main, "#sf_contacts", "0")

        def by_the_bar_button(chat):
            a.click(chat, "#cancel_btn")

        def by_closing_the_window(chat):
            a.click(chat, "#a_sysmenu_close")
            a.wait(chat, "$(\"#dlg_confirm[dlg_id='keywork_cfm']\").is(':visible')", 15)
            a.click(chat, "#keywork_cfm_ok")
            until(lambda: not chats(a), 15, "A's chat window closed")

        for name, withdraw in (("bar_button", by_the_bar_button), ("window_closed", by_closing_the_window)):
            with self.subTest(name):
                chat = a.open_chat(B)
                a.offer_file(chat, path)
                a.wait(chat, "fnIsFileTranMode()", 30)
                # B, with no chat window, sees the offer on the main page.
                b.wait(bm, "$(%s).length == 1" % json.dumps(offer), 30)
                self.assertEqual(chats(b), [])
                withdraw(chat)
                b.wait(bm, "$(%s).length == 0" % json.dumps(offer), 20)
                b.shot(bm, "program_session_roads_offer_withdrawn_%s" % name)

    def test_refused_conference_invitation_shows_again(self):
        pulses = [Pulse("null"), Pulse("null")]
        for pulse in pulses:
            self.addCleanup(pulse.stop)
        host = service(self, lambda users: None)
        a = start(self, "a", host, A, A_PWD, pulses[0])
        b = start(self, "b", host, B, B_PWD, pulses[1])
        a.wait_linked([B])
        b.wait_linked([A])
        conf = a.open_conference()
        attender = "$(\"#conf_attenders .conf_attender[attender_id='%s']\").length" % B

        def invite():
            # B's contact group 同学, from the invite list.
            a.click(conf, "#conf_invite")
            a.wait(conf, "$('#conf_contacts').css('display') != 'none' && $('#conf_contacts li.conf_group').length > 0", 10)
            a.click(conf, "#conf_contacts li.conf_group[group_id='0']")
            a.wait(conf, attender + " == 1", 10)

        invite()
        bm = b.window("main")
        b.wait(bm, "$(\"%s\").length == 1" % INVITED, 30)
        b.click(bm, INVITED + " .notifier_deny")
        b.wait(bm, "$(\"%s\").length == 0" % INVITED, 10)
        # A hears the refusal: B's place says so (its invite list leaves B out).
        a.wait(conf, "$(\"#conf_attenders .conf_attender.conf_rejected[attender_id='%s']\").length == 1" % B, 30)
        # The same conference invites B again (as the page's invite list does).
        a.eval(conf, "window.external.fnConferenceInviteAttender('%s')" % B)
        b.wait(bm, "$(\"%s\").length == 1" % INVITED, 30)
        b.shot(bm, "program_session_roads_invited_again")

    def test_new_gifts_open_once_the_first_profile_is_set(self):
        def change(users):
            carol = users[CAROL]
            carol["reg_area"] = 0  # the profile lacks its area: the set-up comes first
            carol["has_new_gifts"] = 1
            carol["gifts"] = json.dumps([{"id": "1", "contact_id": A, "gifts": "[3]",
                                          "ts_received": str(int(time.time()))}])
        env, tray = desktop_tray(self)
        # The login asks for the profile first: the window stays at the login place.
        p = start(self, "c", service(self, change), CAROL, CAROL_PWD, env=env, placed=False)
        main = p.window("main")
        p.wait(main, "$('#dlg_baseinfo').is(':visible') && $('#bi_area option').length > 1", 30)
        # The area chosen in its list by the keyboard, then 确定.
        p.eval(main, "($('#bi_area').focus(), 1)")
        p.wait(main, "document.activeElement && document.activeElement.id == 'bi_area'", 10)
        p.key("Down")
        p.wait(main, "parseInt($('#bi_area').val(), 10) > 0", 10)
        p.click(main, "#bi_ok")
        p.wait(main, "$('#dlg_giftsbox').is(':visible') && $('#giftsbox_prompt').text() != '' && "
                     "$('#dlg_giftsbox .gb_item').length == 1", 30)
        p.shot(main, "program_session_roads_gifts_after_profile")
        # The desktop shows: its tray offers to minimise it, not to restore it.
        until(lambda: tray_menu(tray).get("最小化(_M)") is True and tray_menu(tray).get("恢复(_R)") is False, 20,
              "the tray menu offering 最小化, not 恢复", 0.1)
        # And 最小化 takes the window off the screen.
        with open(tray + ".cmd", "w", encoding="utf-8") as f:
            f.write("click 最小化(_M)\n")
        until(lambda: tray_menu(tray).get("恢复(_R)") is True, 20, "the tray menu offering 恢复", 0.1)
        p.display.screen_shot("program_session_roads_minimised_after_profile")


    def test_a_user_who_adds_me_shows_in_the_list_that_holds_him(self):
        def change(users):
            # A and B are no contacts of each other yet.
            def other(c, user):
                return str(c["contact_id"] if isinstance(c, dict) else c) != user
            users[A]["contacts"] = [c for c in users[A]["contacts"] if other(c, B)]
            users[B]["contacts"] = [c for c in users[B]["contacts"] if other(c, A)]
        host = service(self, change)
        a = start(self, "a", host, A, A_PWD)
        b = start(self, "b", host, B, B_PWD)
        main = a.window("main")
        # A looks at its blacklist (contacts menu, 黑名单(&B)).
        a.choose(main, "#sf_contacts", "b")
        a.wait(main, "$('#desktop_list').length == 1 && $(%s).length == 0" % json.dumps(item(B)), 20)
        # B adds A, as its add dialog's OK does.
        b.eval(b.window("main"), "(fnAddContactsSubmitToServer('%s', '', '8', ''), 1)" % A)
        # A's desktop turns to the friends, which now hold B.
        a.wait(main, "$(%s).length == 1" % json.dumps(item(B)), 60)
        a.shot(main, "program_session_roads_added_me_shown")

    def test_second_login_closes_the_card_before_the_error_bar(self):
        host = service(self, lambda users: None)
        first = start(self, "first", host, A, A_PWD)
        main = first.window("main")
        first.wait(main, "$(%s).length > 0" % json.dumps(item(BOB)), 30)
        # The pointer rests on Bob: his card shows beside the window.
        show_card(first, main, BOB)
        # The same account logs in elsewhere: the first program says so, its
        # card gone so as not to cover the bar.
        start(self, "second", host, A, A_PWD)
        first.wait(main, "$('#global_err').is(':visible') && $('#global_err').text() == %s" % json.dumps(DUPLICATE_LOGIN),
                   30)
        until(lambda: not card_made(first), 3, "the first program's card closed by the error bar", 0.05)
        first.display.screen_shot("program_session_roads_duplicate_login_bar")

if __name__ == "__main__":
    unittest.main()
