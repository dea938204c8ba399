/*
 * Runs the drag frame as a GTK popup window that holds the pointer grab. Create shows it unseen,
 * grabs the pointer and starts a timer; OnTimer makes it visible, OnMotion feeds OnMouseMove, and
 * OnRelease ends the drag through OnLButtonUp. m_bFinished marks the end, after which moves,
 * further releases and a late timer change nothing on screen. The position and size fields must be
 * set before Create.
 */
#include "ui/wnd_frame.h"

#include <gtk/gtk.h>

#include "platform/gtk/web_host.h"
#include "platform/timers.h"
#include "ui/base_html.h"

namespace ui {

namespace {

// Alt and the lock keys are left out of the mask, so they do not stop the drag. Root coordinates
// are used because the window itself moves under the cursor.
gboolean OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer self) {
    auto mods = ev->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK |
                             GDK_BUTTON5_MASK | GDK_SHIFT_MASK | GDK_CONTROL_MASK);
    static_cast<CPalvoWndFrame*>(self)->OnMouseMove(mods == GDK_BUTTON1_MASK, int(ev->x_root), int(ev->y_root));
    return TRUE;
}

gboolean OnRelease(GtkWidget*, GdkEventButton* ev, gpointer self) {
    if (ev->button == 1) static_cast<CPalvoWndFrame*>(self)->OnLButtonUp();
    return TRUE;
}

gboolean OnDraw(GtkWidget* w, cairo_t* cr, gpointer) {
    int cx = gtk_widget_get_allocated_width(w), cy = gtk_widget_get_allocated_height(w);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
    cairo_paint(cr);
    (void)cx;
    (void)cy;
    return TRUE;
}

// Asks for the pointer's present state instead of waiting for an event; without a pointer or root
// window the button counts as up.
bool LeftButtonDown() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* root = gdk_get_default_root_window();
    if (!ptr || !root) return false;
    GdkModifierType mask{};
    gdk_window_get_device_position(root, ptr, nullptr, nullptr, &mask);
    return mask & GDK_BUTTON1_MASK;
}

// Without a compositor a translucent window is opaque: show an outline.
void ShapeAsOutline(GtkWidget* w, int cx, int cy) {
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw || platform::gtk::IsCompositing()) return;
    cairo_rectangle_int_t outer{0, 0, cx, cy};
    cairo_rectangle_int_t inner{3, 3, cx - 6, cy - 6};
    cairo_region_t* r = cairo_region_create_rectangle(&outer);
    // A 200 by 100 frame loses a 194 by 94 hole, leaving a border 3 pixels wide. At 6 pixels or
    // less there is no room for a hole and the shape stays solid.
    if (cx > 6 && cy > 6) cairo_region_subtract_rectangle(r, &inner);
    gdk_window_shape_combine_region(gw, r, 0, 0);
    cairo_region_destroy(r);
}

// An empty shape hides the window while it stays mapped. The shape is set on the GdkWindow, so the
// widget must be realized first.
void ShapeEmpty(GtkWidget* w) {
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw || platform::gtk::IsCompositing()) return;
    cairo_region_t* r = cairo_region_create();
    gdk_window_shape_combine_region(gw, r, 0, 0);
    cairo_region_destroy(r);
}

}  // namespace

// Covers a frame deleted in mid-drag, when the grab is still held. The message handler and the
// signals carry this pointer, so they are detached before the widget is destroyed.
CPalvoWndFrame::~CPalvoWndFrame() {
    if (m_bGrabbed) gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
    if (m_hWnd) platform::UnregisterWindow(m_hWnd);
    if (m_pWindow) {
        g_signal_handlers_disconnect_by_data(m_pWindow, this);
        gtk_widget_destroy(m_pWindow);
    }
}

bool CPalvoWndFrame::Create(uint32_t, CPalvoBaseHtml* pOwner) {
    m_hOwner = pOwner ? pOwner->GetSafeHwnd() : platform::kNoWindow;
    m_hWnd = platform::RegisterWindow([this](platform::Message& m) {
        if (m.msg == platform::WM_TIMER) OnTimer(static_cast<uint32_t>(m.wParam));
    });
    // A release without any motion thus leaves the frame at the window's starting corner.
    m_nCurLeft = m_nLeft;
    m_nCurTop = m_nTop;
    m_pWindow = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_accept_focus(GTK_WINDOW(m_pWindow), FALSE);
    gtk_widget_set_app_paintable(m_pWindow, TRUE);
    gtk_widget_add_events(m_pWindow, GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(m_pWindow, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(m_pWindow, "button-release-event", G_CALLBACK(OnRelease), this);
    g_signal_connect(m_pWindow, "draw", G_CALLBACK(OnDraw), this);
    gtk_window_move(GTK_WINDOW(m_pWindow), m_nLeft, m_nTop);
    // GTK does not accept a window size of zero.
    gtk_window_resize(GTK_WINDOW(m_pWindow), std::max(m_nWidth, 1), std::max(m_nHeight, 1));
    gtk_widget_realize(m_pWindow);
    m_nAlpha = 0;
    // Hidden by opacity or by shape before it is shown, so it does not flash up. It must be shown
    // all the same, since a pointer grab needs a viewable window.
    if (platform::gtk::IsCompositing()) gtk_widget_set_opacity(m_pWindow, 0.0);
    ShapeEmpty(m_pWindow);
    gtk_widget_show(m_pWindow);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    m_bGrabbed = gdk_seat_grab(seat, gtk_widget_get_window(m_pWindow), GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE,
                               nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
    m_nShowTimer = TIMER_FRAMESHOW;
    platform::SetTimer(m_hWnd, TIMER_FRAMESHOW, 30);
    // The press reached us through the page: the button may be up already,
    // and then no release will ever come.
    if (!LeftButtonDown()) OnLButtonUp();
    return true;
}

void CPalvoWndFrame::OnTimer(uint32_t nIDEvent) {
    if (nIDEvent != TIMER_FRAMESHOW) return;
    // The timer would repeat, so it is stopped at its first tick. A drag that ends before then
    // never shows the frame.
    if (m_hWnd && m_nShowTimer) platform::KillTimer(m_hWnd, m_nShowTimer);
    m_nShowTimer = 0;
    if (m_bFinished) return;
    m_nAlpha = 51;
    if (!m_pWindow) return;
    // 51 / 255 is an opacity of 0.2.
    if (platform::gtk::IsCompositing()) gtk_widget_set_opacity(m_pWindow, 51 / 255.0);
    else ShapeAsOutline(m_pWindow, m_nWidth, m_nHeight);
}

void CPalvoWndFrame::OnMouseMove(bool only_left, int screen_x, int screen_y) {
    if (!only_left || m_bFinished) return;
    // With an offset of (40, 10), a cursor at (540, 310) puts the frame at (500, 300).
    m_nCurLeft = screen_x - m_nOffsetX;
    m_nCurTop = screen_y - m_nOffsetY;
    Place();
}

void CPalvoWndFrame::Place() {
    if (m_pWindow) gtk_window_move(GTK_WINDOW(m_pWindow), m_nCurLeft, m_nCurTop);
}

// Takes effect once, whether called by Create or by a release. The grab is given up before the
// owner is told, so the pointer is free by then.
void CPalvoWndFrame::OnLButtonUp() {
    if (m_bFinished) return;
    m_bFinished = true;
    if (m_bGrabbed) {
        gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
        m_bGrabbed = false;
    }
    // Posted, not sent: the owner deletes the frame on this message, which must not happen while
    // this method or Create is still running.
    platform::PostMessage(m_hOwner, platform::WM_DRAGFINISHED);
}

}  // namespace ui
