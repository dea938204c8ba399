/*
 * Checks two independent rules by table: where the notice window goes on a screen, and which typed
 * text becomes an address to open. PlaceNoticeWindow takes the screen's size and optionally its
 * origin; NavUrlFromText returns no value for refused text. Neither test needs setup or shared
 * state.
 */
#include "main/core/notice_window.h"

#include <gtest/gtest.h>

namespace mainwnd {
namespace {

TEST(PlaceNoticeWindow, CentredAndRaised) {
    struct Case {
        int W, H, left, top;
    };
    // The first three rows fit left = (W - 292) / 2 and top = (H - 456) / 2: 1920 gives 814 and
    // 1080 gives 312. At 200 x 300 both would be negative and are held at 0.
    const Case cases[] = {
        {1920, 1080, 814, 312},
        {1280, 800, 494, 172},
        {1600, 900, 654, 222},
        {200, 300, 0, 0},  // smaller than the notice: stays on the screen
    };
    for (const Case& c : cases) {
        const NoticePlace p = PlaceNoticeWindow(c.W, c.H);
        EXPECT_EQ(p.left, c.left) << c.W << "x" << c.H;
        EXPECT_EQ(p.top, c.top) << c.W << "x" << c.H;
        // A primary screen right of and below another: the same place on it.
        const NoticePlace q = PlaceNoticeWindow(c.W, c.H, 1280, 200);
        EXPECT_EQ(q.left, c.left + 1280) << c.W << "x" << c.H;
        EXPECT_EQ(q.top, c.top + 200) << c.W << "x" << c.H;
    }
}

TEST(NavUrlFromText, Table) {
    struct Case {
        const char* text;
        const char* want;  // null: refused
    };
    const Case cases[] = {
        {"  www.example.org/a?b=1 ", "http://www.example.org/a?b=1"},
        {"http://example.org/", "http://example.org/"},
        {"HTTP://example.org/", "HTTP://example.org/"},
        {"https://example.org/x", "https://example.org/x"},
        {"example.org:8080/path", "http://example.org:8080/path"},
        {"10.0.0.1:80", "http://10.0.0.1:80"},
        {"", nullptr},
        {"   ", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"smb://host/share", nullptr},
        {"http://a\nb", nullptr},
        {" HTTPS://Example.org/x ", "HTTPS://Example.org/x"},  // https never gets http:// in front
        {"www.example.org:443", "http://www.example.org:443"},
        {"ftp://example.org/f", nullptr},
        {"mailto:a@example.org", nullptr},
        {"palvo://app/html/104", nullptr},
        {"data:text/html,x", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = NavUrlFromText(c.text);
        if (!c.want) {
            EXPECT_FALSE(got.has_value()) << c.text;
        } else {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.want) << c.text;
        }
    }
}

}  // namespace
}  // namespace mainwnd
