#pragma once
// The chat window: one HTML window per conversation (one-to-one, crowd or
// conference) on the chat page. It keeps no list of messages: it turns each
// message into a row for its page, sends what the user typed, and keeps the
// conversation's state in its parts. UI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chat/core/call_wiring.h"
#include "chat/core/chat_mode.h"
#include "chat/core/file_transfers.h"
#include "chat/parts/call.h"
#include "chat/parts/chat_part.h"
#include "chat/parts/conference.h"
#include "chat/parts/conversation.h"
#include "chat/parts/crowd.h"
#include "chat/parts/edit.h"
#include "chat/parts/file_transfer.h"
#include "chat/parts/merge.h"
#include "chat/parts/one_to_one.h"
#include "chat/parts/snapshot.h"
#include "chat/parts/setup_menu.h"
#include "chat/parts/skins.h"
#include "ui/base_html.h"
#include "ui/external_object.h"

namespace chat {

inline constexpr uint32_t IDR_HTML_CHAT = 277;
inline constexpr uint32_t IDB_BORDER_CROWD = 1403;
inline constexpr int kChatWidth = 423;
inline constexpr int kChatHeight = 521;
inline constexpr int kCrowdWidth = 780;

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
    // A conference window closes itself this long after the conference ended.
    TIMER_CONFEND = 32,
    // A call request the engine could not take yet is offered again.
    TIMER_CALLRESEND = 33,
    // A running call looks for signs of its peer.
    TIMER_PEERSILENCE = 34,
};

// System line types and actions.
enum : int { SMT_OK = 0, SMT_INFO = 1, SMT_ALERT = 2 };
enum : int { SMAT_NONE = 0, SMAT_OPENFOLDER = 1, SMAT_OPENAVSETUP = 2 };

inline constexpr int64_t kStaleSeconds = 1800;

// How a window opens, given by whoever opens it.
struct ChatOpenParams {
    // Split off another window: placed by the opener, stays there five seconds.
    int m_bPlaceByAnchor = 0;
    ui::HWND m_hAnchorWnd = platform::kNoWindow;
    int m_nCascadeIndex = 0;
    // Hosts the merged one-to-one chats.
    int m_bMergeHost = 0;
    // A merged window's contacts (JSON) and place; 0, 0 cascades from the middle.
    std::string m_strOpenContacts;
    int m_nOpenLeft = 0;
    int m_nOpenTop = 0;
};

// The window is built from parts (chat/parts): the conversation, one part for
// its mode and the features the mode has. Its timers, messages and clicks are
// the parts' rows in the base's maps.
class CPalvoChat : public ui::CPalvoBaseHtml {
public:
    // `skins`: the custom skins of whoever opens the window (the main
    // window's; empty hooks: none). `calls`: the session's call wiring,
    // kept for the window's life (null: the empty one of a runtime of the
    // window's own, as a window opened without a session has).
    explicit CPalvoChat(int nMode = CHAT_SINGLE, ChatOpenParams params = {}, ChatSkinHooks skins = {},
                        std::shared_ptr<const CallWiring> calls = {});
    ~CPalvoChat() override;

    // Where the page comes from (tests point it elsewhere).
    void SetPageUrl(std::string url) { m_strPageUrl = std::move(url); }

    bool OnInitDialog() override;
    void OnDocumentComplete(const std::string& strURL) override;
    // Shown once placed: the merge part may show it minimized.
    int64_t Show(int64_t wParam, int64_t lParam) override;
    // Shown (again): the call's lines kept while it was hidden come.
    void ShowFaded(bool bNoFade, bool bRestartFade) override;
    // The page changed under a pointer that rests on it (a button went or
    // a bar came): what lies under it now is looked up again, so that a
    // tooltip of what went does not stay.
    void RecheckPointer();
    // The conversation comes back: fnInit and the recent rows, the input
    // box empty; pending sends stay in the model's list.
    void OnPageReloaded() override { m_pConversation->InitChatPage(); }
    bool CanClose() override;
    // Owned by the host, the window ignores Esc; the window manager's close
    // asks as the page's own close button does.
    void OnWindowManagerClose() override { RequestClose(0); }
    void CloseHtmlWindow() override;
    void ActivatePage(int bForce) override;
    // The call's screen follows the window.
    int MoveBorder(int x, int y) override;
    ui::CImpIDispatch* GetExternal() override;

    // The parts. The mode's own part and the features are null when the
    // window's mode has none.
    ConversationPart& Conversation() { return *m_pConversation; }
    // Input-box editing and the context menus (every mode).
    EditPart& Edit() { return *m_pEdit; }
    // Screen captures into the input box (every mode).
    SnapshotPart& Snapshot() { return *m_pSnapshot; }
    // The skin and the message layout (every mode).
    SkinPart* Skins() { return m_pSkins; }
    ChatModePart& Mode() { return *m_pMode; }
    OneToOnePart* Single() { return m_pSingle; }
    CrowdPart* Crowd() { return m_pCrowd; }
    ConferencePart* Conference() { return m_pConference; }
    CallPart* CallState() { return m_pCall; }
    MergePart* Merge() { return m_pMerge; }
    // File offers and transfers (one-to-one windows only).
    FileTransferPart* Files() { return m_pFiles; }
    // The set-up and contact menus (one-to-one windows only).
    SetupMenuPart* Setup() { return m_pSetup; }
    const ChatOpenParams& OpenParams() const { return m_open; }
    // The call wiring the window was given.
    const CallWiring& Calls() const { return *m_calls; }
    const std::shared_ptr<const CallWiring>& CallWiringShared() const { return m_calls; }
    // The file pool the window's offers, transfers and call records go to.
    FileTransferPort& Transfers() const { return FileTransfers(*m_calls); }

    // The conversation key: peer id, crowd id or conference id.
    int64_t ConversationKey() const;
    // The one-to-one peer (0 and "" in other modes).
    int64_t PeerID() const;
    std::string PeerName() const;

    // Page state queries (0 before the page has loaded).
    // Busy with a call as the merged panel sees it: a call's media or a
    // conference, or (windows not merged) a call wait bar. A request ringing
    // in the merged window leaves it the merged window.
    bool IsAVWaitBarMode();
    // Busy with a call for the window's own tasks: any call state but idle,
    // merged or not (a ringing bar is not to be covered by another task).
    bool IsCallBusy();
    bool IsFileTranMode();
    // The busy rule of the task buttons: while a transfer or a call request
    // is shown, the page's tip "当前操作仍在进行，请稍后重试" and true.
    bool PromptIfBusy();
    // Whether the shown bar's cancel click came from its count-down.
    RequestEnd HowWaitBarEnded();

    void OnClickSysmenuClose();
    void OnClickSysmenuMin();
    // Back from minimized: shown whole at once, the input box given the
    // focus (the page's own focus may have been anywhere when it went).
    void OnRestored();
    // Minimised while shown (not hidden by the program itself).
    bool m_bMinimizedShown = false;
    // The merged panel's switch dims the window while it changes shape.
    using ui::CPalvoBaseHtml::SetLayeredAlpha;

    const int m_nChatMode;

private:
    template <class P, class... A>
    P* AddPart(A&&... args);

    // Before the parts: they reach it until they are gone.
    const std::unique_ptr<net::EngineRuntime> m_ownRuntime;
    const std::shared_ptr<const CallWiring> m_calls;
    ChatOpenParams m_open;
    std::vector<std::unique_ptr<ChatPart>> m_parts;
    ConversationPart* m_pConversation = nullptr;
    EditPart* m_pEdit = nullptr;
    SnapshotPart* m_pSnapshot = nullptr;
    SkinPart* m_pSkins = nullptr;
    ChatModePart* m_pMode = nullptr;
    OneToOnePart* m_pSingle = nullptr;
    CrowdPart* m_pCrowd = nullptr;
    ConferencePart* m_pConference = nullptr;
    CallPart* m_pCall = nullptr;
    MergePart* m_pMerge = nullptr;
    FileTransferPart* m_pFiles = nullptr;
    SetupMenuPart* m_pSetup = nullptr;
    std::unique_ptr<ui::CImpIDispatch> m_pExternal;
};

// Hides the window under the lock, a lost network or a capture of the
// whole screen; a call or call request in it ends first, the peer told. A
// conference window leaves its conference first, the others told (the
// creator's ends it for all).
void HideChatWindowCovered(CPalvoChat& window, CoverReason why = CoverReason::Hidden);

// The type-29 notice to the window's peer; dropped when the peer has no
// usable addresses.
void SendTypingNotice(CPalvoChat& window);

}  // namespace chat
