// A speech box beside the chat window during a video call: the peer's last
// words at the left edge, this user's at the right. The chat window owns
// both boxes, hands them each line and closes them when the call ends or a
// double click asks for it. UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ui/base_html.h"

namespace chat {

inline constexpr uint32_t IDR_HTML_AVCHATBOX = 1494;
inline constexpr uint32_t IDB_BORDER_AVCHATBOX = 565;
inline constexpr uint32_t TIMER_CHATBOXTICK = 20;
inline constexpr int kChatboxWidth = 126;
inline constexpr int kPeerChatboxHeight = 148;
inline constexpr int kSelfChatboxHeight = 93;

// Where a box stands beside the chat window's rectangle: this user's box 2
// pixels right of its right edge, the peer's 128 pixels left of its left
// edge (126 wide and a gap of 2), both 2 pixels below its top.
struct ChatboxPlace {
    int x, y, cx, cy;
};
ChatboxPlace PlaceOfChatbox(bool self, int left, int top, int width);

class CPalvoAVChatbox : public ui::CPalvoBaseHtml {
public:
    CPalvoAVChatbox(bool self, ui::HWND chatWindow);

    // Keeps and shows one line (`msgHtml` already escaped); 0 for an empty
    // line. Before the page has loaded the line waits for it.
    int SayInChatbox(int64_t speaker, const std::string& timeText, const std::string& msgHtml);
    // A picture of the shown line has arrived: its placeholder `id` shows
    // the file at `width`. False when the line holds no such placeholder.
    bool UpdateInlineImg(const std::string& file, uint32_t id, int width);
    // Stands the box beside the chat window.
    void PlaceChatbox();
    // The same while the chat window moves to (x, y): its own record of the
    // place catches up only afterwards.
    void PlaceChatbox(int chatX, int chatY);

    void OnDocumentComplete(const std::string& strURL) override;
    std::span<const ui::HtmlEventEntry> GetHtmlEventMap() const override;
    void OnCloseClick();

    void SetPageUrl(std::string url) { m_strPageUrl = std::move(url); }
    const std::string& ShownNickname() const { return m_strNickname; }

    int64_t m_n64SpeakerID = 0;
    std::string m_strPortrait, m_strNickname, m_strTime, m_strMsgHtml;
    int32_t m_nTickCount = 0;
    const int32_t m_bSelf;

private:
    void OnTick();

    ui::HWND m_hChat;
};

}  // namespace chat
