#pragma once
// The main page's menus as item lists (system, navigation, search, contacts
// with the group management, the contact and crowd menus, the status and
// paste menus) and the rules behind them, kept apart from the display so
// they are tested without one. The ids are the commands that reach the
// main window's OnCommand.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/popup_menu.h"

namespace mainwnd {

enum : uint32_t {
    // System menu.
    ID_SYS_ABOUT = 33161,
    ID_SYS_OPTIONS = 33186,
    ID_SYS_MYINFO = 33222,
    ID_SYS_HOMEPAGE = 33422,
    ID_SYS_AVSETUP = 33464,
    ID_SYS_RECEIVEDFOLDER = 33218,
    ID_SYS_GIFTSBOX = 33441,
    ID_SYS_VIP = 33447,
    ID_SYS_COINTOPUP = 33439,
    ID_SYS_ACCOUNT = 33445,
    // The own portrait's menu.
    ID_SELF_MYINFO = 33196,
    // Navigation: the seven link lists, in the page's order.
    ID_NAV_FIRST = 33372,
    ID_NAV_LAST = 33378,
    // Contacts menu: the "new" entries and the crowd views.
    ID_NEW_CROWD = 33151,
    ID_NEW_VIDEOCONF = 33462,
    ID_NEW_AUDIOCONF = 33463,
    ID_SHOW_CREATEDCROWDS = 33154,
    ID_SHOW_ATTENDEDCROWDS = 33155,
    // Search menu beyond the two searches.
    ID_SEARCH_STARS = 33434,
    ID_STAR_APPLY = 33436,
    // Paste menu of the page's input boxes.
    ID_PASTE_TEXT = 33381,
    // Contact and crowd menus.
    ID_CONTACT_CHAT = 33228,
    ID_CONTACT_HOMEPAGE = 33068,
    ID_CONTACT_GIFTS = 33443,
    ID_CONTACT_MOVETO = 33032,
    ID_CROWD_OPEN = 33232,
    ID_CROWD_HOMEPAGE = 33468,
    ID_CROWD_SETUP = 33172,
    ID_CROWD_DISMISS = 33173,
    ID_CROWD_QUIT = 33178,
    ID_SEARCHRESULT_GIFTS = 33449,
    // Group management: 57000 + 10 * action + group id.
    ID_GROUPCMD_FIRST = 57000,
    ID_GROUPCMD_LAST = 57039,
};

struct MenuGroup {
    int32_t id = 0;
    std::string name;
};

// "name(&i)": a group's entry, numbered in menu order from 0.
std::string NumberedGroupText(const std::string& name, int index);

// Menu 560 of the contacts button: new (group, crowd, conferences), group
// management, the crowd views, the friends, the own groups, the blacklist,
// recent contacts and locate. Conferences and crowds only when the service
// enables them.
std::vector<ui::MenuItem> BuildContactsMenu(const std::vector<MenuGroup>& groups, bool enableConf, bool enableCrowd);

// Menu 1503 of the search button; the crowd search only with crowds.
std::vector<ui::MenuItem> BuildSearchMenu(bool enableCrowd);

// Menu 1423 of the navigation button.
std::vector<ui::MenuItem> BuildNavMenu();

// Menu 588 of the system button.
std::vector<ui::MenuItem> BuildSystemMenu();

// Menu 159 with the mark on the current status (1 invisible, 2 busy,
// 3 away, any other online).
std::vector<ui::MenuItem> BuildLoginStatusMenu(int32_t status);

// Menu 1021 of the own portrait.
std::vector<ui::MenuItem> BuildSelfMenu();

// Menu 1424: paste, enabled only for a text the field can take. A text
// too long to paste (`tooLong`, no `clipboard`) leaves it enabled for a
// field of any text, so that choosing it says why nothing comes.
std::vector<ui::MenuItem> BuildPasteMenu(const std::optional<std::string>& clipboard, bool numbersOnly,
                                         bool tooLong = false);
// A numbers-only field takes a positive decimal of at most 11 digits with
// no sign, blank or leading zero.
bool PasteAllowed(const std::string& text, bool numbersOnly);
// The paste command takes at most this many characters.
constexpr size_t kMaxPasteChars = 4800;

// A group-management command: action 0 members, 1 rename, 2 delete,
// 3 settings, for group g.
struct GroupCommand {
    int32_t action = 0;
    int32_t group = 0;
};
std::optional<GroupCommand> DecodeGroupCommand(uint32_t id);

// What the contact menu is built from.
struct ContactMenuInput {
    int32_t view = 1;          // the desktop view
    bool searchResult = false;  // a contact of a search result
    bool locate = false;        // the page's locate dialog is open
    int32_t group = 8;          // the contact's list: own group 0..7, 8 friends, 9 blacklist
    int32_t shownGroup = -1;    // the own group the desktop shows
    bool homepageClosed = false;  // the contact shows its profile to nobody
    bool careOnline = false;
    bool hideToPeer = false;
    bool showToPeer = false;
    bool screenToPeer = false;
    std::vector<MenuGroup> groups{};
};
// The contact menu (207), a crowd menu (972 created, 973 attended) or the
// search-result menu (1553); empty for a view without a menu.
std::vector<ui::MenuItem> BuildContactMenu(const ContactMenuInput& in);

// Finds the item with the command id (submenus too); null when none.
const ui::MenuItem* FindMenuItem(const std::vector<ui::MenuItem>& items, uint32_t id);

}  // namespace mainwnd
