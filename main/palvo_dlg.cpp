#include "main/palvo_dlg.h"

#include <gtk/gtk.h>

#include "ui/window_region.h"

namespace mainwnd {

void (*CPalvoDlg::s_pfnGone)() = nullptr;

CPalvoDlg::CPalvoDlg() : CPalvoBaseHtml(ui::IDR_HTML_MAIN) {
    WindowKind = 1;
    m_nOpacity = 90;
    m_nBorderBitmapID = ui::IDB_BORDER_DEFAULT;
    m_bDragEnabled = 1;
}

CPalvoDlg::~CPalvoDlg() {
    if (ui::g_hMainWnd == GetSafeHwnd()) ui::g_hMainWnd = platform::kNoWindow;
    if (s_pfnGone) s_pfnGone();
}

bool CPalvoDlg::OnInitDialog() {
    CPalvoBaseHtml::OnInitDialog();
    ui::g_hMainWnd = GetSafeHwnd();
    return true;
}

void CPalvoDlg::OnDocumentComplete(const std::string& strURL) {
    CPalvoBaseHtml::OnDocumentComplete(strURL);
    GdkRectangle area{0, 0, 1280, 800};
    if (GdkMonitor* mon = gdk_display_get_primary_monitor(gdk_display_get_default()))
        gdk_monitor_get_workarea(mon, &area);
    else if (GdkMonitor* first = gdk_display_get_monitor(gdk_display_get_default(), 0))
        gdk_monitor_get_workarea(first, &area);
    MoveWindow(area.x + (area.width - kMainWidth) / 2, area.y + (area.height - kMainHeight) / 2, kMainWidth,
               kMainHeight);
    ui::SetRoundedRegionMain(GetSafeHwnd());
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

void CPalvoDlg::RequestClose(int) { FinalExit(); }

void CPalvoDlg::FinalExit() { platform::PostMessage(ui::g_hWndApp, platform::WM_HOSTCLOSE); }

int64_t CPalvoDlg::WindowProc(platform::Message& msg) {
    if (msg.msg == platform::WM_APPEXIT) {
        RequestClose(0);
        return 0;
    }
    return CPalvoBaseHtml::WindowProc(msg);
}

}  // namespace mainwnd
