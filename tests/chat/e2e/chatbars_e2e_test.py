"""Two real clients under X against the local test service, one login each:
A (always on top) offers a file and withdraws it while B's bar counts down;
B's bar goes with the peer's cancel line. A's contact menu only shows the
busy tip while the request waits, then its items, states and place, the
report dialog (which tells the user no report was sent) and the title bar's
menu with the merge item (merging off). B shows bars given 120 and -5 seconds as 90
and 0, the second timing out. A cycles the skins, adds a light custom skin
(drawn behind the title with the white name readable on it, kept in the
account's settings and shown by the window opened next), makes the
windows layered (opaque here: Xvfb has no compositor) and clears the custom
skins. Pictures of the wait bar, the report dialog, the custom skin and the
layered window go to the artifacts."""
import functools
import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import (ARTIFACTS, collect_peer, first_event, launch_peer, SharedService,  # noqa: E402
                        wait_login)
from palvo_control import Picture  # noqa: E402

BINARY = os.environ.get("PALVO_CHATBARS_E2E_BINARY", "")
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"


def png(width, height, top, bottom):
    """A PNG whose colour runs from `top` to `bottom`."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b""
    for y in range(height):
        c = bytes(int(t + (b - t) * y / max(1, height - 1)) for t, b in zip(top, bottom))
        rows += b"\x00" + c * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


SKIN_TOP, SKIN_BOTTOM, SKIN_H = (250, 170, 90), (120, 60, 150), 200


def luminance(c):
    """Relative luminance of an sRGB colour."""
    def lin(v):
        v /= 255.0
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(v) for v in c)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def edge_contrast(pic, box):
    """The contrast of white text against what lies right round its strokes
    (within 2 pixels) in `box`: the median of that edge counts."""
    x0, y0, w, h = box
    lum = {(x, y): luminance(pic.pixel(x, y)) for y in range(y0, y0 + h) for x in range(x0, x0 + w)}
    text = {k for k, v in lum.items() if v >= 0.8}
    edge = sorted(v for (x, y), v in lum.items() if (x, y) not in text and
                  any((x + dx, y + dy) in text for dx in range(-2, 3) for dy in range(-2, 3)))
    return 1.05 / (edge[len(edge) // 2] + 0.05) if text and edge else 0


launch = functools.partial(launch_peer, BINARY, "palvo_chatbars_e2e_", 120000)
collect = functools.partial(collect_peer, timeout_s=180)
first = first_event


@unittest.skipUnless(BINARY and shutil.which("xvfb-run"), "needs the program and xvfb-run")
class ChatBarsRoadTest(SharedService, unittest.TestCase):
    def test_wait_bars_menus_skins_and_layering(self):
        base = tempfile.mkdtemp(prefix="palvo_chatbars_src_")
        self.addCleanup(shutil.rmtree, base, True)
        offered = os.path.join(base, "报告.txt")
        with open(offered, "wb") as f:
            f.write(b"x" * 2048)
        skin = os.path.join(base, "晚霞.png")
        with open(skin, "wb") as f:
            f.write(png(423, SKIN_H, SKIN_TOP, SKIN_BOTTOM))
        os.makedirs(ARTIFACTS, exist_ok=True)

        def shots(side):
            return {"PALVO_E2E_SHOT_" + n: os.path.join(ARTIFACTS, "chatbars_e2e_%s_%s.png" % (side, n.lower()))
                    for n in ("WAITBAR", "REPORT", "SKIN", "LAYERED")}

        meet = self.meeting()
        b = launch(B, B_PWD, A, "answerer", self.web, dict(shots("b"), PALVO_E2E_MEET=meet))
        # A logs in once B is in, so it finds B on line.
        self.assertTrue(wait_login(b), "B did not log in")
        a = launch(A, A_PWD, B, "asker", self.web, dict(shots("a"), PALVO_E2E_SEND_FILE=offered, PALVO_E2E_SKIN=skin,
                                               PALVO_E2E_MEET=meet))
        ((rc_a, ev_a, err_a), (rc_b, ev_b, err_b)), why = self.collect_runs([("A", a), ("B", b)], collect)

        # Always on top: asked for by the window opened with the option set.
        self.assertEqual(first(ev_a, "topmost"), "topmost above=1", why)
        self.assertEqual(first(ev_b, "topmost"), "topmost above=0", why)

        # The request waits with its bar and time left on both sides.
        self.assertEqual(first(ev_a, "send-bar"), "send-bar seconds=90 b_av=0", why)
        self.assertEqual(first(ev_a, "busy"), "busy tip=1 menu=0", why)
        offer = first(ev_b, "offer-bar").split()
        first_s, later_s = int(offer[1].split("=")[1]), int(offer[2].split("=")[1])
        self.assertTrue(84 <= first_s <= 90 and later_s < first_s, why)
        self.assertEqual(offer[3], "line=(1个文件,2.00KB)", why)
        # The peer's cancel removes it, with its line, and gives the page back.
        self.assertEqual(first(ev_a, "withdrawn"), "withdrawn bar=0 tran=0", why)
        self.assertEqual(first(ev_b, "bar-gone"), "bar-gone line=1 tran=0 cover=0", why)
        # Clamped: 120 shows 90, -5 shows 0 and times out, which the user reads.
        self.assertEqual(first(ev_b, "clamped"), "clamped s120=90 s-5=0", why)
        self.assertEqual(first(ev_b, "zero-bar"), "zero-bar gone=1 line=1", why)

        # The contact menu: home page, delete, blacklist, report at left + 200, top + 87.
        self.assertEqual(first(ev_a, "contact-menu"),
                         "contact-menu seen=1 items=33466:01|-|33248:01|33249:01|-|33250:01 dx=200 dy=87", why)
        self.assertEqual(first(ev_a, "report-dialog"), "report-dialog reasons=色情言论,反动言论,其它不良信息", why)
        self.assertEqual(first(ev_a, "report-ok"), "report-ok dialog=0 cover=0 line=1", why)
        self.assertEqual(first(ev_a, "setup-menu"), "setup-menu seen=1 items=33306:01 dx=-94 dy=26", why)
        self.assertEqual(first(ev_a, "delete-prompt"), "delete-prompt text=您要删除该联系人，是否确认？", why)

        # Skins: 1, 2, 3, then no custom skin yet: back to 0.
        self.assertEqual(first(ev_a, "skins "), "skins skin_img skin_1/1 skin_img skin_2/2 skin_img skin_3/3 skin_0/0", why)
        self.assertEqual(first(ev_a, "skin-added"), "skin-added class=skin_cust opt=9 in-folder=1 kept=1 bg=1", why)
        self.assertEqual(first(ev_a, "reopened"), "reopened class=skin_cust bg=1", why)
        self.check_skin_picture(first(ev_a, "skin-shot "), why)
        self.assertEqual(first(ev_a, "layered"), "layered compositing=0 chat=1.000 main=1.000 mapped=1", why)
        self.assertEqual(first(ev_a, "skins-cleared"), "skins-cleared class=skin_0 opt=0 files=0 cust=", why)


    def check_skin_picture(self, shot, why):
        """The custom skin as a person sees it: the picture behind the title
        and tool rows, and the white name still readable on it."""
        pic = Picture(os.path.join(ARTIFACTS, "chatbars_e2e_a_skin.png"))
        # Drawn to cover the 88-pixel band, centred: band row y shows picture row y + shift.
        scale = max(pic.width / 423.0, 88.0 / SKIN_H)
        shift = (SKIN_H * scale - 88) / 2

        def expected(y):
            t = min(1.0, max(0.0, (y + shift) / scale / (SKIN_H - 1)))
            return [a + (b - a) * t for a, b in zip(SKIN_TOP, SKIN_BOTTOM)]
        # The tool row right of its buttons shows nothing but the skin.
        for y in range(62, 86, 6):
            for x in range(200, 400, 40):
                got, want = pic.pixel(x, y), expected(y)
                self.assertTrue(all(abs(g - w) <= 12 for g, w in zip(got, want)), "%s at %d,%d: %s" % (got, x, y, why))
        box = [int(v) for v in shot.split("name-box=")[1].split(",")]
        self.assertGreaterEqual(edge_contrast(pic, box), 4.5, "%s %s" % (shot, why))


if __name__ == "__main__":
    unittest.main()
