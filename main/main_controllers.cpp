// The main window's controllers: the one list of the window's features.
#include "main/desktop_controller.h"
#include "main/login_controller.h"
#include "main/main_controller.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "main/presence_controller.h"

namespace mainwnd {

namespace {

// The rows of the chat windows and the notifier until they are a controller
// of their own (received messages, the chat-opening timer, the chat and
// notifier page methods).
class ChatRows : public MainController {
public:
    using MainController::MainController;
    void Bind(ui::WindowMaps& maps) override {
        maps.OnMessage(platform::WM_PEERMESSAGE,
                       [](platform::Message& m) { return OnPeerMessage(m.Take<model::MessageRecord>()); });
        maps.OnTimer(TIMER_CHATOPENING, [this] {
            Dlg().StopTimer(TIMER_CHATOPENING);
            m_bOpening = 0;
        });
    }
    void RegisterExternalMethods() override { RegisterChatMethods(); }

private:
    int32_t m_bOpening = 0;
};

}  // namespace

MainControllerList MakeMainControllers(CPalvoDlg& dlg) {
    MainControllerList list;
    list.push_back(std::make_unique<LoginController>(dlg));
    list.push_back(std::make_unique<DesktopController>(dlg));
    list.push_back(std::make_unique<PresenceController>(dlg));
    list.push_back(std::make_unique<ChatRows>(dlg));
    // Coming: tray and session (idle, lock), transfers, crowds, media. Each
    // is one more line here and a file pair of its own.
    return list;
}

}  // namespace mainwnd
