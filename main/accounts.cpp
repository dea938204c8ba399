#include "main/accounts.h"

#include <gtk/gtk.h>

#include "util/paths.h"
#include "platform/message_queue.h"

namespace mainwnd {

std::string SettingsIniPath() {
    const std::string system = util::GetDataSubFolder("system");
    return system.empty() ? std::string() : system + "/settings.ini";
}

void PrimaryScreenSize(int* width, int* height) {
    GdkRectangle area{0, 0, 1280, 800};
    if (GdkDisplay* d = gdk_display_get_default()) {
        GdkMonitor* mon = gdk_display_get_primary_monitor(d);
        if (!mon) mon = gdk_display_get_monitor(d, 0);
        if (mon) gdk_monitor_get_geometry(mon, &area);
    }
    *width = area.width;
    *height = area.height;
}

model::AccountSettings& Accounts() {
    platform::AssertOnUiThread();
    static model::LibsecretStore store;
    static model::AccountSettings* accounts = [] {
        int w = 0, h = 0;
        PrimaryScreenSize(&w, &h);
        // An account pushed off the list loses only its settings entry: its
        // folder, history and the pictures that history shows stay for a
        // later login.
        return new model::AccountSettings(SettingsIniPath(), store, {w, h});
    }();
    return *accounts;
}

}  // namespace mainwnd
