#pragma once
// Staying connected: the server keep-alive and the server link's liveness,
// the road of an address change (engine down, server lists fetched again,
// engine up, link detection again), the network monitor's reports and the
// restart when the network comes back, and the notice of a second login with
// the same account.

#include <cstdint>
#include <functional>

#include "main/main_controller.h"
#include "main/main_faces.h"

namespace mainwnd {

class ConnController : public MainController {
public:
    ConnController(CPalvoDlg& dlg, const SessionHooks& hooks, DesktopView& desktop);

    void Bind(ui::WindowMaps& maps) override;
    void OnWindowCreated() override;
    void OnAppExit() override;
    bool HoldsExit(const std::function<void()>& resume) override;

    int64_t OnExternalAddrChanged();
    int64_t OnIPsFetched();
    int64_t OnNetworkState();
    int64_t OnDuplicateLogin();

    // Whether the duplicate-login notice armed the exit (it comes once).
    bool DupLoginArmed() const { return m_bDupLoginArmed; }

private:
    const SessionHooks& m_hooks;
    DesktopView& m_desktop;
    void OnServerLinkCheck();
    void OnEngineRestartTimer();
    void OnServerListRetry();
    int64_t OnPortMapNotify(platform::Message& m);
    void EndExitPortMapWait();

    bool m_bDupLoginArmed = false;
    // The network itself was down at the last report.
    bool m_bNetworkWasDown = false;
    int m_nEngineStartTries = 0;
    // The exit's wait for the router to drop the mapping: asked once; the
    // exit to resume while it runs.
    bool m_bExitPortMapAsked = false;
    std::function<void()> m_exitResume;
};

}  // namespace mainwnd
