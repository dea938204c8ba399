#pragma once
// The user's own profile and options: the profile form (at the first login
// of an incomplete profile and on request), what the page saves of it, the
// portrait picked from a file, and the options page's changes.

#include <functional>
#include <string>

#include "main/main_controller.h"
#include "main/main_faces.h"

namespace mainwnd {

// Lets the user choose a picture in a dialog and makes the portrait file of
// it; "" when nothing was chosen.
std::string PickPortraitImageDialog();

class ProfileController : public MainController, public ProfileForms {
public:
    ProfileController(CPalvoDlg& dlg, InfoCard& info) : MainController(dlg), m_info(info) {}

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // Hands the page the profile form (initMode: the first set-up after login).
    void SetupBaseInfo(const std::string& nickname, bool initMode) override;
    void BaseInfoSetted(const ui::ExternalArgs& a) override;
    // The form for editing, from the menus and the page.
    void ShowMyInfo();
    // The options page; promptQuickReply: the chat window's quick-reply
    // request, which only focuses that field of an open page.
    void SetupOptions(bool promptQuickReply);

private:
    InfoCard& m_info;

    void BindCommands(ui::WindowMaps& maps);
};

}  // namespace mainwnd
