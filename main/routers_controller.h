#pragma once
// User routers in the main window: the router pool refilled from the web
// service, and what a router answered pushed to the senders.

#include "main/main_controller.h"

namespace mainwnd {

class RoutersController : public MainController {
public:
    explicit RoutersController(CPalvoDlg& dlg);

    void Bind(ui::WindowMaps& maps) override;

private:
    // The page fetches the router list and hands it back (WM_USERROUTERSFETCHED).
    int64_t OnNeedUserRouters();
};

}  // namespace mainwnd
