#pragma once
// The main window's small child windows: the full-screen image viewer (from
// the pages' and the chat windows' album requests) and the service's notice.
// Both are held by handle: they may be gone at any time. Also opens the
// links and folders the pages name, with the window's opener.

#include <memory>
#include <string>

#include "main/main_controller.h"
#include "main/main_faces.h"
#include "platform/message_queue.h"

namespace mainwnd {

class CPalvoImgViewer;

class ViewerController : public MainController {
public:
    ViewerController(CPalvoDlg& dlg, const UrlOpener& urls, DesktopView& desktop);
    ~ViewerController() override;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;
    // The notice goes with the main window, as the exit is asked for.
    void OnExitAsked() override { CloseNotice(); }

    // An album request ({"imgs", "cur_idx"}); fromChat: the pictures are
    // local files of a chat window (their sizes read from the files), else
    // page pictures whose names carry their sizes.
    void OnAlbumFullScreenView(const std::string& text, bool fromChat);
    void CloseImgViewer();
    // The notice of the login reply, in place of one still open; its tip goes.
    void ShowNotice();
    void CloseNotice();

    platform::HWND ImgViewer() const { return m_hImgViewer; }
    platform::HWND NoticeDlg() const { return m_hNoticeDlg; }

private:
    const UrlOpener& m_urls;
    DesktopView& m_desktop;

    void OnAlbumTimer();

    // The viewer made by the request, until the album timer creates its window.
    std::unique_ptr<CPalvoImgViewer> m_pPendingViewer;
    platform::HWND m_hImgViewer = platform::kNoWindow;
    platform::HWND m_hNoticeDlg = platform::kNoWindow;
};

// Opens a page's link text in the browser (http:// and https:// only; a text
// without a scheme as http://); false when the text is refused.
bool OpenNavUrl(const std::string& text);

// Hands `url` to the main window, which opens it with the opener it was
// made with (WM_OPENURL): the pages' methods are the process's, the opener
// is the window's. Nothing opens while there is no main window.
void OpenUrlByMainWindow(const std::string& url);

}  // namespace mainwnd
