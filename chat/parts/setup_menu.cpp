/*
 * Menus here only put choices on screen: the choice comes back as a command, and the command acts.
 * Delete, blacklist and report take one step more, since the command merely makes the page ask,
 * and the click on the page's OK button runs the matching confirm method. Deleting and
 * blacklisting are then handed to the main window as posted messages carrying the peer's id.
 */
#include "chat/parts/setup_menu.h"

#include "chat/core/merge_panel.h"

#include "chat/core/chat_menus.h"
#include "chat/palvo_chat.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/window_handles.h"
#include "ui/param_blocks.h"

namespace chat {

namespace {

// Sent in GlobalCfmParams beside the peer's id, to tell the main window which confirmed action is
// meant.
constexpr int32_t kCfmDeleteContact = 4;

}  // namespace

void SetupMenuPart::Bind(ui::WindowMaps& maps) {
    maps.OnClick("a_sysmenu_setup", [this] { OnChatSetupMenuClick(); });
    maps.OnClick("a_setup", [this] { OnSetupClick(); });
    maps.OnClick("alert_del_cfm_ok", [this] { OnDeleteConfirmOk(); });
    maps.OnClick("alert_bl_cfm_ok", [this] { OnBlacklistConfirmOk(); });
    maps.OnClick("alert_at_cfm_ok", [this] { OnAlertConfirmOk(); });
    maps.OnCommand(ID_SETUP_HOMEPAGE, [this] {
        platform::PostMessage(platform::MainWindow(), platform::WM_VISITHOMEPAGE, platform::MakePayload<int64_t>(m_w.PeerID()), 0, 0);
    });
    // Each asks the page for its confirmation first.
    for (auto [id, pageFn] : {std::pair{ID_SETUP_DELETE, "fnPromptDel"}, std::pair{ID_SETUP_BLACKLIST, "fnPromptBlacklist"},
                              std::pair{ID_SETUP_REPORT, "fnPromptAlert"}})
        maps.OnCommand(id, [this, pageFn = pageFn] {
            if (m_w.m_bDocComplete) m_w.Call(pageFn);
        });
}

// The items and position are stored before the menu opens, so they can be read back whatever is
// chosen.
void SetupMenuPart::Track(std::vector<ui::MenuItem> items, int x, int y) {
    m_lastMenu = items;
    m_nLastX = x;
    m_nLastY = y;
    ui::TrackPopupMenu(items, x, y, m_w.GetSafeHwnd());
}

void SetupMenuPart::OnChatSetupMenuClick() {
    int x = 0, y = 0, cx = 0, cy = 0;
    m_w.GetWindowRect(&x, &y, &cx, &cy);
    // Measured from the right edge, so the menu follows the window's width: a window at 100,50
    // that is 600 wide opens it at 606,76.
    Track(BuildChatSetupMenu(g_bMergeChatWindows != 0), x + cx - 94, y + 26);
}

void SetupMenuPart::OnSetupClick() {
    if (m_w.PromptIfBusy()) return;
    int x = 0, y = 0, cx = 0, cy = 0;
    m_w.GetWindowRect(&x, &y, &cx, &cy);
    Track(BuildContactSetupMenu(model::GetContactOpenScope(m_w.PeerID())), x + 200, y + 87);
}

void SetupMenuPart::OnDeleteConfirmOk() {
    platform::PostMessage(platform::MainWindow(), platform::WM_GLOBALCFMOK,
                          platform::MakePayload<ui::GlobalCfmParams>(ui::GlobalCfmParams{kCfmDeleteContact, m_w.PeerID()}));
}

void SetupMenuPart::OnBlacklistConfirmOk() {
    // The close is only posted, so this window is still there when the next line reads its peer's
    // id.
    platform::PostMessage(m_w.GetSafeHwnd(), platform::WM_CLOSEHTML);
    platform::PostMessage(platform::MainWindow(), platform::WM_CONTACTBLACKLISTED, platform::MakePayload<int64_t>(m_w.PeerID()));
}

void SetupMenuPart::OnAlertConfirmOk() {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnPromptAlertHide");
    // Reports have nowhere to go yet: say so rather than let the user think one was filed.
    m_w.Conversation().AppendSysMsg("举报未发送：暂不支持举报", SMT_INFO, SMAT_NONE, "");
}

}  // namespace chat
