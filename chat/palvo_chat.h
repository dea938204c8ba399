#pragma once
// The chat window: one HTML window per conversation (one-to-one, crowd or
// conference) on the chat page. It keeps no list of messages: it turns each
// message into a row for its page, sends what the user typed, and keeps the
// conversation's state (peer, timers, history page). UI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chat/core/chat_mode.h"
#include "ui/base_html.h"
#include "ui/external_object.h"

namespace chat {

inline constexpr uint32_t IDR_HTML_CHAT = 277;
inline constexpr uint32_t IDB_BORDER_CROWD = 1403;
inline constexpr int kChatWidth = 423;
inline constexpr int kChatHeight = 521;
inline constexpr int kCrowdWidth = 780;

// ChatMode: chat/core/chat_mode.h.

// Chat window timers.
enum : uint32_t {
    TIMER_PASTEGUARD = 4,
    TIMER_RECVWATCHDOG = 9,
    TIMER_MEMBERREFRESH = 10,
    TIMER_DELAYEDPASTE = 12,
    TIMER_WRITTINGNOTIFY = 16,
    TIMER_STALECHECK = 17,
    TIMER_ANCHOR = 18,
    TIMER_AVEND = 25,
    TIMER_CONFWORDS = 28,
    TIMER_MERGEDWRITE = 29,
    TIMER_SCREENSIZE = 30,
    TIMER_RESHOW = 31,
};

// System line types and actions.
enum : int { SMT_OK = 0, SMT_INFO = 1, SMT_ALERT = 2 };
enum : int { SMAT_NONE = 0, SMAT_OPENFOLDER = 1, SMAT_OPENAVSETUP = 2 };

inline constexpr int64_t kStaleSeconds = 1800;

class CPalvoChat : public ui::CPalvoBaseHtml {
public:
    CPalvoChat();
    explicit CPalvoChat(int nMode);
    ~CPalvoChat() override;

    void ResetChat(int nMode);
    void SetOpenParams(const std::string& contactsJson, int left, int top);
    void SetChatPeer(int64_t id);
    void UpdateInstantCoreData(const std::string& name, const std::string& statusInfo, int status);
    // Where the page comes from (tests point it elsewhere).
    void SetPageUrl(std::string url) { m_strPageUrl = std::move(url); }

    bool OnInitDialog() override;
    void OnDocumentComplete(const std::string& strURL) override;
    bool CanClose() override;
    void CloseHtmlWindow() override;
    void ActivatePage(int bForce) override;
    void OnTimer(uint32_t nIDEvent) override;
    ui::CImpIDispatch* GetExternal() override;
    int64_t WindowProc(platform::Message& msg) override;

    // Sends the content of the input box.
    virtual void SendLocalMessage();

    // Page start.
    void InitChatPage();
    void ShowRecentHistory(int64_t contactId);
    void OnShowHistoryMsgsClick();
    void UpdateProfileShowing();
    void BreakCoverPromptNewMsg();

    // Rows and system lines.
    void BuildMessageHtml(int bHistoryPage, int64_t n64Time, const uint8_t* pPayload, uint32_t nMsgID,
                          int64_t n64SenderID, int bPlain, int bMob);
    void AppendSysMsg(const std::string& text, int type, int actionType, const std::string& actionParam);

    // Timers and typing notices.
    void OnChatTimer(uint32_t nIDEvent);
    void ShowTypingNotice();

    // History view.
    void ShowHistoryView(int page);
    void OnViewHistoryCmd();
    void OnClearHistoryCmd();
    void OnHistoryClearAllClick() { OnClearHistoryCmd(); }
    void OnClearHistoryConfirmed();

    // Page state queries (0 before the page has loaded).
    bool IsAVWaitBarMode();
    bool IsFileTranMode();

    // The page event map and its click handlers.
    std::span<const ui::HtmlEventEntry> GetHtmlEventMap() const override;
    void OnClickSysmenuClose();
    void OnClickSysmenuMin();
    void OnKeyworkCfmOk();

    // The conversation key: peer id, crowd id or conference id.
    int64_t ConversationKey() const;

    // Every script call goes through here: nothing before the page has loaded.
    ui::ScriptValue Call(const char* fn, const std::vector<std::string>& args = {});

    // Fields.
    std::string m_strPeerName;
    std::string m_strPeerStatusInfo;
    int m_nPeerOnlineStatus = 1;
    int64_t m_n64PeerID = 0;
    std::string m_strPeerID;
    int m_bPeerMobEnabled = 0;
    int m_bPasteGuard = 0;
    uint32_t m_nTimerPasteGuard = 0;
    uint32_t m_nTimerDelayedPaste = 0;
    uint32_t m_nTimerRecvWatchdog = 0;
    uint16_t m_wSwpIndex = 0xFFFF;
    int m_bAlbumUploadIdle = 1;
    uint32_t m_nTimerWrittingNotify = 0;
    uint32_t m_nTimerStaleCheck = 0;
    int64_t m_n64LastMsgTime = 0;
    int64_t m_n64LastFocusTime = 0;
    int m_nSpeakerVolume = 50;
    uint32_t m_nTimerAvEnd = 0;
    uint32_t m_nTimerMergedWrite = 0;
    std::string m_strMergedFilesPath;
    int m_bCloseAfterHangUp = 0;
    uint32_t m_nTimerScreenSize = 0;
    uint32_t m_nTimerReshow = 0;
    int m_bPlaceByAnchor = 0;
    ui::HWND m_hAnchorWnd = platform::kNoWindow;
    int m_nCascadeIndex = 0;
    uint32_t m_nTimerAnchor = 0;
    int m_bMergeHost = 0;
    std::string m_strOpenContacts;
    int m_nOpenLeft = 0;
    int m_nOpenTop = 0;
    int m_nHistoryPage = 1;
    std::string m_strPasteText;
    int m_bRestored = 0;
    int m_bAudioCall = 1;
    int m_nConfMedia = 0;
    int m_bConfCreator = 0;
    int m_nConfID = 0;
    std::vector<int64_t> m_vecConfPendingIds;
    uint32_t m_nTimerConfWords = 0;
    int m_nChatMode = CHAT_SINGLE;
    int m_bCloseConfirmed = 0;
    int m_bClosingIntoMerge = 0;
    int64_t m_n64CrowdID = 0;
    std::string m_strCrowdNumber;
    std::string m_strCrowdName;
    int m_bWhisper = 0;
    uint32_t m_nTimerMemberRefresh = 0;
    int m_bCrowdAdmin = 0;

    // The values of the last start call and of every row handed to the page
    // (for traces and tests).
    const std::vector<std::string>& LastInitArgs() const { return m_lastInitArgs; }

private:
    void StartTimer(uint32_t id, uint32_t ms, uint32_t& field);
    void StopTimer(uint32_t& field);
    std::vector<std::string> m_lastInitArgs;
    std::unique_ptr<ui::CImpIDispatch> m_pExternal;
};

// The type-29 notice to the window's peer; dropped when the peer has no
// usable addresses.
void SendTypingNotice(CPalvoChat& window);

}  // namespace chat
