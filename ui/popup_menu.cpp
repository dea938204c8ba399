#include "ui/popup_menu.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "platform/message_queue.h"
#include "util/gtk/image_util.h"

namespace ui {

namespace {

GtkWidget* g_pTracked = nullptr;

constexpr char kIdKey[] = "palvo-command";

// "有空(&S)" -> "有空(_S)"; a literal '_' is doubled, "&&" is a literal '&'.
std::string Mnemonic(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (text[i] == '&') {
            out += '_';
        } else if (text[i] == '_') {
            out += "__";
        } else {
            out += text[i];
        }
    }
    return out;
}

void OnActivate(GtkMenuItem* item, gpointer owner) {
    const auto id = static_cast<uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kIdKey)));
    platform::PostMessage(static_cast<platform::HWND>(GPOINTER_TO_SIZE(owner)), platform::WM_COMMAND, {}, id);
}

constexpr int kPictureSide = 16;
constexpr int kPictureGap = 6;
constexpr char kPictureKey[] = "palvo-picture";

// Paints the item's picture in the room left of its text, over what the item
// drew (its highlight included); greyed with the item.
gboolean DrawPicture(GtkWidget* item, cairo_t* cr, gpointer) {
    auto* picture = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(item), kPictureKey));
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    int lx = 0, ly = 0;
    if (!picture || !label || !gtk_widget_translate_coordinates(label, item, 0, 0, &lx, &ly)) return FALSE;
    const int x = lx - kPictureSide - kPictureGap;
    const int y = (gtk_widget_get_allocated_height(item) - gdk_pixbuf_get_height(picture)) / 2;
    gdk_cairo_set_source_pixbuf(cr, picture, x, y);
    if (gtk_widget_is_sensitive(item)) cairo_paint(cr);
    else cairo_paint_with_alpha(cr, 0.4);
    return FALSE;
}

// An item whose text stands beside a picture, or beside the picture's room
// when another item of its menu has one, so that the texts line up. The
// picture shows in both check states; a checked item keeps its mark. The
// text stays the item's own label (its mnemonic, and what reads it).
GtkWidget* PictureItem(const MenuItem& it) {
    GtkWidget* item = it.checked ? gtk_check_menu_item_new_with_mnemonic(Mnemonic(it.text).c_str())
                                 : gtk_menu_item_new_with_mnemonic(Mnemonic(it.text).c_str());
    if (it.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item))) gtk_widget_set_margin_start(label, kPictureSide + kPictureGap);
    if (GdkPixbuf* picture = it.bitmap ? util::LoadImageResource(it.bitmap) : nullptr) {
        g_object_set_data_full(G_OBJECT(item), kPictureKey, picture, g_object_unref);
        g_signal_connect_after(item, "draw", G_CALLBACK(DrawPicture), nullptr);
    }
    return item;
}

GtkWidget* Build(const std::vector<MenuItem>& items, platform::HWND owner) {
    GtkWidget* menu = gtk_menu_new();
    const bool pictures = std::any_of(items.begin(), items.end(), [](const MenuItem& it) { return it.bitmap != 0; });
    for (const MenuItem& it : items) {
        GtkWidget* w;
        if (it.id == 0 && it.submenu.empty()) {
            w = gtk_separator_menu_item_new();
        } else if (pictures) {
            w = PictureItem(it);
        } else if (it.checked) {
            w = gtk_check_menu_item_new_with_mnemonic(Mnemonic(it.text).c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), TRUE);
        } else {
            w = gtk_menu_item_new_with_mnemonic(Mnemonic(it.text).c_str());
        }
        if (!it.submenu.empty()) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), Build(it.submenu, owner));
        } else if (it.id) {
            g_object_set_data(G_OBJECT(w), kIdKey, GUINT_TO_POINTER(it.id));
            // The menu closes before the command is handled: posted, not sent.
            g_signal_connect(w, "activate", G_CALLBACK(OnActivate), GSIZE_TO_POINTER(static_cast<gsize>(owner)));
        }
        gtk_widget_set_sensitive(w, it.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    return menu;
}

GtkMenuItem* FindItem(GtkWidget* menu, uint32_t id) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkMenuItem* found = nullptr;
    for (GList* l = children; l && !found; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (!GTK_IS_MENU_ITEM(w)) continue;
        if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), kIdKey)) == id && id != 0) {
            found = GTK_MENU_ITEM(w);
        } else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) {
            found = FindItem(sub, id);
        }
    }
    g_list_free(children);
    return found;
}

}  // namespace

bool TrackPopupMenu(const std::vector<MenuItem>& items, int x, int y, platform::HWND owner) {
    platform::AssertOnUiThread();
    if (items.empty() || g_pTracked) return false;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GtkWidget* menu = Build(items, owner);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    gulong sig = g_signal_connect_swapped(menu, "deactivate", G_CALLBACK(g_main_loop_quit), loop);
    g_pTracked = menu;
    GdkRectangle at{x, y, 1, 1};
    // A page's click reaches us as a message, not as a GDK event: without a
    // trigger GTK complains and the menu takes its grab with no device.
    GdkEvent* trigger = gtk_get_current_event();
    if (!trigger) {
        trigger = gdk_event_new(GDK_BUTTON_PRESS);
        trigger->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
        // The time of the press that made the page ask for the menu: the
        // click's release, which may come once the menu is up (a busy
        // machine, a person's slower click), belongs to that click and
        // leaves the menu open. With no time every release closed it.
        trigger->button.time = GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_user_time(display) : GDK_CURRENT_TIME;
        trigger->button.button = 1;
        gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    // Modal: the caller goes on when the menu has closed.
    if (gtk_widget_get_visible(menu)) {
        platform::ModalLoopScope modal;
        g_main_loop_run(loop);
    }
    g_signal_handler_disconnect(menu, sig);
    g_pTracked = nullptr;
    g_main_loop_unref(loop);
    gtk_widget_destroy(menu);
    return true;
}

void GetCursorPos(int* x, int* y) {
    *x = 0;
    *y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_device_get_position(ptr, nullptr, x, y);
}

GtkWidget* TrackedPopupMenu() { return g_pTracked; }

bool ChooseTrackedMenuItem(uint32_t id) {
    platform::AssertOnUiThread();
    if (!g_pTracked) return false;
    GtkMenuItem* item = FindItem(g_pTracked, id);
    if (!item) return false;
    gtk_menu_item_activate(item);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(g_pTracked));
    return true;
}

}  // namespace ui
