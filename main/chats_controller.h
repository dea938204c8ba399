#pragma once
// The main window's chats and notifiers: it opens chat windows (and keeps
// the short "a chat is opening" state on TIMER_CHATOPENING), takes the
// engine's received messages (WM_PEERMESSAGE) to their windows or the
// new-message notifier, and registers the page's chat and notifier methods.
// The open windows themselves are found with main/chat_list.h; the work of
// each step lives in the helpers open_chat, peer_message and notifier_fired.
// UI thread only.

#include <cstdint>

#include "main/main_controller.h"
#include "main/main_faces.h"
#include "main/open_chat.h"

namespace mainwnd {

class ChatsController : public MainController, public ChatOpening, public ChatOpener {
public:
    ChatsController(CPalvoDlg& dlg, InfoCard& info) : MainController(dlg), m_info(info) {}

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // Opens (or brings forward) a contact's or a crowd's chat window; the
    // info window closes first.
    void OpenContactChat(int64_t contactId, const ChatOpenRequest& request = {}) override;
    void OpenCrowdChat(int64_t crowdId) override;

    // True for half a second after a chat window opened (and for the time
    // HoldInfoAway asked): the desktop's hover shows no info window then.
    bool IsOpening() const override { return m_bOpening != 0; }
    // Keeps the info window away for ms (a home page opening in the browser).
    void HoldInfoAway(uint32_t ms) override;

private:
    InfoCard& m_info;

    void RestartOpeningTimer();

    int32_t m_bOpening = 0;
};

}  // namespace mainwnd
