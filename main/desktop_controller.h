#pragma once
// The desktop: the contact list views (friends, groups, blacklist), the main
// page's own buttons and the menus they open, skins, minimising the window
// and restoring it, and the info window (held by handle: it may close on its
// own at any time).

#include <cstdint>
#include <string>

#include "main/main_controller.h"
#include "main/main_faces.h"
#include "model/contact_record.h"
#include "platform/message_queue.h"

typedef struct _GtkWidget GtkWidget;

namespace mainwnd {

class DesktopController : public MainController,
                          public InfoCard,
                          public DesktopView,
                          public MainWindowHiding {
public:
    DesktopController(CPalvoDlg& dlg, const UrlOpener& urls);
    ~DesktopController() override;

    // What the desktop needs of controllers made after it (each of them
    // needs the desktop too); connected once, before any row runs.
    void Reach(TrayIconView& tray, LoginState& login, CrowdLists& crowds);

    void Bind(ui::WindowMaps& maps) override;
    // The commands of the menus the page's buttons open.

    // `keepInfo` leaves an open info card in place (a redraw that changes
    // no item under the pointer).
    void RefreshDesktop(int32_t view, int32_t keepPage, bool keepInfo = false) override;
    void OnPageReloaded() override;
    void ShowContacts(int32_t groupId, int32_t page, int64_t targetId);
    void ShowFriends(int32_t page, int64_t targetId);
    // Opens the list that holds the contact at the page that shows it.
    void ShowContactInDesktop(int64_t id) override;
    // A contact's new nickname in the list shown, keeping its status.
    void UpdateDesktopContactNickname(const model::ContactRecord& c, const std::string& nickname) override;
    void ShowBlacklist();
    void ShowSelectedGroup(int32_t page);
    void ShowGroupContacts(int32_t groupId) override;
    void ShowSkin(bool bReset) override;
    void PromptGlobalErr(const std::string& text, int32_t disabled) override;
    int64_t OnPortraitsUpdated();

    // Hides the window (the tray is not there yet: the window is minimised
    // and comes back as it was when the user restores it).
    void HideToTray(bool bAnimate) override;
    void RestoreMainWindow() override;
    bool IsHiddenToTray() const override { return m_bHiddenToTray != 0; }

    // The info window shown over the desktop, by handle; closing it is
    // asked only while the handle still names a window.
    void SetInfoDlg(platform::HWND hWnd) override { m_hInfoDlg = hWnd; }
    platform::HWND InfoDlg() const override { return m_hInfoDlg; }
    void CloseInfoDlg() override;
    void OnExitAsked() override { CloseInfoDlg(); }
    void OnAppExit() override { CloseInfoDlg(); }

private:
    const UrlOpener& m_urls;

    void BindCommands(ui::WindowMaps& maps);
    void BindClicks(ui::WindowMaps& maps);
    void ShowView(int32_t view, int32_t page);
    void OnClickSysmenuMin();
    void OnClickLoginStatusItem();
    void OnClickRegNow();
    void OnClickForgetPwd();
    void OnClickMore();
    void OnClickSysmenuSkin();
    void WatchWindowState();

    TrayIconView* m_pTray = nullptr;
    LoginState* m_pLogin = nullptr;
    CrowdLists* m_pCrowds = nullptr;
    platform::HWND m_hInfoDlg = platform::kNoWindow;
    int32_t m_bHiddenToTray = 0;
    // The window whose state changes bring it back (a weak pointer: null
    // once the widget is gone) and the handler's id.
    GtkWidget* m_pStateWindow = nullptr;
    unsigned long m_nStateHandler = 0;
    // The list page last shown, for a page that comes back empty.
    int32_t m_nShownPage = 0;
};

}  // namespace mainwnd
