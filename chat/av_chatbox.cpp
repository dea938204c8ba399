/*
 * Shows one spoken line at a time in a small page beside the chat window. A line is stored in the
 * members first and then handed to the page's script, or kept until the page has loaded and
 * OnDocumentComplete replays it. Each shown line restarts a short timer whose ticks are posted to
 * the chat window, and a click on the close button is posted there too.
 */
#include "chat/av_chatbox.h"

#include <gtk/gtk.h>

#include "model/contact_record.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"

namespace chat {

// With the chat window at left 500, top 100, width 400, this user's box stands at (902, 102) and
// the peer's at (372, 102).
ChatboxPlace PlaceOfChatbox(bool self, int left, int top, int width) {
    if (self) return {left + width + 2, top + 2, kChatboxWidth, kSelfChatboxHeight};
    return {left - 128, top + 2, kChatboxWidth, kPeerChatboxHeight};
}

CPalvoAVChatbox::CPalvoAVChatbox(bool self, ui::HWND chatWindow)
    : ui::CPalvoBaseHtml(IDR_HTML_AVCHATBOX), m_bSelf(self ? 1 : 0), m_hChat(chatWindow) {
    m_nBorderBitmapID = IDB_BORDER_AVCHATBOX;
    m_nOpacity = 100;
    m_fBorderScaleX = 0.5206612f;
    m_fBorderScaleY = self ? 0.3509434f : 0.5584906f;
    m_nBorderOffsetY = self ? 10 : 16;
    Maps().OnTimer(TIMER_CHATBOXTICK, [this] { OnTick(); });
}

// The table is static because the returned span only points at it.
std::span<const ui::HtmlEventEntry> CPalvoAVChatbox::GetHtmlEventMap() const {
    static const ui::HtmlEventEntry map[] = {HTML_EVENT_ONCLICK("chatbox_close", CPalvoAVChatbox, OnCloseClick)};
    return map;
}

void CPalvoAVChatbox::OnCloseClick() { platform::PostMessage(m_hChat, platform::WM_CLOSEAVCHATBOXES); }

// An empty line returns before any member changes, so the last speaker and time stay. A result of
// 1 means the line was taken, perhaps not yet shown.
int CPalvoAVChatbox::SayInChatbox(int64_t speaker, const std::string& timeText, const std::string& msgHtml) {
    if (msgHtml.empty()) return 0;
    m_n64SpeakerID = speaker;
    m_strTime = timeText;
    m_strMsgHtml = msgHtml;
    if (speaker == model::Session().g_n64UserID) {
        m_strPortrait = model::GetCrowdPortraitPath(speaker);
        std::lock_guard lock(model::g_csGlobal);
        m_strNickname = model::Session().g_strNickname;
    } else {
        m_strPortrait = model::GetPortraitFileToShow(speaker);
        m_strNickname = model::GetNicknameOrId(model::GetContactCopy(speaker));
    }
    // The line stays in m_strMsgHtml for OnDocumentComplete; another one arriving before that
    // replaces it.
    if (!m_bDocComplete) return 1;
    CallScriptFunction("fnSay", {m_strPortrait, m_strNickname, m_strTime, m_strMsgHtml});
    // Cleared once shown, so a later page load finds nothing to repeat.
    m_strMsgHtml.clear();
    m_nTickCount = 0;
    StartTimer(TIMER_CHATBOXTICK, 1000);
    return 1;
}

bool CPalvoAVChatbox::UpdateInlineImg(const std::string& file, uint32_t id, int width) {
    if (!m_bDocComplete) return false;
    return CallScriptFunction("fnUpdateInlineImg", {file, std::to_string(id), std::to_string(width)}).AsBool();
}

void CPalvoAVChatbox::OnTick() {
    // Counts 1, 2 and 3 leave the timer running and the fourth stops it, so a line not followed by
    // another posts four ticks.
    if (++m_nTickCount > 3) StopTimer(TIMER_CHATBOXTICK);
    platform::PostMessage(m_hChat, platform::WM_AVCHATBOXTICK);
}

void CPalvoAVChatbox::PlaceChatbox() {
    ui::CPalvoBaseHtml* chat = ui::CPalvoBaseHtml::FromHwnd(m_hChat);
    if (!chat) return;
    int x = 0, y = 0, cx = 0, cy = 0;
    chat->GetWindowRect(&x, &y, &cx, &cy);
    PlaceChatbox(x, y);
}

void CPalvoAVChatbox::PlaceChatbox(int x, int y) {
    ui::CPalvoBaseHtml* chat = ui::CPalvoBaseHtml::FromHwnd(m_hChat);
    // Not before the box's own page has placed it the first time.
    if (!chat || !m_bDocComplete) return;
    int ox = 0, oy = 0, cx = 0, cy = 0;
    chat->GetWindowRect(&ox, &oy, &cx, &cy);
    // The side follows the stored speaker, not m_bSelf; speaker 0 takes the peer's place.
    const bool self = m_n64SpeakerID != 0 && m_n64SpeakerID == model::Session().g_n64UserID;
    const ChatboxPlace p = PlaceOfChatbox(self, x, y, cx);
    int bx = 0, by = 0, bcx = 0, bcy = 0;
    GetWindowRect(&bx, &by, &bcx, &bcy);
    if (bx == p.x && by == p.y && bcx == p.cx && bcy == p.cy) return;
    MoveWindow(p.x, p.y, p.cx, p.cy);
    if (GtkWindow* w = GetGtkWindow()) gtk_window_set_keep_above(w, TRUE);
}

void CPalvoAVChatbox::OnDocumentComplete(const std::string& strURL) {
    ui::CPalvoBaseHtml::OnDocumentComplete(strURL);
    // A copy, because SayInChatbox clears the member while still holding its argument by
    // reference.
    const std::string kept = m_strMsgHtml;
    SayInChatbox(m_n64SpeakerID, m_strTime, kept);
    PlaceChatbox();
    m_nBorderOffsetX = 16;
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

}  // namespace chat
