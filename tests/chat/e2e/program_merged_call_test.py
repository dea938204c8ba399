"""A call in the merged window, between two real programs (app/palvo as the
README starts it), each on its own display with its own sound server. A
merges its chats, has Bob's conversation (a draft typed in it) and B's in
the panel, and calls B from B's conversation: the call keeps the window to
itself (no panel, 423 x 521), and Bob's conversation reopens at once in a
new merged window at the same place, with its draft, where A writes to Bob
while the call runs. After the hang-up B's conversation goes back to the
merged window's panel, first, and the call's window is gone. Then B calls
while A's merged window shows B: opening Bob from the desktop switches the
same window to Bob (no second merged window) and takes the ringing bar
away; back to B it rings again; closing B's conversation leaves Bob's in
the window and B hears the refusal. B back in the panel, not shown: B's
next call flags B's item instead of raising a notifier in the main window,
and B's conversation, clicked, rings and is answered. Pictures of the
windows go to the artifacts.

On a desktop (openbox, also with xcompmgr) the call is what the person sees:
a call started in the merged window, and one accepted there, stays the
window on top and active, the other conversations' new merged window out
of its way (minimized) until a conversation is opened from the desktop.
When B hangs up, B's conversation comes back into the merged window with
the line that says so."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from palvo_control import Picture, until  # noqa: E402
from program_calls_test import A, B, READY, TwoPrograms  # noqa: E402
from program_call_roads_test import HUNG_UP, WITHDRAWN, lines  # noqa: E402

# The size of the test's display (see palvo_control.Display).
SCREEN = (1280, 800)

BOB = "12345678901"
DRAFT = "给Bob的草稿 draft"
TO_BOB = "通话中写给Bob"
ITEMS = "JSON.stringify($('#merge_panel .merge_item').map(function(){return $(this).attr('contact_id');}).get())"


def chats(p):
    return [w for w in p.windows() if w["kind"] == "chat"]


def put_text(p, win, text):
    # Set straight into the box: no keyboard road for the Chinese letters.
    p.eval(win, "$('#local_textbox').text(%s).length" % json.dumps(text))


def edge_cut(test, p, win, name):
    """The window's corners and one-pixel edge are cut away on the screen
    (its rounded region): there the screen shows what lies behind, not the
    window's own pixels, which it shows inside."""
    w = [x for x in p.windows() if x["win"] == win["win"]][0]
    own = Picture(p.shot(w, name + "_own"))
    screen = Picture(p.screen_shot((w["x"], w["y"], w["width"], w["height"]), name + "_screen"))
    cx, cy = w["width"], w["height"]
    # The top row and the side columns (cut in the window behind as well, a
    # merged window at the same place), and the corners' steps.
    edge = [(x, 0) for x in range(0, cx, 7)] + [(0, y) for y in range(0, cy, 7)] + \
           [(cx - 1, y) for y in range(0, cy, 7)] + [(1, 1), (cx - 2, 1), (cx - 3, 0)]
    inside = [(x, y) for x in range(8, cx - 8, 29) for y in range(8, cy - 8, 31)]
    cut = [xy for xy in edge if screen.pixel(*xy) != own.pixel(*xy)]
    same = [xy for xy in inside if screen.pixel(*xy) == own.pixel(*xy)]
    test.assertGreater(len(same), 0.9 * len(inside), "%s: the window is not on the screen as it draws itself" % name)
    test.assertGreater(len(cut), 0.9 * len(edge), "%s: the edge shows the window's own pixels at %s" % (
        name, sorted(set(edge) - set(cut))[:12]))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramMergedCall(unittest.TestCase):
    def test_a_call_takes_its_conversation_out_of_the_panel_and_gives_it_back(self):
        pair = TwoPrograms(self, "pipe")
        a, b = pair.a, pair.b
        win = pair.chat_a
        # 合并会话窗口(&M) from the set-up menu, then Bob's conversation joins.
        a.choose(win, "#a_sysmenu_setup", "m")
        a.wait(win, "$('body').hasClass('merged')", 20)
        merged = a.open_chat(BOB)
        self.assertEqual(merged["win"], win["win"])
        a.wait_value(merged, ITEMS, json.dumps([BOB, B], separators=(",", ":")), 15)
        edge_cut(self, a, merged, "program_merged_call_merged_region")
        put_text(a, merged, DRAFT)
        a.click(merged, "#merge_panel .merge_item[contact_id='%s']" % B)
        a.wait(merged, "g_strPeerID == '%s' && $('#local_textbox').text() == ''" % B, 20)
        before = a.window("chat", B)

        # A calls B from the merged window; B accepts.
        a.click(before, "#launch_audio")
        b.wait(pair.chat_b, "$('#avr_accept_audio').length > 0", 30)
        b.click(pair.chat_b, "#avr_accept_audio")
        for p, w in ((a, before), (b, pair.chat_b)):
            until(lambda: p.call(w)["state"] == "in call", 20, "%s in the call" % p.name, 0.1)

        # The call's window: B alone, no panel, the normal size.
        a.wait(before, "!$('body').hasClass('merged') && $('#merge_panel .merge_item').length == 0", 10)
        call_win = until(lambda: [w for w in chats(a) if w["win"] == before["win"] and w["height"] == 521], 10,
                         "the call window at 423 x 521")[0]
        self.assertEqual((call_win["width"], str(call_win["key"])), (423, B))
        # Bob's conversation in a new merged window at the same place, with its draft.
        bob = a.window("chat", BOB, 20)
        self.assertNotEqual(bob["win"], before["win"])
        a.wait(bob, "$('body').hasClass('merged')", 10)
        a.wait_value(bob, ITEMS, json.dumps([BOB]), 10)
        a.wait_value(bob, "$('#local_textbox').text()", DRAFT, 10)
        self.assertEqual((bob["x"], bob["y"], bob["width"], bob["height"]),
                         (before["x"], before["y"], 423, 557), "the new merged window stands where the old one did")
        self.assertEqual(len(chats(a)), 2)
        # Bob from the desktop: the new merged window comes up; B from the
        # desktop: the call's window comes forward (B stays out of the panel).
        self.assertEqual(a.open_chat(BOB)["win"], bob["win"])
        edge_cut(self, a, bob, "program_merged_call_reopened_region")
        self.assertEqual(a.open_chat(B)["win"], call_win["win"])
        a.wait_value(bob, ITEMS, json.dumps([BOB]), 5)
        edge_cut(self, a, call_win, "program_merged_call_call_window_region")
        # Usable during the call: A writes to Bob there.
        put_text(a, bob, TO_BOB)
        a.click(bob, "#ok_btn")
        a.wait(bob, "$('#remote_textbox').text().indexOf(%s) >= 0 && $('#local_textbox').text() == ''" %
               json.dumps(TO_BOB), 15)
        self.assertEqual(a.call(call_win)["state"], "in call")
        self.assertEqual(b.call(pair.chat_b)["state"], "in call")
        pic = Picture(a.shot(call_win, "program_merged_call_call_window"))
        self.assertEqual((pic.width, pic.height), (423, 521))
        pic = Picture(a.shot(bob, "program_merged_call_bob_during_the_call"))
        self.assertEqual((pic.width, pic.height), (423, 557))

        # The hang-up: B's conversation returns to the panel, first and shown,
        # and the call's window closes.
        a.click(call_win, "#av_exit")
        until(lambda: [w["win"] for w in chats(a)] == [bob["win"]], 20, "the call's window gone", 0.1)
        a.wait_value(bob, ITEMS, json.dumps([B, BOB], separators=(",", ":")), 20)
        a.wait(bob, "g_strPeerID == '%s'" % B, 10)
        self.assertEqual(str(a.window("chat", B)["win"]), str(bob["win"]))
        until(lambda: b.call(pair.chat_b)["state"] == "idle", 20, "B's call ended", 0.1)
        a.shot(bob, "program_merged_call_back_in_the_panel")

        # B calls while A's merged window shows B: it rings there.
        merged = a.window("chat", B)
        b.click(pair.chat_b, "#launch_audio")
        a.wait(merged, "$('#avr_accept_audio').length > 0", 30)
        a.shot(merged, "program_merged_call_ringing")
        # Opening Bob switches the same window; the bar goes with B.
        a.open_chat(BOB)
        self.assertEqual([w["win"] for w in chats(a)], [merged["win"]], "a second chat window opened")
        a.wait(merged, "g_strPeerID == '%s' && $('.waitbar').length == 0" % BOB, 10)
        self.assertEqual(b.call(pair.chat_b)["state"], "requesting")
        # Back to B: it rings again.
        a.click(merged, "#merge_panel .merge_item[contact_id='%s']" % B)
        a.wait(merged, "g_strPeerID == '%s' && $('#avr_accept_audio').length > 0" % B, 20)
        # Closing B's conversation leaves Bob's; B hears the refusal.
        a.click(merged, "#a_sysmenu_close")
        a.wait(merged, "g_strPeerID == '%s' && $('.waitbar').length == 0" % BOB, 20)
        a.wait_value(merged, ITEMS, json.dumps([BOB]), 10)
        self.assertEqual([w["win"] for w in chats(a)], [merged["win"]])
        until(lambda: b.call(pair.chat_b)["state"] == "idle", 20, "B's request ended", 0.1)
        b.wait(pair.chat_b, "$('.sys_msg_text').text().indexOf('对方现在不方便') >= 0", 10)
        a.shot(merged, "program_merged_call_ringing_closed")
        self.assertEqual(a.call(merged)["state"], "idle")

        # B back in the panel but not shown: B's next call flags B's item
        # (no notifier in the main window); B's conversation, shown, rings
        # and is answered there.
        a.open_chat(B)
        a.wait_value(merged, ITEMS, json.dumps([B, BOB], separators=(",", ":")), 10)
        a.click(merged, "#merge_panel .merge_item[contact_id='%s']" % BOB)
        a.wait(merged, "g_strPeerID == '%s'" % BOB, 20)
        b.click(pair.chat_b, "#launch_audio")
        flag = "#merge_panel .merge_item[contact_id='%s'] .merge_newmsg" % B
        a.wait(merged, "$(\"%s\").is(':visible')" % flag, 30)
        self.assertEqual(a.eval(merged, "$(\"#merge_panel .merge_item[contact_id='%s'] .merge_newmsg\").is(':visible')"
                                % BOB), "false")
        self.assertEqual(a.eval(a.window("main"), "$(\"#msg_notifiers .msg_notifier[contact_id='%s']\").length" % B), "0",
                         "the flagged request has a notifier in the main window too")
        self.assertEqual([w["win"] for w in chats(a)], [merged["win"]])
        self.assertEqual(a.eval(merged, "g_strPeerID + ' ' + $('.waitbar').length"), BOB + " 0")
        a.shot(merged, "program_merged_call_flagged")
        a.click(merged, "#merge_panel .merge_item[contact_id='%s']" % B)
        a.wait(merged, "g_strPeerID == '%s' && $('#avr_accept_audio').length > 0" % B, 20)
        a.wait(merged, "!$(\"%s\").is(':visible')" % flag, 10)
        a.shot(merged, "program_merged_call_flagged_ringing")
        a.click(merged, "#avr_accept_audio")
        for p, w in ((a, merged), (b, pair.chat_b)):
            until(lambda: p.call(w)["state"] == "in call", 20, "%s in the flagged call" % p.name, 0.1)


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool, pulseaudio and parec")
class ProgramMergedRinging(unittest.TestCase):
    def test_a_window_kept_apart_by_its_ringing_joins_the_merged_one_when_the_ring_ends(self):
        """A's window with B rings while A merges the chats from Bob's window:
        it stays apart, and once the ring ends without a call (B withdraws;
        then, split and merged again, A refuses) B's conversation joins the
        merged window, and opening B from the desktop shows it there: one
        conversation, one window."""
        pair = TwoPrograms(self, "pipe")
        a, b = pair.a, pair.b
        win_b = pair.chat_a
        for how in ("withdrawn", "refused"):
            bob = a.open_chat(BOB)
            b.click(pair.chat_b, "#launch_audio")
            a.wait(win_b, "$('#avr_accept_audio').length > 0", 30)
            a.choose(bob, "#a_sysmenu_setup", "m")
            a.wait(bob, "$('body').hasClass('merged')", 20)
            a.wait_value(bob, ITEMS, json.dumps([BOB]), 10)
            self.assertEqual(sorted(w["win"] for w in chats(a)), sorted([bob["win"], win_b["win"]]),
                             "%s: the ringing window kept apart" % how)
            if how == "withdrawn":
                b.click(pair.chat_b, "#cancel_btn")
            else:
                # From the desktop the ringing window comes forward, still apart.
                self.assertEqual(a.open_chat(B)["win"], win_b["win"])
                a.click(win_b, "#avr_cancel")
            until(lambda: [w["win"] for w in chats(a)] == [bob["win"]], 20,
                  "%s: B's conversation in the merged window alone" % how, 0.1)
            a.wait_value(bob, ITEMS, json.dumps([B, BOB], separators=(",", ":")), 10)
            self.assertEqual(a.open_chat(B)["win"], bob["win"])
            a.wait(bob, "g_strPeerID == '%s'" % B, 10)
            self.assertEqual([w["win"] for w in chats(a)], [bob["win"]], "%s: a second window" % how)
            if how == "withdrawn":
                self.assertIn(WITHDRAWN, lines(a, bob), "the withdrawal's line left behind")
            a.shot(bob, "program_merged_ringing_%s" % how)
            until(lambda: b.call(pair.chat_b)["state"] == "idle", 20, "B's request ended", 0.1)
            # Split for the next round: the merged window keeps B, Bob reopens apart.
            a.choose(bob, "#a_sysmenu_setup", "m")
            until(lambda: len(chats(a)) == 2, 20, "the chats split", 0.1)
            a.window("chat", BOB)
            win_b = a.window("chat", B)
            a.wait(win_b, "!$('body').hasClass('merged')", 10)


def active(p):
    """The window the window manager calls active (its X id, as text)."""
    return subprocess.run(["xdotool", "getactivewindow"], env=dict(os.environ, DISPLAY=p.display.name),
                          capture_output=True, text=True).stdout.strip()


def seen_share(p, win, name):
    """The share of the window's own pixels that the screen shows at its
    place (a channel may differ a little: a compositor draws it a shade
    see-through); what lies off the screen counts as not shown. None while
    the program has not laid the window out at its size yet: a window shown
    minimized at first gets its size once it comes up, a moment after the
    window manager made it active."""
    w = [x for x in p.windows() if x["win"] == win["win"]][0]
    own = Picture(p.shot(w, name + "_own"))
    if (own.width, own.height) != (w["width"], w["height"]):
        return None
    left, top = max(w["x"], 0), max(w["y"], 0)
    right, bottom = min(w["x"] + w["width"], SCREEN[0]), min(w["y"] + w["height"], SCREEN[1])
    if right <= left or bottom <= top:
        return 0.0
    screen = Picture(p.screen_shot((left, top, right - left, bottom - top), name + "_screen"))
    inside = [(x, y) for x in range(8, w["width"] - 8, 13) for y in range(30, w["height"] - 8, 17)]
    shown = [(x, y) for x, y in inside if left <= w["x"] + x < right and top <= w["y"] + y < bottom]
    same = [(x, y) for x, y in shown if max(abs(a - b) for a, b in zip(
        own.pixel(x, y), screen.pixel(w["x"] + x - left, w["y"] + y - top))) <= 16]
    return len(same) / len(inside)


def on_top(test, p, win, name):
    """The window is the active one and the screen shows it whole."""
    try:
        until(lambda: active(p) == str(win["xid"]), 20, "%s: %s active" % (p.name, name), 0.1)
    except AssertionError as e:
        test.fail("%s; active: %s; windows: %s" % (e, active(p), [(w["kind"], w["key"], w["xid"]) for w in p.windows()]))
    shares = []
    try:
        until(lambda: shares.append(seen_share(p, win, name)) or (shares[-1] or 0) > 0.95, 20,
              "%s on the screen" % name, 0.2)
    except AssertionError:
        if shares[-1] is None:
            test.fail("%s: the window not drawn at its size" % name)
        test.fail("%s: the screen shows %.0f%% of the window at its place" % (name, 100 * shares[-1]))


@unittest.skipUnless(READY and shutil.which("openbox"), "needs build/app/palvo, Xvfb, xdotool, openbox, pulseaudio")
class ProgramMergedCallOnADesktop(unittest.TestCase):
    def call_stays_on_top(self, compositor):
        pair = TwoPrograms(self, "pipe", wm=True, compositor=compositor)
        a, b = pair.a, pair.b
        look = "program_merged_call_desktop%s" % ("_composited" if compositor else "")
        merged = pair.chat_a
        a.choose(merged, "#a_sysmenu_setup", "m")
        a.wait(merged, "$('body').hasClass('merged')", 20)
        self.assertEqual(a.open_chat(BOB)["win"], merged["win"])
        a.wait_value(merged, ITEMS, json.dumps([BOB, B], separators=(",", ":")), 15)
        a.click(merged, "#merge_panel .merge_item[contact_id='%s']" % B)
        a.wait(merged, "g_strPeerID == '%s'" % B, 20)

        # A calls B from the merged window: the call is on top, active.
        a.click(merged, "#launch_audio")
        b.wait(pair.chat_b, "$('#avr_accept_audio').length > 0", 30)
        b.click(pair.chat_b, "#avr_accept_audio")
        until(lambda: a.call(merged)["state"] == "in call", 20, "A in the call", 0.1)
        a.wait(merged, "!$('body').hasClass('merged') && $('#av_toolbar').length > 0", 10)
        bob = until(lambda: [w for w in a.windows() if w["kind"] == "chat" and str(w["key"]) == BOB and
                                       w["loaded"]], 20, "Bob's conversation reopened")[0]
        a.wait(bob, "$('body').hasClass('merged')", 20)
        call_win = a.window("chat", B)
        self.assertEqual(call_win["win"], merged["win"])
        on_top(self, a, call_win, look + "_started")
        a.screen_shot((0, 0, 1280, 800), look + "_started_desktop")
        # Bob's conversation is there when wanted, and the call comes back.
        self.assertEqual(a.open_chat(BOB)["win"], bob["win"])
        on_top(self, a, a.window("chat", BOB), look + "_bob_opened")
        self.assertEqual(a.open_chat(B)["win"], call_win["win"])
        on_top(self, a, call_win, look + "_call_again")

        # B hangs up: B's conversation is back in the merged window, which
        # says why the call ended.
        b.click(pair.chat_b, "#av_exit")
        until(lambda: [w["win"] for w in a.windows() if w["kind"] == "chat"] == [bob["win"]], 20,
              "A's call window gone", 0.1)
        a.wait(bob, "g_strPeerID == '%s'" % B, 20)
        until(lambda: HUNG_UP in lines(a, bob), 5, "A's line that B ended the call (lines: %s)" % lines(a, bob), 0.1)
        on_top(self, a, a.window("chat", B), look + "_hung_up")

        # B calls; A accepts in the merged window: that call is on top too.
        b.click(pair.chat_b, "#launch_audio")
        a.wait(bob, "$('#avr_accept_audio').length > 0", 30)
        a.click(bob, "#avr_accept_audio")
        until(lambda: a.call(bob)["state"] == "in call", 20, "A in the accepted call", 0.1)
        a.wait(bob, "!$('body').hasClass('merged') && $('#av_toolbar').length > 0", 10)
        until(lambda: [w for w in a.windows() if w["kind"] == "chat" and str(w["key"]) == BOB], 20,
              "Bob's conversation reopened again")
        on_top(self, a, a.window("chat", B), look + "_accepted")
        a.screen_shot((0, 0, 1280, 800), look + "_accepted_desktop")
        a.click(bob, "#av_exit")
        until(lambda: b.call(pair.chat_b)["state"] == "idle", 20, "B's call ended", 0.1)

    def test_openbox(self):
        self.call_stays_on_top(False)

    @unittest.skipUnless(shutil.which("xcompmgr"), "needs xcompmgr")
    def test_openbox_with_xcompmgr(self):
        self.call_stays_on_top(True)


if __name__ == "__main__":
    unittest.main()
