#pragma once
// The tray: the icon in the notification area (created at login, showing
// my status and the tip "tarevo (nickname)"), its menu, the blinking while
// new-message notifiers wait, and hiding the main window to it and back.
// UI thread only; the blinking runs on the window's timers.

#include <cstdint>
#include <memory>
#include <string>

#include "main/core/tray_menu.h"
#include "main/main_controller.h"
#include "main/main_faces.h"
#include "platform/tray_icon.h"

namespace mainwnd {

class TrayController : public MainController, public TrayIconView {
public:
    TrayController(CPalvoDlg& dlg, MainWindowHiding& hiding);
    ~TrayController() override;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // Creates the icon when there is none, with my status and tip.
    void EnsureTray() override;
    // My status or nickname changed: the tip follows, and the icon on a change
    // of the status (unless it blinks).
    void UpdateTrayIcon() override;
    // A status was set (also the one in force): its picture shows, in place
    // of the application icon a stopped blink left.
    void ShowStatusIcon() override;
    // Takes the icon away (exit, relogin) and sweeps its picture files.
    void RemoveTray();
    // Nothing may bring a window of an ending program back: the icon goes
    // as the exit is asked for, not after its waits.
    void OnExitAsked() override { RemoveTray(); }
    void OnAppExit() override { RemoveTray(); }
    // The page is back: the menu comes back with it.
    void OnPageReloaded() override { RefreshMenu(); }
    // A new notifier: blink from a second from now until a stop is asked
    // (model::Session().g_bStopTrayAnimation).
    void StartBlink() override;

    // The menu as it would show now (tests and the StatusNotifierItem);
    // empty while the main page is not loaded.
    std::vector<platform::TrayMenuItem> CurrentMenu() const;
    platform::TrayIcon* Icon() const { return m_pTray.get(); }
    bool IsIconShown() const override { return m_pTray && m_pTray->IsShown(); }
    bool IsBlinking() const { return m_bBlinking; }
    // The picture shown now (a resource number).
    int32_t ShownIcon() const { return m_nShownIcon; }
    std::string ShownTip() const { return m_strTip; }
    // Where the pictures lie while the icon shows ("" after RemoveTray).
    const std::string& IconDir() const { return m_strIconDir; }

    // Where the notification area is (the icon's place, else a stand-in at
    // the primary screen's work-area corner).
    TrayRect GetTrayRect() const;

    // Double click and "恢复(&R)": the main window comes back.
    void RestoreMainWindow();

private:
    void BindCommands(ui::WindowMaps& maps);
    void ShowIcon(int32_t resource);
    std::string IconPath(int32_t resource) const;
    void RefreshMenu();
    void OnBlinkStartTimer();
    void OnBlinkTimer();
    void StopBlinkTimers();

    MainWindowHiding& m_hiding;
    std::unique_ptr<platform::TrayIcon> m_pTray;
    // The folder the pictures are written to (a StatusNotifierItem names them
    // to the host, which reads the files).
    std::string m_strIconDir;
    std::string m_strTip;
    int32_t m_nShownIcon = 0;
    // The status whose picture was last due (-1: none yet).
    int32_t m_nIconStatus = -1;
    bool m_bBlinking = false;
    bool m_bBlinkOn = false;
};

}  // namespace mainwnd
