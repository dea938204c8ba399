#pragma once
// The space window: a full-screen page (1544) with the stars sky, where the
// service's current stars shine as portraits, or the gifts view, which pages
// through the gifts I received. At most one is open; the main window's space
// controller holds it by handle and replaces it. UI thread only.

#include <cstdint>
#include <string>

#include "ui/base_html.h"

namespace mainwnd {

constexpr uint32_t IDR_HTML_SPACE = 1544;
enum SpaceType { SST_STARS = 0, SST_GIFTS = 1 };

class SpaceWindow : public ui::CPalvoBaseHtml {
public:
    SpaceWindow(SpaceType type, std::string dataJson, int64_t contactId, int32_t giftIndex);

    static SpaceWindow* FromHwnd(platform::HWND h);

    SpaceType Type() const { return m_type; }
    // The page's view of the data: the stars in the stars sky, the gifts otherwise.
    void ShowSpace();
    // A portrait downloaded for the space is on disk.
    void UpdateSpacePortrait(int64_t contactId);
    void SpaceUserProfileFetched(const std::string& profileJson);

    void OnDocumentComplete(const std::string& strURL) override;
    void OnPageReloaded() override;
    void OnCancel() override;
    std::span<const ui::HtmlEventEntry> GetHtmlEventMap() const override;

private:
    void OnClickClose() { OnCancel(); }
    void CallInit();

    SpaceType m_type;
    std::string m_strData;
    int64_t m_n64ContactID;
    int32_t m_nGiftIndex;
};

}  // namespace mainwnd
