// The small commands of a one-to-one window: the title bar's set-up menu,
// the contact menu (home page, delete, blacklist, report) with the page's
// confirmations. The contact menu and the other task
// buttons answer a busy window (a transfer or a call request shown) with
// the page's tip only.
#pragma once

#include <cstdint>
#include <vector>

#include "chat/parts/chat_part.h"
#include "ui/popup_menu.h"

namespace chat {

class SetupMenuPart : public ChatPart {
public:
    using ChatPart::ChatPart;

    void Bind(ui::WindowMaps& maps) override;

    void OnChatSetupMenuClick();
    void OnSetupClick();
    void OnDeleteConfirmOk();
    void OnBlacklistConfirmOk();
    void OnAlertConfirmOk();

    // The items of the menu shown last and where (for tests).
    const std::vector<ui::MenuItem>& LastMenu() const { return m_lastMenu; }
    int LastMenuX() const { return m_nLastX; }
    int LastMenuY() const { return m_nLastY; }

private:
    void Track(std::vector<ui::MenuItem> items, int x, int y);

    std::vector<ui::MenuItem> m_lastMenu;
    int m_nLastX = 0;
    int m_nLastY = 0;
};

}  // namespace chat
