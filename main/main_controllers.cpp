// The main window's controllers: the one list of the window's features.
#include "main/main_controller.h"

namespace mainwnd {

MainControllerList MakeMainControllers(CPalvoDlg& dlg) {
    (void)dlg;
    MainControllerList list;
    return list;
}

}  // namespace mainwnd
