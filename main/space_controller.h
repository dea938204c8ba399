#pragma once
// The space window of the main window: the stars sky from the search menu,
// the gifts view from the gift box; one at a time, fed with the portraits and
// profiles that arrive while it is open.

#include <cstdint>
#include <string>

#include "main/main_controller.h"
#include "main/main_faces.h"
#include "platform/window_handles.h"

namespace mainwnd {

class SpaceWindow;

class SpaceController : public MainController, public SpaceShown {
public:
    explicit SpaceController(CPalvoDlg& dlg) : MainController(dlg) {}

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    void OpenStarsSpace();
    void OpenGiftsSpace(int64_t contactId, int32_t giftIndex, const std::string& giftsJson);
    // The open space window, or null.
    SpaceWindow* Space() const override;
    void CloseSpace() override;

private:
    void BindCommands(ui::WindowMaps& maps);
    platform::HWND m_hSpaceWnd = platform::kNoWindow;
};

}  // namespace mainwnd
