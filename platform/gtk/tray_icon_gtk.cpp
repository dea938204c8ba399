// The two tray backends. Both build a GtkMenu from the owner's entries; the
// StatusNotifierItem exports it over D-Bus (libayatana-appindicator), the
// XEmbed icon pops it up at the pointer.
#include "platform/tray_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include "platform/message_queue.h"

namespace platform {

namespace {

// "退出(&X)" → "退出(_X)": GTK's mnemonic mark; a literal "_" is doubled.
std::string GtkMnemonic(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') out += "__";
        else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') { out += '&'; ++i; }
        else if (text[i] == '&') out += '_';
        else out += text[i];
    }
    return out;
}

// The command id travels on the item.
constexpr const char* kIdKey = "palvo-tray-id";

GtkWidget* BuildMenu(const std::vector<TrayMenuItem>& items, TrayEvents* events) {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& it : items) {
        GtkWidget* mi = nullptr;
        if (it.id == 0) {
            mi = gtk_separator_menu_item_new();
        } else {
            // Only the checked entry shows a mark (an empty box beside every
            // other entry would read as an unticked option).
            if (it.checked) {
                mi = gtk_check_menu_item_new_with_mnemonic(GtkMnemonic(it.text).c_str());
                // Set before "activate" is connected: setting it emits that too.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mi), TRUE);
            } else {
                mi = gtk_menu_item_new_with_mnemonic(GtkMnemonic(it.text).c_str());
            }
            gtk_widget_set_sensitive(mi, it.enabled);
            g_object_set_data(G_OBJECT(mi), kIdKey, GUINT_TO_POINTER(it.id));
            g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                                 auto* ev = static_cast<TrayEvents*>(data);
                                 const auto id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kIdKey));
                                 if (ev->onCommand) ev->onCommand(id);
                             }),
                             events);
        }
        gtk_widget_show(mi);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    return menu;
}

// ---- StatusNotifierItem ----

class SniTray final : public TrayIcon {
public:
    SniTray(const std::string& id, TrayEvents events) : m_events(std::move(events)) {
        m_pIndicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_COMMUNICATIONS);
        app_indicator_set_status(m_pIndicator, APP_INDICATOR_STATUS_ACTIVE);
        // A StatusNotifierItem must always carry a menu.
        SetMenu({});
    }
    ~SniTray() override {
        app_indicator_set_status(m_pIndicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(m_pIndicator);
        if (m_pMenu) g_object_unref(m_pMenu);
    }
    void SetIcon(const std::string& pngPath) override {
        // The item names its icon; the host looks it up in the folder we give.
        const std::filesystem::path p(pngPath);
        app_indicator_set_icon_theme_path(m_pIndicator, p.parent_path().c_str());
        app_indicator_set_icon_full(m_pIndicator, p.stem().c_str(), m_strTip.c_str());
        m_strIcon = p.stem().string();
    }
    void SetTooltip(const std::string& tip) override {
        // The indicator library exports no ToolTip property: the title and
        // the icon's description carry the tip.
        m_strTip = tip;
        app_indicator_set_title(m_pIndicator, tip.c_str());
        if (!m_strIcon.empty()) app_indicator_set_icon_full(m_pIndicator, m_strIcon.c_str(), tip.c_str());
    }
    void SetMenu(const std::vector<TrayMenuItem>& items) override {
        GtkWidget* menu = BuildMenu(items, &m_events);
        g_object_ref_sink(menu);
        app_indicator_set_menu(m_pIndicator, GTK_MENU(menu));
        if (m_pMenu) g_object_unref(m_pMenu);
        m_pMenu = menu;
    }
    TrayBackend Backend() const override { return TrayBackend::StatusNotifier; }
    bool GetPlace(int*, int*, int*, int*) const override { return false; }
    bool IsShown() const override { return StatusNotifierWatcherPresent(); }

private:
    TrayEvents m_events;
    AppIndicator* m_pIndicator = nullptr;
    GtkWidget* m_pMenu = nullptr;
    std::string m_strTip;
    std::string m_strIcon;
};

// ---- XEmbed status icon ----

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class XEmbedTray final : public TrayIcon {
public:
    explicit XEmbedTray(TrayEvents events) : m_events(std::move(events)) {
        // No gtk_status_icon_set_name: it unrealizes and realizes the
        // embedded icon window while a resize of it may be under way, which
        // ends in GDK's "thaw_toplevel_updates" assertion once embedded. The
        // name defaults to the program's name ("palvo", set at start-up).
        m_pIcon = gtk_status_icon_new();
        gtk_status_icon_set_title(m_pIcon, "Tarevo");
        m_nPress = g_signal_connect(m_pIcon, "button-press-event", G_CALLBACK(OnButtonPress), this);
        gtk_status_icon_set_visible(m_pIcon, TRUE);
    }
    ~XEmbedTray() override {
        CancelPendingMenu();
        g_signal_handler_disconnect(m_pIcon, m_nPress);
        if (m_pMenu) {
            gtk_menu_popdown(GTK_MENU(m_pMenu));
            gtk_widget_destroy(m_pMenu);
            g_object_unref(m_pMenu);
        }
        gtk_status_icon_set_visible(m_pIcon, FALSE);
        g_object_unref(m_pIcon);
    }
    void SetIcon(const std::string& pngPath) override { gtk_status_icon_set_from_file(m_pIcon, pngPath.c_str()); }
    void SetTooltip(const std::string& tip) override { gtk_status_icon_set_tooltip_text(m_pIcon, tip.c_str()); }
    void SetMenu(const std::vector<TrayMenuItem>& items) override {
        if (m_pMenu) {
            gtk_widget_destroy(m_pMenu);
            g_object_unref(m_pMenu);
        }
        m_pMenu = BuildMenu(items, &m_events);
        g_object_ref_sink(m_pMenu);
    }
    TrayBackend Backend() const override { return TrayBackend::XEmbed; }
    bool GetPlace(int* x, int* y, int* cx, int* cy) const override {
        GdkRectangle r{};
        if (!gtk_status_icon_get_geometry(m_pIcon, nullptr, &r, nullptr)) return false;
        *x = r.x;
        *y = r.y;
        *cx = r.width;
        *cy = r.height;
        return true;
    }
    bool IsShown() const override { return gtk_status_icon_is_embedded(m_pIcon); }

private:
    static gboolean OnButtonPress(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
        auto* self = static_cast<XEmbedTray*>(data);
        if (ev->type == GDK_2BUTTON_PRESS && ev->button == 1) {
            self->CancelPendingMenu();
            if (self->m_events.onActivate) self->m_events.onActivate();
            return TRUE;
        }
        if (ev->type != GDK_BUTTON_PRESS || (ev->button != 1 && ev->button != 3)) return FALSE;
        self->CancelPendingMenu();
        self->m_pPendingEvent = gdk_event_copy(reinterpret_cast<GdkEvent*>(ev));
        if (ev->button == 3) {
            self->PopupMenu();
            return TRUE;
        }
        // A left press may be the first of a double click: the menu's grab
        // would swallow the second press, so it waits the double-click time.
        gint ms = 400;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms, nullptr);
        self->m_nMenuTimer = g_timeout_add(static_cast<guint>(ms), +[](gpointer p) {
            auto* me = static_cast<XEmbedTray*>(p);
            me->m_nMenuTimer = 0;
            me->PopupMenu();
            return G_SOURCE_REMOVE;
        }, self);
        return TRUE;
    }

    void PopupMenu() {
        if (m_events.onMenuRequested) m_events.onMenuRequested();
        // A menu without entries is not shown at all.
        GList* entries = m_pMenu ? gtk_container_get_children(GTK_CONTAINER(m_pMenu)) : nullptr;
        if (entries) gtk_menu_popup_at_pointer(GTK_MENU(m_pMenu), m_pPendingEvent);
        g_list_free(entries);
        CancelPendingMenu();
    }

    void CancelPendingMenu() {
        if (m_nMenuTimer) g_source_remove(m_nMenuTimer);
        m_nMenuTimer = 0;
        if (m_pPendingEvent) gdk_event_free(m_pPendingEvent);
        m_pPendingEvent = nullptr;
    }

    TrayEvents m_events;
    GtkStatusIcon* m_pIcon = nullptr;
    GtkWidget* m_pMenu = nullptr;
    gulong m_nPress = 0;
    guint m_nMenuTimer = 0;
    GdkEvent* m_pPendingEvent = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

bool StatusNotifierWatcherPresent() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return has;
}

std::unique_ptr<TrayIcon> CreateTrayIcon(const std::string& id, TrayEvents events) {
    AssertOnUiThread();
    if (!gdk_display_get_default()) return nullptr;
    const char* forced = std::getenv("PALVO_TRAY");
    bool sni = false;
    if (forced && std::strcmp(forced, "sni") == 0) sni = true;
    else if (forced && std::strcmp(forced, "xembed") == 0) sni = false;
    else sni = StatusNotifierWatcherPresent();
    if (sni) return std::make_unique<SniTray>(id, std::move(events));
    return std::make_unique<XEmbedTray>(std::move(events));
}

}  // namespace platform
