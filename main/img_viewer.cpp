/*
 * Shows a row of pictures full screen over a picture of the primary screen. Once the page has
 * loaded, OnDocumentComplete measures the screen, saves its picture, turns the image list into
 * JSON and hands it all to the page's fnInit. Only then does it move the window over the screen
 * and post the message that shows it, so the viewer does not end up in its own background. Closing
 * is asked of the owner window, and the destructor deletes the saved picture.
 */
#include "main/img_viewer.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>

#include "main/chat_list.h"
#include "platform/wm_messages.h"
#include "util/log.h"
#include "util/paths.h"
#include "platform/gtk/gobject_ref.h"

namespace mainwnd {

void GetPrimaryScreenSize(int* W, int* H, int* X, int* Y) {
    *W = 0;
    *H = 0;
    if (X) *X = 0;
    if (Y) *Y = 0;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // A display need not name a primary monitor, so the first one stands in. With no monitor at
    // all the size stays 0 by 0, and SaveScreenPicture then skips the capture.
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    *W = r.width;
    *H = r.height;
    if (X) *X = r.x;
    if (Y) *Y = r.y;
}

std::string SaveScreenPicture(int W, int H, bool* captured, int X, int Y) {
    *captured = false;
    GdkWindow* root = gdk_get_default_root_window();
    // Without a readable root window (Wayland) there is no picture of the
    // screen: the viewer shows on black instead.
    auto pb = platform::GObjectRef<GdkPixbuf>::Adopt(
        root && W > 0 && H > 0 ? gdk_pixbuf_get_from_window(root, X, Y, W, H) : nullptr);
    // Made whether or not the capture worked, so an empty return means only that the file could
    // not be made or written.
    std::string path = util::GetTempFilePath(true, true);
    if (path.empty()) return {};
    if (!pb) return path;  // the empty private file: a background of nothing
    *captured = true;
    GError* err = nullptr;
    const gboolean ok = gdk_pixbuf_save(pb.get(), path.c_str(), "jpeg", &err, "quality", "90", nullptr);
    pb.Reset();
    if (!ok) {
        util::WriteLogF("viewer background not saved: %s", err ? err->message : "");
        g_clear_error(&err);
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

CPalvoImgViewer::CPalvoImgViewer() : ui::CPalvoBaseHtml(IDR_HTML_IMGVIEWER) {
    m_nOpacity = 100;
    m_bBorderEnabled = 0;
}

CPalvoImgViewer::~CPalvoImgViewer() {
    if (!m_strBgFile.empty()) ::unlink(m_strBgFile.c_str());
}

void CPalvoImgViewer::OnCancel() {
    platform::PostMessage(m_hWndOwner, platform::WM_CLOSEIMGVIEWER);
}

std::span<const ui::HtmlEventEntry> CPalvoImgViewer::GetHtmlEventMap() const {
    static const ui::HtmlEventEntry map[] = {HTML_EVENT_ONCLICK("close", CPalvoImgViewer, OnCloseClick)};
    return map;
}

namespace {

bool ImageSizeOf(const ImageViewerItem& item, bool sizeInName, int* w, int* h) {
    *w = *h = 0;
    // With sizeInName the file itself is not touched, so a missing file can still have a size.
    // Otherwise it must exist and gdk-pixbuf must recognise its format.
    if (sizeInName) {
        ParseImageSizeFromName(item.m_strFile, w, h);
        return *w > 0 && *h > 0;
    }
    std::error_code ec;
    if (item.m_strFile.empty() || !std::filesystem::is_regular_file(item.m_strFile, ec)) return false;
    return gdk_pixbuf_get_file_info(item.m_strFile.c_str(), w, h) != nullptr && *w > 0 && *h > 0;
}

}  // namespace

void CPalvoImgViewer::OnDocumentComplete(const std::string& strURL) {
    ui::CPalvoBaseHtml::OnDocumentComplete(strURL);
    int W = 0, H = 0;
    int X = 0, Y = 0;
    GetPrimaryScreenSize(&W, &H, &X, &Y);
    bool captured = false;
    m_strBgFile = SaveScreenPicture(W, H, &captured, X, Y);
    // Without a background file the page never gets fnInit, so the window closes instead of
    // showing.
    if (m_strBgFile.empty()) {
        if (CanClose()) platform::PostMessage(GetSafeHwnd(), platform::WM_CLOSEHTML);
        return;
    }
    const bool sizeInName = m_bSizeInName != 0;
    const std::string json = ViewerImagesJson(m_vecImages, W, H, [sizeInName](const ImageViewerItem& it, int* w, int* h) {
        return ImageSizeOf(it, sizeInName, w, h);
    });
    // Without a capture the page gets an empty path, while m_strBgFile keeps the name of the empty
    // file so that the destructor deletes it.
    m_lastInitArgs = {captured ? m_strBgFile : std::string(),
                      json,
                      std::to_string(ClampViewerStart(m_nStartIndex, m_vecImages.size())),
                      std::to_string(W),
                      std::to_string(H),
                      "上一张",
                      "下一张",
                      "退出",
                      "（图片未找到）"};
    CallScriptFunction("fnInit", m_lastInitArgs);
    MoveWindow(X, Y, W, H);
    if (GtkWindow* win = GetGtkWindow()) gtk_window_set_keep_above(win, TRUE);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

}  // namespace mainwnd
