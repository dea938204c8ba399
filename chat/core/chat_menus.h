#pragma once
// The chat window's menus as item lists (input box, received text, the
// window's set-up menus, inline pictures), the text that goes to the
// clipboard, and the filter that turns Ctrl+A/C/V/X into one edit command
// each. No display needed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/popup_menu.h"

namespace chat {

enum : uint32_t {
    // Input box (menu 1371).
    ID_LOCALBOX_CUT = 33358,
    ID_LOCALBOX_COPY = 33359,
    ID_LOCALBOX_PASTE = 33360,
    ID_LOCALBOX_SELECTALL = 33361,
    // Received text (menu 1591).
    ID_TEXT_COPY = 33471,
    // The window's set-up button (menu 1215).
    ID_MERGE_WINDOWS = 33306,
    // The contact's menu of a one-to-one window (menu 284).
    ID_SETUP_HOMEPAGE = 33466,
    ID_SETUP_DELETE = 33248,
    ID_SETUP_BLACKLIST = 33249,
    ID_SETUP_REPORT = 33250,
    // Inline pictures (menu 1460).
    ID_IMG_VIEW = 33393,
    ID_IMG_COPY = 33389,
    ID_IMG_SAVEAS = 33390,
    ID_IMG_OPENFOLDER = 33411,
    ID_IMG_UPLOAD = 33391,
    // The history button (menu 1463).
    ID_HISTORY_VIEW = 33403,
    ID_HISTORY_CLEARALL = 33397,
    // The chat window's skins button (menu 1449).
    ID_CHATSKIN_NEXT = 33384,
    ID_CHATSKIN_ADD = 33385,
    ID_CHATSKIN_CLEARCUSTOM = 33405,
};

// Menu 1371: cut and copy only with a selection; paste only when the
// clipboard holds text or a picture.
std::vector<ui::MenuItem> BuildLocalboxMenu(bool hasSelection, bool clipboardHasContent);
// Menu 1591.
std::vector<ui::MenuItem> BuildTextCopyMenu();
// Menu 1215: the merge item checked while chats are merged, grayed while
// merging is not available.
std::vector<ui::MenuItem> BuildChatSetupMenu(bool merged, bool canMerge = true);
// Menu 284: the home page grayed for a peer whose privacy scope is 2.
std::vector<ui::MenuItem> BuildContactSetupMenu(int32_t openScope);
// Menu 1460: the album upload grayed while one is running.
std::vector<ui::MenuItem> BuildInlineImgMenu(bool uploadIdle);
// Menu 1449.
std::vector<ui::MenuItem> BuildChatSkinMenu();
// Menu 1463.
std::vector<ui::MenuItem> BuildHistoryMenu();

// At most this many characters of a selection reach the clipboard.
constexpr size_t kClipboardCopyMax = 4800;
// The first kClipboardCopyMax characters (code points) of a UTF-8 text.
std::string ClipboardCopyText(const std::string& utf8);

// The line that tells why a paste brought nothing: the clipboard's text has
// `length` characters, more than the `max` a paste takes.
std::string PasteTooLongText(size_t length, size_t max);

// The four edit keys of the chat windows.
enum class EditKey { None, Cut, Copy, Paste, SelectAll };

// One application-wide filter: a first press of A, C, V or X with Ctrl held
// gives its command; the key's repeats while it is held give nothing, and
// neither does any other key. Every key still goes on to the window.
class EditKeyFilter {
public:
    // keyval: the key's value (letters in either case); ctrl: Ctrl is held.
    EditKey OnKeyPress(uint32_t keyval, bool ctrl);
    void OnKeyRelease(uint32_t keyval);

private:
    uint32_t m_nHeldKey = 0;
};

}  // namespace chat
