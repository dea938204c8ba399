#pragma once
// Idle, lock and auto-reply: the status switches when nobody has used the
// desktop for the chosen time and the main page locks behind a password
// cover; the login password unlocks it and brings the status back. While
// locked or idle, a chat text that arrives is answered once per sender with
// the user's auto-reply text. The desktop's own lock (its screen saver or
// logind) ends the call and hides the chat windows until the desktop is
// unlocked. UI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "main/core/idle_lock.h"
#include "main/main_controller.h"
#include "main/main_faces.h"

namespace platform {
class DesktopLockWatch;
}

namespace mainwnd {

class SessionController : public MainController, public LockCover {
public:
    SessionController(CPalvoDlg& dlg, InfoCard& info, TrayIconView& tray, PresenceSwitch& presence);
    ~SessionController() override;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;
    void OnWindowCreated() override;
    void OnAppExit() override;

    // The idle check (every m_nIdleCheckMs).
    void WhileIdle();
    void LockMainWindow();
    // 1 when the password is the login password (the cover then goes).
    int VerifyLockPassword(const std::string& utf8Password) override;
    void AutoReplyIfLocked(int64_t sender);

    bool IsIdle() const { return m_bIdle; }
    bool IsLocked() const;
    bool IsCovered() const override { return m_bIdle || m_bDesktopLocked || IsLocked(); }
    // The desktop locked (true) or unlocked (false): the call ends and the
    // chat windows go; the unlock brings them back unless the program's own
    // lock still holds them.
    void OnDesktopLock(bool locked);
    bool IsDesktopLocked() const { return m_bDesktopLocked; }

    // Test drivers shorten the wait: the check's period and, when not 0, the
    // idle threshold in seconds in place of the option's.
    void SetIdleCheck(uint32_t periodMs, int64_t thresholdSeconds);

private:
    InfoCard& m_info;
    TrayIconView& m_tray;
    PresenceSwitch& m_presence;

    void BindCommands(ui::WindowMaps& maps);
    void RestoreStatus(int32_t status);

    bool m_bIdle = false;
    bool m_bDesktopLocked = false;
    std::unique_ptr<platform::DesktopLockWatch> m_desktopLock;
    int32_t m_nStatusBeforeIdle = 0;
    AutoReplyLimiter m_autoReplied;
    uint32_t m_nIdleCheckMs = 30000;
    int64_t m_n64ThresholdOverride = 0;
};

}  // namespace mainwnd
