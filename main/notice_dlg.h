#pragma once
// The service's notice: a small window over the screen's middle with the
// notice HTML of the login reply and an OK button. The main window opens it
// from the notice tip of its page and closes it on WM_CLOSENOTICE. Links in
// the notice open in the browser and leave it open. UI thread only.

#include <span>
#include <string>
#include <vector>

#include "ui/base_html.h"

namespace mainwnd {

inline constexpr uint32_t IDR_HTML_NOTICE = 1609;
inline constexpr uint32_t IDB_BORDER_NOTICE = 1610;

class CPalvoNotice : public ui::CPalvoBaseHtml {
public:
    // noticeHtml: the text fnInit gets (the login reply's notice_html).
    explicit CPalvoNotice(std::string noticeHtml);

    void OnDocumentComplete(const std::string& strURL) override;
    std::span<const ui::HtmlEventEntry> GetHtmlEventMap() const override;
    void OnBtnOk();

    void SetPageUrl(std::string url) { m_strPageUrl = std::move(url); }
    const std::string& NoticeHtml() const { return m_strNoticeHtml; }

private:
    std::string m_strNoticeHtml;
};

}  // namespace mainwnd
