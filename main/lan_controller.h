#pragma once
// LAN discovery in the main window: announcements heard on the LAN are
// answered with a hello, and hellos switch contacts to their LAN address.

#include "main/main_controller.h"

namespace mainwnd {

class LanController : public MainController {
public:
    explicit LanController(CPalvoDlg& dlg);

    void Bind(ui::WindowMaps& maps) override;
    void OnWindowCreated() override;
};

}  // namespace mainwnd
