#pragma once
// Login and session: the engine's start-up and readiness for the login, its
// failure, the login success and the session start, the contacts' comm data
// pages, the clipboard-id check of the login view, housekeeping, user
// activity and the exit timers. Registers the login road's page methods.

#include <memory>

#include "main/core/login_reply.h"
#include "main/core/session.h"
#include "main/main_controller.h"
#include "main/main_faces.h"
#include "main/offline_msgs.h"

namespace ui {
struct LoginSuccessParams;
}

namespace mainwnd {

class LoginController : public MainController, public LoginState {
public:
    LoginController(CPalvoDlg& dlg, const SessionHooks& hooks, DesktopView& desktop, TrayIconView& tray, PortraitUpkeep& portraits,
                    PresenceSwitch& presence, SysSkins& skins, GiftsShown& gifts, ProfileForms& profile);
    ~LoginController() override;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;
    void OnWindowCreated() override;
    void OnPageComplete() override;
    void OnPageReloaded() override;
    void OnAppExit() override;
    void OnAppStopped() override;
    // The desktop shows (fnLoginOK ran).
    bool IsLoggedIn() const override { return !m_lastLoginOKArgs.empty(); }

    // The engine start `generation` is ready (the report's wParam).
    int64_t OnReadyForLogin(uint32_t generation);
    int64_t OnMsgEngineFailed();
    int64_t OnLoginSuccess(std::unique_ptr<ui::LoginSuccessParams> params);
    int64_t OnContactsCommDataFetched(std::unique_ptr<std::string> page);

    const SessionState& Session() const { return m_session; }

private:
    const SessionHooks& m_hooks;
    DesktopView& m_desktop;
    TrayIconView& m_tray;
    PortraitUpkeep& m_portraits;
    PresenceSwitch& m_presence;
    SysSkins& m_skins;
    GiftsShown& m_gifts;
    ProfileForms& m_profile;

    void InitSession();
    bool LoginFailed(LoginReplyError e);
    void StartSession(const ui::LoginSuccessParams& p, const LoginReplyKept& kept);
    void OnClipboardTimer();
    void OnHousekeepingTimer();
    // Idle detection sees every key press of the program's own windows from
    // the login on, until this controller goes.
    void InstallKeyboardHook();
    void RemoveKeyboardHook();
    unsigned long m_hKeyboardHook = 0;
    unsigned int m_nKeyPressSignal = 0;

    SessionState m_session;
    OfflineMsgsNotify m_offlineMsgs;
    // The last login-view and desktop starts, replayed on a new page.
    std::vector<std::string> m_lastReadyArgs;
    std::vector<std::string> m_lastLoginOKArgs;
};

}  // namespace mainwnd
