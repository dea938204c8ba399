/*
 * Runs one screen capture from grab to finished JPEG. Create registers a message handle and a
 * hidden GTK window; a timer then calls FreezeScreen, which copies the screen, shows the copy as a
 * full-screen window and opens the toolbar. GTK signals come in through SnapShotSignals and move
 * the selection, while Done and Cancel arrive as posted messages that WindowProc hands to the rows
 * set in BindRows. m_sel holds the settled selection, m_live the one being dragged. m_bEnded lets
 * only one end message reach the chat window.
 */
#include "chat/snapshot_wnd.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>

#include "platform/gtk/web_host.h"
#include "platform/timers.h"
#include "platform/wm_messages.h"
#include "util/log.h"
#include "util/paths.h"
#include "platform/message_queue.h"

namespace chat {

int SnapshotAlpha() { return ui::AlphaFromPercent(ui::g_nDefaultOpacity); }

// ---------------------------------------------------------------------------
// Toolbar

CPalvoSnapshotToolbar::CPalvoSnapshotToolbar() : ui::CPalvoBaseHtml(IDR_HTML_SNAPSHOTTOOLBAR) {
    m_bBorderEnabled = 0;
    m_nBorderOffsetX = 0;
    m_nBorderOffsetY = 0;
    m_fBorderScaleX = 0.0f;
    m_fBorderScaleY = 0.0f;
}

std::span<const ui::HtmlEventEntry> CPalvoSnapshotToolbar::GetHtmlEventMap() const {
    // Static, because the returned span only points at the table and the table has to outlive this
    // call.
    static const ui::HtmlEventEntry map[] = {
        HTML_EVENT_ONCLICK("a_ok", CPalvoSnapshotToolbar, OnToolbarOk),
        HTML_EVENT_ONCLICK("a_cancel", CPalvoSnapshotToolbar, OnToolbarCancel),
    };
    return map;
}

void CPalvoSnapshotToolbar::OnToolbarOk() { platform::PostMessage(m_hOwner, platform::WM_SNAPSHOTDONE); }

void CPalvoSnapshotToolbar::OnToolbarCancel() { platform::PostMessage(m_hOwner, platform::WM_SNAPSHOTCANCEL); }

// Esc on the toolbar cancels the capture and, if CanClose agrees, closes the page too. The two
// clicks above only post to the owner, and the page then goes with the capture window's
// destructor.
void CPalvoSnapshotToolbar::OnCancel() {
    platform::PostMessage(m_hOwner, platform::WM_SNAPSHOTCANCEL);
    if (CanClose()) platform::PostMessage(GetSafeHwnd(), platform::WM_CLOSEHTML);
}

void CPalvoSnapshotToolbar::OnDocumentComplete(const std::string& strURL) {
    ui::CPalvoBaseHtml::OnDocumentComplete(strURL);
    CallScriptFunction("fnInit", {"完成", "取消"});
    // The capture window has placed it; it shows at once, without a fade.
    ShowFaded(true, false);
    if (GtkWindow* w = GetGtkWindow()) gtk_window_set_keep_above(w, TRUE);
}

// ---------------------------------------------------------------------------
// Capture window

namespace {

// The primary monitor's place on the screen (it need not start at 0, 0).
void PrimaryScreenArea(int* X, int* Y, int* W, int* H) {
    *X = *Y = *W = *H = 0;
    GdkDisplay* d = gdk_display_get_default();
    // On the early returns all four outputs stay 0, which makes FreezeScreen skip the grab and
    // cancel the capture.
    if (!d) return;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    *X = r.x;
    *Y = r.y;
    *W = r.width;
    *H = r.height;
}

// Alpha is a byte, 0 to 255, and GTK wants 0.0 to 1.0: 2 becomes about 0.008, nearly invisible,
// and 255 becomes 1.0.
void SetAlpha(GtkWidget* w, int alpha) {
    // Without a compositor the window is simply opaque.
    if (w && platform::gtk::IsCompositing()) gtk_widget_set_opacity(w, alpha / 255.0);
}

constexpr double kPenR = 0.0, kPenG = 220 / 255.0, kPenB = 0.0;
constexpr const char* kHint = "在目标区域按下左键拖选";

}  // namespace

struct SnapShotSignals {
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
        static_cast<CPalvoSnapShot*>(self)->Draw(cr);
        return TRUE;
    }
    static gboolean OnPress(GtkWidget*, GdkEventButton* ev, gpointer self) {
        return static_cast<CPalvoSnapShot*>(self)->OnButtonPress(static_cast<int>(ev->button), ev->type,
                                                                 static_cast<int>(ev->x), static_cast<int>(ev->y));
    }
    static gboolean OnRelease(GtkWidget*, GdkEventButton* ev, gpointer self) {
        // Only the left button starts a drag, so only its release may end one; a right click
        // during a drag is ignored.
        if (ev->button == 1) static_cast<CPalvoSnapShot*>(self)->OnButtonRelease(static_cast<int>(ev->x), static_cast<int>(ev->y));
        return TRUE;
    }
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer self) {
        static_cast<CPalvoSnapShot*>(self)->OnMotion(static_cast<int>(ev->x), static_cast<int>(ev->y));
        return TRUE;
    }
    static gboolean OnKey(GtkWidget*, GdkEventKey* ev, gpointer self) {
        auto* s = static_cast<CPalvoSnapShot*>(self);
        if (ev->keyval == GDK_KEY_Escape) platform::PostMessage(s->GetSafeHwnd(), platform::WM_SNAPSHOTCANCEL);
        return TRUE;
    }
    // The window manager's close: a cancel, so the chat window gets its windows back.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
        platform::PostMessage(static_cast<CPalvoSnapShot*>(self)->GetSafeHwnd(), platform::WM_SNAPSHOTCANCEL);
        // TRUE stops GTK from destroying the window itself; m_pWindow stays valid until the
        // destructor destroys it.
        return TRUE;
    }
};

CPalvoSnapShot::CPalvoSnapShot(platform::HWND hParent) : m_hParent(hParent) {
    platform::AssertOnUiThread();
    BindRows();
}

CPalvoSnapShot::~CPalvoSnapShot() {
    // The toolbar is looked up by handle because it deletes itself when its window ends, and a
    // kept pointer could dangle.
    if (ui::CPalvoBaseHtml* tb = ui::CPalvoBaseHtml::FromHwnd(m_hToolbar)) tb->CloseHtmlWindow();
    m_hToolbar = platform::kNoWindow;
    if (m_hWnd != platform::kNoWindow) platform::UnregisterWindow(m_hWnd);
    if (m_pWindow) {
        // Handlers go first: destroying a widget can still emit signals, and they would call into
        // an object that is half gone.
        g_signal_handlers_disconnect_by_data(m_pWindow, this);
        gtk_widget_destroy(m_pWindow);
    }
}

GtkWindow* CPalvoSnapShot::GetGtkWindow() const { return m_pWindow ? GTK_WINDOW(m_pWindow) : nullptr; }

CPalvoSnapshotToolbar* CPalvoSnapShot::Toolbar() const {
    return dynamic_cast<CPalvoSnapshotToolbar*>(ui::CPalvoBaseHtml::FromHwnd(m_hToolbar));
}

bool CPalvoSnapShot::Create() {
    m_hWnd = platform::RegisterWindow([this](platform::Message& m) { return WindowProc(m); });
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(m_pWindow);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_title(w, "palvo");
    gtk_widget_set_app_paintable(m_pWindow, TRUE);
    gtk_widget_add_events(m_pWindow, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                         GDK_KEY_PRESS_MASK);
    g_signal_connect(m_pWindow, "draw", G_CALLBACK(SnapShotSignals::OnDraw), this);
    g_signal_connect(m_pWindow, "button-press-event", G_CALLBACK(SnapShotSignals::OnPress), this);
    g_signal_connect(m_pWindow, "button-release-event", G_CALLBACK(SnapShotSignals::OnRelease), this);
    g_signal_connect(m_pWindow, "motion-notify-event", G_CALLBACK(SnapShotSignals::OnMotion), this);
    g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(SnapShotSignals::OnKey), this);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(SnapShotSignals::OnDelete), this);
    // Realizing creates the GDK window without mapping it, so nothing of this window is on the
    // screen when the picture is taken.
    gtk_widget_realize(m_pWindow);
    platform::KillTimer(m_hWnd, TIMER_SNAPSHOT_GRAB);
    return platform::SetTimer(m_hWnd, TIMER_SNAPSHOT_GRAB, 300);
}

void CPalvoSnapShot::BindRows() {
    m_maps.OnTimer(TIMER_SNAPSHOT_GRAB, [this] {
        // Killed on its first tick, so one capture freezes the screen and creates a toolbar only
        // once.
        platform::KillTimer(m_hWnd, TIMER_SNAPSHOT_GRAB);
        FreezeScreen();
    });
    m_maps.OnTimer(TIMER_SNAPSHOT_FADE, [this] {
        platform::KillTimer(m_hWnd, TIMER_SNAPSHOT_FADE);
        SetAlpha(m_pWindow, SnapshotAlpha());
    });
    m_maps.OnMessage(platform::WM_SNAPSHOTDONE, [this](platform::Message&) {
        OnCaptureDone();
        return int64_t{0};
    });
    m_maps.OnMessage(platform::WM_SNAPSHOTCANCEL, [this](platform::Message&) {
        OnCaptureCancel();
        return int64_t{0};
    });
}

int64_t CPalvoSnapShot::WindowProc(platform::Message& m) {
    // Rows run from copies: the end of a capture may free the window and
    // its maps. Anything without a row is ignored.
    if (m.msg == platform::WM_TIMER) {
        if (const ui::WindowMaps::TimerFn* row = m_maps.FindTimer(static_cast<uint32_t>(m.wParam))) {
            ui::WindowMaps::TimerFn fn = *row;
            fn();
        }
        return 0;
    }
    if (const ui::WindowMaps::MessageFn* row = m_maps.FindMessage(m.msg)) {
        ui::WindowMaps::MessageFn fn = *row;
        return fn(m);
    }
    return 0;
}

void CPalvoSnapShot::FreezeScreen() {
    PrimaryScreenArea(&m_nScreenX, &m_nScreenY, &m_nScreenWidth, &m_nScreenHeight);
    GdkWindow* root = gdk_get_default_root_window();
    if (root && m_nScreenWidth > 0 && m_nScreenHeight > 0)
        m_pScreen = platform::GObjectRef<GdkPixbuf>::Adopt(
            gdk_pixbuf_get_from_window(root, m_nScreenX, m_nScreenY, m_nScreenWidth, m_nScreenHeight));
    if (!m_pScreen) {
        util::WriteLog("screen capture: no picture of the screen");
        OnCaptureCancel();
        return;
    }
    // Example: a 3840 pixel wide picture of a 1920 point wide monitor gives a scale of 2. The
    // division is by whole numbers, and max keeps the result at 1 or more because Draw divides by
    // it.
    m_nScale = std::max(1, gdk_pixbuf_get_width(m_pScreen.get()) / m_nScreenWidth);
    GtkWindow* w = GTK_WINDOW(m_pWindow);
    gtk_window_move(w, m_nScreenX, m_nScreenY);
    gtk_window_resize(w, m_nScreenWidth, m_nScreenHeight);
    // Shown almost transparent first; the fade timer started at the end of this method then raises
    // it to SnapshotAlpha.
    SetAlpha(m_pWindow, 2);
    gtk_widget_show(m_pWindow);
    gtk_window_present(w);
    m_sel = m_live = InitialSelection(m_nScreenWidth, m_nScreenHeight);

    auto* tb = new CPalvoSnapshotToolbar();  // deletes itself when its window ends
    tb->m_hOwner = m_hWnd;
    tb->Create(ui::IDD_PALVO_DIALOG, m_hWnd);
    m_hToolbar = tb->GetSafeHwnd();
    // Being transient for the capture window asks the window manager to keep the toolbar above it.
    // Both windows ask for keep-above, so that hint alone would not order them.
    if (GtkWindow* tw = tb->GetGtkWindow()) gtk_window_set_transient_for(tw, w);
    PlaceToolbar(m_sel);
    platform::SetTimer(m_hWnd, TIMER_SNAPSHOT_FADE, 1);
}

void CPalvoSnapShot::PlaceToolbar(const SnapRect& r) {
    CPalvoSnapshotToolbar* tb = Toolbar();
    if (!tb) return;
    const SnapPoint p = PlaceSnapshotToolbar(r.right, r.bottom, m_nScreenWidth, m_nScreenHeight);
    // The place is worked out relative to the monitor, so its origin is added: on a monitor
    // starting at x 1920 a toolbar at 700 goes to 2620.
    tb->MoveWindow(m_nScreenX + p.x, m_nScreenY + p.y, kSnapshotToolbarWidth, kSnapshotToolbarHeight);
    if (tb->m_bDocComplete) {
        if (GtkWindow* tw = tb->GetGtkWindow()) gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(tw)));
    }
}

void CPalvoSnapShot::Draw(cairo_t* cr) {
    if (!m_pScreen) return;
    // On a scaled screen the picture holds scale x scale device pixels a point.
    cairo_save(cr);
    // With a scale of 2 each picture pixel is drawn half a point wide, so the picture fits the
    // window. The restore below brings the later drawing back to points.
    cairo_scale(cr, 1.0 / m_nScale, 1.0 / m_nScale);
    gdk_cairo_set_source_pixbuf(cr, m_pScreen.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // The frozen screen as it was, the selection drawn on it.
    const SnapRect r = m_bDragging ? NormalizeRect(m_live) : m_sel;

    // Until the first press the selection is a filled red box with the hint in it. A capture
    // finished at that stage still gets the screen beneath the box, since OnCaptureDone cuts from
    // m_pScreen and not from what is drawn.
    if (!m_bHintGone) {
        cairo_set_source_rgb(cr, 208 / 255.0, 0, 0);
        cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
        cairo_fill(cr);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("sans 9");
        pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, kHint, -1);
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(layout, &tw, &th);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, r.left + r.Width() / 2 - tw / 2, r.top + r.Height() / 2 - 6);
        pango_cairo_show_layout(cr, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
    }

    // The dotted green pen, one pixel on the pixel grid.
    cairo_set_source_rgb(cr, kPenR, kPenG, kPenB);
    cairo_set_line_width(cr, 1.0);
    const double dash[] = {2.0, 2.0};
    cairo_set_dash(cr, dash, 2, 0);
    // Half a point in and one less in size keeps the line inside the selection: left 10 and width
    // 10 run from 10.5 to 19.5, covering columns 10 to 19. max keeps an empty selection from
    // getting a negative size.
    cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, std::max(0, r.Width() - 1), std::max(0, r.Height() - 1));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    // The handles are TrackerHit values 0 to 7, so the enum has to keep those numbers for them.
    for (int h = 0; h < 8; ++h) {
        const SnapRect hr = TrackerHandleRect(r, static_cast<TrackerHit>(h));
        cairo_rectangle(cr, hr.left, hr.top, hr.Width(), hr.Height());
    }
    cairo_fill(cr);
}

bool CPalvoSnapShot::OnButtonPress(int button, int type, int x, int y) {
    if (!m_pScreen || m_bEnded) return TRUE;
    if (button != 1) return TRUE;
    // GDK sends a plain press before the double one, so a drag is already running here.
    // OnCaptureDone works from m_sel, which a drag changes only on release, so a drag still open
    // does not alter the cut.
    if (type == GDK_2BUTTON_PRESS) {
        platform::PostMessage(m_hWnd, platform::WM_SNAPSHOTDONE);
        return TRUE;
    }
    if (type != GDK_BUTTON_PRESS) return TRUE;
    m_bHintGone = true;
    m_drag = BeginTrackerDrag(m_sel, x, y);
    m_live = m_drag.start;
    m_bDragging = true;
    gtk_widget_queue_draw(m_pWindow);
    return TRUE;
}

void CPalvoSnapShot::OnMotion(int x, int y) {
    if (!m_pScreen) return;
    if (m_bDragging) {
        m_live = TrackerDragTo(m_drag, x, y);
        PlaceToolbar(NormalizeRect(m_live));
        gtk_widget_queue_draw(m_pWindow);
    }
    // The size-all arrow over the selection and its handles, the cross elsewhere.
    const bool over = m_bDragging ? m_drag.hit != TrackerHit::Nothing : TrackerHitTest(m_sel, x, y) != TrackerHit::Nothing;
    // m_bCursorSet covers the first motion: with the pointer outside the selection, over equals
    // the initial false, and without the flag the crosshair would not be set until the pointer had
    // crossed the selection.
    if (over != m_bCursorOverSelection || !m_bCursorSet) {
        m_bCursorOverSelection = over;
        m_bCursorSet = true;
        GdkWindow* gw = gtk_widget_get_window(m_pWindow);
        GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), over ? "move" : "crosshair");
        gdk_window_set_cursor(gw, c);
        if (c) g_object_unref(c);
    }
}

void CPalvoSnapShot::OnButtonRelease(int x, int y) {
    if (!m_bDragging) return;
    m_bDragging = false;
    m_sel = m_live = EndTrackerDrag(m_drag, x, y, m_nScreenWidth, m_nScreenHeight);
    gtk_widget_queue_draw(m_pWindow);
    PlaceToolbar(m_sel);
}

void CPalvoSnapShot::OnCaptureDone() {
    // A double click and a toolbar click can both be queued; the flag makes the later one do
    // nothing, so the parent gets one end message.
    if (m_bEnded) return;
    m_bEnded = true;
    std::string path;
    const int k = m_nScale;
    // From points to picture pixels: with scale 2, left 100 and right 300 become 200 and 600, a
    // cut 400 pixels wide.
    const SnapRect r{m_sel.left * k, m_sel.top * k, m_sel.right * k, m_sel.bottom * k};
    // gdk_pixbuf_new_subpixbuf needs a rectangle inside the picture. One that is empty or sticks
    // out leaves path empty, which tells the parent that there is no picture.
    if (m_pScreen && r.Width() > 0 && r.Height() > 0 && r.left >= 0 && r.top >= 0 &&
        r.right <= gdk_pixbuf_get_width(m_pScreen.get()) && r.bottom <= gdk_pixbuf_get_height(m_pScreen.get())) {
        // A new private file (0600) in the data folder's temp folder.
        path = util::GetTempFilePath(true, true);
        GdkPixbuf* part = path.empty() ? nullptr : gdk_pixbuf_new_subpixbuf(m_pScreen.get(), r.left, r.top, r.Width(), r.Height());
        GError* err = nullptr;
        if (!part || !gdk_pixbuf_save(part, path.c_str(), "jpeg", &err, nullptr)) {
            util::WriteLogF("screen capture not saved: %s", err ? err->message : "no file");
            g_clear_error(&err);
            // The temp file already exists when saving starts, so a failed save has to remove it.
            if (!path.empty()) ::unlink(path.c_str());
            path.clear();
        }
        if (part) g_object_unref(part);
    }
    platform::PostMessage(m_hParent, platform::WM_SNAPSHOTDONE, platform::MakePayload<std::string>(std::move(path)), 0,
                          m_nCaptureMode);
    if (m_pWindow) gtk_widget_hide(m_pWindow);
    if (CPalvoSnapshotToolbar* tb = Toolbar()) tb->HideWindow();
}

void CPalvoSnapShot::OnCaptureCancel() {
    if (m_bEnded) return;
    m_bEnded = true;
    // Posted, not called: the parent destroys this object in answer, which must not happen while
    // one of its own methods is running.
    platform::PostMessage(m_hParent, platform::WM_SNAPSHOTCANCEL, nullptr, 0, m_nCaptureMode);
}

}  // namespace chat
