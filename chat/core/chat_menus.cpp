/*
 * Builds the chat window's menus as fresh item lists from the flags passed in, prepares clipboard
 * text and turns key presses into edit commands. The menu builders keep no state between calls.
 * Only EditKeyFilter does: it remembers one held key from a press to its release, so both events
 * must reach it, in the order they happen.
 */
#include "chat/core/chat_menus.h"

namespace chat {

std::vector<ui::MenuItem> BuildLocalboxMenu(bool hasSelection, bool clipboardHasContent) {
    return {{ID_LOCALBOX_CUT, "剪切(&T)        CTRL+X", false, hasSelection},
            {ID_LOCALBOX_COPY, "复制(&C)        CTRL+C", false, hasSelection},
            {ID_LOCALBOX_PASTE, "粘贴(&P)        CTRL+V", false, clipboardHasContent},
            {0, ""},
            {ID_LOCALBOX_SELECTALL, "全选(&A)        CTRL+A"}};
}

std::vector<ui::MenuItem> BuildTextCopyMenu() { return {{ID_TEXT_COPY, "复制(&C)"}}; }

std::vector<ui::MenuItem> BuildChatSetupMenu(bool merged, bool canMerge) {
    return {{ID_MERGE_WINDOWS, "合并会话窗口(&M)", merged, canMerge}};
}

namespace {

// The items' pictures (picture resources).
constexpr uint32_t kPicBlacklist = 1596, kPicHomepage = 1598, kPicView = 1603, kPicUpload = 1604;

}  // namespace

std::vector<ui::MenuItem> BuildContactSetupMenu(int32_t openScope) {
    std::vector<ui::MenuItem> menu{{ID_SETUP_HOMEPAGE, "主页(&H)", false, openScope != 2},
                                   {0, ""},
                                   {ID_SETUP_DELETE, "删除(&D)"},
                                   {ID_SETUP_BLACKLIST, "加入黑名单(&B)"},
                                   {0, ""},
                                   {ID_SETUP_REPORT, "举报(&A)..."}};
    ui::SetMenuItemIcons(menu, {{ID_SETUP_HOMEPAGE, kPicHomepage}, {ID_SETUP_BLACKLIST, kPicBlacklist}});
    return menu;
}

std::vector<ui::MenuItem> BuildInlineImgMenu(bool uploadIdle) {
    std::vector<ui::MenuItem> menu{{ID_IMG_VIEW, "查看(&V)"},          {0, ""},
                                   {ID_IMG_COPY, "复制(&C)"},          {ID_IMG_SAVEAS, "另存(&S)..."},
                                   {0, ""},                            {ID_IMG_OPENFOLDER, "打开文件夹(&F)"},
                                   {0, ""},                            {ID_IMG_UPLOAD, "上传到相册(&U)", false, uploadIdle}};
    ui::SetMenuItemIcons(menu, {{ID_IMG_VIEW, kPicView}, {ID_IMG_UPLOAD, kPicUpload}});
    return menu;
}

std::vector<ui::MenuItem> BuildChatSkinMenu() {
    return {{ID_CHATSKIN_NEXT, "切换皮肤(&S)"},
            {ID_CHATSKIN_ADD, "添加皮肤(&A)..."},
            {ID_CHATSKIN_CLEARCUSTOM, "清除所有自定义皮肤(&C)..."}};
}

std::vector<ui::MenuItem> BuildHistoryMenu() {
    return {{ID_HISTORY_VIEW, "查看(&V)"}, {ID_HISTORY_CLEARALL, "全部清空(&C)"}};
}

std::string ClipboardCopyText(const std::string& utf8) {
    size_t chars = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Each lead byte starts a character.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            // The cut falls on the lead byte of character 4801, so character 4800 keeps all its
            // trailing bytes. A text of exactly 4800 characters never gets here and is returned
            // unchanged.
            if (chars == kClipboardCopyMax) return utf8.substr(0, i);
            ++chars;
        }
    }
    return utf8;
}

std::string PasteTooLongText(size_t length, size_t max) {
    return "粘贴的文字过长：最多 " + std::to_string(max) + " 个字符，剪贴板中有 " + std::to_string(length) +
           " 个。没有粘贴，请分段复制后再粘贴。";
}

namespace {

// Folds ASCII capitals only, so a key pressed as 'A' and released as 'a', because Shift changed in
// between, still matches the held key.
uint32_t Lower(uint32_t keyval) { return keyval >= 'A' && keyval <= 'Z' ? keyval + ('a' - 'A') : keyval; }

}  // namespace

EditKey EditKeyFilter::OnKeyPress(uint32_t keyval, bool ctrl) {
    const uint32_t k = Lower(keyval);
    if (k == m_nHeldKey) return EditKey::None;  // a repeat while held
    // Recorded with or without Ctrl, and only the latest key is kept: with Ctrl held, pressing C,
    // V and C again without a release gives Copy, Paste, Copy.
    m_nHeldKey = k;
    if (!ctrl) return EditKey::None;
    switch (k) {
    case 'x': return EditKey::Cut;
    case 'c': return EditKey::Copy;
    case 'v': return EditKey::Paste;
    case 'a': return EditKey::SelectAll;
    default: return EditKey::None;
    }
}

void EditKeyFilter::OnKeyRelease(uint32_t keyval) {
    // Releasing an earlier key must not clear the slot, or the repeats of the key pressed last
    // would count as new presses. After C then V, releasing C keeps 'v' held.
    if (Lower(keyval) == m_nHeldKey) m_nHeldKey = 0;
}

}  // namespace chat
