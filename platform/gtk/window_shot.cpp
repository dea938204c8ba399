#include "platform/gtk/window_shot.h"

#include <algorithm>
#include <climits>

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

namespace shot {

namespace {

bool Drawable(GtkWidget* w) {
    return w && gtk_widget_get_realized(w) && gtk_widget_get_allocated_width(w) > 0 &&
           gtk_widget_get_allocated_height(w) > 0;
}

// The page's own rendering of what the web view shows: asked of the web
// process, so it does not depend on what the view last put on the screen
// (a view that was obscured or never painted may have nothing to draw from). Waits for it on the main
// context, at most `timeout_ms`; null when none came.
cairo_surface_t* PageSnapshot(WebKitWebView* view, int timeout_ms) {
    // A late answer may come after the waiter gave up: then it frees both.
    struct Wait { cairo_surface_t* surface = nullptr; bool done = false; bool abandoned = false; };
    auto* wait = new Wait;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 +[](GObject* src, GAsyncResult* res, gpointer p) {
                                     auto* w = static_cast<Wait*>(p);
                                     w->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
                                     w->done = true;
                                     if (!w->abandoned) return;
                                     if (w->surface) cairo_surface_destroy(w->surface);
                                     delete w;
                                 },
                                 wait);
    // The loop sleeps until the answer or the time-out's own source wakes it.
    bool timedOut = false;
    const guint timer = g_timeout_add(static_cast<guint>(std::max(timeout_ms, 0)), +[](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
    }, &timedOut);
    while (!wait->done && !timedOut) g_main_context_iteration(nullptr, TRUE);
    if (!timedOut) g_source_remove(timer);
    if (!wait->done) {
        wait->abandoned = true;
        return nullptr;
    }
    cairo_surface_t* surface = wait->surface;
    delete wait;
    return surface;
}

// Draws what lies over the window's page (a call's screens) again, over
// the page's snapshot, in their stacking order.
void DrawOverPage(GtkWidget* w, GtkWidget* holder, cairo_t* cr) {
    GtkWidget* page = gtk_bin_get_child(GTK_BIN(holder));
    GList* children = gtk_container_get_children(GTK_CONTAINER(holder));
    for (GList* l = children; l; l = l->next) {
        GtkWidget* over = GTK_WIDGET(l->data);
        if (over == page || !gtk_widget_get_mapped(over)) continue;
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(over, w, 0, 0, &x, &y)) continue;
        cairo_save(cr);
        cairo_translate(cr, x, y);
        gtk_widget_draw(over, cr);
        cairo_restore(cr);
    }
    g_list_free(children);
}

// Draws the toplevel, then each web view in it from the page's own snapshot
// and what lies over the page.
void DrawToplevel(GtkWidget* w, cairo_t* cr) {
    gtk_widget_draw(w, cr);
    GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
    GtkWidget* holder = child && GTK_IS_OVERLAY(child) ? child : nullptr;
    if (holder) child = gtk_bin_get_child(GTK_BIN(holder));
    if (!child || !WEBKIT_IS_WEB_VIEW(child) || !gtk_widget_get_mapped(child)) return;
    // The wait runs the main context: keep the view while it does.
    g_object_ref(child);
    if (holder) g_object_ref(holder);
    cairo_surface_t* page = PageSnapshot(WEBKIT_WEB_VIEW(child), 5000);
    if (!page) {
        g_object_unref(child);
        if (holder) g_object_unref(holder);
        return;
    }
    GtkAllocation a;
    gtk_widget_get_allocation(child, &a);
    cairo_save(cr);
    cairo_rectangle(cr, a.x, a.y, a.width, a.height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, page, a.x, a.y);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(page);
    g_object_unref(child);
    if (holder) {
        DrawOverPage(w, holder, cr);
        g_object_unref(holder);
    }
}

GdkPixbuf* FromSurface(cairo_surface_t* s, int cx, int cy) {
    cairo_surface_flush(s);
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(s, 0, 0, cx, cy);
    cairo_surface_destroy(s);
    return pb;
}

}  // namespace

GdkPixbuf* DrawWindow(GtkWidget* toplevel) { return DrawWindows({toplevel}); }

GdkPixbuf* DrawWindows(const std::vector<GtkWidget*>& toplevels) {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (GtkWidget* w : toplevels) {
        if (!Drawable(w)) continue;
        int x, y;
        gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + gtk_widget_get_allocated_width(w));
        bottom = std::max(bottom, y + gtk_widget_get_allocated_height(w));
    }
    if (left == INT_MAX) return nullptr;
    return DrawWindowsIn(toplevels, GdkRectangle{left, top, right - left, bottom - top});
}

namespace {

// Whether the popup belongs to the toplevel: transient for it, or for a
// popup of it (a call's self view lies over the call's screen).
bool OwnedBy(GtkWindow* popup, GtkWindow* toplevel) {
    GtkWindow* owner = gtk_window_get_transient_for(popup);
    for (int depth = 0; owner && depth < 8; ++depth, owner = gtk_window_get_transient_for(owner))
        if (owner == toplevel) return true;
    return false;
}

}  // namespace

GdkPixbuf* DrawWindowWithPopups(GtkWidget* toplevel) {
    if (!Drawable(toplevel)) return nullptr;
    GdkRectangle area;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &area.x, &area.y);
    area.width = gtk_widget_get_allocated_width(toplevel);
    area.height = gtk_widget_get_allocated_height(toplevel);
    std::vector<GtkWidget*> wins {toplevel};
    // The root's children run bottom to top (with or without a window
    // manager), so later popups go on top.
    GdkDisplay* display = gtk_widget_get_display(toplevel);
    Display* xd = GDK_DISPLAY_XDISPLAY(display);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(xd, DefaultRootWindow(xd), &root, &parent, &children, &count)) count = 0;
    for (unsigned i = 0; i < count; ++i) {
        GdkWindow* gw = gdk_x11_window_lookup_for_display(display, children[i]);
        gpointer data = nullptr;
        if (gw) gdk_window_get_user_data(gw, &data);
        GtkWidget* w = static_cast<GtkWidget*>(data);
        if (!w || !GTK_IS_WINDOW(w) || w == toplevel || !gtk_widget_get_mapped(w) ||
            !OwnedBy(GTK_WINDOW(w), GTK_WINDOW(toplevel)) || !Drawable(w))
            continue;
        int x, y;
        gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
        // The border lies around the window, not over it.
        if (x < area.x || y < area.y || x + gtk_widget_get_allocated_width(w) > area.x + area.width ||
            y + gtk_widget_get_allocated_height(w) > area.y + area.height)
            continue;
        wins.push_back(w);
    }
    if (children) XFree(children);
    return DrawWindowsIn(wins, area);
}

GdkPixbuf* DrawWindowsIn(const std::vector<GtkWidget*>& toplevels, const GdkRectangle& area) {
    if (area.width <= 0 || area.height <= 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width, area.height);
    for (GtkWidget* w : toplevels) {
        if (!Drawable(w)) continue;
        int x, y;
        gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
        cairo_t* cr = cairo_create(s);
        cairo_translate(cr, x - area.x, y - area.y);
        cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
        cairo_clip(cr);
        DrawToplevel(w, cr);
        cairo_destroy(cr);
    }
    return FromSurface(s, area.width, area.height);
}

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
