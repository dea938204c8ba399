"""Two real programs on one display, used as a new user would: a field of the
main window that Ctrl+A does not select (Backspace takes one character), a crowd made in the
create-crowd dialog, a chat opened with the peer's status in its header (the
same as the main window's list, also after a late offline notice), an
emoticon from the panel (the draft and the window's place kept), a text with
emoji, the own portrait of the first message, a picture, a file whose name
has an emoji sent with its progress bar, a refused file, the notes each side
keeps, the crowd joined and a chat there, a status change the peer sees, and
an exit and a new login with the conversation still there, the peer hearing
the new run and reaching it. Pictures of the windows go to the artifacts."""
import glob
import hashlib
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, StepScriptRuns, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "12345678901", "bobpw"
EMOJI_TEXT = "表情测试 😀👍🎉 ok"
FILE_NAME = "报告😀.bin"
REFUSED_NAME = "不要.txt"
CROWD_NAME = "新朋友群🎉"
CROWD_TEXT = "大家好 😀"
CROWD_REPLY = "收到 👍"
BACK_TEXT = "我回来了 👋"
WELCOME_TEXT = "欢迎回来"
# The heartbeat timers: every 3 s, and a peer silent for 15 s is shown
# offline. A new run heard within that silence is heard in time; a text to a
# linked peer leaves at once.
SILENCE_S = 15
BUSY, ONLINE = 33212, 33210  # the main menu's status items "忙碌" and "有空"


def write_png(path, width, height, rgb):
    """A plain picture of one colour with a dark frame, as PNG."""
    rows = b""
    for y in range(height):
        row = bytearray(b"\0")
        for x in range(width):
            edge = x < 4 or y < 4 or x >= width - 4 or y >= height - 4
            row += bytes((20, 20, 20)) if edge else bytes(rgb)
        rows += bytes(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def shot(name):
    path = os.path.join(ARTIFACTS, "windows_e2e_" + name + ".png")
    if os.path.exists(path):
        os.remove(path)
    return path


def js(s):
    return json.dumps(s, ensure_ascii=False)


def chat(peer, label, expr):
    """A step that reports "chat PEER label=<value of expr>"."""
    return "chat %s %s + (%s)" % (peer, js(label + "="), expr)


def notes(peer):
    return chat(peer, "notes", "$('.sys_msg_text').map(function () { return $(this).text(); }).get().join('|')")


def listed(peer):
    """The main window's list item of a contact."""
    return "$('.contact_item[contact_id=\"%s\"]')" % peer


def send(where, text):
    """Types a text into a chat window's input box and sends it."""
    return ("chat %s $('#local_textbox').append(document.createTextNode(%s)); "
            "$('#local_textbox').trigger($.Event('keyup', {keyCode: 65})); "
            "document.getElementById('ok_btn').click(); 1" % (where, js(text)))


def said(where, text):
    """A wait until a text is in the conversation of a chat window."""
    return "chatwait %s $('#remote_textbox').text().indexOf(%s) >= 0" % (where, js(text))


READY = "String(typeof g_bPageInited != 'undefined' && g_bPageInited)"


def open_chat(peer):
    """Steps: once the main window's list shows the peer online, its chat
    window is opened and its page ready."""
    return ["linkwait " + peer,
            "showcontact " + peer,
            "wait listed %s.hasClass('online_status_online')" % listed(peer),
            "eval - window.external.fnPrepareToChat(%s); 1" % js(peer),
            "chatwait %s %s" % (peer, READY)]


# A received or sent picture that is drawn (loaded with its size).
PICTURE = ("$('#remote_textbox img.external_img')"
           ".filter(function () { return this.complete && this.naturalWidth > 0; }).length")


@unittest.skipUnless(BINARY, "needs the program")
class WindowsWalkThroughTest(StepScriptRuns, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.tmp = tempfile.mkdtemp(prefix="palvo_windows_")
        cls.service, cls.web = start_service()
        # Two programs and their web processes on one display: a loaded
        # machine needs longer than the driver's usual limits.
        os.environ.setdefault("PALVO_E2E_WAIT_MS", "90000")
        # B stays through both of A's runs.
        os.environ.setdefault("PALVO_E2E_TIMEOUT_MS", "720000")

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.service)
        shutil.rmtree(cls.tmp, True)

    def value(self, events, tag):
        """The last reported value of a tag: "eval buttons" or "chat 123 status="."""
        sep = "" if tag.endswith("=") else " "
        hits = [e for e in events if e.startswith(tag + sep)]
        self.assertTrue(hits, (tag, events))
        return hits[-1][len(tag + sep):]

    def test_first_ten_minutes(self):
        src = os.path.join(self.tmp, "src")
        os.makedirs(src)
        big = os.path.join(src, FILE_NAME)
        with open(big, "wb") as f:
            # Big enough that the progress bar is seen on the way (10 MiB passed in
            # about 25 ms once the engine sent in trains).
            for i in range(200):
                f.write(hashlib.sha256(str(i).encode()).digest() * 8192)
        refused = os.path.join(src, REFUSED_NAME)
        with open(refused, "w") as f:
            f.write("x")
        picture = os.path.join(src, "照片.png")
        write_png(picture, 160, 100, (230, 120, 30))
        # Signs from one program to the other.
        (crowd_file, crowd_open, busy_seen, online_seen, a_gone, again_linked, b_slept, b_heard, welcome_got,
         again_done) = (os.path.join(self.tmp, n) for n in ("crowd", "crowd-open", "busy-seen", "online-seen", "a-gone",
                                                            "again-linked", "b-slept", "b-heard", "welcome-got",
                                                            "again-done"))

        # The header at once says what the main window's list says.
        bob = self.launch_script(BINARY, "windows_bob", open_chat(A) + [
            chat(A, "status", "$('#peer_status_label').text()"),
            "eval liststatus %s.find('.contact_status').text()" % listed(A),
            said(A, "ok"),
            # The text's own bubble: the picture may have come after it already.
            chat(A, "got", "(function (b) { return b.text() + '|' + b.find('img').length; })("
                           "$('#remote_textbox .msg_box').filter(function () {"
                           " return $(this).text().indexOf('ok') >= 0; }).last())"),
            "chatshot %s %s" % (A, shot("b_message")),
            "chatwait %s %s == 1" % (A, PICTURE),
            chat(A, "picture", "$('#remote_textbox img.external_img').map(function () {"
                               " return this.naturalWidth + 'x' + this.naturalHeight; }).get().join()"),
            "chatshot %s %s" % (A, shot("b_picture")),
            "chatwait %s $('#fr_accept').length == 1" % A,
            # The bar's fill as drawn, kept by the page when first seen: the
            # transfer may end before the next step.
            "chat %s window.fillSeen = ''; setInterval(function () {"
            " var f = $('#ft_progress .ft_fill').width() || 0;"
            " if (f > 0 && !window.fillSeen) window.fillSeen = f + '/' + $('#ft_progress .ft_track').width(); }, 10); 1" % A,
            "chat " + A + " document.getElementById('fr_accept').click(); 1",
            "chatwait %s !!window.fillSeen" % A,
            "chatshot %s %s" % (A, shot("b_progress")),
            chat(A, "fill", "window.fillSeen"),
            "chatwait %s $('.sys_msg_text:contains(文件已接收)').length == 1" % A,
            "chatwait %s $('#fr_cancel').length == 1" % A,
            "chat " + A + " document.getElementById('fr_cancel').click(); 1",
            # Time is under test: other lines go after 10 s, notes stay.
            "sleep 11000",
            notes(A),
            "chatshot %s %s" % (A, shot("b_notes")),
            # The crowd A made, joined and talked in.
            "crowdjoin " + crowd_file,
            "eval - window.external.fnPrepareToChatCrowd({crowd}); 1",
            "chatwait crowd " + READY,
            "memberwait " + A,
            "touch " + crowd_open,
            said("crowd", CROWD_TEXT),
            send("crowd", CROWD_REPLY),
            said("crowd", CROWD_REPLY),
            chat("crowd", "crowd", "$('#peer_name').text() + '|' + $('#remote_textbox .msg_box').map(function () {"
                                   " return $(this).text(); }).get().join('|')"),
            "chatshot crowd " + shot("b_crowd"),
            # A's new status, in the list and in the open conversation's header.
            "showcontact " + A,
            "wait busy %s.hasClass('online_status_busy')" % listed(A),
            "chatwait %s $('#peer_status_label').text() == '忙碌'" % A,
            "eval liststatus %s.find('.contact_status').text()" % listed(A),
            "shot " + shot("b_main_busy"),
            "chatshot %s %s" % (A, shot("b_busy")),
            "touch " + busy_seen,
            "wait online %s.hasClass('online_status_online')" % listed(A),
            "chatwait %s $('#peer_status_label').text() == '有空'" % A,
            chat(A, "back", "$('#peer_status_label').text()"),
            "touch " + online_seen,
            # Online while A exits and logs in again: B hears the new run
            # (its text, then its heartbeats once the ended run's last one is
            # older than the silence that shows a peer offline) and reaches it.
            "filewait " + again_linked,
            said(A, BACK_TEXT),
            # Time is under test: the ended run's heartbeats age out, counted
            # from its end (its last heartbeat went before).
            "sleepafter %s %d" % (a_gone, (SILENCE_S + 2) * 1000),
            "touch " + b_slept,
            "showcontact " + A,
            "wait heard %s.hasClass('online_status_online')" % listed(A),
            "chatwait %s $('#peer_status_label').text() == '有空'" % A,
            "touch " + b_heard,
            "shot " + shot("b_main_after_login_again"),
            send(A, WELCOME_TEXT),
            "filewait " + again_done,
        ], B, B_PWD)
        ming = self.launch_script(BINARY, "windows_ming", [
            "linkwait " + B,
            # Ctrl keys never reach the main page: Ctrl+A selects nothing,
            # and the Backspace behind it takes the character before the caret.
            "eval - fnCreateCrowd(''); 1",
            "wait dlg $('#create_crowd_name').length == 1",
            "eval - var e = $('#create_crowd_name')[0]; e.value = '群名ABC'; e.focus(); e.setSelectionRange(5, 5); 1",
            "key main ctrl+a",
            "key main BackSpace",
            "wait one_gone $('#create_crowd_name').val() == '群名AB'",
            "eval buttons $('#create_crowd_ok').text() + '|' + $('#create_crowd_cancel').text()",
            "shot " + shot("a_create_crowd"),
            # The crowd made in the dialog, for B to join.
            "eval - $('#create_crowd_name').val(%s); $('#create_crowd_ok').click(); 1" % js(CROWD_NAME),
            "crowdid %s %s" % (crowd_file, CROWD_NAME),
        ] + open_chat(B) + [
            chat(B, "status", "$('#peer_status_label').text()"),
            # The heartbeat watch's notice that B went quiet, handled after a
            # heartbeat of B that came meanwhile: B stays online in both.
            "offlinenotice " + B,
            chat(B, "status after notice", "$('#peer_status_label').text()"),
            "eval liststatus %s.find('.contact_status').text()" % listed(B),
            # A window moved away from where it opened stays there.
            "chatmove %s 420 130" % B,
            "chatpos " + B,
            "chat " + B + " window.notReloaded = 1; $('#local_textbox').text('草稿 '); "
            "document.getElementById('a_emotion').click(); 1",
            "chatwait %s $('#emotion_picker').is(':visible') && window.notReloaded === 1" % B,
            "chatshot %s %s" % (B, shot("a_emoticon_panel")),
            "chatpos " + B,
            "chat " + B + " document.querySelectorAll('#emotion_picker .emotion_item')[1].click(); 1",
            chat(B, "draft", "$('#local_textbox').text() + '|' + $('#local_textbox img').attr('filepath') + '|' + window.notReloaded"),
            send(B, EMOJI_TEXT),
            "chatwait %s $('.msg_portrait_self').length > 0" % B,
            chat(B, "portrait", "$('.msg_portrait_self').first().attr('src')"),
            chat(B, "sent", "$('#remote_textbox .msg_box').last().text() + '|' + $('#remote_textbox .msg_box img').length"),
            "chatshot %s %s" % (B, shot("a_sent")),
            # A picture from the picture button's chooser.
            "pickimage " + picture,
            "chat " + B + " document.getElementById('a_sendimg').click(); 1",
            "chatwait %s $('#local_textbox img.local_img').length == 1" % B,
            "chat " + B + " document.getElementById('ok_btn').click(); 1",
            "chatwait %s %s == 1" % (B, PICTURE),
            "chatshot %s %s" % (B, shot("a_picture")),
            # The widest fill the bar had, kept by the page: on a fast link
            # the bar may come and go between two steps.
            "chat %s window.fillMax = 0; setInterval(function () {"
            " var f = $('#ft_progress .ft_fill').width() || 0; if (f > window.fillMax) window.fillMax = f; }, 20); 1" % B,
            "chatoffer %s %s" % (B, big),
            "chatwait %s window.fillMax > 0" % B,
            "chatshot %s %s" % (B, shot("a_progress")),
            chat(B, "fill", "window.fillMax"),
            "chatwait %s $('.sys_msg_text:contains(文件已发送)').length == 1" % B,
            "chatoffer %s %s" % (B, refused),
            "chatwait %s $('.sys_msg_text:contains(对方现在不方便)').length == 1" % B,
            # Time is under test: other lines go after 10 s, notes stay.
            "sleep 11000",
            notes(B),
            "chatshot %s %s" % (B, shot("a_notes")),
            # The crowd's window once B is in it, and a text each way.
            "eval - window.external.fnPrepareToChatCrowd({crowd}); 1",
            "chatwait crowd %s && $('#crowd_members .crowd_member').length == 1" % READY,
            "filewait " + crowd_open,
            "memberwait " + B,
            send("crowd", CROWD_TEXT),
            said("crowd", CROWD_REPLY),
            chat("crowd", "crowd", "$('#peer_name').text() + '|' + $('#remote_textbox .msg_box').map(function () {"
                                   " return $(this).text(); }).get().join('|')"),
            "chatshot crowd " + shot("a_crowd"),
            # Busy, from the main menu; once B has seen it, back to 有空 and
            # the exit.
            "cmd %d" % BUSY,
            "filewait " + busy_seen,
            "cmd %d" % ONLINE,
            "wait own $('#a_login_status_item').attr('login_onlinestatus') == '0'",
            "filewait " + online_seen,
        ], A, A_PWD)
        ev_a = self.finish_script(ming)
        open(a_gone, "w").close()
        # The same user on the same computer logs in again.
        again = self.launch_script(BINARY, "windows_ming_again", open_chat(B) + [
            "touch " + again_linked,
            said(B, EMOJI_TEXT),
            send(B, BACK_TEXT),
            said(B, BACK_TEXT),
            said(B, WELCOME_TEXT),
            "touch " + welcome_got,
            chat(B, "kept", "$('#peer_status_label').text() + '|' + $('#remote_textbox').text().indexOf(%s)"
                 % js(EMOJI_TEXT)),
            "chatshot %s %s" % (B, shot("a_after_login_again")),
            "touch " + again_done,
        ], A, A_PWD, data=ming.data)
        ev_again = self.finish_script(again)
        ev_b = self.finish_script(bob)

        # The dialog's buttons in Chinese.
        self.assertEqual(self.value(ev_a, "eval buttons"), "确定|取消")
        # Both headers show the peer as the main window's list does: online,
        # also after the late offline notice.
        self.assertEqual(self.value(ev_a, "chat %s status=" % B), "有空")
        self.assertEqual(self.value(ev_a, "chat %s status after notice=" % B), "有空")
        self.assertEqual(self.value(ev_a, "eval liststatus"), "有空")
        self.assertEqual(self.value(ev_b, "chat %s status=" % A), "有空")
        # The emoticon panel opened without a reload: draft, place, emoticon at the caret.
        places = [e for e in ev_a if e.startswith("chatpos ")]
        self.assertEqual(places, ["chatpos %s 420,130" % B] * 2)
        self.assertEqual(self.value(ev_a, "chat %s draft=" % B), "草稿 |res:/gif/#401|1")
        # Emoji arrive whole on both sides, with the emoticon.
        self.assertEqual(self.value(ev_a, "chat %s sent=" % B), "草稿 %s|1" % EMOJI_TEXT)
        self.assertEqual(self.value(ev_b, "chat %s got=" % A), "草稿 %s|1" % EMOJI_TEXT)
        # No broken own portrait: the default one when there is no portrait file.
        self.assertEqual(self.value(ev_a, "chat %s portrait=" % B), "palvo://app/png/1437")
        # The picture arrives drawn at its own size.
        self.assertEqual(self.value(ev_b, "chat %s picture=" % A), "160x100")
        # The bar fills; the file arrives whole under its emoji name.
        filled, track = map(int, self.value(ev_b, "chat %s fill=" % A).split("/"))
        self.assertTrue(0 < filled <= track, (filled, track))
        self.assertGreater(int(self.value(ev_a, "chat %s fill=" % B)), 0)
        got = glob.glob(os.path.join(bob.data, "tarevo", "*", "received", "*", FILE_NAME))
        self.assertEqual(len(got), 1, glob.glob(os.path.join(bob.data, "tarevo", "**"), recursive=True))
        with open(big, "rb") as f1, open(got[0], "rb") as f2:
            self.assertEqual(hashlib.md5(f1.read()).digest(), hashlib.md5(f2.read()).digest())
        # Each side keeps its notes, naming the file, after other lines went.
        self.assertEqual(self.value(ev_a, "chat %s notes=" % B).split("|")[-2:],
                         ["文件已发送：" + FILE_NAME, "对方现在不方便：" + REFUSED_NAME])
        # The offer refused by hand leaves no line on the refusing side.
        self.assertEqual(self.value(ev_b, "chat %s notes=" % A).split("|")[-1:],
                         ["文件已接收：" + FILE_NAME])
        # The crowd under its name, both texts in order on both sides.
        for ev in (ev_a, ev_b):
            name, *texts = self.value(ev, "chat crowd crowd=").split("|")
            self.assertEqual(name, CROWD_NAME)
            self.assertEqual([t for t in texts if t in (CROWD_TEXT, CROWD_REPLY)], [CROWD_TEXT, CROWD_REPLY], texts)
        # B sees A busy in the list and in the header.
        self.assertEqual(self.value(ev_b, "eval liststatus"), "忙碌")
        # ...and back to 有空.
        self.assertEqual(self.value(ev_b, "chat %s back=" % A), "有空")
        # After the exit and the new login: the conversation is still there,
        # B online, and A talks again.
        kept_status, kept_at = self.value(ev_again, "chat %s kept=" % B).split("|")
        self.assertEqual(kept_status, "有空")
        self.assertGreaterEqual(int(kept_at), 0)
        # B hears the new run in the list and the header and reaches it, each
        # within the heartbeat silence (the signs' times are the programs' own).
        heard = os.path.getmtime(b_heard) - os.path.getmtime(b_slept)
        welcomed = os.path.getmtime(welcome_got) - os.path.getmtime(b_heard)
        print("\nafter the new login: B heard A %.1f s, B's text arrived %.1f s" % (heard, welcomed))
        self.assertLessEqual(heard, SILENCE_S)
        self.assertLessEqual(welcomed, SILENCE_S)


if __name__ == "__main__":
    unittest.main()
