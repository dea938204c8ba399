#pragma once
// The main window. For now only what start-up and shut-down need: it shows
// the main page, and when asked to end it ends the program in order through
// the hidden host.

#include "ui/base_html.h"

namespace mainwnd {

inline constexpr int kMainWidth = 280;
inline constexpr int kMainHeight = 560;

class CPalvoDlg : public ui::CPalvoBaseHtml {
public:
    CPalvoDlg();
    ~CPalvoDlg() override;

    // Where the page comes from (tests point it at their own page).
    void SetPageUrl(std::string url) { m_strPageUrl = std::move(url); }

    bool OnInitDialog() override;
    void OnDocumentComplete(const std::string& strURL) override;
    // The exit path: the last step posts WM_HOSTCLOSE to the host.
    void RequestClose(int nForce) override;
    // Without its page the program cannot be used: end it.
    void OnPageLoadFailed() override { FinalExit(); }
    int64_t WindowProc(platform::Message& msg) override;

    void FinalExit();

    // Called when the main window object goes away, whoever ended it.
    static void (*s_pfnGone)();
};

}  // namespace mainwnd
