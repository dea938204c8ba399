/*
 * Runs the GTK main loop from inside a test, sends it real X input and opens windows on test
 * pages. The waits dispatch the default main context on the calling thread. The input helpers only
 * hand events to the X server, so a test has to run a wait afterwards before its windows can
 * react.
 */
#include "tests/ui/ui_test_support.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include "platform/gtk/web_host.h"

namespace uitest {

bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
    // The clock counts microseconds. Widening before the multiplication matters: as a 32-bit int,
    // a timeout above 2147483 ms would overflow.
    gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        // Asking again skips the sleep when this iteration met the condition. The predicate
        // therefore runs up to twice a round and must bear repetition.
        if (!done()) g_usleep(1000);
    }
    return true;
}

void RunFor(int ms) {
    gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        g_usleep(1000);
    }
}

void FakePointerMove(int x, int y) {
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // Screen -1 means the one the pointer is on. Without the flush the request could stay in
    // Xlib's output buffer.
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
}

void FakeLeftButton(bool down) { FakeButton(1, down); }

void FakeButton(unsigned int button, bool down) {
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeButtonEvent(dpy, button, down ? True : False, CurrentTime);
    XFlush(dpy);
}

void FakeKey(unsigned long keysym, bool ctrl) {
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    KeyCode key = XKeysymToKeycode(dpy, keysym);
    if (ctrl) XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, key, False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XFlush(dpy);
}

TestWindow::TestWindow(const std::string& page, ui::CImpIDispatch* ext, bool show)
    : CPalvoBaseHtml(0), m_ext(ext), m_show(show) {
    m_strPageUrl = platform::gtk::ResourceUrl("test/" + page);
}

TestWindow::~TestWindow() {
    // The flag is written during destruction, so the bool it points to must outlive the window.
    if (deleted_flag) *deleted_flag = true;
}

void TestWindow::OnDocumentComplete(const std::string& url) {
    CPalvoBaseHtml::OnDocumentComplete(url);
    MoveWindow(x, y, cx, cy);
    if (m_show) platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

TestWindow* OpenTestWindow(const std::string& page, ui::CImpIDispatch* ext, int kind, bool show) {
    auto* w = new TestWindow(page, ext, show);
    // Set before Create, so that creation already sees the kind.
    w->WindowKind = kind;
    w->Create(ui::IDD_PALVO_DIALOG, platform::kNoWindow);
    w->ShowWindow(ui::SW_SHOW);
    RunUntil([&] { return w->m_bDocComplete != 0; });
    return w;
}

}  // namespace uitest
