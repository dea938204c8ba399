#pragma once
// Popup menus of the page windows: a list of items shown at a screen point;
// the chosen item's command reaches the owner window as a posted
// WM_COMMAND (wParam = the command id). Tracking is modal: TrackPopupMenu
// returns when the menu has closed. UI thread only.

#include <cstdint>
#include <initializer_list>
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
    uint32_t bitmap = 0;      // a picture resource (png/<id>) beside the text; 0: none
};

// A menu item's picture: the item with command `id` shows resource `bitmap`.
struct MenuPicture {
    uint32_t id = 0;
    uint32_t bitmap = 0;
};

// Gives the item with command `id` (in a submenu too) the picture `bitmap`,
// the same for both of its check states; a menu without that item is left
// alone. Inline: the menu tables live in display-free libraries.
inline bool SetMenuItemIcon(std::vector<MenuItem>& items, uint32_t id, uint32_t bitmap) {
    for (MenuItem& it : items) {
        if (id != 0 && it.id == id) {
            it.bitmap = bitmap;
            return true;
        }
        if (SetMenuItemIcon(it.submenu, id, bitmap)) return true;
    }
    return false;
}

inline void SetMenuItemIcons(std::vector<MenuItem>& items, std::initializer_list<MenuPicture> pictures) {
    for (const MenuPicture& p : pictures) SetMenuItemIcon(items, p.id, p.bitmap);
}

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
