// The chat page's background skin (the skins button's menu: next skin,
// add a custom skin image, clear the custom skins) and the layered look of the chat windows as a group
// around a screen capture. The window's custom skins come from the hooks it
// is made with (chat/core/skin_hooks.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "chat/core/skin_hooks.h"
#include "chat/parts/chat_part.h"
#include "ui/popup_menu.h"
#include "platform/message_queue.h"

namespace chat {

class SkinPart : public ChatPart {
public:
    // Hooks left empty find no custom skin and choose no picture.
    SkinPart(CPalvoChat& w, ChatSkinHooks hooks) : ChatPart(w), m_hooks(std::move(hooks)) {}

    void Bind(ui::WindowMaps& maps) override;

    // The remembered custom skin's file, "" when there is none.
    std::string CustSkinFile() const;

    void OnSkinMenuClick();
    // The session's skin with the remembered custom file.
    void ShowSkin();
    // bReset: skin 0 on this page only; else the next skin of the cycle.
    void ShowNextSkin(bool bReset);
    void OnSwitchSkinCmd();
    void OnAddSkinCmd();
    void OnClearCustSkinsCmd();

    const std::vector<ui::MenuItem>& LastMenu() const { return m_lastMenu; }

private:
    const ChatSkinHooks m_hooks;
    std::vector<ui::MenuItem> m_lastMenu;
};

// ShowSkin in every chat window of kind 2.
void RefreshChatSkins();

// Layered chat windows (all but `except`, which may be kNoWindow) and the
// main window; translucent only where a compositor runs.
void SetChatWindowsLayered(platform::HWND except);
void ClearChatWindowsLayered(platform::HWND except);

}  // namespace chat
