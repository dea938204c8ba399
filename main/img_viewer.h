#pragma once
// The full-screen image viewer: a picture of the screen as it was behind it,
// one picture of a row at a time, fitted to the screen, paged left and right.
// The main window makes it (CPalvoDlg's viewer controller) and closes it when
// the viewer asks (WM_CLOSEIMGVIEWER to its owner). The picture of the screen
// is a private file in the data folder's temp folder, deleted with the
// viewer. UI thread only.

#include <span>
#include <string>
#include <vector>

#include "main/core/image_viewer.h"
#include "ui/base_html.h"

namespace mainwnd {

inline constexpr uint32_t IDR_HTML_IMGVIEWER = 1498;

class CPalvoImgViewer : public ui::CPalvoBaseHtml {
public:
    CPalvoImgViewer();
    ~CPalvoImgViewer() override;

    void OnCancel() override;
    void OnDocumentComplete(const std::string& strURL) override;
    std::span<const ui::HtmlEventEntry> GetHtmlEventMap() const override;
    void OnCloseClick() { OnCancel(); }

    // Where the page comes from (tests point it elsewhere).
    void SetPageUrl(std::string url) { m_strPageUrl = std::move(url); }
    // The arguments of the last fnInit (for tests and traces).
    const std::vector<std::string>& LastInitArgs() const { return m_lastInitArgs; }

    std::string m_strBgFile;
    int m_nStartIndex = 0;
    std::vector<ImageViewerItem> m_vecImages;
    int m_bSizeInName = 0;

private:
    std::vector<std::string> m_lastInitArgs;
};

// The primary screen's size in pixels, and where its top left corner lies
// on the desktop.
void GetPrimaryScreenSize(int* W, int* H, int* X = nullptr, int* Y = nullptr);

// The screen's picture saved as a private JPEG in the data folder's temp
// folder; its path, or "" when it could not be taken or saved (a file that
// was made is removed again).
std::string SaveScreenPicture(int W, int H, bool* captured, int X = 0, int Y = 0);

}  // namespace mainwnd
