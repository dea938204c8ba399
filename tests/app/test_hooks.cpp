#include "tests/app/test_hooks.h"

#include <cstdlib>
#include <gtk/gtk.h>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

#include "main/core/session.h"
#include "main/palvo_dlg.h"
#include "platform/gtk/web_host.h"
#include "tests/support/e2e_driver.h"
#include "platform/gtk/window_shot.h"
#include "ui/img_border.h"

namespace palvo_test {

namespace {

using e2e::Env;
using e2e::Event;

class Hooks : public app::StartupObserver {
public:
    void OnMainWindowCreating(mainwnd::CPalvoDlg& dlg) override {
        if (const char* page = Env("PALVO_TEST_PAGE")) dlg.SetPageUrl(platform::gtk::ResourceUrl(page));
    }

    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override {
        m_dlg = &dlg;
        m_start = g_get_monotonic_time();
        Event(std::string("created mapped=") + (dlg.IsMapped() ? "1" : "0"));
        g_signal_connect_after(dlg.GetWebView(), "load-changed", G_CALLBACK(OnLoadChanged), this);
        if (const char* ms = Env("PALVO_TEST_EXIT_MS"))
            g_timeout_add(static_cast<guint>(std::atoi(ms)), OnExitTimer, this);
        g_timeout_add(10, OnWatch, this);
        if (Env("PALVO_TEST_HANG_FILE")) g_timeout_add(50, OnHangWatch, nullptr);
    }

    void OnHostLoopEnded() override { Event("loop-ended"); }

private:
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
        auto* h = static_cast<Hooks*>(self);
        if (ev == WEBKIT_LOAD_FINISHED && h->m_dlg)
            Event(std::string("complete mapped=") + (h->m_dlg->IsMapped() ? "1" : "0"));
    }

    static gboolean OnExitTimer(gpointer self) {
        auto* h = static_cast<Hooks*>(self);
        // A picture still to take holds the exit back (for at most ten seconds).
        if (Env("PALVO_TEST_SCREENSHOT") && !h->m_bShot && g_get_monotonic_time() - h->m_start < 10000000) {
            g_timeout_add(100, OnExitTimer, self);
            return G_SOURCE_REMOVE;
        }
        Event("exit-requested");
        // The main window's own exit path: it ends the program through the host.
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
        h->m_dlg = nullptr;
        return G_SOURCE_REMOVE;
    }

    // A main thread stuck as in a wait that never ends: no message, no
    // timer, no signal's own handler on the loop runs again.
    static gboolean OnHangWatch(gpointer) {
        if (!g_file_test(Env("PALVO_TEST_HANG_FILE"), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
        Event("main-thread-stuck");
        for (;;) g_usleep(G_USEC_PER_SEC);
    }

    static gboolean OnWatch(gpointer self) {
        auto* h = static_cast<Hooks*>(self);
        if (!h->m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return G_SOURCE_REMOVE;
        int alpha = h->m_dlg->LayeredAlpha();
        bool mapped = h->m_dlg->IsMapped();
        h->LogIn(mapped);
        if (mapped && !h->m_bSawMapped) {
            h->m_bSawMapped = true;
            Event("mapped alpha=" + std::to_string(alpha));
        }
        if (mapped && alpha != h->m_nLastAlpha) {
            Event("alpha=" + std::to_string(alpha) + " ms=" + std::to_string((g_get_monotonic_time() - h->m_start) / 1000));
            h->m_nLastAlpha = alpha;
            if (alpha == ui::AlphaFromPercent(h->m_dlg->m_nOpacity)) h->m_nShownAt = g_get_monotonic_time();
        }
        // The page paints a moment after the window shows: take the picture
        // once it has (or after five seconds regardless).
        if (h->m_nShownAt && !h->m_bShot && g_get_monotonic_time() - h->m_nShownAt > 300000) {
            bool late = g_get_monotonic_time() - h->m_nShownAt > 5000000;
            if (h->Screenshot(late)) h->m_bShot = true;
        }
        return G_SOURCE_CONTINUE;
    }

    void LogIn(bool mapped) {
        if (!Env("PALVO_TEST_USER") || m_nLogin == 2) return;
        if (m_nLogin == 0 && mapped && !m_dlg->LastInitArgs().empty() && e2e::Eval(m_dlg, "typeof $") == "function") {
            e2e::Eval(m_dlg, "$('#login_user_id').val(" + e2e::JsQuote(Env("PALVO_TEST_USER")) + ");$('#login_pwd').val(" +
                                 e2e::JsQuote(Env("PALVO_TEST_PWD") ? Env("PALVO_TEST_PWD") : "") +
                                 ");$('#login_btn').click();1");
            m_nLogin = 1;
        } else if (m_nLogin == 1 && mainwnd::g_bLoggedIn) {
            m_nLogin = 2;
            Event("logged-in");
        }
    }

    // True when the picture was taken (or there is none to take).
    bool Screenshot(bool even_if_blank) {
        const char* path = Env("PALVO_TEST_SCREENSHOT");
        if (!path || !m_dlg) return true;
        int x, y, cx, cy;
        m_dlg->GetWindowRect(&x, &y, &cx, &cy);
        // The window with a margin, so that its border window shows around it;
        // each is drawn itself, beneath the window as on the screen.
        int m = 46;
        std::vector<GtkWidget*> windows;
        if (m_dlg->BorderDlg()) windows.push_back(m_dlg->BorderDlg()->Widget());
        windows.push_back(GTK_WIDGET(m_dlg->GetGtkWindow()));
        GdkPixbuf* pb = shot::DrawWindowsIn(windows, GdkRectangle{x - m, y - m, cx + 2 * m, cy + 2 * m});
        if (!pb) return false;
        if (!even_if_blank && IsBlank(pb, m, m, cx, cy)) {
            g_object_unref(pb);
            return false;
        }
        GError* err = nullptr;
        if (gdk_pixbuf_save(pb, path, "png", &err, nullptr)) {
            Event(std::string("screenshot ") + path);
        } else {
            Event(std::string("screenshot-failed ") + (err ? err->message : ""));
            g_clear_error(&err);
        }
        g_object_unref(pb);
        return true;
    }

    // True when the window's part of the picture is one colour.
    static bool IsBlank(GdkPixbuf* pb, int x0, int y0, int cx, int cy) {
        const guchar* px = gdk_pixbuf_read_pixels(pb);
        int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
        const guchar* first = px + (y0 + cy / 2) * stride + (x0 + cx / 2) * n;
        for (int y = y0 + 4; y < y0 + cy - 4; y += 3)
            for (int x = x0 + 4; x < x0 + cx - 4; x += 3) {
                const guchar* p = px + y * stride + x * n;
                if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2]) return false;
            }
        return true;
    }

    mainwnd::CPalvoDlg* m_dlg = nullptr;
    gint64 m_start = 0;
    gint64 m_nShownAt = 0;
    int m_nLastAlpha = -1;
    bool m_bSawMapped = false;
    bool m_bShot = false;
    int m_nLogin = 0;  // 1 asked, 2 logged in
};

}  // namespace

app::StartupObserver* InstallTestHooks() {
    static Hooks hooks;
    return &hooks;
}

}  // namespace palvo_test
