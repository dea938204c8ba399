#pragma once
// Presence: my online status (and its menu commands), the contacts'
// heartbeats and offline notices, the address report and server keep-alive
// timers, and the link detection rounds with their restart timer.

#include <atomic>
#include <cstdint>
#include <memory>

#include "main/main_controller.h"
#include "main/main_faces.h"

namespace net {
struct HeartbeatPacket;
}

namespace mainwnd {

class PresenceController : public MainController, public PresenceSwitch {
public:
    PresenceController(CPalvoDlg& dlg, const SessionHooks& hooks, DesktopView& desktop, TrayIconView& tray);

    void Bind(ui::WindowMaps& maps) override;
    void OnPageReloaded() override;
    void OnAppExit() override;

    void SetOnlineStatusOnline(int bSave) override { SetOnlineStatus(0, bSave); }
    void SetOnlineStatusInvisible(int bSave) override { SetOnlineStatus(1, bSave); }
    void SetOnlineStatusBusy(int bSave) override { SetOnlineStatus(2, bSave); }
    void SetOnlineStatusAway(int bSave) override { SetOnlineStatus(3, bSave); }

    int64_t OnHeartbeatReceived(const net::HeartbeatPacket& packet, bool throughHs);
    // The session started: address reports and server keep-alives begin.
    void StartSessionTimers() override;

private:
    const SessionHooks& m_hooks;
    DesktopView& m_desktop;
    TrayIconView& m_tray;

    void BindCommands(ui::WindowMaps& maps);
    void SetOnlineStatus(int32_t status, int bSave);
    void OnAddrUpdateTimer();
    // The next link-detection round in a minute (timer 35).
    int64_t OnLinkDetectFinished();
    // A contact's new status in its open chat and in the list.
    void ShowStatusChange(const model::ContactRecord& c);

    // When my address was last reported (or the report armed).
    int64_t m_n64LastAddrUpdateTime = 0;
};

}  // namespace mainwnd
