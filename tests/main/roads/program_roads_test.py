"""Roads of the main window on the real program (app/palvo as the README
starts it), each program on its own display, steered through its windows:
a contact's card on the hover, kept away for a while after a home page opened
in the browser (which also closes the stars sky); a conference invitation
sent to a whole contact group; the card see-through in its shadow frame and received by the other program; and the own
status text edited in place and seen by the other program on its card of
that contact and in its chat window, and kept with the chosen skin when the
page comes back after its process ended. Pictures of the windows go to the
artifacts."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ROOT, default_browser, start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Picture, Program, Pulse, until  # noqa: E402

A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
BOB = "12345678901"
# How long a home page keeps the cards away.
HOMEPAGE_HOLD_S = 3.0

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool") and
             shutil.which("pulseaudio"))

STUB_BROWSER = """#!/bin/sh
printf '%s\\n' "$1" >> "$PALVO_TEST_BROWSER_LOG"
"""


def fixture(test, change):
    """A copy of the service's fixture with `change(users by id)` applied."""
    with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
        fx = json.load(f)
    change({str(u["user_id"]): u for u in fx["users"]})
    fd, path = tempfile.mkstemp(suffix=".json", prefix="palvo-roads-")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(fx, f, ensure_ascii=False)
    test.addCleanup(os.remove, path)
    return path


def service(test, change):
    proc, host = start_service("--fixture", fixture(test, change))
    test.addCleanup(stop_service, proc)
    return host


def stub_browser(test):
    """The settings of a private default browser that only writes down the
    addresses it is asked to open; and that list's path."""
    folder = tempfile.mkdtemp(prefix="palvo-browser-")
    test.addCleanup(shutil.rmtree, folder, True)
    log = os.path.join(folder, "opened.txt")
    env = {"XDG_CONFIG_HOME": default_browser(folder, STUB_BROWSER), "XDG_DATA_DIRS": folder + ":/usr/share",
           "PALVO_TEST_BROWSER_LOG": log}
    return env, log


def opened(log):
    try:
        with open(log) as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []


def at_main_place(p, login):
    """Waits until the main window has left the login place `login` (its
    window before the login): a click aimed before the move would miss."""
    until(lambda: [w for w in p.windows() if w["kind"] == "main" and (w["x"], w["y"]) != (login["x"], login["y"])],
          30, "%s's main window at its place" % p.name, 0.05)


def start(test, name, host, user, pwd, pulse=None, env=None, placed=True, **desktop):
    """A program logged in; `placed`: its main window then at the desktop's
    place (a login that first asks for the profile stays where it was);
    `desktop`: wm, compositor (see Program)."""
    p = Program(name, host, pulse, env, **desktop)
    test.addCleanup(p.stop)
    p.start()
    login = p.window("main")
    p.login(user, pwd)
    if placed:
        at_main_place(p, login)
    return p


def item(contact):
    return "#desktop_list .contact_item[contact_id='%s']" % contact


def card(p, timeout):
    """The info card once it shows, or None after `timeout` seconds."""
    try:
        return p.window("info", timeout=timeout)
    except AssertionError:
        return None


def card_made(p):
    """Whether the program made a card window (its page may still be loading)."""
    return bool([w for w in p.windows() if w["kind"] == "info"])


def away(p):
    """Takes the pointer off the main window and the card: the card closes itself."""
    p.xdotool("mousemove", "--sync", 5, 795)
    until(lambda: not card_made(p), 10, "%s's card gone with the pointer" % p.name, 0.1)


def hover(p, main, contact):
    """Rests the pointer on a contact of the desktop, coming from outside the
    window; whether the page then asked the program for the contact's card."""
    away(p)
    # The page's mark of a card it asked for outlives a card that closed itself: cleared here
    # so that the page's next request shows.
    p.eval(main, "g_info_shown = false")
    p.xdotool("mousemove", "--sync", *p.point(main, item(contact)))
    try:
        p.wait(main, "g_info_shown", 3)
        return True
    except AssertionError:
        return False


def visit_and_hover(test, p, main, contact):
    """Opens my home page from the system menu, then rests the pointer on a
    contact again and again until a card comes, which must not be before the
    hold ends. How many of the page's requests got no card meanwhile."""
    p.click(main, "#sf_system")
    visited = time.monotonic()
    p.key("h")
    refused = 0
    while True:
        # Only whether the cards come back at all: each try takes the pointer away and back and
        # waits on the page, seconds apiece on a loaded machine (23 s passed once under load).
        test.assertLess(time.monotonic() - visited, HOMEPAGE_HOLD_S + 60, "the cards stay away")
        # A list drawn anew under the pointer drops the hover: the pointer comes again.
        if not hover(p, main, contact):
            continue
        try:
            # The program answers the page's request with a card window or none. The window
            # may come seconds after the request on a loaded machine (63 s of tries passed
            # once at load 25 with half a second each, every late card taken away unseen by
            # the next try): each try waits for it. A card seen before the hold ends was
            # asked for within it, so the bound below stays true however late it shows.
            until(lambda: card_made(p), 5, "a card window", 0.05)
        except AssertionError:
            refused += 1
            continue
        late = time.monotonic() - visited
        # Time itself is under test here: no card before the hold ends.
        test.assertGreaterEqual(late, HOMEPAGE_HOLD_S, "a card came %.1f s after the home page opened" % late)
        return refused


def show_card(p, main, contact):
    """Rests the pointer on a contact until its card shows; the card. A list
    drawn anew under a resting pointer (a contact's state arriving) drops the
    hover, so the pointer comes again, as a user's would."""
    for attempt in range(3):
        away(p)
        p.xdotool("mousemove", "--sync", *p.point(main, item(contact)))
        shown = card(p, 20 if attempt == 2 else 6)
        if shown:
            return shown
    raise AssertionError("%s: no card of %s on the hover" % (p.name, contact))


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb, xdotool and pulseaudio")
class ProgramRoads(unittest.TestCase):
    def test_home_page_closes_the_sky_and_keeps_the_cards_away(self):
        def change(users):
            # Carol shines in the stars sky.
            users["20240001"]["ts_star_valid"] = int(time.time()) + 86400
        env, log = stub_browser(self)
        a = start(self, "a", service(self, change), A, A_PWD, env=env)
        main = a.window("main")
        a.wait(main, "$(%s).length > 0" % json.dumps(item(BOB)), 30)

        # A contact's card on the hover.
        info = show_card(a, main, BOB)
        a.wait(info, "$('#info_id').text().indexOf('%s') >= 0" % BOB, 10)
        a.shot(info, "program_roads_info_card")
        away(a)

        # The stars sky, then my home page from the system menu.
        a.click(main, "#sf_search")
        a.key("s")
        sky = a.window("space", timeout=30)
        a.wait(sky, "$('#sky').length == 1", 20)
        # The sky covers the screen: the user brings the main window forward.
        a.xdotool("windowraise", main["xid"])
        refused = visit_and_hover(self, a, main, BOB)
        # A loaded machine may let the whole hold pass before the page asks: the user opens the
        # page again.
        for _ in range(2):
            if refused:
                break
            self.assertIsNotNone(card(a, 15), "the card made after the hold never showed")
            refused = visit_and_hover(self, a, main, BOB)
        self.assertGreaterEqual(refused, 1, "the pointer never rested on the contact within the hold")
        later = card(a, 15)
        self.assertIsNotNone(later, "the card made after the hold never showed")
        a.shot(later, "program_roads_card_after_home_page")

        until(lambda: [u for u in opened(log) if "/palvovisit?user_id=%s&" % A in u], 20, "the browser opening my home page")
        url = [u for u in opened(log) if "/palvovisit?" in u][0]
        self.assertIn("&c=%s&" % A, url)
        self.assertIn("&p=0&t=0", url)
        self.assertFalse([w for w in a.windows() if w["kind"] == "space"], "the stars sky stayed")

    def composited(self):
        """A logged in on a desktop with a compositor, which draws see-through
        windows and frames; its main window at the desktop's place."""
        host = service(self, lambda users: None)
        p = Program("a", host, compositor=True)
        self.addCleanup(p.stop)
        p.start()
        login = p.window("main")
        p.login(A, A_PWD)
        at_main_place(p, login)
        return p, p.window("main")

    def assert_shadow_beside(self, before, after, shown, below):
        """The window's shadow frame reaches beyond its edges: on the desktop
        just left of `shown` and `below` pixels under it, darker than it was."""
        for x, y in ((shown["x"] - 4, shown["y"] + shown["height"] // 2),
                     (shown["x"] + shown["width"] // 2, shown["y"] + shown["height"] + below)):
            was, now = sum(before.pixel(x, y)), sum(after.pixel(x, y))
            self.assertLess(now, was * 0.85, "beside the %s at (%d, %d): %d before, %d with it" % (shown["kind"], x, y, was, now))

    def test_card_shows_see_through_in_its_frame(self):
        p, main = self.composited()
        p.wait(main, "$(%s).length > 0" % json.dumps(item(BOB)), 30)
        away(p)
        before = Picture(p.display.screen_shot("program_roads_before_card"))
        shown = show_card(p, main, BOB)
        # The card comes at alpha 242 (a little see-through), not the windows' own 229.
        until(lambda: [w for w in p.windows() if w["kind"] == "info" and w["alpha"] == 242], 10, "the card at alpha 242")
        after = Picture(p.display.screen_shot("program_roads_info_card_frame"))
        # Its shadow frame reaches 30 pixels beyond its edges.
        self.assert_shadow_beside(before, after, shown, 3)

    def test_crowd_window_shows_its_shadow_frame(self):
        p, main = self.composited()
        away(p)
        before = Picture(p.display.screen_shot("program_roads_before_crowd_window"))
        p.eval(main, "window.external.fnPrepareToChatCrowd('900001')")
        crowd = p.window("crowd", 900001)
        p.wait(crowd, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
        until(lambda: [w for w in p.windows() if w["kind"] == "crowd" and w["alpha"] >= 240], 10, "the crowd window shown")
        after = Picture(p.display.screen_shot("program_roads_crowd_window_frame"))
        self.assert_shadow_beside(before, after, [w for w in p.windows() if w["kind"] == "crowd"][0], 4)

    def test_conference_invitation_to_a_contact_group(self):
        # A's group "同学" holds B; Bob stays in the friends.
        host = service(self, lambda users: None)
        pulses = [Pulse("null"), Pulse("null")]
        for p in pulses:
            self.addCleanup(p.stop)
        a = start(self, "a", host, A, A_PWD, pulses[0])
        b = start(self, "b", host, B, B_PWD, pulses[1])
        a.wait_linked([B])
        b.wait_linked([A])

        conf = a.open_conference()
        a.click(conf, "#conf_invite")
        a.wait(conf, "$('#conf_contacts').css('display') != 'none' && $('#conf_contacts li.conf_group').length > 0", 10)
        listed = a.eval(conf, "$('#conf_contacts li').map(function () { return $(this).attr('class') + ':' + "
                              "$(this).text(); }).get().join('|')")
        self.assertEqual(listed.split("|")[0], "conf_group:同学 (1)")
        self.assertIn("conf_contact:Bob", listed.split("|"))
        a.shot(conf, "program_roads_conference_groups")
        a.click(conf, "#conf_contacts li.conf_group[group_id='0']")
        a.wait(conf, "$(\"#conf_attenders .conf_attender[attender_id='%s']\").length == 1" % B, 10)
        self.assertEqual(a.eval(conf, "$('#conf_attenders .conf_attender').length"), "1")

        # B is invited: the notifier in its main window opens the conference.
        bm = b.window("main")
        entry = "#msg_notifiers .msg_notifier[msg_type='37'] .notifier_nick"
        b.wait(bm, "$(\"%s\").length > 0" % entry, 30)
        b.shot(bm, "program_roads_conference_invited")
        b.click(bm, entry)
        bc = b.window("conference", timeout=30)
        b.wait(bc, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
        until(lambda: int(B) in a.conference().get("present", []), 40, "A seeing B present", 0.2)
        until(lambda: int(A) in b.conference().get("present", []), 40, "B seeing A present", 0.2)
        a.shot(conf, "program_roads_conference_joined")
        a.click(conf, "#conf_exit")
        for p in (a, b):
            until(lambda: not p.conference().get("media", False), 20, "%s's conference ended" % p.name, 0.2)

    def test_own_status_text_seen_by_the_other_client(self):
        def change(users):
            # B's desktop shows A among the friends.
            users[B]["contacts"] = [{"contact_id": int(A), "group_id": 8}]
        host = service(self, change)
        a = start(self, "a", host, A, A_PWD)
        b = start(self, "b", host, B, B_PWD)
        a.wait_linked([B])
        b.wait_linked([A])

        text = "InMeetingTill5"
        main = a.window("main")
        a.wait(main, "$('#self_status_info').is(':visible')", 10)
        for _ in range(3):
            a.click(main, "#self_status_info", double=True)
            try:
                a.wait(main, "document.activeElement && document.activeElement.id == 'status_info_edit'", 3)
                break
            except AssertionError:
                continue
        # The field opens with its text selected: the typing replaces it.
        a.type(text)
        a.wait_value(main, "$('#status_info_edit').val()", text, 30)
        a.shot(main, "program_roads_status_text_editing")
        a.key("Return")
        a.wait(main, "$('#status_info_edit').length == 0 && $('#self_status_info').text() == %s" % json.dumps(text), 5)

        # B's program learns it with A's next heartbeat.
        until(lambda: b.state([A])["contacts"][A]["status_info"] == text, 30, "B knowing A's new status text", 0.2)
        bm = b.window("main")
        b.wait(bm, "$(%s).length > 0" % json.dumps(item(A)), 10)
        info = show_card(b, bm, A)
        # The card opens on the profile; its first tab holds the status text.
        b.click(info, ".info_tab[tab='0']")
        b.wait(info, "$('#info_body .info_status').text() == %s" % json.dumps(text), 10)
        b.shot(info, "program_roads_status_text_on_card")
        chat = b.open_chat(A)
        b.wait(chat, "$('#peer_status_info').text() == %s" % json.dumps(text), 10)
        b.shot(chat, "program_roads_status_text_in_chat")

        # A switches the skin; then A's page process ends and the page comes
        # back: the status text and the skin are what A chose, not the login's.
        a.choose(main, "#a_sysmenu_skin", "s")
        a.wait(main, "$('body').hasClass('skin_1')", 10)
        a.end_page_process(main)
        a.wait(main, "$('#self_status_info').is(':visible') && $('#desktop_list .contact_item').length > 0", 30)
        a.shot(main, "program_roads_status_text_after_page_back")
        with self.subTest("A's status text after the page came back"):
            self.assertEqual(a.eval(main, "$('#self_status_info').text()"), text)
        with self.subTest("A's skin after the page came back"):
            self.assertEqual(a.eval(main, "$('body').attr('class').split(' ').filter(function (c) "
                                          "{ return c.indexOf('skin_') == 0; }).join()"), "skin_1")


if __name__ == "__main__":
    unittest.main()
