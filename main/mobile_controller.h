#pragma once
// Mobile messages: the push client's notices have the page fetch the
// waiting messages from the web service.

#include "main/main_controller.h"

namespace mainwnd {

class MobileController : public MainController {
public:
    explicit MobileController(CPalvoDlg& dlg) : MainController(dlg) {}

    void Bind(ui::WindowMaps& maps) override;
};

}  // namespace mainwnd
