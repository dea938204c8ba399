#pragma once
// The tray menu's entries and their state, and the tray's pictures: the
// rules apart from the icon itself, so they are tested without a display.

#include <cstdint>
#include <vector>

#include "platform/tray_icon.h"

namespace mainwnd {

// Commands of the tray menu that are not status commands.
enum : uint32_t {
    ID_TRAY_RESTORE = 32786,
    ID_TRAY_EXIT = 32787,
    ID_TRAY_LOCK = 33311,
    ID_TRAY_MINIMIZE = 33413,
    ID_TRAY_RELOGIN = 33451,
};

struct TrayMenuState {
    int32_t status = 0;          // my online status
    bool locked = false;         // the page shows the lock view
    bool minimizedToTray = false;
    bool pageLoaded = true;      // the main page is loaded
};

// Menu 158 "tray": the four statuses with the current one checked, lock
// (grey while locked), restore and minimise (only one of them active),
// another account, exit. No entry while the main page is not loaded (its
// web process coming back): the page answers the lock state and the
// commands act through it.
std::vector<platform::TrayMenuItem> BuildTrayMenu(const TrayMenuState& state);

// The picture resource for a status: 1 invisible 1231, 2 busy 1529, 3 away
// 1233, any other 1230. The blinking alternates 1234 with the application icon.
int32_t TrayIconResource(int32_t status);
constexpr int32_t kTrayBlinkIcon = 1234;
// The application icon: the blink's other picture, and what a stopped blink
// leaves until the status changes.
constexpr int32_t kTrayAppIcon = 1229;

struct TrayRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const TrayRect&) const = default;
};
// The notification area's rectangle in screen coordinates: the icon's own
// place when the tray tells it (iconRect non-empty), else a 100 by 30 pixel
// stand-in at the bottom-right corner of the work area.
TrayRect GetTrayRect(const TrayRect& iconRect, const TrayRect& workArea);

}  // namespace mainwnd
