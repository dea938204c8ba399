#include "chat/palvo_chat.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "chat/core/chat_page_args.h"
#include "chat/core/chat_payload.h"
#include "chat/core/message_html.h"
#include "chat/core/outgoing.h"
#include "chat/session_history.h"
#include "model/globals.h"
#include "model/history.h"
#include "model/pending_messages.h"
#include "model/portraits.h"
#include "model/recent_contacts.h"
#include "model/record_lists.h"
#include "model/skins.h"
#include "model/temp_files.h"
#include "net/msg_sender.h"
#include "platform/timers.h"
#include "util/gtk/clipboard.h"
#include "util/gtk/image_util.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace chat {

namespace {


bool FileSize(const std::string& path, int64_t* size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    return true;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string GetFileExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0 || path.find('/', dot) != std::string::npos) return {};
    return path.substr(dot);
}

// Copies (gif, png) or converts (other pictures, to JPEG) each picture file
// of the message into the temp folder as <id><ext>; files that already lie
// there go on deleteList.
void PrepareLocalImages(std::vector<LocalImage>& imgs, std::vector<std::string>& deleteList) {
    const std::string temp = util::GetAppSubFolder("temp");
    if (temp.empty()) return;
    for (LocalImage& img : imgs) {
        if (img.filepath.rfind(temp + "/", 0) == 0) deleteList.push_back(img.filepath);
        const std::string ext = GetFileExtension(img.filepath);
        if (ext.empty() || !util::IsImageFile(img.filepath)) continue;
        std::error_code ec;
        const std::string id = std::to_string(img.id);
        if (Lower(ext) == ".gif" || Lower(ext) == ".png") {
            const std::string dst = temp + "/" + id + ext;
            if (dst != img.filepath)
                std::filesystem::copy_file(img.filepath, dst, std::filesystem::copy_options::overwrite_existing, ec);
            if (!ec) img.filepath = dst;
        } else {
            const std::string dst = temp + "/" + id + ".jpg";
            GdkPixbuf* pb = gdk_pixbuf_new_from_file(img.filepath.c_str(), nullptr);
            if (pb && gdk_pixbuf_save(pb, dst.c_str(), "jpeg", nullptr, "quality", "90", nullptr)) img.filepath = dst;
            if (pb) g_object_unref(pb);
        }
    }
}

}  // namespace

CPalvoChat::CPalvoChat() : CPalvoChat(CHAT_SINGLE) {}

CPalvoChat::CPalvoChat(int nMode) : CPalvoBaseHtml(IDR_HTML_CHAT) {
    m_nSpeakerVolume = 50;
    m_bDragEnabled = 1;
    ResetChat(nMode);
}

CPalvoChat::~CPalvoChat() = default;

void CPalvoChat::ResetChat(int nMode) {
    m_nChatMode = nMode;
    if (m_nTimerRecvWatchdog) StopTimer(m_nTimerRecvWatchdog);
    m_nPeerOnlineStatus = 1;
    m_n64PeerID = 0;
    m_bPeerMobEnabled = 0;
    m_bPasteGuard = 0;
    m_wSwpIndex = 0xFFFF;
    m_bAlbumUploadIdle = 1;
    m_n64LastMsgTime = model::Now();
    m_n64LastFocusTime = model::Now();
    m_bCloseAfterHangUp = 0;
    m_bPlaceByAnchor = 0;
    m_hAnchorWnd = platform::kNoWindow;
    m_nCascadeIndex = 0;
    m_bMergeHost = 0;
    m_nOpenLeft = m_nOpenTop = 0;
    m_nHistoryPage = 1;
    m_bRestored = 0;
    m_bAudioCall = 1;
    m_nConfMedia = 0;
    m_bConfCreator = 0;
    m_nConfID = 0;
    m_bCloseConfirmed = 0;
    m_bClosingIntoMerge = 0;
    m_n64CrowdID = 0;
    m_bWhisper = 0;
    m_bCrowdAdmin = 0;
    if (nMode == CHAT_CROWD) {
        m_nBorderBitmapID = IDB_BORDER_CROWD;
        m_fBorderScaleX = 1.56f;
        m_fBorderScaleY = 1.6645367f;
    } else {
        m_fBorderScaleX = 1.5608857f;
        m_fBorderScaleY = 1.0096899f;
    }
    m_nBorderOffsetX = static_cast<int>(46 * static_cast<double>(m_fBorderScaleX));
    m_nBorderOffsetY = static_cast<int>(46 * static_cast<double>(m_fBorderScaleY));
    if (nMode == CHAT_CONFERENCE) m_nOpacity = 100;
}

void CPalvoChat::SetOpenParams(const std::string& contactsJson, int left, int top) {
    m_strOpenContacts = contactsJson;
    m_nOpenLeft = left;
    m_nOpenTop = top;
}

void CPalvoChat::SetChatPeer(int64_t id) {
    m_n64PeerID = id;
    m_strPeerID = util::Int64ToString(id);
    const model::ContactRecord c = model::GetContactCopy(id);
    m_strPeerName = c.m_strNickname;
    if (m_strPeerName.empty()) m_strPeerName = c.m_n64ContactID > 0 ? util::Int64ToString(c.m_n64ContactID) : "";
    m_strPeerStatusInfo = c.m_strStatusInfo;
    m_nPeerOnlineStatus = c.m_bOnline ? c.m_enumOnlineStatus : 1;
    m_bPeerMobEnabled = c.m_bMobEnabled;
}

void CPalvoChat::UpdateInstantCoreData(const std::string& name, const std::string& statusInfo, int status) {
    m_strPeerName = name;
    m_strPeerStatusInfo = statusInfo;
    m_nPeerOnlineStatus = status;
    Call("fnUpdateInstantCoreData", {name, statusInfo, OnlineStatusLabel(status), std::to_string(status), "0"});
}

ui::ScriptValue CPalvoChat::Call(const char* fn, const std::vector<std::string>& args) {
    if (!m_bDocComplete) return ui::ScriptValue::Int(0);
    return CallScriptFunction(fn, args);
}

void CPalvoChat::StartTimer(uint32_t id, uint32_t ms, uint32_t& field) {
    if (field) StopTimer(field);
    if (platform::SetTimer(GetSafeHwnd(), id, ms)) field = id;
}

void CPalvoChat::StopTimer(uint32_t& field) {
    if (field != 0 && platform::IsWindow(GetSafeHwnd())) platform::KillTimer(GetSafeHwnd(), field);
    field = 0;
}

int64_t CPalvoChat::ConversationKey() const {
    switch (m_nChatMode) {
    case CHAT_SINGLE: return m_n64PeerID;
    case CHAT_CROWD: return m_n64CrowdID;
    case CHAT_CONFERENCE: return static_cast<int64_t>(m_nConfID);
    default: return 0;
    }
}

bool CPalvoChat::OnInitDialog() {
    CPalvoBaseHtml::OnInitDialog();
    if (GtkWindow* w = GetGtkWindow()) {
        gtk_window_set_skip_taskbar_hint(w, FALSE);
        std::string title;
        if (m_nChatMode == CHAT_CROWD)
            title = m_strCrowdName + " (" + util::Int64ToString(m_n64CrowdID) + ")";
        else if (m_nChatMode == CHAT_SINGLE)
            title = m_strPeerName + " (" + m_strPeerID + ")";
        gtk_window_set_title(w, title.c_str());
    }
    if (m_nChatMode == CHAT_CONFERENCE)
        StartTimer(TIMER_CONFWORDS, 10000, m_nTimerConfWords);
    else if (m_nChatMode == CHAT_SINGLE)
        StartTimer(TIMER_STALECHECK, 60000, m_nTimerStaleCheck);
    return true;
}

ui::CImpIDispatch* CPalvoChat::GetExternal() {
    if (!m_pExternal) m_pExternal = std::make_unique<ui::CImpIDispatch>();
    return m_pExternal.get();
}

std::span<const ui::HtmlEventEntry> CPalvoChat::GetHtmlEventMap() const {
    static const ui::HtmlEventEntry kMap[] = {
        HTML_EVENT_ONCLICK("a_sysmenu_close", CPalvoChat, OnClickSysmenuClose),
        HTML_EVENT_ONCLICK("a_sysmenu_min", CPalvoChat, OnClickSysmenuMin),
        HTML_EVENT_ONCLICK("ok_btn", CPalvoChat, SendLocalMessage),
        HTML_EVENT_ONCLICK("a_history", CPalvoChat, OnViewHistoryCmd),
        HTML_EVENT_ONCLICK("show_historymsgs", CPalvoChat, OnShowHistoryMsgsClick),
        HTML_EVENT_ONCLICK("history_clearall", CPalvoChat, OnHistoryClearAllClick),
        HTML_EVENT_ONCLICK("history_cfm_ok", CPalvoChat, OnClearHistoryConfirmed),
        HTML_EVENT_ONCLICK("keywork_cfm_ok", CPalvoChat, OnKeyworkCfmOk),
    };
    return kMap;
}

void CPalvoChat::OnDocumentComplete(const std::string& strURL) {
    CPalvoBaseHtml::OnDocumentComplete(strURL);
    InitChatPage();
    // Size and place: new windows cascade from the middle of the screen.
    GdkRectangle area{0, 0, 1280, 800};
    if (GdkDisplay* d = gdk_display_get_default())
        if (GdkMonitor* m = gdk_display_get_primary_monitor(d) ? gdk_display_get_primary_monitor(d) : gdk_display_get_monitor(d, 0))
            gdk_monitor_get_workarea(m, &area);
    const int width = m_nChatMode == CHAT_CROWD ? kCrowdWidth : kChatWidth;
    const int step = 40 * static_cast<int>(ui::ChatWindowList.size() > 0 ? ui::ChatWindowList.size() - 1 : 0) % 200;
    const int x = m_nOpenLeft ? m_nOpenLeft : area.x + (area.width - width) / 2 + step;
    const int y = m_nOpenTop ? m_nOpenTop : area.y + (area.height - kChatHeight) / 2 + step;
    MoveWindow(x, y, width, kChatHeight);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

void CPalvoChat::InitChatPage() {
    if (!m_bDocComplete) return;
    ChatPageOptions o;
    o.albumPath = model::Session().g_strAlbumPath;
    o.fontBold = model::Session().g_Options.palvo_opt_font_bold;
    o.fontColor = model::Session().g_Options.palvo_opt_font_color;
    o.fontColorPeer = model::Session().g_Options.palvo_opt_font_colorpeer;
    if (m_nChatMode == CHAT_SINGLE) {
        OneToOneArgs a;
        a.peerId = m_strPeerID;
        a.portrait = model::GetPortraitFileToShow(m_n64PeerID);
        a.name = m_strPeerName;
        a.statusInfo = m_strPeerStatusInfo;
        a.status = m_nPeerOnlineStatus;
        a.skin = model::Session().g_nOptSkin;
        m_lastInitArgs = BuildInitArgs(o, a);
        Call("fnInit", m_lastInitArgs);
        ShowRecentHistory(m_n64PeerID);
    }
    ActivatePage(0);
}

void CPalvoChat::ShowRecentHistory(int64_t contactId) {
    if (!m_bDocComplete) return;
    Call("fnResetRemoteBox");
    const model::ContactRecord c = model::GetContactCopy(contactId);
    std::vector<model::MessageRecord> records;
    int notVeryFresh = 0;
    if (!SessionHistory().ReadHistory(contactId, 0, records, true, false, &notVeryFresh, c.m_n64LastChatTime)) return;
    if (records.size() > 5) {
        records.erase(records.begin(), records.end() - 5);
        notVeryFresh = 1;
    }
    for (const model::MessageRecord& r : records)
        BuildMessageHtml(0, r.m_n64Time, r.m_abyPayload.data(), r.m_nMsgID, r.m_n64SenderID, r.m_nFlag != 0,
                         r.m_byType == 47 && model::Session().g_bEnableMob);
    if (notVeryFresh) Call("fnPromptNotVeryFreshMsg");
    Call("fnProcessNotfoundInlineImgAll", {"图片未找到"});
}

void CPalvoChat::OnShowHistoryMsgsClick() {
    m_nHistoryPage = SessionHistory().GetHistoryPageCount(m_n64PeerID);
    ShowHistoryView(0);
}

void CPalvoChat::UpdateProfileShowing() { Call("fnUpdateProfileShowwing"); }

void CPalvoChat::BreakCoverPromptNewMsg() { Call("fnBreakCoverPromptNewMsg"); }

void CPalvoChat::BuildMessageHtml(int bHistoryPage, int64_t n64Time, const uint8_t* pPayload, uint32_t nMsgID,
                                  int64_t n64SenderID, int bPlain, int bMob) {
    if (!m_bDocComplete) return;
    if (!bHistoryPage) m_n64LastMsgTime = model::Now();
    MessageHtmlEnv env;
    env.myUserId = model::Session().g_n64UserID;
    env.crowdMode = m_nChatMode == CHAT_CROWD;
    env.classicLayout = model::Session().g_Options.palvo_opt_classic_chat_ui != 0;
    env.fontColor = model::Session().g_Options.palvo_opt_font_color;
    env.fontColorPeer = model::Session().g_Options.palvo_opt_font_colorpeer;
    env.fontSize = model::Session().g_Options.palvo_opt_font_size;
    env.fontBold = model::Session().g_Options.palvo_opt_font_bold;
    env.peerName = m_strPeerName;
    {
        std::lock_guard lock(model::g_csGlobal);
        env.selfName = model::Session().g_strNickname;
    }
    if (env.selfName.empty()) env.selfName = util::Int64ToString(model::Session().g_n64UserID);
    if (n64SenderID != model::Session().g_n64UserID) env.peerPortrait = model::GetPortraitFileToShow(n64SenderID);
    env.selfPortrait = model::GetCrowdPortraitPath(model::Session().g_n64UserID);
    env.findImage = [](int32_t id, bool peer) { return peer ? util::GetReceivedImagePath(id) : util::GetSentImagePath(id); };
    env.imageSize = [](const std::string& path, int* w, int* h) { return util::GetImageInfo(path, *w, *h) && *w > 0; };
    const MessageHtml m = BuildMessageHtmlParts(n64Time, pPayload, model::MessageRecord::kPayloadMax, nMsgID, n64SenderID,
                                                bPlain != 0, bMob != 0, env);
    if (!m.show || m.whisper) return;
    if (bHistoryPage) {
        Call("fnHistoryViewShowPage", {m.row, std::to_string(m_nHistoryPage),
                                       std::to_string(SessionHistory().GetHistoryPageCount(m_n64PeerID))});
        return;
    }
    Call("fnAppendChatMessage", {m.row, m.text, m.peerSaid ? "1" : "0", m.timeText, m.hasImg ? "1" : "0",
                                 m_nChatMode == CHAT_CROWD ? "1" : "0", bMob ? "1" : "0"});
}

void CPalvoChat::AppendSysMsg(const std::string& text, int type, int actionType, const std::string& actionParam) {
    Call("fnAppendSysMsg", {SysMsgTimeText(), text, std::to_string(type), std::to_string(actionType), actionParam});
}

bool CPalvoChat::IsAVWaitBarMode() { return (Call("fnIsAVWaitBarMode").AsInt() & 0xFFFF) != 0; }
bool CPalvoChat::IsFileTranMode() { return (Call("fnIsFileTranMode").AsInt() & 0xFFFF) != 0; }

void CPalvoChat::SendLocalMessage() {
    if (!m_bDocComplete) return;
    const std::string json = Call("fnGetLocalMsg").AsText();
    // Read whole (no fixed buffer): a text over the limit is handed back below.
    const LocalMessage lm = ParseLocalMessage(json);
    if (lm.text.empty() && lm.imgCount <= 0) return;
    const int maxChars = m_nChatMode == CHAT_CROWD ? kMaxCharsCrowd : kMaxChars;
    const size_t chars = CharCount(lm.text);
    if (chars > static_cast<size_t>(maxChars)) {
        // Never cut behind the user's back: the text goes back to the input box.
        Call("fnLocalboxPasteText", {lm.text});
        AppendSysMsg("消息过长：最多 " + std::to_string(maxChars) + " 个字符，当前 " + std::to_string(chars) + " 个。请删减后再发送。",
                     SMT_ALERT, SMAT_NONE, "");
        return;
    }
    if (m_nChatMode != CHAT_SINGLE) return;  // crowd and conference texts come with their own roads
    std::vector<std::string> deleteList;
    std::vector<LocalImage> imgs = ParseLocalImages(lm.imgs);
    PrepareLocalImages(imgs, deleteList);

    net::TransferTask task;
    int32_t files = 0;
    for (const LocalImage& img : imgs) {
        int64_t size = 0;
        if (EmoticonOfPath(img.filepath) != -1 || !FileSize(img.filepath, &size) || size <= 0) continue;
        if (net::AddFile(task, img.id, static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)), img.filepath)) ++files;
    }
    std::vector<uint8_t> plain;
    if (!BuildChatTask(lm.text, imgs, files, 0, kTypeText, task, &plain)) return;
    BuildMessageHtml(0, model::Now(), plain.data(), task.m_nMsgID, model::Session().g_n64UserID, 0, 0);

    if (net::AddReceiver(task, model::GetContactCopy(m_n64PeerID))) net::StartMsgSend(task);
    task.m_n64PeerID = m_n64PeerID;
    task.m_n64ReceiverID = m_n64PeerID;
    task.m_strText = lm.text;
    model::PendingMessage pm;
    pm.m_nMsgID = static_cast<int32_t>(task.m_nMsgID);
    pm.m_byType = kTypeText;
    pm.m_n64ReceiverID = m_n64PeerID;
    pm.m_strText = lm.text;
    auto copy = std::make_shared<net::TransferTask>();
    net::AssignTransferTask(*copy, task);
    pm.m_pTask = std::move(copy);
    model::AddPendingMessage(m_n64PeerID, pm);

    model::TouchRecentContact(m_n64PeerID);
    SessionHistory().AppendHistory(m_n64PeerID, BuildSentHistoryRecord(task, plain, model::Session().g_n64UserID));
    std::vector<std::string> sentFiles;
    for (const net::FileEntry& f : task.m_vecFiles) sentFiles.push_back(f.m_strFullPath);
    for (int i = 0; i < task.m_nImages; ++i) sentFiles.push_back(task.m_aImages[static_cast<size_t>(i)].m_strPath);
    if (!sentFiles.empty()) model::AppendTempFilesList(util::GetUserSubFolder("history", util::Process().g_strUserID), sentFiles);
    for (auto it = deleteList.rbegin(); it != deleteList.rend(); ++it) {
        std::error_code ec;
        if (std::filesystem::exists(*it, ec)) std::filesystem::remove(*it, ec);
    }
}

void SendTypingNotice(CPalvoChat& window) {
    const model::ContactRecord c = model::GetContactCopy(window.m_n64PeerID);
    net::TransferTask task;
    if (!BuildTypingTask(task)) return;
    if (net::AddReceiver(task, c)) net::StartMsgSend(task);
}

void CPalvoChat::ShowTypingNotice() {
    StartTimer(TIMER_WRITTINGNOTIFY, 2000, m_nTimerWrittingNotify);
    Call("fnShowWrittingNotify");
}

void CPalvoChat::OnChatTimer(uint32_t id) {
    switch (id) {
    case TIMER_PASTEGUARD:
        StopTimer(m_nTimerPasteGuard);
        m_bPasteGuard = 0;
        break;
    case TIMER_DELAYEDPASTE:
        StopTimer(m_nTimerDelayedPaste);
        Call("fnLocalboxPasteText", {m_strPasteText});
        break;
    case TIMER_WRITTINGNOTIFY:
        StopTimer(m_nTimerWrittingNotify);
        Call("fnHideWrittingNotify");
        break;
    case TIMER_STALECHECK:
        if (model::Now() - m_n64LastMsgTime > kStaleSeconds && m_bDocComplete) Call("fnClearNotFreshMsg");
        break;
    case TIMER_ANCHOR:
        StopTimer(m_nTimerAnchor);
        m_bPlaceByAnchor = 0;
        break;
    default: break;
    }
}

void CPalvoChat::OnTimer(uint32_t nIDEvent) {
    OnChatTimer(nIDEvent);
    CPalvoBaseHtml::OnTimer(nIDEvent);
}

void CPalvoChat::ShowHistoryView(int page) {
    if (!m_bDocComplete) return;
    if (page > 0) m_nHistoryPage = page;
    Call("fnHistoryViewShow");
    std::vector<model::MessageRecord> records;
    if (!SessionHistory().ReadHistory(m_n64PeerID, m_nHistoryPage, records, false, false, nullptr, 0)) return;
    for (const model::MessageRecord& r : records)
        BuildMessageHtml(1, r.m_n64Time, r.m_abyPayload.data(), r.m_nMsgID, r.m_n64SenderID, r.m_nFlag != 0,
                         model::Session().g_bEnableMob && r.m_byType == 47);
    Call("fnProcessNotfoundInlineImgAll", {"图片未找到"});
}

void CPalvoChat::OnViewHistoryCmd() {
    m_nHistoryPage = SessionHistory().GetHistoryPageCount(m_n64PeerID);
    ShowHistoryView(0);
}

void CPalvoChat::OnClearHistoryCmd() { Call("fnPromptClearHistory"); }

void CPalvoChat::OnClearHistoryConfirmed() {
    if (!m_bDocComplete) return;
    Call("fnClearHistory");
    model::InlineImageFolders folders;
    folders.sent = util::GetAppSubFolder("temp");
    folders.received = util::GetUserSubFolder("received", util::Process().g_strUserID);
    SessionHistory().ClearHistory(m_n64PeerID, model::Session().g_n64UserID, model::Session().g_bEnableMob != 0, folders);
    m_nHistoryPage = 1;
}

void CPalvoChat::ActivatePage(int bForce) {
    if (WindowKind == 2) CPalvoBaseHtml::ActivatePage(bForce);
    if (m_bPlaceByAnchor) {
        StartTimer(TIMER_ANCHOR, 5000, m_nTimerAnchor);
        return;
    }
    const int64_t now = model::Now();
    if (!bForce && now - m_n64LastFocusTime <= 3) return;
    m_n64LastFocusTime = now;
    Call("fnSetDefaultFocus");
}

bool CPalvoChat::CanClose() {
    if (m_bCloseConfirmed || m_bClosingIntoMerge || m_nChatMode != CHAT_SINGLE || !IsFileTranMode()) return true;
    Call("fnPromptKeyTaskNotFinished");
    return false;
}

void CPalvoChat::CloseHtmlWindow() {
    if (m_bCloseAfterHangUp) {
        m_bCloseAfterHangUp = 0;
        CPalvoBaseHtml::CloseHtmlWindow();
        return;
    }
    if (m_nChatMode == CHAT_SINGLE) model::StampLastChatTime(m_n64PeerID);
    m_bClosing = 1;
    for (uint32_t* t : {&m_nTimerPasteGuard, &m_nTimerDelayedPaste, &m_nTimerRecvWatchdog, &m_nTimerWrittingNotify,
                        &m_nTimerStaleCheck, &m_nTimerMergedWrite, &m_nTimerScreenSize, &m_nTimerAnchor,
                        &m_nTimerConfWords, &m_nTimerMemberRefresh})
        StopTimer(*t);
    CPalvoBaseHtml::CloseHtmlWindow();
}

int64_t CPalvoChat::WindowProc(platform::Message& msg) {
    switch (msg.msg) {
    case platform::WM_AVCHATBOXTICK: ActivatePage(1); return 0;
    default: return CPalvoBaseHtml::WindowProc(msg);
    }
}

void CPalvoChat::OnClickSysmenuClose() { RequestClose(0); }

void CPalvoChat::OnClickSysmenuMin() {
    if (GtkWindow* w = GetGtkWindow()) gtk_window_iconify(w);
}

void CPalvoChat::OnKeyworkCfmOk() {
    m_bCloseConfirmed = 1;
    Call("fnClearKeyTaskCfmDlg");
    RequestClose(0);
}

}  // namespace chat
