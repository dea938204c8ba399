#pragma once
// The program's icon in the notification area. Two backends stand behind
// this interface (platform/gtk/tray_icon_gtk.cpp): a StatusNotifierItem for
// desktops that run a StatusNotifierWatcher, and an XEmbed status icon for
// plain X11 trays. The choice is made at run time by CreateTrayIcon.
//
// Every call, and every event, happens on the UI thread (the GLib main
// loop); a worker that wants the icon changed posts to the main window.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One entry of the tray menu; id 0 is a separator.
struct TrayMenuItem {
    uint32_t id = 0;
    std::string text;  // "&" marks the mnemonic, as in "退出(&X)"
    bool checked = false;
    bool enabled = true;
};

enum class TrayBackend { StatusNotifier, XEmbed };

struct TrayEvents {
    // A double click on the icon (XEmbed only: a StatusNotifierItem offers
    // the menu's own restore entry instead).
    std::function<void()> onActivate;
    // A single click: the owner refreshes the menu (SetMenu) before it shows.
    std::function<void()> onMenuRequested;
    // An entry of the menu was chosen.
    std::function<void(uint32_t id)> onCommand;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // The picture: a PNG file (the backend may hand its path to another
    // process, so it must stay on disk while it is shown).
    virtual void SetIcon(const std::string& pngPath) = 0;
    // The tip, cut by the caller to what the owner wants shown.
    virtual void SetTooltip(const std::string& tip) = 0;
    // The menu's entries, in order.
    virtual void SetMenu(const std::vector<TrayMenuItem>& items) = 0;
    virtual TrayBackend Backend() const = 0;
    // True once the notification area shows the icon.
    virtual bool IsShown() const = 0;
    // The icon's place on the screen (x, y, width, height); false when the
    // host does not tell it (a StatusNotifierItem never knows).
    virtual bool GetPlace(int* x, int* y, int* cx, int* cy) const = 0;
};

// The backend for this session: PALVO_TRAY=sni or PALVO_TRAY=xembed picks
// one; otherwise a StatusNotifierWatcher on the session bus chooses the
// StatusNotifierItem, and an X11 tray the status icon. `id` names the item
// on the bus. Null when neither can exist (no display).
std::unique_ptr<TrayIcon> CreateTrayIcon(const std::string& id, TrayEvents events);

// Whether a StatusNotifierWatcher owns its name on the session bus now.
bool StatusNotifierWatcherPresent();

}  // namespace platform
