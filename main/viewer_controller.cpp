/*
 * Turns script calls from pages into window messages, and those messages into opened links, an
 * image viewer or a notice window. The script callbacks belong to no controller, so they reach the
 * main window through its global handle, and the handlers installed by Bind do the work there. An
 * album request passes through a pending object and a short timer before its window exists.
 * Afterwards both child windows are known only by handle.
 */
#include "main/viewer_controller.h"

#include <mutex>

#include "main/core/image_viewer.h"
#include "main/core/notice_window.h"
#include "main/img_viewer.h"
#include "main/notice_dlg.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "ui/external_object.h"
#include "util/log.h"

namespace mainwnd {

namespace {

constexpr uint32_t kAlbumDelayMs = 200;

void PostToMain(uint32_t msg, std::unique_ptr<platform::Payload> payload, int64_t wParam = 0, int64_t lParam = 0) {
    platform::PostMessage(platform::Windows().g_hMainWnd, msg, std::move(payload), wParam, lParam);
}

// Closing is asynchronous: the window may still exist when this returns, but the caller's handle
// is already cleared, so a second call does nothing.
void CloseByHandle(platform::HWND& h) {
    // A handle is never reused: one whose window has gone drops the message.
    if (h != platform::kNoWindow) platform::PostMessage(h, platform::WM_CLOSEHTML);
    h = platform::kNoWindow;
}

}  // namespace

bool OpenNavUrl(const std::string& text) {
    const std::optional<std::string> url = NavUrlFromText(text);
    if (!url) {
        util::WriteLogF("link not opened: %s", text.c_str());
        return false;
    }
    OpenUrlByMainWindow(*url);
    // Posted after the sent open request, so the view changes only once the opener has returned.
    if (model::Session().g_Options.palvo_opt_autohidenav) PostToMain(platform::WM_NAVURLCLICK, {});
    return true;
}

void OpenUrlByMainWindow(const std::string& url) {
    // Sent, not posted: the address opens before the page's call returns, as
    // a link the main window's own page names does.
    platform::SendMessage(platform::Windows().g_hMainWnd, platform::WM_OPENURL,
                          platform::MakePayload<std::string>(url));
}

ViewerController::ViewerController(CPalvoDlg& dlg, const UrlOpener& urls, DesktopView& desktop)
    : MainController(dlg), m_urls(urls), m_desktop(desktop) {}

ViewerController::~ViewerController() = default;

void ViewerController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_ALBUMFULLSCREENVIEW, [this](platform::Message& m) -> int64_t {
        std::unique_ptr<std::string> text = m.Take<std::string>();
        // A message without a payload becomes empty text and still closes the current viewer; a
        // nonzero lParam marks a chat window's request.
        OnAlbumFullScreenView(text ? *text : std::string(), m.lParam != 0);
        return 0;
    });
    maps.OnMessage(platform::WM_CLOSEIMGVIEWER, [this](platform::Message&) -> int64_t {
        CloseImgViewer();
        return 0;
    });
    maps.OnMessage(platform::WM_CLOSENOTICE, [this](platform::Message&) -> int64_t {
        CloseNotice();
        return 0;
    });
    maps.OnTimer(TIMER_ALBUMVIEWER, [this] { OnAlbumTimer(); });
    maps.OnMessage(platform::WM_OPENURL, [this](platform::Message& m) -> int64_t {
        if (auto url = m.Take<std::string>()) m_urls.Open(*url);
        return 0;
    });
    maps.OnClick("notice_tip", [this] { ShowNotice(); });
    // A link of the navigation view opened: the list shown before it comes back.
    maps.OnMessage(platform::WM_NAVURLCLICK, [this](platform::Message&) -> int64_t {
        auto& s = model::Session();
        // With view 5 showing and 2 before it, the current view becomes 2 and 2 is refreshed; from
        // another view the current number stays as it is.
        if (s.g_nDesktopView == 5) s.g_nDesktopView = s.g_nDesktopViewPrev;
        m_desktop.RefreshDesktop(s.g_nDesktopViewPrev, 1);
        return 0;
    });
}

void ViewerController::RegisterExternalMethods() {
    static std::once_flag once;
    // Registration happens once per process, so the callbacks capture no controller and stay valid
    // after this one is destroyed.
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnAlbumFullScreenView", [](const ui::ExternalArgs& a) {
            PostToMain(platform::WM_ALBUMFULLSCREENVIEW, platform::MakePayload<std::string>(a.Text(1)), 0, 0);
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnNavUrlClick", [](const ui::ExternalArgs& a) {
            OpenNavUrl(a.Text(1));
            return ui::ScriptValue();
        });
    });
}

void ViewerController::OnAlbumFullScreenView(const std::string& text, bool fromChat) {
    // The old viewer and any pending one go before parsing, so a request that cannot be parsed
    // still leaves no viewer open.
    CloseImgViewer();
    m_pPendingViewer.reset();
    std::optional<AlbumRequest> req = ParseAlbumRequest(text);
    if (!req) return;
    m_pPendingViewer = std::make_unique<CPalvoImgViewer>();
    m_pPendingViewer->m_vecImages = std::move(req->images);
    m_pPendingViewer->m_nStartIndex = req->startIndex;
    m_pPendingViewer->m_bSizeInName = fromChat ? 0 : 1;
    // Restarting the timer merges quick requests: two made 150 ms apart give one viewer, 200 ms
    // after the second.
    Dlg().StopTimer(TIMER_ALBUMVIEWER);
    Dlg().StartTimer(TIMER_ALBUMVIEWER, kAlbumDelayMs);
}

void ViewerController::OnAlbumTimer() {
    Dlg().StopTimer(TIMER_ALBUMVIEWER);
    // Nothing is pending when a later, unparsable request dropped the viewer while the timer was
    // still running.
    if (!m_pPendingViewer) return;
    // From here the window owns the object: it deletes itself when it ends.
    CPalvoImgViewer* v = m_pPendingViewer.release();
    v->Create(ui::IDD_PALVO_DIALOG, Dlg().GetSafeHwnd());
    // Only the handle is kept, since a pointer would dangle once the window deletes its object.
    m_hImgViewer = v->GetSafeHwnd();
}

void ViewerController::CloseImgViewer() { CloseByHandle(m_hImgViewer); }

void ViewerController::ShowNotice() {
    // The open one goes first (sent: it is gone before the new one comes).
    if (m_hNoticeDlg != platform::kNoWindow) platform::SendMessage(m_hNoticeDlg, platform::WM_CLOSEHTML);
    m_hNoticeDlg = platform::kNoWindow;
    auto* n = new CPalvoNotice(model::Session().g_SysInfo.notice_html);
    n->Create(ui::IDD_PALVO_DIALOG, Dlg().GetSafeHwnd());
    m_hNoticeDlg = n->GetSafeHwnd();
    // Read: the tip goes.
    if (Dlg().m_bDocComplete) Dlg().Call("fnHideNotice");
}

void ViewerController::CloseNotice() { CloseByHandle(m_hNoticeDlg); }

}  // namespace mainwnd
