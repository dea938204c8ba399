#pragma once
// The chat windows' editing and context menus as the main window routes
// them: the clipboard keys of every page window (one application-wide
// handler, one command per key press, whatever the number of windows) act on
// the last-active chat window; the chat page's right clicks open their menus
// in the window concerned.

#include "main/main_controller.h"

namespace mainwnd {

class ChatEditController : public MainController {
public:
    using MainController::MainController;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // The clipboard holds text: the delayed text paste; else a picture: the
    // picture paste; in the last-active chat window.
    static void OnChatPaste();
};

// The block of WM_LOCALBOXMENU: whose input box, and whether it has a selection.
struct LocalboxMenuBlock {
    int64_t m_n64ContactID = 0;
    int32_t m_bSelection = 0;
};

}  // namespace mainwnd
