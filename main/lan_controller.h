#pragma once
// LAN discovery in the main window: announcements heard on the LAN are
// answered with a hello, and hellos switch contacts to their LAN address.

#include "main/main_controller.h"
#include "main/main_faces.h"

namespace mainwnd {

class LanController : public MainController {
public:
    LanController(CPalvoDlg& dlg, const SessionHooks& hooks, DesktopView& desktop);

    void Bind(ui::WindowMaps& maps) override;
    void OnFinalExit() override;

private:
    const SessionHooks& m_hooks;
    DesktopView& m_desktop;
};

}  // namespace mainwnd
