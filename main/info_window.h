#pragma once
// The hover info window beside the main window: the card of the contact,
// search result or crowd under the pointer (page 225). At most one exists,
// reached by handle; it slides from item to item instead of reappearing and
// asks the main window to close it once the pointer has left both windows.
// UI thread only.

#include <cstdint>
#include <string>

#include "platform/message_queue.h"
#include "ui/base_html.h"

typedef struct _GtkWidget GtkWidget;

namespace mainwnd {

// The info window's size; it opens beside the main window.
constexpr int kInfoWindowWidth = 242;
constexpr int kInfoWindowHeight = 265;
// The card's layered alpha once shown.
constexpr int kInfoWindowAlpha = 242;
// The card's shadow frame, 30 and 28 pixels beyond it on each side (the
// speech boxes of a call draw the same frame scaled down).
inline constexpr uint32_t IDB_BORDER_INFO = 565;
constexpr uint32_t IDR_HTML_INFO = 225;
// Where the info window's left edge goes for x = the item's left edge minus
// the info window's width (screen pixels): there, or against the main
// window's right edge when the screen has no room on its left.
int InfoWindowLeft(int x, int mainWindowLeft, int mainWindowRight);
// The top after `step` slide ticks from `start` towards `target` (the offsets
// grow 1, 1, 3, 7, 13, ...), and whether the slide ends there.
int InfoSlideTop(int start, int target, int step, bool* done);
// Whether the pointer keeps the card open: over the card's columns within 100
// pixels above or below it, or inside the main window (edges included).
bool PointerKeepsInfoOpen(int px, int py, int left, int top, int right, int bottom, int mainLeft, int mainTop,
                          int mainRight, int mainBottom);
// The card's text of a crowd category (0 to 20), "其它" for any other.
std::string CrowdCategoryText(int32_t category);

class InfoWindow : public ui::CPalvoBaseHtml {
public:
    // A new window, not shown yet.
    InfoWindow(int64_t id, bool isUser);

    // The live info window of a handle, or null when it has closed.
    static InfoWindow* FromHwnd(platform::HWND h);

    platform::HWND Hwnd() const { return GetSafeHwnd(); }
    int64_t Id() const { return m_n64ID; }
    bool IsUser() const { return m_bIsUser; }
    const std::string& Text() const { return m_strText; }
    int Left() const { return m_nLeft; }
    // Where the card is or is sliding to.
    int Top() const { return m_nTargetTop; }
    GtkWidget* Widget() const;

    void SetTarget(int64_t id, bool isUser, int itemTop);
    // A search-result card keeps that mode while it lives.
    void SetSearchMode(bool searchResult) { m_bSearchContact = searchResult; }
    void SetLeft(int x, int mainWindowLeft, int mainWindowRight);
    void SetTop(int y);
    // Slides from where the card is to y.
    void StartSlide(int y);
    void SetCrowdFields(const std::string& name, int32_t category, int32_t subclass, const std::string& readme,
                        int32_t members);
    void ClearCrowdFields() { m_bCrowdSearch = false; }
    // The profile JSON, complete or still to come (the page shows the waiting text).
    void ShowContactInfo(const std::string& text, bool fetching);
    void ShowCrowdInfo();
    // Makes the window (it shows once its page is complete).
    void Show();
    // The page has drawn: the card shows with alpha 242 and its frame.
    int64_t Show(int64_t wParam, int64_t lParam) override;

    void OnDocumentComplete(const std::string& strURL) override;
    void OnPageReloaded() override;
    void OnOK() override;
    void OnCancel() override;
    std::span<const ui::HtmlEventEntry> GetHtmlEventMap() const override;

private:
    void OnSlideTick();
    void OnHoverTick();
    void OnClickClose();
    void OnClickVisitHomepage();
    void Place(int top);
    void CallInit();

    int64_t m_n64ID = 0;
    bool m_bIsUser = true;
    bool m_bSearchContact = false;
    bool m_bFetched = false;
    bool m_bCrowdSearch = false;
    int m_nLeft = 0;
    int m_nStartTop = 0;
    int m_nTargetTop = 0;
    int m_nStep = 0;
    bool m_bSliding = false;
    std::string m_strText;
    std::string m_strCrowdName;
    int32_t m_nCrowdCategory = 0;
    int32_t m_nCrowdSubclass = 0;
    std::string m_strCrowdReadme;
    int32_t m_nCrowdMembers = 0;
};

}  // namespace mainwnd
