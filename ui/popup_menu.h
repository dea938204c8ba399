#pragma once
// Popup menus of the page windows: a list of items shown at a screen point;
// the chosen item's command reaches the owner window as a posted
// WM_COMMAND (wParam = the command id). Tracking is modal: TrackPopupMenu
// returns when the menu has closed. UI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/message_queue.h"

typedef struct _GtkWidget GtkWidget;

namespace ui {

// Every member states its default: a menu table's row names only the leading
// fields it needs.
struct MenuItem {
    uint32_t id = 0;          // 0: a separator
    std::string text{};       // "&" marks the mnemonic, as in "有空(&S)"
    bool checked = false;
    bool enabled = true;
    std::vector<MenuItem> submenu{};  // non-empty: a popup item
};

// Shows `items` with their top-left corner at (x, y) in screen coordinates
// and waits until the menu closes. False when there was nothing to show.
bool TrackPopupMenu(const std::vector<MenuItem>& items, int x, int y, platform::HWND owner);

// The cursor's screen position.
void GetCursorPos(int* x, int* y);

// The menu being tracked, or null (for tests, which pick its items).
GtkWidget* TrackedPopupMenu();
// Chooses the item with command `id` of the tracked menu (as a click would);
// false when it has none.
bool ChooseTrackedMenuItem(uint32_t id);

}  // namespace ui
