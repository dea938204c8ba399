// Acting on a popup menu from inside its modal loop, as soon as it is up.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <utility>

#include "ui/popup_menu.h"

namespace testsupport {

// Call before the menu is tracked: `act` runs on the UI thread with the next
// tracked menu once it is on screen, or with null when none came within
// `timeoutMs` (a deadline only for a wait that went wrong).
inline void WhenMenuShows(std::function<void(GtkWidget*)> act, int timeoutMs = 60000) {
    struct Wait {
        std::function<void(GtkWidget*)> act;
        gint64 end;
    };
    auto* wait = new Wait{std::move(act), g_get_monotonic_time() + timeoutMs * 1000LL};
    g_timeout_add(5, +[](gpointer p) -> gboolean {
        auto* w = static_cast<Wait*>(p);
        GtkWidget* menu = ui::TrackedPopupMenu();
        const bool shown = menu && gtk_widget_get_mapped(menu);
        if (!shown && g_get_monotonic_time() < w->end) return G_SOURCE_CONTINUE;
        w->act(shown ? menu : nullptr);
        delete w;
        return G_SOURCE_REMOVE;
    }, wait);
}

// Closes the next menu once it is up, as a click beside it would.
inline void CloseNextMenu() {
    WhenMenuShows([](GtkWidget* menu) {
        if (menu) gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
    });
}

}  // namespace testsupport
