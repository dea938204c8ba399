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
#include "main/open_chat.h"

namespace mainwnd {

class ChatsController : public MainController {
public:
    using MainController::MainController;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // Opens (or brings forward) a contact's or a crowd's chat window; the
    // info window closes first.
    void OpenContactChat(int64_t contactId, const ChatOpenRequest& request = {});
    void OpenCrowdChat(int64_t crowdId);

    // True for half a second after a chat window opened (and for the time
    // HoldInfoAway asked): the desktop's hover shows no info window then.
    bool IsOpening() const { return m_bOpening != 0; }
    // Keeps the info window away for ms (a home page opening in the browser).
    void HoldInfoAway(uint32_t ms);

private:
    void RestartOpeningTimer();

    int32_t m_bOpening = 0;
};

// The chats controller of the live main window, or null when there is none
// (tests that open chat windows without one).
ChatsController* MainChatsController();

}  // namespace mainwnd
