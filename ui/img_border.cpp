/*
 * Shows an image resource as a click-through popup beneath its page window. LoadBorderImage has to
 * run before Create, which derives the window size from the image size and the scale factors;
 * nothing here resizes the window afterwards. Create parks the window off screen, and OnMove then
 * brings it to its place. OnDraw stretches the current image over the window with the stored
 * alpha.
 */
#include "ui/img_border.h"

#include <gtk/gtk.h>

#include "platform/gtk/web_host.h"
#include "ui/base_html.h"
#include "util/gtk/image_util.h"

namespace ui {

CImgBorderDlg::CImgBorderDlg(CPalvoBaseHtml* pOwner) : m_pOwner(pOwner) {}

CImgBorderDlg::~CImgBorderDlg() {
    if (m_pWindow) {
        // Disconnected first, so that OnDraw cannot run with a pointer to this object once it is
        // gone.
        g_signal_handlers_disconnect_by_data(m_pWindow, this);
        gtk_widget_destroy(m_pWindow);
    }
}

// Size and image are cleared first, so a failed load leaves nothing of the old one. After Create
// the window keeps its size, and OnDraw scales the new image to it.
void CImgBorderDlg::LoadBorderImage(uint32_t nResID) {
    m_pImage.Reset();
    m_nImageWidth = m_nImageHeight = 0;
    platform::gtk::EnsureResources();
    m_pImage = platform::GObjectRef<GdkPixbuf>::Adopt(util::LoadImageResource(nResID));
    if (!m_pImage) return;
    m_nImageWidth = gdk_pixbuf_get_width(m_pImage.get());
    m_nImageHeight = gdk_pixbuf_get_height(m_pImage.get());
}

void CImgBorderDlg::SetBorderAlpha(int nPercent) {
    m_nAlphaPercent = (nPercent < 0 || nPercent > 100) ? 100 : nPercent;
    m_nAlphaByte = static_cast<uint8_t>(m_nAlphaPercent * 2.55);
    // OnDraw reads the alpha byte only when it paints, so a change needs a redraw to show.
    if (m_pWindow) gtk_widget_queue_draw(m_pWindow);
}

int CImgBorderDlg::OnDraw(GtkWidget*, void* crv, void* self) {
    auto* d = static_cast<CImgBorderDlg*>(self);
    auto* cr = static_cast<cairo_t*>(crv);
    // SOURCE replaces the pixels with transparent ones; painting alpha 0 with OVER would leave the
    // old content in place.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    // Returning TRUE ends GTK's handling of the draw signal, so no default background is painted.
    if (!d->m_pImage || d->m_sizeWnd.cx <= 0 || d->m_sizeWnd.cy <= 0) return TRUE;
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Maps image pixels to window pixels: a 400 pixel wide image in a 200 pixel window is scaled
    // by 0.5. The test above guarantees an image here, so its width and height are not 0.
    cairo_scale(cr, double(d->m_sizeWnd.cx) / d->m_nImageWidth, double(d->m_sizeWnd.cy) / d->m_nImageHeight);
    gdk_cairo_set_source_pixbuf(cr, d->m_pImage.get(), 0, 0);
    cairo_paint_with_alpha(cr, d->m_nAlphaByte / 255.0);
    return TRUE;
}

bool CImgBorderDlg::Create(uint32_t, CPalvoBaseHtml* pParent) {
    // Worked out again because m_nAlphaPercent is public and may have been set without
    // SetBorderAlpha.
    m_nAlphaByte = static_cast<uint8_t>(m_nAlphaPercent * 2.55);
    m_sizeWnd.cx = static_cast<int>(m_nImageWidth * m_fScaleX);
    m_sizeWnd.cy = static_cast<int>(m_nImageHeight * m_fScaleY);
    m_pWindow = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_accept_focus(GTK_WINDOW(m_pWindow), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(m_pWindow), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_pWindow), TRUE);
    gtk_widget_set_app_paintable(m_pWindow, TRUE);
    if (pParent && pParent->GetGtkWindow()) gtk_window_set_transient_for(GTK_WINDOW(m_pWindow), pParent->GetGtkWindow());
    g_signal_connect(m_pWindow, "draw", G_CALLBACK(OnDraw), this);
    // The visual with an alpha channel must be chosen before the window is realized below.
    if (platform::gtk::IsCompositing()) gtk_widget_set_visual(m_pWindow, gdk_screen_get_rgba_visual(gdk_screen_get_default()));
    gtk_window_move(GTK_WINDOW(m_pWindow), -1000, -1000);
    // GTK needs a size of at least 1 by 1, even when no image was loaded.
    gtk_window_resize(GTK_WINDOW(m_pWindow), std::max(m_sizeWnd.cx, 1), std::max(m_sizeWnd.cy, 1));
    // Creates the GdkWindow that the input shape below is set on, before the window is mapped.
    gtk_widget_realize(m_pWindow);
    // Clicks go through to whatever lies below.
    cairo_region_t* empty = cairo_region_create();
    // An empty region takes no input at all; a null one would remove the shape and make the window
    // catch clicks again.
    gdk_window_input_shape_combine_region(gtk_widget_get_window(m_pWindow), empty, 0, 0);
    cairo_region_destroy(empty);
    Reveal();
    return true;
}

void CImgBorderDlg::Reveal() {
    if (!m_pWindow || !platform::gtk::IsCompositing() || m_sizeWnd.cx <= 0 || m_sizeWnd.cy <= 0) return;
    gtk_widget_show(m_pWindow);
    // Below its page window.
    if (GtkWindow* owner = m_pOwner ? m_pOwner->GetGtkWindow() : nullptr)
        if (GdkWindow* ow = gtk_widget_get_window(GTK_WIDGET(owner))) gdk_window_raise(ow);
}

void CImgBorderDlg::SetAway(bool away) {
    // Has an effect only after Create; a repeated state neither maps nor raises anything again.
    if (!m_pWindow || away == m_bAway) return;
    m_bAway = away;
    if (away)
        gtk_widget_hide(m_pWindow);
    else
        Reveal();
}

void CImgBorderDlg::OnMove(int16_t x, int16_t y) { UpdateBorder(x, y); }

// The position is kept even without a window, so PosX and PosY report the latest one asked for.
void CImgBorderDlg::UpdateBorder(int x, int y) {
    m_nX = x;
    m_nY = y;
    if (!m_pWindow) return;
    gtk_window_move(GTK_WINDOW(m_pWindow), x, y);
    gtk_widget_queue_draw(m_pWindow);
}

}  // namespace ui
