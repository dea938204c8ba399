#pragma once
// The main window: the login view and, after the login, the contact list
// (the desktop). It is the hub of the session: worker threads and pages
// reach it only through posted messages, and its handlers turn them into
// page calls and session-model updates. UI thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "main/core/login_reply.h"
#include "main/core/session_rules.h"
#include "main/main_controller.h"
#include "ui/base_html.h"

namespace ui {
struct LoginSuccessParams;
}
namespace net {
struct HeartbeatPacket;
}

namespace mainwnd {

// Main-window timers.
enum : uint32_t {
    TIMER_HOUSEKEEPING = 5,
    TIMER_DUPLOGINEXIT = 14,
    TIMER_KEEPSERVERLINKALIVE = 15,
    TIMER_FINALEXIT = 19,
    TIMER_CLOSECHILDDLG = 22,
    TIMER_CHATOPENING = 23,
    TIMER_ALBUMVIEWER = 32,
    TIMER_CLIPBOARDUSERID = 33,
    TIMER_ADDRUPDATE = 34,
    TIMER_LINKDETECT = 35,
    TIMER_CANCELDOWNLOAD = 36,
};

// Menu commands of the status menus (login view and tray).
enum : uint32_t {
    ID_LOGINSTATUS_ONLINE = 33210,
    ID_LOGINSTATUS_INVISIBLE = 33211,
    ID_STATUS_BUSY = 33212,
    ID_LOGINSTATUS_AWAY = 33213,
    ID_TRAY_ONLINE = 33317,
    ID_TRAY_INVISIBLE = 33318,
    ID_TRAY_AWAY = 33320,
    ID_SKIN_NEXT = 33384,
    ID_SKIN_ADD = 33385,
    ID_SKIN_CLEARCUSTOM = 33405,
    ID_CONTACTS_GROUP_FIRST = 3000,  // + own group id
    ID_CONTACTS_FRIENDS = 3099,
    ID_CONTACTS_BLACKLIST = 3100,
};

// Opens a web address in the user's browser. Tests replace it to keep the
// address instead.
extern std::function<void(const std::string& url)> g_pfnOpenUrl;

class CPalvoDlg : public ui::CPalvoBaseHtml {
public:
    CPalvoDlg();
    ~CPalvoDlg() override;

    // Where the page comes from (tests point it at their own page).
    void SetPageUrl(std::string url) { m_strPageUrl = std::move(url); }

    bool OnInitDialog() override;
    void OnDocumentComplete(const std::string& strURL) override;
    void RequestClose(int nForce) override;
    // Without its page the program cannot be used: end it.
    void OnPageLoadFailed() override { FinalExit(); }
    void OnTimer(uint32_t nIDEvent) override;
    int64_t WindowProc(platform::Message& msg) override;

    void InitMainWindow();
    void FinalExit();

    // Login road.
    int64_t OnReadyForLogin();
    int64_t OnMsgEngineFailed();
    int64_t OnContactsCommDataFetched(std::unique_ptr<std::string> page);
    int64_t OnLoginSuccess(std::unique_ptr<ui::LoginSuccessParams> params);
    void SwitchToMainPage();

    // Heartbeats.
    int64_t OnHeartbeatReceived(const net::HeartbeatPacket& packet, bool throughHs);

    // Desktop.
    void RefreshDesktop(int32_t view, int32_t keepPage);
    void ShowContacts(int32_t groupId, int32_t page, int64_t targetId);
    void ShowFriends(int32_t page, int64_t targetId);
    void ShowBlacklist();
    void ShowSelectedGroup(int32_t page);
    int64_t OnPortraitsUpdated();

    // Menu commands; false for a command this window does not know.
    bool OnCommand(uint32_t nID);
    // The commands of the menus the page's buttons open.
    bool OnPageMenuCommand(uint32_t nID);

    // The page event map and its click handlers.
    std::span<const ui::HtmlEventEntry> GetHtmlEventMap() const override;
    void OnClickSysmenuMin();
    void OnClickSysmenuClose() { RequestClose(0); }
    void OnClickLoginStatusItem();
    void OnClickContacts();
    void OnClickSearch();
    void OnClickNav();
    void OnClickSystem();
    void OnClickRegNow();
    void OnClickForgetPwd();
    void OnClickMore();
    void OnClickSysmenuSkin();
    void OnClickNewReleaseTip();
    void OnClickNoticeTip();

    // Hides the window (the tray is not there yet: the window is minimised
    // and comes back as it was when the user restores it).
    void HideToTray(bool bAnimate);
    void RestoreMainWindow();
    void ShowGroupContacts(int32_t groupId);
    void ShowSkin(bool bReset);

    // Online status.
    void SetOnlineStatusOnline(int bSave) { SetOnlineStatus(0, bSave); }
    void SetOnlineStatusInvisible(int bSave) { SetOnlineStatus(1, bSave); }
    void SetOnlineStatusBusy(int bSave) { SetOnlineStatus(2, bSave); }
    void SetOnlineStatusAway(int bSave) { SetOnlineStatus(3, bSave); }

    // Closes the info window if it is open.
    void CloseInfoDlg();

    WindowRect m_rcWindow;
    CPalvoBaseHtml* m_pInfoDlg = nullptr;
    int32_t m_bHiddenToTray = 0;
    uint32_t m_nTimerHousekeeping = 0;
    uint32_t m_nTimerClipboardUserID = 0;
    uint32_t m_nTimerDupLoginExit = 0;
    uint32_t m_nTimerKeepServerLinkAlive = 0;
    uint32_t m_nTimerFinalExit = 0;
    uint32_t m_nTimerCloseChildDlg = 0;
    uint32_t m_nTimerAlbumViewer = 0;
    uint32_t m_nTimerAddrUpdate = 0;
    uint32_t m_nTimerLinkDetect = 0;
    uint32_t m_nTimerCancelDownload = 0;

    // The values of the last fnInit (for traces and tests).
    const std::vector<std::string>& LastInitArgs() const { return m_lastInitArgs; }

    // Called when the main window object goes away, whoever ended it.
    static void (*s_pfnGone)();

    // The controller of kind T (see main_controller.h).
    template <class T>
    T& Get() const {
        for (const auto& c : m_controllers)
            if (auto* p = dynamic_cast<T*>(c.get())) return *p;
        MissingController(typeid(T).name());
    }

private:
    [[noreturn]] static void MissingController(const char* name);
    void SetOnlineStatus(int32_t status, int bSave);
    bool LoginFailed(LoginReplyError e);
    void StartSession(const ui::LoginSuccessParams& p, const LoginReplyKept& kept);
    void StartTimer(uint32_t id, uint32_t ms, uint32_t& field);
    void StopTimer(uint32_t& field);
    void OnClipboardTimer();
    void OnAddrUpdateTimer();
    void OnHousekeepingTimer();
    void Call(const char* fn, const std::vector<std::string>& args = {});

    void InstallEngineHooks();

    MainControllerList m_controllers;
    std::vector<std::string> m_lastInitArgs;
    // The running link-detection round's stop request.
    std::shared_ptr<std::atomic<bool>> m_hLinkDetectThread;
    bool m_bExiting = false;
    bool m_bWatchingState = false;
};

}  // namespace mainwnd
