/*
 * Slips a GtkOverlay between a window and its child so that other widgets can lie over that child
 * at chosen rectangles. Each laid widget carries its rectangle as object data: PlaceOverPage
 * writes it and queues a resize, and the overlay's position handler reads it back at layout.
 * LayOverPage has to come first, since it creates that rectangle.
 */
#include "platform/gtk/page_layer.h"

namespace platform::gtk {

namespace {

constexpr const char* kHolderKey = "palvo-page-holder";
constexpr const char* kPlaceKey = "palvo-over-page";

gboolean ChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* at, gpointer) {
    const auto* place = static_cast<const GdkRectangle*>(g_object_get_data(G_OBJECT(child), kPlaceKey));
    // FALSE leaves the placing to GTK's default, which goes by the widget's alignment and margins.
    if (!place) return FALSE;
    *at = *place;
    return TRUE;
}

}  // namespace

GtkWidget* PageHolder(GtkWindow* window) {
    if (auto* holder = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kHolderKey))) return holder;
    GtkWidget* holder = gtk_overlay_new();
    g_signal_connect(holder, "get-child-position", G_CALLBACK(ChildPosition), nullptr);
    if (GtkWidget* page = gtk_bin_get_child(GTK_BIN(window))) {
        // Removing the page drops the window's reference; without this one the page could be
        // destroyed before the holder takes it.
        g_object_ref(page);
        gtk_container_remove(GTK_CONTAINER(window), page);
        gtk_container_add(GTK_CONTAINER(holder), page);
        g_object_unref(page);
    }
    gtk_container_add(GTK_CONTAINER(window), holder);
    gtk_widget_show(holder);
    // Forgotten with the holder (a window destroyed keeps no stale pointer).
    g_object_set_data(G_OBJECT(window), kHolderKey, holder);
    g_signal_connect(holder, "destroy", G_CALLBACK(+[](GtkWidget* h, gpointer w) {
                         if (g_object_get_data(G_OBJECT(w), kHolderKey) == h) g_object_set_data(G_OBJECT(w), kHolderKey, nullptr);
                     }),
                     window);
    return holder;
}

void LayOverPage(GtkWindow* window, GtkWidget* widget) {
    GtkWidget* holder = PageHolder(window);
    // Zeroed until placed, kept if the widget is laid again, and freed along with the widget.
    if (!g_object_get_data(G_OBJECT(widget), kPlaceKey))
        g_object_set_data_full(G_OBJECT(widget), kPlaceKey, g_new0(GdkRectangle, 1), g_free);
    gtk_overlay_add_overlay(GTK_OVERLAY(holder), widget);
    // The holder's own window for it takes no input: only the widget's
    // (shaped) window does, and the page gets the rest.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(holder), widget, TRUE);
}

void PlaceOverPage(GtkWidget* widget, int x, int y, int width, int height) {
    auto* place = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(widget), kPlaceKey));
    // A widget that was never laid has no rectangle, and the call does nothing.
    if (!place) return;
    *place = {x, y, width, height};
    gtk_widget_set_size_request(widget, width, height);
    gtk_widget_queue_resize(widget);
}

void RaiseOverPage(GtkWidget* widget) {
    GtkWidget* holder = gtk_widget_get_parent(widget);
    // Index -1 moves the widget to the end of the overlay's list, which is drawn last and so on
    // top.
    if (holder && GTK_IS_OVERLAY(holder)) gtk_overlay_reorder_overlay(GTK_OVERLAY(holder), widget, -1);
}

}  // namespace platform::gtk
