#pragma once
// The main window's chats and notifiers: it opens chat windows (and keeps
// the short "a chat is opening" state on TIMER_CHATOPENING), takes the
// engine's received messages (WM_PEERMESSAGE) to their windows or the
// new-message notifier, and registers the page's chat and notifier methods.
// The open windows themselves are found with main/chat_list.h; the work of
// each step lives in the helpers open_chat, peer_message and notifier_fired.
// UI thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "main/main_controller.h"
#include "main/main_faces.h"
#include "main/open_chat.h"

namespace mainwnd {

class ChatsController : public MainController, public ChatOpening, public ChatOpener {
public:
    ChatsController(CPalvoDlg& dlg, InfoCard& info, DesktopView& desktop, SpaceShown& space, GiftsShown& gifts,
                    ConferenceWindows& conference)
        : MainController(dlg), m_info(info), m_desktop(desktop), m_space(space), m_gifts(gifts),
          m_conference(conference) {}

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // Opens (or brings forward) a contact's or a crowd's chat window; the
    // info window closes first. A contact's chat closes the full-screen
    // space window, which would cover it, and shows the contact in its
    // desktop list. A crowd window that opens for a crowd just joined sends
    // the own portrait to the members.
    void OpenContactChat(int64_t contactId, const ChatOpenRequest& request = {}) override;
    void OpenCrowdChat(int64_t crowdId) override;

    // True for half a second after a chat window opened (and for the time
    // HoldInfoAway asked): the desktop's hover shows no info window then.
    bool IsOpening() const override { return m_bOpening != 0; }
    // Keeps the info window away for ms (a home page opening in the browser).
    void HoldInfoAway(uint32_t ms) override;

private:
    InfoCard& m_info;
    DesktopView& m_desktop;
    SpaceShown& m_space;
    GiftsShown& m_gifts;
    ConferenceWindows& m_conference;
    // Gone with the controller: work a page asked for is dropped after it.
    const std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    // Runs `fn` after the page's call has returned, as a posted message
    // would be, while this controller lives.
    void Later(std::function<void()> fn);

    void RestartOpeningTimer();

    int32_t m_bOpening = 0;
};

}  // namespace mainwnd
