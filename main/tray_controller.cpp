#include "main/tray_controller.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "main/core/session_rules.h"
#include "main/core/tray_menu.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "ui/base_html.h"
#include "ui/external_object.h"
#include "util/log.h"

namespace mainwnd {

namespace {

std::string MyNickname() {
    std::lock_guard lock(model::g_csGlobal);
    return model::Session().g_strNickname;
}

// Writes a picture resource to `path`; false when it is missing.
bool WriteResource(int32_t resource, const std::string& path) {
    const std::string name = "/palvo/png/" + std::to_string(resource);
    GBytes* bytes = g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return false;
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    const bool ok = g_file_set_contents(path.c_str(), static_cast<const char*>(data), static_cast<gssize>(size), nullptr);
    g_bytes_unref(bytes);
    return ok;
}

}  // namespace

TrayController::TrayController(CPalvoDlg& dlg, MainWindowHiding& hiding) : MainController(dlg), m_hiding(hiding) {}

TrayController::~TrayController() {
    RemoveTray();
}

void TrayController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    maps.OnTimer(TIMER_TRAYBLINKSTART, [this] { OnBlinkStartTimer(); });
    maps.OnTimer(TIMER_TRAYBLINK, [this] { OnBlinkTimer(); });
    // The page's last notifier went: the blinking stops at its next tick.
    maps.OnMessage(platform::WM_NOTIFIERREMOVED, [this](platform::Message&) -> int64_t {
        model::Session().g_bStopTrayAnimation = 1;
        UpdateTrayIcon();
        return 0;
    });
}

void TrayController::RegisterExternalMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalHandler("fnNotifierRemoved", [](const ui::ExternalArgs&) {
            platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_NOTIFIERREMOVED);
            return ui::ScriptValue();
        });
    });
}

void TrayController::BindCommands(ui::WindowMaps& maps) {
    maps.OnCommand(ID_TRAY_RESTORE, [this] { RestoreMainWindow(); });
    maps.OnCommand(ID_TRAY_MINIMIZE, [this] {
        // The lock comes first when the user asked for it on minimising.
        if (model::Session().g_Options.palvo_opt_min_lock) Dlg().OnCommand(ID_TRAY_LOCK);
        m_hiding.HideToTray(true);
    });
    maps.OnCommand(ID_TRAY_EXIT, [this] { Dlg().RequestClose(0); });
    maps.OnCommand(ID_TRAY_RELOGIN, [this] { Dlg().Relogin(); });
}

std::string TrayController::IconPath(int32_t resource) const {
    return m_strIconDir + "/palvo-tray-" + std::to_string(resource) + ".png";
}

void TrayController::EnsureTray() {
    if (m_pTray || Dlg().IsExitAsked()) return;
    if (m_strIconDir.empty()) {
        std::string tmpl = std::string(g_get_tmp_dir()) + "/palvo-tray-XXXXXX";
        if (!g_mkdtemp(tmpl.data())) {
            util::WriteLog("tray: no folder for its pictures");
            return;
        }
        m_strIconDir = tmpl;
        for (int32_t r : {kTrayAppIcon, 1230, 1231, 1233, 1529, kTrayBlinkIcon})
            if (!WriteResource(r, IconPath(r))) util::WriteLogF("tray: picture %d missing", r);
    }
    platform::TrayEvents events;
    events.onActivate = [this] { RestoreMainWindow(); };
    events.onMenuRequested = [this] {
        // A hidden window (minimised, or set aside for a snapshot) stays
        // hidden until "恢复(&R)".
        if (Dlg().m_bShown && !m_hiding.IsHiddenToTray()) ui::ForceForeground(Dlg().GetSafeHwnd());
        RefreshMenu();
    };
    // Through the window's queue, as any menu command.
    events.onCommand = [this](uint32_t id) {
        platform::PostMessage(Dlg().GetSafeHwnd(), platform::WM_COMMAND, {}, id);
    };
    m_pTray = platform::CreateTrayIcon("palvo-" + std::to_string(getpid()), std::move(events));
    if (!m_pTray) return;
    m_nShownIcon = 0;
    UpdateTrayIcon();
}

void TrayController::UpdateTrayIcon() {
    if (!m_pTray) return;
    m_strTip = TrayTip(MyNickname());
    m_pTray->SetTooltip(m_strTip);
    // The status picture comes with a new icon and with a change of the
    // status; the application icon a stopped blink left stays until then.
    const int32_t status = model::OnlineStatus();
    if (m_nShownIcon == 0 || status != m_nIconStatus) {
        m_nIconStatus = status;
        if (!m_bBlinking) ShowIcon(TrayIconResource(status));
    }
    RefreshMenu();
}

void TrayController::ShowStatusIcon() {
    if (!m_pTray) return;
    m_nIconStatus = model::OnlineStatus();
    if (!m_bBlinking) ShowIcon(TrayIconResource(m_nIconStatus));
    UpdateTrayIcon();
}

void TrayController::ShowIcon(int32_t resource) {
    if (!m_pTray || resource == m_nShownIcon) return;
    m_pTray->SetIcon(IconPath(resource));
    m_nShownIcon = resource;
}

std::vector<platform::TrayMenuItem> TrayController::CurrentMenu() const {
    // While the main page (re)loads the menu could not say whether the
    // window is locked: no menu then.
    if (!Dlg().m_bDocComplete) return {};
    TrayMenuState s;
    s.status = model::OnlineStatus();
    s.locked = Dlg().m_bDocComplete && Dlg().Call("fnIsLocked").AsBool();
    s.minimizedToTray = m_hiding.IsHiddenToTray();
    s.pageLoaded = Dlg().m_bDocComplete != 0;
    return BuildTrayMenu(s);
}

void TrayController::RefreshMenu() {
    if (m_pTray) m_pTray->SetMenu(CurrentMenu());
}

void TrayController::RemoveTray() {
    StopBlinkTimers();
    m_pTray.reset();
    if (!m_strIconDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strIconDir, ec);
        m_strIconDir.clear();
    }
}

// ---- Blinking ----

void TrayController::StartBlink() {
    // A running blink sees the stop and ends; the new one starts a second
    // later and clears it.
    model::Session().g_bStopTrayAnimation = 1;
    EnsureTray();
    UpdateTrayIcon();
    Dlg().StartTimer(TIMER_TRAYBLINKSTART, 1000);
}

void TrayController::OnBlinkStartTimer() {
    Dlg().StopTimer(TIMER_TRAYBLINKSTART);
    model::Session().g_bStopTrayAnimation = 0;
    m_bBlinking = true;
    m_bBlinkOn = false;
    Dlg().StartTimer(TIMER_TRAYBLINK, 500);
}

void TrayController::OnBlinkTimer() {
    if (model::Session().g_bStopTrayAnimation) {
        // This blink ends; one a new notifier started, still waiting for its
        // first second, goes on alone.
        Dlg().StopTimer(TIMER_TRAYBLINK);
        m_bBlinking = false;
        ShowIcon(kTrayAppIcon);
        return;
    }
    m_bBlinkOn = !m_bBlinkOn;
    ShowIcon(m_bBlinkOn ? kTrayBlinkIcon : kTrayAppIcon);
}

void TrayController::StopBlinkTimers() {
    Dlg().StopTimer(TIMER_TRAYBLINKSTART);
    Dlg().StopTimer(TIMER_TRAYBLINK);
    m_bBlinking = false;
}

TrayRect TrayController::GetTrayRect() const {
    TrayRect icon;
    int x = 0, y = 0, cx = 0, cy = 0;
    if (m_pTray && m_pTray->GetPlace(&x, &y, &cx, &cy)) icon = {x, y, x + cx, y + cy};
    TrayRect work{0, 0, 0, 0};
    if (GdkDisplay* d = gdk_display_get_default())
        if (GdkMonitor* m = gdk_display_get_primary_monitor(d) ? gdk_display_get_primary_monitor(d) : gdk_display_get_monitor(d, 0)) {
            GdkRectangle r{};
            gdk_monitor_get_workarea(m, &r);
            work = {r.x, r.y, r.x + r.width, r.y + r.height};
        }
    return mainwnd::GetTrayRect(icon, work);
}

void TrayController::RestoreMainWindow() { m_hiding.RestoreMainWindow(); }

}  // namespace mainwnd
