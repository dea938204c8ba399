#include "main/palvo_dlg.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "main/accounts.h"
#include "main/core/page_args.h"
#include "main/core/session.h"
#include "model/globals.h"
#include "net/engine.h"
#include "ui/window_region.h"

namespace mainwnd {

void (*CPalvoDlg::s_pfnGone)() = nullptr;

CPalvoDlg::CPalvoDlg() : CPalvoBaseHtml(ui::IDR_HTML_MAIN) {
    WindowKind = 1;
    m_nOpacity = 90;
    m_nBorderBitmapID = ui::IDB_BORDER_DEFAULT;
    m_nBorderOffsetX = 46;
    m_nBorderOffsetY = 46;
    m_bDragEnabled = 1;
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    m_rcWindow = {w - 321, 50, w - 50, 566};
    BindShellRows();
    m_controllers = MakeMainControllers(*this);
    for (const auto& c : m_controllers) {
        c->Bind(Maps());
        c->RegisterExternalMethods();
    }
}

CPalvoDlg::~CPalvoDlg() {
    // The controllers go first: they may still reach the shell while they
    // let go of what they hold.
    m_controllers.clear();
    if (platform::Windows().g_hMainWnd == GetSafeHwnd()) platform::Windows().g_hMainWnd = platform::kNoWindow;
    if (s_pfnGone) s_pfnGone();
}

void CPalvoDlg::MissingController(const char* name) {
    std::fprintf(stderr, "CPalvoDlg: no controller %s\n", name);
    std::fflush(stderr);
    std::abort();
}

void CPalvoDlg::BindShellRows() {
    ui::WindowMaps& maps = Maps();
    maps.OnMessage(platform::WM_COMMAND, [this](platform::Message& m) {
        OnCommand(static_cast<uint32_t>(m.wParam));
        return int64_t{0};
    });
    // Closing goes through RequestClose only.
    maps.OnMessage(platform::WM_CLOSE, [](platform::Message&) { return int64_t{0}; });
}

bool CPalvoDlg::OnCommand(uint32_t nID) {
    for (const auto& c : m_controllers)
        if (c->OnCommand(nID)) return true;
    return false;
}

bool CPalvoDlg::OnInitDialog() {
    CPalvoBaseHtml::OnInitDialog();
    platform::Windows().g_hMainWnd = GetSafeHwnd();
    for (const auto& c : m_controllers) c->OnWindowCreated();
    return true;
}

// ---- Page start ----

void CPalvoDlg::OnDocumentComplete(const std::string& strURL) {
    CPalvoBaseHtml::OnDocumentComplete(strURL);
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    const WindowRect r = PlaceLoginWindow(w, h);
    if (!IsEngineRecentEnough(webkit_get_major_version(), webkit_get_minor_version())) {
        GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                                kEngineTooOldText);
        gtk_window_set_title(GTK_WINDOW(box), "tarevo");
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        platform::PostMessage(GetSafeHwnd(), platform::WM_APPEXIT);
        return;
    }
    MoveWindow(r.left, r.top, kMainWidth, kMainHeight);
    ui::SetRoundedRegionMain(GetSafeHwnd());

    Accounts().LoadAccounts();
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    m_lastInitArgs = BuildInitArgs(BuildUsersJson(Accounts().g_vecAccounts), cfg);
    Call("fnInit", m_lastInitArgs);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
    for (const auto& c : m_controllers) c->OnPageComplete();
}

void CPalvoDlg::OnPageReloaded() {
    Call("fnInit", m_lastInitArgs);
    for (const auto& c : m_controllers) c->OnPageReloaded();
}

// ---- Window placement ----

void CPalvoDlg::SwitchToMainPage() {
    DestroyBorder();
    int left = 0, top = 0;
    if (!Accounts().g_vecAccounts.empty()) {
        left = Accounts().g_vecAccounts.front().m_nLeft;
        top = Accounts().g_vecAccounts.front().m_nTop;
    }
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    m_rcWindow = PlaceMainWindow(left, top, w, h);
    MoveWindow(m_rcWindow.left, m_rcWindow.top, kMainWidth, kMainHeight);
    if (GtkWindow* win = GetGtkWindow()) gtk_window_set_keep_above(win, model::Session().g_Options.palvo_opt_alwaystopmost != 0);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

// ---- Exit ----

void CPalvoDlg::RequestClose(int) {
    if (m_bExiting) return;
    m_bExiting = true;
    FinalExit();
}

void CPalvoDlg::FinalExit() { platform::PostMessage(platform::Windows().g_hWndApp, platform::WM_HOSTCLOSE); }

}  // namespace mainwnd
