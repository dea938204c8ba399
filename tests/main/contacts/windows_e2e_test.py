"""Two real programs on one display, used as a new user would: a field of the
main window emptied with Ctrl+A and Backspace, the create-crowd dialog's
buttons, a chat opened with the peer's status in its header, an emoticon from
the panel (the draft and the window's place kept), a text with emoji, the own
portrait of the first message, a file whose name has an emoji sent with its
progress bar, a refused file, and the notes each side keeps. Pictures of the
windows go to the artifacts."""
import glob
import hashlib
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ARTIFACTS, StepScriptRuns, start_service, stop_service  # noqa: E402

BINARY = os.environ.get("PALVO_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "12345678901", "bobpw"
EMOJI_TEXT = "表情测试 😀👍🎉 ok"
FILE_NAME = "报告😀.bin"
REFUSED_NAME = "不要.txt"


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
        os.environ.setdefault("PALVO_E2E_TIMEOUT_MS", "360000")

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
            # Big enough that the progress bar is seen on the way.
            for i in range(40):
                f.write(hashlib.sha256(str(i).encode()).digest() * 8192)
        refused = os.path.join(src, REFUSED_NAME)
        with open(refused, "w") as f:
            f.write("x")
        ready = "String(typeof g_bPageInited != 'undefined' && g_bPageInited)"

        bob = self.launch_script(BINARY, "windows_bob", [
            "linkwait " + A,
            "eval - window.external.fnPrepareToChat(%s); 1" % js(A),
            "chatwait %s %s" % (A, ready),
            chat(A, "status", "$('#peer_status_label').text()"),
            "chatwait %s $('#remote_textbox .msg_box').text().indexOf('ok') >= 0" % A,
            chat(A, "got", "$('#remote_textbox .msg_box').last().text() + '|' + $('#remote_textbox .msg_box img').length"),
            "chatshot %s %s" % (A, shot("b_message")),
            "chatwait %s $('#fr_accept').length == 1" % A,
            "chat " + A + " document.getElementById('fr_accept').click(); 1",
            # The bar's fill as drawn, kept by the page when first seen: the
            # transfer may end before the next step.
            "chatwait %s $('#ft_progress .ft_fill').width() > 0 && "
            "!!(window.fillSeen = $('#ft_progress .ft_fill').width() + '/' + $('#ft_progress .ft_track').width())" % A,
            "chatshot %s %s" % (A, shot("b_progress")),
            chat(A, "fill", "window.fillSeen"),
            "chatwait %s $('.sys_msg_text:contains(文件已接收)').length == 1" % A,
            "chatwait %s $('#fr_cancel').length == 1" % A,
            "chat " + A + " document.getElementById('fr_cancel').click(); 1",
            # Time is under test: other lines go after 10 s, notes stay.
            "sleep 11000",
            notes(A),
            "chatshot %s %s" % (A, shot("b_notes")),
        ], B, B_PWD)
        ming = self.launch_script(BINARY, "windows_ming", [
            "linkwait " + B,
            # Ctrl+A then Backspace empties a main-window field.
            "eval - fnCreateCrowd(''); 1",
            "wait dlg $('#create_crowd_name').length == 1",
            "eval - var e = $('#create_crowd_name')[0]; e.value = '群名ABC'; e.focus(); e.setSelectionRange(5, 5); 1",
            "key main ctrl+a",
            "key main BackSpace",
            "wait emptied $('#create_crowd_name').val() == ''",
            "eval buttons $('#create_crowd_ok').text() + '|' + $('#create_crowd_cancel').text()",
            "shot " + shot("a_create_crowd"),
            "eval - $('#create_crowd_cancel').click(); 1",
            "eval - window.external.fnPrepareToChat(%s); 1" % js(B),
            "chatwait %s %s" % (B, ready),
            chat(B, "status", "$('#peer_status_label').text()"),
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
            "chat " + B + " $('#local_textbox').append(document.createTextNode(%s)); "
            "$('#local_textbox').trigger($.Event('keyup', {keyCode: 65})); "
            "document.getElementById('ok_btn').click(); 1" % js(EMOJI_TEXT),
            "chatwait %s $('.msg_portrait_self').length > 0" % B,
            chat(B, "portrait", "$('.msg_portrait_self').first().attr('src')"),
            chat(B, "sent", "$('#remote_textbox .msg_box').last().text() + '|' + $('#remote_textbox .msg_box img').length"),
            "chatshot %s %s" % (B, shot("a_sent")),
            "chatoffer %s %s" % (B, big),
            "chatwait %s $('#ft_progress .ft_fill').width() > 0" % B,
            "chatshot %s %s" % (B, shot("a_progress")),
            "chatwait %s $('.sys_msg_text:contains(文件已发送)').length == 1" % B,
            "chatoffer %s %s" % (B, refused),
            "chatwait %s $('.sys_msg_text:contains(对方现在不方便)').length == 1" % B,
            # Time is under test: other lines go after 10 s, notes stay.
            "sleep 11000",
            notes(B),
            "chatshot %s %s" % (B, shot("a_notes")),
        ], A, A_PWD)
        ev_a = self.finish_script(ming)
        ev_b = self.finish_script(bob)

        # Ctrl+A in a main-window field; the dialog's buttons in Chinese.
        self.assertEqual(self.value(ev_a, "eval buttons"), "确定|取消")
        # Both headers show the peer as the main window knows it: online.
        self.assertEqual(self.value(ev_a, "chat %s status=" % B), "有空")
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
        # The bar fills; the file arrives whole under its emoji name.
        filled, track = map(int, self.value(ev_b, "chat %s fill=" % A).split("/"))
        self.assertTrue(0 < filled <= track, (filled, track))
        got = glob.glob(os.path.join(bob.data, "tarevo", "*", "received", "*", FILE_NAME))
        self.assertEqual(len(got), 1, glob.glob(os.path.join(bob.data, "tarevo", "**"), recursive=True))
        with open(big, "rb") as f1, open(got[0], "rb") as f2:
            self.assertEqual(hashlib.md5(f1.read()).digest(), hashlib.md5(f2.read()).digest())
        # Each side keeps its notes, naming the file, after other lines went.
        self.assertEqual(self.value(ev_a, "chat %s notes=" % B).split("|")[-2:],
                         ["文件已发送：" + FILE_NAME, "对方现在不方便：" + REFUSED_NAME])
        self.assertEqual(self.value(ev_b, "chat %s notes=" % A).split("|")[-2:],
                         ["文件已接收：" + FILE_NAME, "文件接收已取消"])


if __name__ == "__main__":
    unittest.main()
