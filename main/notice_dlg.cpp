/*
 * Prepares a notice window and, once its page has loaded, fills, places and shows it. The OK
 * button closes nothing itself but posts WM_CLOSENOTICE to the main window.
 */
#include "main/notice_dlg.h"

#include <gtk/gtk.h>

#include "main/core/notice_window.h"
#include "main/img_viewer.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"

namespace mainwnd {

CPalvoNotice::CPalvoNotice(std::string noticeHtml)
    : ui::CPalvoBaseHtml(IDR_HTML_NOTICE), m_strNoticeHtml(std::move(noticeHtml)) {
    m_nBorderBitmapID = IDB_BORDER_NOTICE;
    m_nBorderOffsetX = 51;
    m_nBorderOffsetY = 54;
    m_fBorderScaleX = 1.0f;
    m_fBorderScaleY = 1.0f;
    m_nOpacity = 100;
}

std::span<const ui::HtmlEventEntry> CPalvoNotice::GetHtmlEventMap() const {
    // Static because the returned span only points at the table, which must outlive the call.
    static const ui::HtmlEventEntry map[] = {HTML_EVENT_ONCLICK("btn_ok", CPalvoNotice, OnBtnOk)};
    return map;
}

void CPalvoNotice::OnBtnOk() {
    platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_CLOSENOTICE);
}

void CPalvoNotice::OnDocumentComplete(const std::string& strURL) {
    ui::CPalvoBaseHtml::OnDocumentComplete(strURL);
    // Possible only now that the page's script is loaded.
    CallScriptFunction("fnInit", {m_strNoticeHtml});
    int W = 0, H = 0, X = 0, Y = 0;
    GetPrimaryScreenSize(&W, &H, &X, &Y);
    const NoticePlace p = PlaceNoticeWindow(W, H, X, Y);
    MoveWindow(p.left, p.top, kNoticeWidth, kNoticeHeight);
    // On top when it comes, not above other programs for good.
    if (GtkWindow* win = GetGtkWindow()) gtk_window_present(win);
    // Comes last, so the window already has its text and place when the request to show it is
    // handled.
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

}  // namespace mainwnd
