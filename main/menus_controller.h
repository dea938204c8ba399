#pragma once
// The main page's menus and their commands: the system, navigation, search
// and contacts menus of the desktop's buttons, group management, the
// contact and crowd menus, the status, portrait and paste menus the pages
// ask for, the hover info window, and the lock when the computer goes to
// sleep. The item lists are main/core/main_menus; this is their window side.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/core/main_menus.h"
#include "main/core/session_rules.h"
#include "main/main_controller.h"
#include "main/main_faces.h"
#include "ui/param_blocks.h"

namespace platform {
class SuspendWatch;
}

namespace model {
class SkinChooser;
}

namespace mainwnd {

class InfoWindow;

// Asks the user for a picture file in a dialog; "" when none was chosen.
std::string PickSkinFileDialog();

class MenusController : public MainController, public SysSkins {
public:
    MenusController(CPalvoDlg& dlg, const UrlOpener& urls, InfoCard& info, DesktopView& desktop, ChatOpening& chats,
                    ChatOpener& opener, UserProfiles& profiles, GroupMembers& groups);
    ~MenusController() override;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;
    void OnWindowCreated() override;

    void OnClickNav();
    void OnClickSystem();
    void OnClickSearch();
    void OnClickContacts();
    // The contact or crowd menu of a desktop item (searchResult: a row of
    // the contact search).
    void ShowContactMenu(int64_t id, bool searchResult);
    bool IsMenuOpening() const { return m_bOpening != 0; }

    void OnPrepareInfoShow(const ui::InfoShowParams& p);
    // The computer is about to sleep.
    void OnSuspend();

    // Tests read the items of the last menu shown and where it went.
    const std::vector<ui::MenuItem>& LastMenu() const { return m_lastMenu; }

    // The main window's own skin pictures (the user's "skinssys" folder).
    model::SkinChooser& Skins();
    std::string ApplyCustSkinSys() override;
    std::string GetNextCustSkinSys() override;

private:
    const UrlOpener& m_urls;
    InfoCard& m_info;
    DesktopView& m_desktop;
    ChatOpening& m_chats;
    ChatOpener& m_opener;
    UserProfiles& m_profiles;
    GroupMembers& m_groups;

    void BindCommands(ui::WindowMaps& maps);
    void BindClicks(ui::WindowMaps& maps);
    void Track(std::vector<ui::MenuItem> items, int x, int y, bool holdBorder);
    WindowRect MainRect();
    void OnGroupCommand(const GroupCommand& c);
    void ConfigGroupMembers(int32_t groupId, const std::string& name);
    void VisitHomepage(int64_t id, int32_t selector);
    void OpenReceivedFolder();
    void PasteClipboardText();
    void AddSkin();
    void ClearCustomSkins();

    int32_t m_bOpening = 0;
    std::vector<ui::MenuItem> m_lastMenu;
    std::unique_ptr<platform::SuspendWatch> m_suspend;
    std::unique_ptr<model::SkinChooser> m_skins;
    std::string m_strSkinsUser;
};

}  // namespace mainwnd
