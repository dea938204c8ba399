// The main window's controllers: the one list of the window's features.
#include "main/main_controller.h"

#include "main/chats_controller.h"

namespace mainwnd {

MainControllerList MakeMainControllers(CPalvoDlg& dlg) {
    MainControllerList list;
    list.push_back(std::make_unique<ChatsController>(dlg));
    return list;
}

}  // namespace mainwnd
