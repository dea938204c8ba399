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

// Builds the controllers in dependency order, wires them to one another through references to
// their faces, and hands them back in a different order, the one the window uses. Creation comes
// first, then Reach closes the loop between the desktop and controllers made after it, then faces
// is filled, and only then does ownership move into the list. The references and face pointers own
// nothing: they stay good because moving a unique_ptr leaves the controller itself at the same
// address, so they last as long as the returned list keeps its controllers.
MainControllerList MakeMainControllers(CPalvoDlg& dlg, MainFaces& faces, const SessionHooks& hooks,
                                       const UrlOpener& urls) {
    // A controller is made after those whose faces it is handed. The
    // desktop is needed by nearly all and needs three made later: those it
    // reaches once they exist, before any row runs.
    auto desktop = std::make_unique<DesktopController>(dlg, urls);
    // Later lines use this reference, since desktop itself is null once it has been moved into the
    // list.
    DesktopController& desk = *desktop;
    auto tray = std::make_unique<TrayController>(dlg, desk);
    auto portraits = std::make_unique<PortraitsController>(dlg);
    auto space = std::make_unique<SpaceController>(dlg);
    auto gifts = std::make_unique<GiftsController>(dlg, *space);
    auto presence = std::make_unique<PresenceController>(dlg, hooks, desk, *tray);
    auto profile = std::make_unique<ProfileController>(dlg, desk);
    auto conference = std::make_unique<ConferenceController>(dlg, desk);
    // desk is passed once for each face the constructor takes, so repeated arguments are one
    // object seen through different interfaces.
    auto chats = std::make_unique<ChatsController>(dlg, desk, desk, *space, *gifts, *conference);
    auto service = std::make_unique<ServiceController>(dlg, urls, desk, desk, desk, *space, *gifts, *chats);
    auto crowds = std::make_unique<CrowdsController>(dlg, hooks, desk, desk, *portraits);
    auto contacts = std::make_unique<ContactsController>(dlg, desk, desk, *crowds);
    auto menus = std::make_unique<MenusController>(dlg, urls, desk, desk, *chats, *chats, *service, *contacts);
    // menus stands in the SysSkins position here, which is why login is made after it although it
    // binds long before it.
    auto login = std::make_unique<LoginController>(dlg, hooks, desk, *tray, *portraits, *presence, *menus, *gifts, *profile);
    auto session = std::make_unique<SessionController>(dlg, desk, *tray, *presence);
    // Must run while all four pointers still own their controllers: after the moves below, each
    // dereference here would be of null.
    desktop->Reach(*tray, *login, *crowds);
    auto avSetup = std::make_unique<AvSetupController>(dlg);
    // Taken before the moves, because get() on a moved-from unique_ptr gives null. peerActions and
    // pickers are left as they were.
    faces.info = &desk;
    faces.desktop = &desk;
    faces.tray = tray.get();
    faces.crowds = crowds.get();
    faces.groups = contacts.get();
    faces.gifts = gifts.get();
    faces.profile = profile.get();
    faces.profiles = service.get();
    faces.skins = menus.get();
    faces.lock = session.get();
    faces.chats = chats.get();
    // One controller fills both the camera and the sound face.
    faces.camera = avSetup.get();
    faces.sound = avSetup.get();
    faces.conference = conference.get();

    // The order the rows are bound in and the window's events are told in.
    MainControllerList list;
    list.push_back(std::move(login));
    list.push_back(std::move(desktop));
    list.push_back(std::move(presence));
    list.push_back(std::move(chats));
    list.push_back(std::move(crowds));
    list.push_back(std::move(contacts));
    list.push_back(std::move(portraits));
    // Made in place because no other controller or face needs a pointer to it; its constructor
    // therefore runs after Reach.
    list.push_back(std::make_unique<ReleaseController>(dlg));
    list.push_back(std::make_unique<MobileController>(dlg));
    list.push_back(std::move(service));
    list.push_back(std::make_unique<TransfersController>(dlg));
    list.push_back(std::move(tray));
    list.push_back(std::move(session));
    list.push_back(std::make_unique<ConnController>(dlg, hooks, desk));
    list.push_back(std::make_unique<LanController>(dlg, hooks, desk));
    list.push_back(std::make_unique<RoutersController>(dlg));
    list.push_back(std::move(menus));
    list.push_back(std::make_unique<ViewerController>(dlg, urls, desk));
    list.push_back(std::make_unique<ChatEditController>(dlg));
    list.push_back(std::move(profile));
    list.push_back(std::move(space));
    list.push_back(std::move(avSetup));
    // chats is null by now, so the controller is reached through the face pointer saved earlier.
    list.push_back(std::make_unique<MergeController>(dlg, *faces.chats));
    list.push_back(std::move(gifts));
    // Last here means last to hear OnAppExit but first to get OnFinalExit, which runs in reverse;
    // login, at index 0, is the opposite.
    list.push_back(std::move(conference));
    // Coming: calls and conferences. Each is one more line here and a file
    // pair of its own.
    return list;
}

}  // namespace mainwnd
