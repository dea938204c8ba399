// The main window's controllers: the one list of the window's features.
#include "main/chats_controller.h"
#include "main/conn_controller.h"
#include "main/crowds_controller.h"
#include "main/contacts_controller.h"
#include "main/desktop_controller.h"
#include "main/login_controller.h"
#include "main/main_controller.h"
#include "main/menus_controller.h"
#include "main/mobile_controller.h"
#include "main/palvo_dlg.h"
#include "main/portraits_controller.h"
#include "main/release_controller.h"
#include "main/service_controller.h"
#include "main/presence_controller.h"
#include "main/transfers_controller.h"
#include "main/session_controller.h"
#include "main/tray_controller.h"
#include "main/lan_controller.h"
#include "main/routers_controller.h"
#include "main/viewer_controller.h"
#include "main/chat_edit_controller.h"
#include "main/profile_controller.h"
#include "main/space_controller.h"
#include "main/av_setup_controller.h"
#include "main/merge_controller.h"
#include "main/gifts_controller.h"
#include "main/conference_controller.h"

namespace mainwnd {

MainControllerList MakeMainControllers(CPalvoDlg& dlg) {
    MainControllerList list;
    list.push_back(std::make_unique<LoginController>(dlg));
    list.push_back(std::make_unique<DesktopController>(dlg));
    list.push_back(std::make_unique<PresenceController>(dlg));
    list.push_back(std::make_unique<ChatsController>(dlg));
    list.push_back(std::make_unique<CrowdsController>(dlg));
    list.push_back(std::make_unique<ContactsController>(dlg));
    list.push_back(std::make_unique<PortraitsController>(dlg));
    list.push_back(std::make_unique<ReleaseController>(dlg));
    list.push_back(std::make_unique<MobileController>(dlg));
    list.push_back(std::make_unique<ServiceController>(dlg));
    list.push_back(std::make_unique<TransfersController>(dlg));
    list.push_back(std::make_unique<TrayController>(dlg));
    list.push_back(std::make_unique<SessionController>(dlg));
    list.push_back(std::make_unique<ConnController>(dlg));
    list.push_back(std::make_unique<LanController>(dlg));
    list.push_back(std::make_unique<RoutersController>(dlg));
    list.push_back(std::make_unique<MenusController>(dlg));
    list.push_back(std::make_unique<ViewerController>(dlg));
    list.push_back(std::make_unique<ChatEditController>(dlg));
    list.push_back(std::make_unique<ProfileController>(dlg));
    list.push_back(std::make_unique<SpaceController>(dlg));
    list.push_back(std::make_unique<AvSetupController>(dlg));
    list.push_back(std::make_unique<MergeController>(dlg));
    list.push_back(std::make_unique<GiftsController>(dlg));
    list.push_back(std::make_unique<ConferenceController>(dlg));
    // Coming: calls and conferences. Each is one more line here and a file
    // pair of its own.
    return list;
}

}  // namespace mainwnd
