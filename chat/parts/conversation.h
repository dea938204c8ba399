// The conversation core every chat window has: the page's start and focus,
// rows and system lines, the history view, the typing notice, the stale
// check, the input box's paste timers and the window's own clicks.
#pragma once

#include <cstdint>
#include <string>

#include "chat/parts/chat_part.h"
#include "model/history.h"

namespace chat {

class ConversationPart : public ChatPart {
public:
    explicit ConversationPart(CPalvoChat& w, int bPlaceByAnchor);

    void Bind(ui::WindowMaps& maps) override;

    // Page start: the mode's start values, then focus.
    void InitChatPage();
    void ShowRecentHistory(int64_t contactId);
    // The last lines of a crowd's history when its window opens.
    void ShowRecentCrowdHistory();
    void ActivatePage(int bForce);

    // Rows and system lines.
    void BuildMessageHtml(int bHistoryPage, int64_t n64Time, const uint8_t* pPayload, uint32_t nMsgID,
                          int64_t n64SenderID, int bPlain, int bMob);
    void AppendSysMsg(const std::string& text, int type, int actionType, const std::string& actionParam);
    void UpdateProfileShowing();
    void BreakCoverPromptNewMsg();

    // Inline images: a picture into the input box (from the chooser, the
    // clipboard or a capture); a picture of the peer's message that arrived.
    void OnChooseInlineImage();
    void InsertLocalboxImage(const std::string& path, int width, int height);
    // True when the page had a placeholder of that id.
    bool ProcessInlineImgArrived(uint32_t imageId, const std::string& path);
    // The conversation's pictures (the history view's while it is open) in
    // the main window's full-screen viewer, from the one under the menu.
    void OnViewImagesFullScreen();

    // Sends the content of the input box.
    void SendLocalMessage();

    // Typing notice of the peer: shown for two seconds after the last one.
    void ShowTypingNotice();
    // Clears a conversation quiet for longer than kStaleSeconds (every minute).
    void OnStaleCheck();

    // History view. The history button: the busy rule, else the history
    // menu (查看 and 全部清空) under it.
    void OnHistoryClick();
    void ShowHistoryView(int page);
    void OnViewHistoryCmd();
    void OnShowHistoryMsgsClick();
    void OnClearHistoryCmd();
    void OnClearHistoryConfirmed();

    // The history files of this conversation (the crowd's in a crowd window)
    // and the id they are kept under.
    model::HistoryFiles History() const;
    int64_t HistoryId() const;

    // The user confirmed closing over unfinished work.
    void OnKeyworkCfmOk();

    int64_t m_n64LastMsgTime = 0;
    int64_t m_n64LastFocusTime = 0;
    // The box had the default focus while the window was on the screen.
    int m_bFocusSeen = 0;
    int m_nHistoryPage = 1;
    int m_bPasteGuard = 0;
    std::string m_strPasteText;
    int m_bAlbumUploadIdle = 1;
    int m_bCloseConfirmed = 0;
    // A window split off another stays where it was put for five seconds.
    int m_bPlaceByAnchor = 0;
};

}  // namespace chat
