/*
 * Carries messages between the window's page and the stores and senders behind it. Live lines, the
 * recent records shown at the start of a chat and the rows of the history view all pass through
 * BuildMessageHtml, which collects names, portraits and options, has the row built and chooses the
 * page function by bHistoryPage. Clicks and timers bound in Bind lead back into sending, picture
 * choice and history commands. Methods that need the page's content return early until
 * m_bDocComplete is set. m_nHistoryPage is shared by the history methods and has to be right
 * before rows are built, because each history row is sent with it.
 */
#include "chat/parts/conversation.h"

#include <mutex>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "chat/core/chat_menus.h"
#include "chat/core/chat_payload.h"
#include "chat/core/inline_images.h"
#include "chat/core/message_html.h"
#include "chat/core/send_message.h"
#include "chat/palvo_chat.h"
#include "chat/parts/file_transfer.h"
#include "chat/session_history.h"
#include "chat/window_send_ports.h"
#include "model/crowd_html.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/history.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "model/temp_files.h"
#include "util/gtk/clipboard.h"
#include "util/gtk/image_util.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/text.h"
#include "platform/gtk/web_host.h"
#include "platform/window_handles.h"

namespace chat {

// Both times start at the window's creation, so a chat without messages turns stale only after
// kStaleSeconds, not at the first check.
ConversationPart::ConversationPart(CPalvoChat& w, int bPlaceByAnchor)
    : ChatPart(w), m_n64LastMsgTime(model::Now()), m_n64LastFocusTime(model::Now()), m_bPlaceByAnchor(bPlaceByAnchor) {}

void ConversationPart::Bind(ui::WindowMaps& maps) {
    maps.OnTimer(TIMER_PASTEGUARD, [this] {
        m_w.StopTimer(TIMER_PASTEGUARD);
        m_bPasteGuard = 0;
    });
    maps.OnTimer(TIMER_DELAYEDPASTE, [this] {
        m_w.StopTimer(TIMER_DELAYEDPASTE);
        // The page puts the text in within the call: the keys held since the
        // paste key go in after it.
        m_w.Call("fnLocalboxPasteText", {m_strPasteText});
        platform::gtk::ReleaseInput();
    });
    maps.OnTimer(TIMER_WRITTINGNOTIFY, [this] {
        m_w.StopTimer(TIMER_WRITTINGNOTIFY);
        m_w.Call("fnHideWrittingNotify");
    });
    // Unlike the timers above, this one is not stopped by its handler, so the check can come round
    // again.
    maps.OnTimer(TIMER_STALECHECK, [this] { OnStaleCheck(); });
    maps.OnTimer(TIMER_ANCHOR, [this] {
        m_w.StopTimer(TIMER_ANCHOR);
        m_bPlaceByAnchor = 0;
    });
    maps.OnClick("a_sysmenu_close", [this] { m_w.OnClickSysmenuClose(); });
    maps.OnClick("a_sysmenu_min", [this] { m_w.OnClickSysmenuMin(); });
    maps.OnClick("ok_btn", [this] { SendLocalMessage(); });
    maps.OnClick("a_history", [this] { OnHistoryClick(); });
    maps.OnCommand(ID_HISTORY_VIEW, [this] { OnViewHistoryCmd(); });
    maps.OnCommand(ID_HISTORY_CLEARALL, [this] { OnClearHistoryCmd(); });
    maps.OnClick("show_historymsgs", [this] { OnShowHistoryMsgsClick(); });
    maps.OnClick("history_clearall", [this] { OnClearHistoryCmd(); });
    maps.OnClick("history_cfm_ok", [this] { OnClearHistoryConfirmed(); });
    maps.OnClick("keywork_cfm_ok", [this] { OnKeyworkCfmOk(); });
    // Posted rather than called, so that the page's click has returned before the chooser opens
    // and the page is disabled.
    maps.OnClick("a_sendimg", [this] { platform::PostMessage(m_w.GetSafeHwnd(), platform::WM_CHOOSEINLINEIMG); });
    maps.OnMessage(platform::WM_CHOOSEINLINEIMG, [this](platform::Message&) -> int64_t {
        OnChooseInlineImage();
        return 0;
    });
}

namespace {

// The size is read without decoding the whole picture. An empty path, a format gdk-pixbuf does not
// know and a size of zero all give false, so callers may use w and h only after true.
bool ReadImageSize(const std::string& path, int* w, int* h) {
    return !path.empty() && gdk_pixbuf_get_file_info(path.c_str(), w, h) && *w > 0 && *h > 0;
}

}  // namespace

void ConversationPart::OnChooseInlineImage() {
    m_w.DisablePage(0);
    // The window can be closed while the chooser is open. Once the watch says so, no member may be
    // touched, not even to enable the page again; a cancelled choice, in contrast, does go on to
    // EnablePage.
    const ui::WindowWatch watch(m_w);
    const std::vector<std::string> chosen = ChoosePaths(ChooseWhat::Image, m_w);
    if (watch.Gone()) return;
    int w = 0, h = 0;
    if (!chosen.empty() && ReadImageSize(chosen.front(), &w, &h)) InsertLocalboxImage(chosen.front(), w, h);
    m_w.EnablePage();
}

void ConversationPart::InsertLocalboxImage(const std::string& path, int width, int height) {
    if (!m_w.m_bDocComplete) return;
    // The slash added to the folder keeps a neighbour such as temp2 from matching. With an empty
    // folder name the prefix would be a bare slash and match every absolute path, which would put
    // the user's own pictures on the exit list; hence the test for empty.
    const std::string temp = util::GetAppSubFolder("temp");
    // Pictures made for the message (pastes, captures) go when the program exits.
    if (!temp.empty() && path.rfind(temp + "/", 0) == 0) model::TheExitFiles().AddExitFile(path);
    m_w.Call("fnInsertLocalboxImg", {path, std::to_string(ThumbnailWidth(width, height))});
}

void ConversationPart::OnViewImagesFullScreen() {
    if (!m_w.m_bDocComplete) return;
    std::string album = m_w.Call("fnGetAllImgsForFullScreenView").AsText();
    if (album.empty()) return;
    platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_ALBUMFULLSCREENVIEW,
                          platform::MakePayload<std::string>(std::move(album)), 0, 1);
}

// True only when the picture's size can be read and the page answers true. For an unreadable file
// the page is told to show its not-found text and the result is false.
bool ConversationPart::ProcessInlineImgArrived(uint32_t imageId, const std::string& path) {
    if (!m_w.m_bDocComplete) return false;
    int w = 0, h = 0;
    if (ReadImageSize(path, &w, &h)) {
        // Said during a video call: the peer's speech box shows it too.
        if (m_w.CallState()) m_w.CallState()->OnImageArrived(imageId, path, w, h);
        const bool classic = model::Session().g_Options.palvo_opt_classic_chat_ui != 0;
        return m_w.Call("fnUpdateInlineImg", {path, std::to_string(imageId), std::to_string(ArrivedImageWidth(w, classic))})
            .AsBool();
    }
    m_w.Call("fnProcessNotfoundInlineImg", {std::to_string(imageId), "图片未找到"});
    return false;
}

// The mode fills the page first and the focus follows. It is not forced, so ActivatePage may still
// hold it back.
void ConversationPart::InitChatPage() {
    if (!m_w.m_bDocComplete) return;
    m_w.Mode().StartPage();
    m_w.ActivatePage(0);
}

void ConversationPart::ShowRecentHistory(int64_t contactId) {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnResetRemoteBox");
    const model::ContactRecord c = model::GetContactCopy(contactId);
    std::vector<model::MessageRecord> records;
    int notVeryFresh = 0;
    if (!SessionHistory().ReadHistory(contactId, 0, records, true, false, &notVeryFresh, c.m_n64LastChatTime)) return;
    // Of 8 records the first 3 are dropped and the last 5 stay in order. Dropping any also sets
    // notVeryFresh, so the prompt appears even if ReadHistory did not ask for it.
    if (records.size() > 5) {
        records.erase(records.begin(), records.end() - 5);
        notVeryFresh = 1;
    }
    for (const model::MessageRecord& r : records)
        BuildMessageHtml(0, r.m_n64Time, r.m_abyPayload.data(), r.m_nMsgID, r.m_n64SenderID, r.m_nFlag != 0,
                         r.m_byType == 47 && model::Session().g_bEnableMob);
    if (notVeryFresh) m_w.Call("fnPromptNotVeryFreshMsg");
    m_w.Call("fnProcessNotfoundInlineImgAll", {"图片未找到"});
}

void ConversationPart::ShowRecentCrowdHistory() {
    if (!m_w.m_bDocComplete || m_w.m_nChatMode != CHAT_CROWD) return;
    const model::HistoryFiles h = History();
    const int64_t id = HistoryId();
    const int pages = h.GetHistoryPageCount(id);
    if (pages <= 0) return;
    // The last two pages always hold the last five records.
    std::vector<model::MessageRecord> records;
    // The last page may hold fewer than five records, so the one before it is read too: with 7
    // pages, 6 and 7; with a single page, max keeps the start at 1. A page that cannot be read is
    // skipped and the other still shown.
    for (int page = std::max(1, pages - 1); page <= pages; ++page) {
        std::vector<model::MessageRecord> part;
        if (h.ReadHistory(id, page, part, false, false, nullptr, 0)) records.insert(records.end(), part.begin(), part.end());
    }
    if (records.size() > 5) records.erase(records.begin(), records.end() - 5);
    for (const model::MessageRecord& r : records)
        BuildMessageHtml(0, r.m_n64Time, r.m_abyPayload.data(), r.m_nMsgID, r.m_n64SenderID, r.m_nFlag != 0, 0);
    if (!records.empty()) m_w.Call("fnPromptNotVeryFreshMsg");
    m_w.Call("fnProcessNotfoundInlineImgAll", {"图片未找到"});
}

// This and HistoryId() make the same test of the chat mode and belong together: a crowd's key is
// meant for the crowd store, a peer's id for the session store.
model::HistoryFiles ConversationPart::History() const {
    return m_w.m_nChatMode == CHAT_CROWD ? CrowdHistory() : SessionHistory();
}

int64_t ConversationPart::HistoryId() const {
    return m_w.m_nChatMode == CHAT_CROWD ? m_w.ConversationKey() : m_w.PeerID();
}

void ConversationPart::ActivatePage(int bForce) {
    // A window placed by its anchor takes no focus, even when forced, until TIMER_ANCHOR has
    // cleared the flag.
    if (m_bPlaceByAnchor) {
        m_w.StartTimer(TIMER_ANCHOR, 5000);
        return;
    }
    const int64_t now = model::Now();
    // Keeps repeated activations from moving the focus again: after a focus at second 100, one at
    // 103 is ignored and one at 104 goes through. m_bFocusSeen is tested as well because the
    // constructor sets the time to now, which would otherwise block the first focus.
    if (!bForce && m_bFocusSeen && now - m_n64LastFocusTime <= 3) return;
    m_w.Call("fnSetDefaultFocus");
    // Neither the window's start nor a focus given before it was on the
    // screen counts: its first activation there always focuses the box, so
    // that keys typed as the window shows land in it.
    if (!m_w.IsMapped()) return;
    m_n64LastFocusTime = now;
    m_bFocusSeen = 1;
}

void ConversationPart::UpdateProfileShowing() { m_w.Call("fnUpdateProfileShowwing"); }

void ConversationPart::BreakCoverPromptNewMsg() { m_w.Call("fnBreakCoverPromptNewMsg"); }

// No length comes with pPayload, so it has to be readable for MessageRecord::kPayloadMax bytes,
// the bound given to the parsers below.
void ConversationPart::BuildMessageHtml(int bHistoryPage, int64_t n64Time, const uint8_t* pPayload, uint32_t nMsgID,
                                        int64_t n64SenderID, int bPlain, int bMob) {
    if (!m_w.m_bDocComplete) return;
    // Rows of the history view leave the stale clock alone; live lines and the recent records
    // shown at the start restart it.
    if (!bHistoryPage) m_n64LastMsgTime = model::Now();
    const bool crowd = m_w.m_nChatMode == CHAT_CROWD;
    MessageHtmlEnv env;
    env.myUserId = model::Session().g_n64UserID;
    env.crowdMode = crowd;
    env.classicLayout = model::Session().g_Options.palvo_opt_classic_chat_ui != 0;
    env.fontColor = model::Session().g_Options.palvo_opt_font_color;
    env.fontColorPeer = model::Session().g_Options.palvo_opt_font_colorpeer;
    env.fontSize = model::Session().g_Options.palvo_opt_font_size;
    env.fontBold = model::Session().g_Options.palvo_opt_font_bold;
    const int64_t crowdId = crowd ? m_w.ConversationKey() : 0;
    const bool peerSaid = n64SenderID != model::Session().g_n64UserID;
    // In a crowd the sayer is named as the crowd knows them.
    // Rows of the crowd's history may keep the name their sayer had then.
    if (crowd && peerSaid)
        env.peerName = CrowdSayerName(model::GetCrowdMemberCopy(crowdId, n64SenderID), model::GetContactCopy(n64SenderID),
                                      n64SenderID, KeptSayerName(pPayload, model::MessageRecord::kPayloadMax));
    else if (!crowd) env.peerName = m_w.PeerName();
    // The own name falls back from the crowd nickname to the session's nickname and then to the
    // user's number, so a row does not go out nameless. g_csGlobal is held just long enough to
    // copy the string.
    if (crowd) env.selfName = model::GetCrowdSelfNickname(crowdId);
    if (env.selfName.empty()) {
        std::lock_guard lock(model::g_csGlobal);
        env.selfName = model::Session().g_strNickname;
    }
    if (env.selfName.empty()) env.selfName = util::Int64ToString(model::Session().g_n64UserID);
    if (n64SenderID != model::Session().g_n64UserID) env.peerPortrait = model::GetPortraitFileToShow(n64SenderID);
    env.selfPortrait = model::GetCrowdPortraitPath(model::Session().g_n64UserID);
    // Without a portrait file the page shows the default one at once, not a
    // broken picture until the failed load is noticed.
    if (!util::FileExists(env.selfPortrait)) env.selfPortrait.clear();
    env.findImage = [](int32_t id, bool peer) { return peer ? util::GetReceivedImagePath(id) : util::GetSentImagePath(id); };
    env.imageSize = [](const std::string& path, int* w, int* h) { return util::GetImageInfo(path, *w, *h) && *w > 0; };
    const MessageHtml m = BuildMessageHtmlParts(n64Time, pPayload, model::MessageRecord::kPayloadMax, nMsgID, n64SenderID,
                                                bPlain != 0, bMob != 0, env);
    if (!m.show) return;
    // A whisper never becomes a row in the page. Outside a crowd, or in the history view, it is
    // dropped here without a trace.
    if (m.whisper) {
        // A member's whisper goes to that member's lines, escaped like a row.
        if (crowd && !bHistoryPage && m_w.Crowd()) {
            model::BuildCrowdMemberChatLine(crowdId, n64SenderID, EscapeHtml(m.plainText), 1, m.lastEmoticon);
            m_w.Crowd()->ShowWhisper(n64SenderID, true);
        }
        return;
    }
    if (bHistoryPage) {
        // The page number and count travel with every row, so m_nHistoryPage must already name the
        // page being shown.
        m_w.Call("fnHistoryViewShowPage", {m.row, std::to_string(m_nHistoryPage),
                                           std::to_string(History().GetHistoryPageCount(HistoryId()))});
        return;
    }
    m_w.Call("fnAppendChatMessage", {m.row, m.text, m.peerSaid ? "1" : "0", m.timeText, m.hasImg ? "1" : "0",
                                     crowd ? "1" : "0", bMob ? "1" : "0"});
    // During a video call the line, pictures and all, also goes to the
    // speaker's speech box.
    if (!crowd && m_w.CallState()) m_w.CallState()->OnChatLine(m.peerSaid, m.text);
}

void ConversationPart::AppendSysMsg(const std::string& text, int type, int actionType, const std::string& actionParam) {
    m_w.Call("fnAppendSysMsg", {SysMsgTimeText(), text, std::to_string(type), std::to_string(actionType), actionParam});
}

void ConversationPart::SendLocalMessage() {
    if (!m_w.m_bDocComplete) return;
    WindowSendPorts ports(m_w);
    chat::SendConversation conv{m_w.m_nChatMode, m_w.PeerID(), model::Session().g_n64UserID};
    if (CrowdPart* c = m_w.Crowd()) {
        conv.crowdId = c->m_n64CrowdID;
        conv.whisper = c->m_bWhisper != 0;
        // The selected member matters only for a whisper; otherwise whisperTo keeps its default.
        if (conv.whisper) conv.whisperTo = c->GetCrowdSelectedMemberID();
    }
    const std::string localMsg = m_w.Call("fnGetLocalMsg").AsText();
    // The page knows whether the peer's last message came from a mobile client.
    if (m_w.Single() && m_w.Single()->m_bPeerMobEnabled)
        conv.mobile = (m_w.Call("fnIsPeerLastMsgMob").AsInt() & 0xFFFF) != 0;
    // The qualifier is needed: inside this class the plain name finds the member function, which
    // takes no arguments, and not the free function meant here.
    chat::SendLocalMessage(localMsg, conv, ports);
}

void ConversationPart::ShowTypingNotice() {
    m_w.StartTimer(TIMER_WRITTINGNOTIFY, 2000);
    m_w.Call("fnShowWrittingNotify");
}

void ConversationPart::OnStaleCheck() {
    // m_n64LastMsgTime is not changed here, so the call is repeated at each check until another
    // message arrives.
    if (model::Now() - m_n64LastMsgTime > kStaleSeconds && m_w.m_bDocComplete) m_w.Call("fnClearNotFreshMsg");
}

void ConversationPart::OnHistoryClick() {
    if (m_w.PromptIfBusy()) return;
    int x = 0, y = 0, cx = 0, cy = 0;
    m_w.GetWindowRect(&x, &y, &cx, &cy);
    // The offsets count from the window's top left corner: a window at (100, 50) opens the menu at
    // (348, 137).
    ui::TrackPopupMenu(BuildHistoryMenu(), x + 248, y + 87, m_w.GetSafeHwnd());
}

void ConversationPart::ShowHistoryView(int page) {
    if (!m_w.m_bDocComplete) return;
    // Zero keeps the page already in m_nHistoryPage, which is how OnViewHistoryCmd passes its
    // choice on.
    if (page > 0) m_nHistoryPage = page;
    m_w.Call("fnHistoryViewShow");
    std::vector<model::MessageRecord> records;
    if (!History().ReadHistory(HistoryId(), m_nHistoryPage, records, false, false, nullptr, 0)) return;
    for (const model::MessageRecord& r : records)
        BuildMessageHtml(1, r.m_n64Time, r.m_abyPayload.data(), r.m_nMsgID, r.m_n64SenderID, r.m_nFlag != 0,
                         model::Session().g_bEnableMob && r.m_byType == 47);
    m_w.Call("fnProcessNotfoundInlineImgAll", {"图片未找到"});
}

void ConversationPart::OnViewHistoryCmd() {
    // Pages are numbered from 1 with the newest last, so the page count is also the number of the
    // newest page.
    m_nHistoryPage = History().GetHistoryPageCount(HistoryId());
    ShowHistoryView(0);
}

void ConversationPart::OnShowHistoryMsgsClick() { OnViewHistoryCmd(); }

// This only asks; nothing is deleted until the click on history_cfm_ok reaches
// OnClearHistoryConfirmed.
void ConversationPart::OnClearHistoryCmd() {
    if (m_w.m_bDocComplete) m_w.Call("fnPromptClearHistory");
}

void ConversationPart::OnClearHistoryConfirmed() {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnClearHistory");
    model::InlineImageFolders folders;
    folders.sent = util::GetAppSubFolder("temp");
    folders.received = util::GetUserSubFolder("received", util::Process().g_strUserID);
    History().ClearHistory(HistoryId(), model::Session().g_n64UserID, model::Session().g_bEnableMob != 0, folders);
    // The old number could lie beyond the end of the emptied history.
    m_nHistoryPage = 1;
}

void ConversationPart::OnKeyworkCfmOk() {
    // Set before RequestClose, so that a check made during the close already finds the
    // confirmation.
    m_bCloseConfirmed = 1;
    m_w.Call("fnClearKeyTaskCfmDlg");
    m_w.RequestClose(0);
}

}  // namespace chat
