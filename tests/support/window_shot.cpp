/*
 * Pictures GTK toplevels by having the widgets draw themselves onto an image surface, not by
 * reading the screen, so other windows on top do not show. The surface becomes a pixbuf that the
 * caller owns and must unref. The colour checks and the PNG writer then work on such a pixbuf.
 */
#include "tests/support/window_shot.h"

#include <algorithm>
#include <climits>

namespace shot {

namespace {

bool Drawable(GtkWidget* w) {
    return w && gtk_widget_get_realized(w) && gtk_widget_get_allocated_width(w) > 0 &&
           gtk_widget_get_allocated_height(w) > 0;
}

// Takes over `s` and destroys it; the flush comes first so that pending drawing reaches the
// pixels.
GdkPixbuf* FromSurface(cairo_surface_t* s, int cx, int cy) {
    cairo_surface_flush(s);
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(s, 0, 0, cx, cy);
    cairo_surface_destroy(s);
    return pb;
}

}  // namespace

GdkPixbuf* DrawWindow(GtkWidget* toplevel) { return DrawWindows({toplevel}); }

GdkPixbuf* DrawWindows(const std::vector<GtkWidget*>& toplevels) {
    struct Placed { GtkWidget* w; int x, y, cx, cy; };
    std::vector<Placed> placed;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (GtkWidget* w : toplevels) {
        if (!Drawable(w)) continue;
        Placed p{w, 0, 0, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)};
        gdk_window_get_origin(gtk_widget_get_window(w), &p.x, &p.y);
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x + p.cx);
        bottom = std::max(bottom, p.y + p.cy);
        placed.push_back(p);
    }
    // Unrealized or empty windows were skipped above; with none left there is no bounding box and
    // the caller gets null.
    if (placed.empty()) return nullptr;
    const int cx = right - left, cy = bottom - top;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy);
    for (const Placed& p : placed) {
        cairo_t* cr = cairo_create(s);
        // Windows at x 54 and 100 give left 54, so the second is drawn at 46. Later windows in the
        // list paint over earlier ones.
        cairo_translate(cr, p.x - left, p.y - top);
        cairo_rectangle(cr, 0, 0, p.cx, p.cy);
        cairo_clip(cr);
        gtk_widget_draw(p.w, cr);
        cairo_destroy(cr);
    }
    return FromSurface(s, cx, cy);
}

// Checks rows y0 up to but not including y1, clamped to the picture. An empty range counts as one
// colour, and alpha is ignored.
bool RowsOneColour(const GdkPixbuf* pb, int y0, int y1) {
    const int cx = gdk_pixbuf_get_width(pb), cy = gdk_pixbuf_get_height(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    y0 = std::clamp(y0, 0, cy);
    y1 = std::clamp(y1, 0, cy);
    if (y0 >= y1 || cx == 0) return true;
    const guchar* first = px + y0 * stride;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < cx; ++x) {
            // Rows may be padded, so the step between them is the stride, not cx * n.
            const guchar* p = px + y * stride + x * n;
            if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2]) return false;
        }
    return true;
}

int CountColour(const GdkPixbuf* pb, guchar r, guchar g, guchar b) {
    const int cx = gdk_pixbuf_get_width(pb), cy = gdk_pixbuf_get_height(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    int count = 0;
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) {
            const guchar* p = px + y * stride + x * n;
            if (p[0] == r && p[1] == g && p[2] == b) ++count;
        }
    return count;
}

bool SavePng(GdkPixbuf* pb, const std::string& path) {
    return pb && gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
}

}  // namespace shot
