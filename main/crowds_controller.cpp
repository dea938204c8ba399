/*
 * Carries the session's crowds from creation or joining through changes to leaving and dismissal.
 * Many page calls only pack their arguments into a block and post it to the main window, whose
 * handlers, wired in Bind, do the work; notices from other members arrive through PeerActions.
 * Much of it turns on crowd data replies: GetCrowdData asks, OnCrowdDataFetched receives, and what
 * had to wait for the answer (held texts, a setup dialog, a leave, a dismissal, an acceptance to
 * confirm) is finished there. The model's lists are read under g_csGlobal where they are touched
 * directly.
 */
#include "main/crowds_controller.h"

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "chat/core/send_message.h"
#include "chat/palvo_chat.h"
#include "chat/received_rows.h"
#include "main/chat_list.h"
#include "main/contacts_controller.h"
#include "main/core/crowd_join.h"
#include "main/core/crowd_notices.h"
#include "main/core/portraits_http.h"
#include "main/core/crowd_views.h"
#include "main/core/main_menus.h"
#include "main/core/session_hooks.h"
#include "main/info_window.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "model/crowd_notice.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/option_lists.h"
#include "model/portraits.h"
#include "model/profile_dictionary.h"
#include "model/record_lists.h"
#include "model/session_state.h"
#include "model/settings.h"
#include "net/crowd_late_sends.h"
#include "net/link_detect.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"
#include "util/json.h"
#include "util/log.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace mainwnd {

CrowdsController::CrowdsController(CPalvoDlg& dlg, const SessionHooks& hooks, InfoCard& info, DesktopView& desktop,
                                   PortraitUpkeep& portraits)
    : MainController(dlg), m_hooks(hooks), m_info(info), m_desktop(desktop), m_portraits(portraits) {}

namespace {

constexpr uint32_t ID_MENU_CREATEDCROWDS = 33154;
constexpr uint32_t ID_MENU_ATTENDEDCROWDS = 33155;
// With the interval below, forty tries last about a minute: the first is made at once and the
// other 39 take 58.5 seconds. Another crowd's announcement shortens that, see Announce.
constexpr int kAnnounceTries = 40;
constexpr uint32_t kAnnounceIntervalMs = 1500;
constexpr int64_t kAcceptanceWaitSeconds = 60;
constexpr uint32_t kLateSendCheckMs = 500;
constexpr uint32_t kExitNoticesPollMs = 50;
// Texts waiting for their crowd's data, all crowds together (each ~10 KB).
constexpr size_t kMaxHeldCrowdTexts = 100;
constexpr size_t kMaxCreatedCrowds = 1;
constexpr const char* kCreatedCrowdsFullText = "已达最大数量，不能再创建新群。";

// Only the shape is judged: any JSON object counts as the service's consent to a dismissal, and
// any other text as a refusal.
bool IsCrowdDataReply(const std::string& text) {
    Json::Value root;
    return util::ParseJson(text, root) && root.isObject();
}

// The user is out of the crowd: its window goes too, when it agrees to close.
void CloseCrowdWindow(int64_t crowdId) {
    if (chat::CPalvoChat* w = FindChatWindow(crowdId, chat::CHAT_CROWD); w && w->CanClose())
        platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
}

// A crowd the user is out of leaves no portrait behind, wherever one was kept.
void DeleteCrowdPortraits(int64_t crowdId) {
    // The picture may lie under either path, or under neither; unlink simply fails for a file that
    // is not there, and that is ignored.
    for (const std::string& path : {model::GetCrowdPortraitPath(crowdId), model::GetContactPortraitPath(crowdId)})
        if (!path.empty()) ::unlink(path.c_str());
}

// A text kept for members not reachable yet reached none of them: the
// sender's window says it did not go, as it does when nobody is reachable at once.
void ShowCrowdTextUnsent(int64_t crowdId) {
    if (chat::CPalvoChat* w = FindChatWindow(crowdId, chat::CHAT_CROWD))
        chat::ShowAlertLine(*w, chat::kNoCrowdReceiverText);
}

}  // namespace

// Nothing kept may start a timer of a window that is gone.
CrowdsController::~CrowdsController() { m_hooks.targets->lateCrowdSendWake = nullptr; }

// The handlers wired here and in BindCommands capture this, so the controller has to live as long
// as the window dispatches through maps. The wake hook is held outside the window's maps, which is
// why the destructor clears it separately.
void CrowdsController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    PeerActionRows& peer = Dlg().PeerActions();
    peer.OnCrowdNotice([this](model::MessageRecord& r) { OnCrowdNotice(r); });
    peer.On(chat::PeerAction::CrowdApplication, [this](model::MessageRecord& r) {
        // The user is told only of an application that passes the owner check in
        // OnCrowdApplication; any other is dropped silently.
        if (OnCrowdApplication(r)) NotifyNewMessage(Dlg().Faces(), r);
    });
    peer.On(chat::PeerAction::CrowdAccepted, [this](model::MessageRecord& r) { OnCrowdAcceptance(r); });
    peer.On(chat::PeerAction::HoldCrowdText, [this](model::MessageRecord& r) { HoldCrowdText(r); });
    maps.OnMessage(platform::WM_CROWDCREATED, [this](platform::Message& m) { return OnCrowdCreated(m); });
    maps.OnMessage(platform::WM_CROWDPORTRAITUPLOADED,
                   [this](platform::Message& m) { return OnCrowdPortraitUploaded(m); });
    maps.OnMessage(platform::WM_CROWDATTENDED, [this](platform::Message& m) { return OnCrowdAttended(m); });
    maps.OnMessage(platform::WM_CROWDDATAFETCHED, [this](platform::Message& m) { return OnCrowdDataFetched(m); });
    maps.OnMessage(platform::WM_GETCROWDDATA, [this](platform::Message& m) -> int64_t {
        // Take hands the posted block over to the handler, which then owns it. A message without a
        // block is ignored, here and in the other handlers.
        if (auto id = m.Take<int64_t>()) GetCrowdData(*id);
        return 0;
    });
    maps.OnTimer(TIMER_CROWDANNOUNCE, [this] { OnAnnounceTimer(); });
    maps.OnTimer(TIMER_CROWDLATESEND, [this] {
        // The timer ends itself once the call returns false. Whatever is kept later starts it
        // again through lateCrowdSendWake.
        if (!net::SendToLateCrowdMembers(Dlg().EngineRt(), {}, ShowCrowdTextUnsent)) Dlg().StopTimer(TIMER_CROWDLATESEND);
    });
    maps.OnTimer(TIMER_EXITCROWDNOTICES, [this] { OnExitNoticesTimer(); });
    m_hooks.targets->lateCrowdSendWake = [this] { Dlg().StartTimer(TIMER_CROWDLATESEND, kLateSendCheckMs); };
    maps.OnMessage(platform::WM_CROWDANNOUNCE, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) Announce(*id);
        return 0;
    });
    maps.OnMessage(platform::WM_UPDATEINNERNICKNAME, [this](platform::Message& m) -> int64_t {
        auto p = m.Take<ui::IdText>();
        // Only the page can pass the nickname on to the service, so nothing is sent while it is
        // not loaded.
        if (p && model::IsKnownCrowd(p->m_n64ID) && Dlg().m_bPageLoaded)
            Dlg().Call("fnUpdateMemberInnerNicknameToServer", {std::to_string(p->m_n64ID), p->m_strText});
        return 0;
    });
    maps.OnMessage(platform::WM_CROWDDELMEMBER, [this](platform::Message& m) -> int64_t {
        if (auto p = m.Take<ui::IdPair>()) DeleteCrowdMember(p->m_n64CrowdID, p->m_n64MemberID);
        return 0;
    });
    maps.OnMessage(platform::WM_ATTENDCROWDAPPLY, [this](platform::Message& m) { return OnAttendCrowdApply(m); });
    maps.OnMessage(platform::WM_ATTENDCROWDSENDMSG, [this](platform::Message& m) { return OnAttendCrowdSendMsg(m); });
    maps.OnMessage(platform::WM_NOTIFYAPPLIERCROWDATTENDED,
                   [this](platform::Message& m) { return OnNotifyApplierCrowdAttended(m); });
}

void CrowdsController::BindCommands(ui::WindowMaps& maps) {
    // A view chosen from the contacts menu takes the place of an open search.
    maps.OnCommand(ID_MENU_CREATEDCROWDS, [this] {
        if (Dlg().m_bPageLoaded) Dlg().Call("fnCloseSearch");
        ShowCreatedCrowds();
    });
    maps.OnCommand(ID_MENU_ATTENDEDCROWDS, [this] {
        if (Dlg().m_bPageLoaded) Dlg().Call("fnCloseSearch");
        ShowAttendedCrowds();
    });
    maps.OnCommand(ID_NEW_CROWD, [this] { CreateCrowd(); });
    maps.OnCommand(ID_SEARCH_CROWD, [this] { DlgSearchCrowdInit(); });
    maps.OnCommand(ID_CROWD_SETUP, [this] { OnMenuConfigCrowd(model::Session().g_n64MenuContactID); });
}

// ---- Dialogs ----

bool CrowdsController::CreatedCrowdsFull() {
    // The lock covers just the look at the size. The answer can be out of date once the function
    // returns, so it serves to stop the dialog, not to reserve a place.
    std::lock_guard lock(model::g_csGlobal);
    return model::Lists().g_vecCreatedCrowds.size() >= kMaxCreatedCrowds;
}

void CrowdsController::CreateCrowd() {
    if (!Dlg().m_bDocComplete) return;
    if (CreatedCrowdsFull()) {
        m_desktop.PromptGlobalErr(kCreatedCrowdsFullText, 0);
        return;
    }
    Dlg().Call("fnCreateCrowd",
               {model::BuildCrowdCategoryOptions(model::GetProfileDictionary(), model::CategorySpacing::None)});
}

void CrowdsController::DlgSearchCrowdInit() {
    if (!Dlg().m_bDocComplete) return;
    m_info.CloseInfoDlg();
    Dlg().Call("fnDlgSearchCrowdInit",
               {model::BuildCrowdCategoryOptions(model::GetProfileDictionary(), model::CategorySpacing::Padded)});
}

// Opens the setup dialog at once when the crowd's data are in. Otherwise the id is remembered and
// OnCrowdDataFetched opens the dialog when the reply arrives.
void CrowdsController::OnMenuConfigCrowd(int64_t crowdId) {
    const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
    // Only the owner sets a crowd up, and not one that is gone.
    if (c.m_n64CrowdID <= 0 || c.m_bRemoved || c.m_bDismissed) return;
    if (c.m_n64OwnerID != model::Session().g_n64UserID) return;
    if (c.m_bDataReceived) {
        ConfigCrowd(c.m_n64CrowdID);
        return;
    }
    // Only one id is remembered: choosing setup for a second crowd before the first one's data
    // arrive replaces the first choice.
    m_n64ConfigCrowdID = c.m_n64CrowdID;
    // A fetch already under way brings the data as well.
    if (!model::IsCrowdDataRequested(c.m_n64CrowdID)) GetCrowdData(c.m_n64CrowdID);
}

void CrowdsController::ConfigCrowd(int64_t crowdId) {
    // Cleared before the checks, so that a call that ends early leaves no waiting id behind to
    // open the dialog at some later reply.
    m_n64ConfigCrowdID = 0;
    if (!Dlg().m_bDocComplete) return;
    // Read anew rather than handed in, because the crowd may have changed or gone between the menu
    // choice and the reply.
    const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
    if (c.m_n64CrowdID <= 0) return;
    Dlg().Call("fnConfigCrowd", {std::to_string(c.m_n64CrowdID), model::GetCrowdNameOrNumber(c), std::to_string(c.m_nAttendType),
                                 c.m_strQuestion, c.m_strAnswer, c.m_strNotice});
}

// ---- Views 3 and 4 ----

void CrowdsController::ShowCreatedCrowds() {
    if (!Dlg().m_bPageLoaded) return;
    Dlg().Call("fnShowCrowds", {kCreatedCrowdsTitle, "0", CrowdListJson(true)});
    // RefreshCrowdViews goes by this value, so it has to name the list last drawn, or a later
    // change would redraw the wrong one.
    model::Session().g_nDesktopView = kViewCreatedCrowds;
}

void CrowdsController::ShowAttendedCrowds() {
    if (!Dlg().m_bPageLoaded) return;
    Dlg().Call("fnShowCrowds", {kAttendedCrowdsTitle, "0", CrowdListJson(false)});
    model::Session().g_nDesktopView = kViewAttendedCrowds;
}

void CrowdsController::ShowCrowdInDesktop(int64_t crowdId) {
    if (!model::IsKnownCrowd(crowdId)) return;
    bool created = false;
    {
        // The lock ends with this block, before the view is drawn, so the call into the page does
        // not run under it.
        std::lock_guard lock(model::g_csGlobal);
        for (const model::CrowdRecord& c : model::Lists().g_vecCreatedCrowds)
            if (c.m_n64CrowdID == crowdId) created = true;
    }
    if (created) ShowCreatedCrowds();
    else ShowAttendedCrowds();
}

void CrowdsController::RefreshCrowdViews() {
    // Does nothing while the desktop shows another view, so a change to a crowd never pulls the
    // user away from it.
    const int32_t view = model::Session().g_nDesktopView;
    if (view == kViewCreatedCrowds) ShowCreatedCrowds();
    else if (view == kViewAttendedCrowds) ShowAttendedCrowds();
}

// ---- Creating and joining ----

int64_t CrowdsController::OnCrowdCreated(platform::Message& m) {
    auto info = m.Take<ui::CrowdCreatedInfo>();
    if (!info) return 0;
    std::error_code ec;
    // Index 99 with an existing file takes the way through the upload worker. All else, including
    // a file that has vanished, goes straight on to the same next message. With ec given, a failed
    // look at the file counts as no file instead of throwing.
    if (info->m_nSysIconIndex == 99 && !info->m_strTempIconFile.empty() &&
        std::filesystem::is_regular_file(info->m_strTempIconFile, ec)) {
        // Key and user id are fetched here and captured by value, so the worker needs neither the
        // window nor the process values.
        std::string key = Dlg().GetEncryptedSessionKey(false);
        std::string userId = util::Process().g_strUserID;
        // A lambda holding a unique_ptr could not be copied. The shared_ptr around it makes the
        // lambda copyable, and the worker moves the block out.
        auto shared = std::make_shared<std::unique_ptr<ui::CrowdCreatedInfo>>(std::move(info));
        // The worker posts WM_CROWDPORTRAITUPLOADED whatever the upload's outcome,
        // so a picture that never arrives loses no crowd.
        platform::StartThread("crowdportraitupload", [userId, key, shared] {
            ThreadCrowdPortraitFileUpload(userId, key, std::move(*shared));
        });
        return 0;
    }
    platform::PostMessage(platform::MainWindow(), platform::WM_CROWDPORTRAITUPLOADED, std::move(info));
    return 0;
}

int64_t CrowdsController::OnCrowdPortraitUploaded(platform::Message& m) {
    auto info = m.Take<ui::CrowdCreatedInfo>();
    if (!info) return 0;
    // Both ways out of OnCrowdCreated meet here, so the crowd enters the list only after the
    // upload attempt, if there was one.
    model::AddCreatedCrowd(MakeCreatedCrowd(info->m_n64CrowdID, info->m_strName, info->m_nCategory,
                                            info->m_nSubclass, info->m_strReadme, info->m_nSysIconIndex,
                                            info->m_n64IconFileCrc));
    ShowCrowdInDesktop(info->m_n64CrowdID);
    // With its (empty) member list known, the crowd takes the members that announce themselves.
    GetCrowdData(info->m_n64CrowdID);
    return 0;
}

int64_t CrowdsController::OnCrowdAttended(platform::Message& m) {
    auto text = m.Take<std::string>();
    if (!text) return 0;
    // One text serves twice: first for the crowd's record, then, once the crowd is listed, for its
    // data through ParseCrowdData. Text that gives no record adds nothing.
    const auto crowd = ReadAttendedCrowd(*text);
    if (!crowd) return 0;
    // An own picture the search already fetched; the upkeep fetches one missing.
    if (crowd->m_strPortraitFile.size() > 2) PlaceTempPortrait(crowd->m_n64CrowdID);
    model::AddAttendedCrowd(*crowd);
    int32_t stale = 0;
    if (model::ParseCrowdData(crowd->m_n64CrowdID, *text, &stale)) AfterCrowdData(crowd->m_n64CrowdID, stale);
    ShowCrowdInDesktop(crowd->m_n64CrowdID);
    return 0;
}

// ---- Crowd data ----

void CrowdsController::GetCrowdData(int64_t crowdId) {
    // An unknown crowd is not asked for, nor one already requested. A caller that needs fresh data
    // must therefore call ClearCrowdDataRequested first, as OnCrowdNotice does for a newcomer.
    if (!model::IsKnownCrowd(crowdId) || model::IsCrowdDataRequested(crowdId)) return;
    // When this returns false nothing is sent now. A fetch held back behind one still under way is
    // sent by OnCrowdDataFetched after that reply.
    if (model::MarkCrowdDataStale(crowdId)) AskCrowdData(crowdId);
}

void CrowdsController::AskCrowdData(int64_t crowdId) {
    // A request the page did not take brings no reply to wait for.
    if (!Dlg().Call("fnGetCrowdDataFromServer", {std::to_string(crowdId)}).AsBool()) model::ForgetCrowdDataFetch(crowdId);
}

// Common end of each road that brings in crowd data: a fetched reply, a crowd just joined and a
// confirmed acceptance. The data must already be stored, because the window, the link detection
// and the held texts all work from them.
void CrowdsController::AfterCrowdData(int64_t crowdId, int32_t portraitsStale) {
    if (portraitsStale) m_portraits.UpdatePortraits();
    CallHook(m_hooks.startLinkDetect, static_cast<int32_t>(net::LinkDetectParams::CrowdMembers), crowdId);
    // An open crowd window shows the members and description the reply
    // brought (and, for a crowd just joined, announces the user to them).
    if (chat::CPalvoChat* w = FindChatWindow(crowdId, chat::CHAT_CROWD)) chat::ShowCrowdData(*w);
    // Comes last, so the held texts are judged against the new data and appear in a window that
    // already shows the members.
    ReleaseHeldTexts(crowdId);
}

void CrowdsController::HoldCrowdText(const model::MessageRecord& record) {
    // When the store is full the new text is dropped and the older ones stay. A hundred texts of
    // about 10 KB bound it to roughly 1 MB.
    if (m_heldTexts.size() >= kMaxHeldCrowdTexts) {
        util::WriteLogF("crowd %lld: too many texts wait for crowd data, one dropped",
                        static_cast<long long>(record.m_n64CrowdID));
        return;
    }
    m_heldTexts.push_back(record);
    // Does nothing when a fetch is already under way; that reply releases this text too.
    GetCrowdData(record.m_n64CrowdID);
}

void CrowdsController::ReleaseHeldTexts(int64_t crowdId) {
    // The texts are taken out of m_heldTexts before any is handled again. OnPeerMessage may hold
    // one anew, and HoldCrowdText would then add to the vector while it was being walked.
    std::vector<model::MessageRecord> again;
    std::erase_if(m_heldTexts, [&](const model::MessageRecord& r) {
        if (r.m_n64CrowdID != crowdId) return false;
        again.push_back(r);
        return true;
    });
    for (const model::MessageRecord& r : again) OnPeerMessage(std::make_unique<model::MessageRecord>(r), Dlg().PeerActions());
}

void CrowdsController::Announce(int64_t crowdId) {
    // Tried until the link detection has reached a member.
    for (const Announcement& a : m_announce)
        if (a.crowdId == crowdId) return;
    // A crowd already in the list keeps the tries it has left; asking again does not renew them.
    m_announce.push_back({crowdId, kAnnounceTries});
    // One timer serves all announcements. Restarting it puts the next try a full interval after
    // the one made below, and that try also uses up one of each other waiting crowd's.
    Dlg().StopTimer(TIMER_CROWDANNOUNCE);
    Dlg().StartTimer(TIMER_CROWDANNOUNCE, kAnnounceIntervalMs);
    OnAnnounceTimer();
}

void CrowdsController::OnAnnounceTimer() {
    std::string nickname;
    {
        // The nickname is copied under the lock, so the sends below run without it.
        std::lock_guard lock(model::g_csGlobal);
        nickname = model::Session().g_strNickname;
    }
    std::vector<Announcement> left;
    // Taken by value: the counter is lowered in the copy, and the copy goes into the new list.
    for (Announcement a : m_announce) {
        const CrowdNoticeSend r = SendCrowdNotice17(Dlg().EngineRt(), a.crowdId, nickname);
        // Only NoReceiver is tried again. With one try left the counter falls to 0, the
        // announcement is given up and that is logged; Started ends it without a log line, and any
        // other result ends it at once with one.
        if (r == CrowdNoticeSend::NoReceiver && --a.triesLeft > 0) left.push_back(a);
        else if (r != CrowdNoticeSend::Started)
            util::WriteLogF("crowd %lld: join announcement not sent", static_cast<long long>(a.crowdId));
    }
    m_announce = std::move(left);
    if (m_announce.empty()) Dlg().StopTimer(TIMER_CROWDANNOUNCE);
}

// One message brings several kinds of answer, and the state kept for the crowd tells which it is:
// an acceptance to confirm, a leave, a dismissal or plain data. They are tried in this order, and
// each of the first three ends the handling.
int64_t CrowdsController::OnCrowdDataFetched(platform::Message& m) {
    auto block = m.Take<ui::IdText>();
    if (!block) return 0;
    const int64_t crowdId = block->m_n64ID;
    // Comes before the look-up because a crowd waiting for confirmation is not in the lists yet,
    // and the check below would throw its reply away.
    if (ConfirmAcceptance(crowdId, block->m_strText)) return 0;
    const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
    if (c.m_n64CrowdID <= 0) return 0;
    const int64_t self = model::Session().g_n64UserID;
    const int32_t view = model::Session().g_nDesktopView;
    // Set by DeleteCrowdMember when the user left before the data were there. The reply's text is
    // not examined here: the crowd goes whatever it says.
    if (c.m_bQuitPending) {
        DeleteCrowdPortraits(crowdId);
        // Sent before RemoveCrowd, which looks at the notices still kept for unreached members to
        // decide whether the member list must stay.
        SendCrowdNotice16(Dlg().EngineRt(), crowdId, self);
        RemoveCrowd(crowdId);
        // Handled again now that the crowd is gone, so that no text stays in the store waiting for
        // data that will not be asked for.
        ReleaseHeldTexts(crowdId);
        // Drawn again only where the desktop shows that list.
        if (view == kViewAttendedCrowds) ShowAttendedCrowds();
        CloseCrowdWindow(crowdId);
        CloseCrowdCard(crowdId);
        return 0;
    }
    if (c.m_bDismissPending) {
        // Told only once the service has dismissed it; a refusal keeps the
        // crowd. The answer carries the member list, the members to tell,
        // also when this session never fetched it: those not linked yet get
        // it once the link detection reaches them (RemoveCrowd).
        if (!IsCrowdDataReply(block->m_strText)) {
            model::ClearCrowdDismissing(crowdId);
            return 0;
        }
        DeleteCrowdPortraits(crowdId);
        // Parsed only to learn whom to tell, so the stale portraits are not asked for. Without a
        // readable list no notice goes out, but the crowd is still removed.
        if (model::ParseCrowdData(crowdId, block->m_strText, nullptr)) SendCrowdNotice19(Dlg().EngineRt(), crowdId);
        RemoveCrowd(crowdId);
        ReleaseHeldTexts(crowdId);
        if (view == kViewCreatedCrowds) ShowCreatedCrowds();
        CloseCrowdWindow(crowdId);
        CloseCrowdCard(crowdId);
        return 0;
    }
    int32_t stale = 0;
    const int parsed = model::ParseCrowdData(crowdId, block->m_strText, &stale);
    // A fetch held back while this one was out goes now.
    if (model::TakeHeldCrowdDataFetch(crowdId)) AskCrowdData(crowdId);
    if (!parsed) {
        // No answer or no data: a later request may try again.
        model::ClearCrowdDataRequested(crowdId);
        return 0;
    }
    AfterCrowdData(crowdId, stale);
    RefreshCrowdViews();
    // The crowd's card shows them too.
    if (InfoWindow* info = InfoWindow::FromHwnd(m_info.InfoDlg());
        info && !info->IsUser() && info->Id() == crowdId)
        info->ShowCrowdInfo();
    // Finishes what OnMenuConfigCrowd put off; 0 means that no dialog waits.
    if (m_n64ConfigCrowdID != 0 && m_n64ConfigCrowdID == crowdId) ConfigCrowd(crowdId);
    return 0;
}

// ---- Leaving, removing, dismissing ----

void CrowdsController::RemoveCrowd(int64_t crowdId) {
    // Read first, because the record is no longer there to ask after the removal and
    // RemoveMsgNotifier needs the owner.
    const int64_t owner = model::GetCrowdCopy(crowdId).m_n64OwnerID;
    // A leave or dismissal notice kept for members not reachable yet still
    // goes to them: the crowd's last list stays, out of sight, until then,
    // and the link detection looks for them.
    const bool leaving = net::KeepsCrowdSends(Dlg().EngineRt(), crowdId);
    // leaving tells the model to keep the last member list for the notices still to be sent.
    model::RemoveCrowd(crowdId, leaving);
    if (leaving) CallHook(m_hooks.startLinkDetect, static_cast<int32_t>(net::LinkDetectParams::CrowdMembers), crowdId);
    RemoveMsgNotifier(owner);
}

void CrowdsController::CloseCrowdCard(int64_t crowdId) {
    // The card may meanwhile show something else, so it is closed only when it shows this crowd.
    // IsUser matters because a user could carry the same number.
    if (InfoWindow* info = InfoWindow::FromHwnd(m_info.InfoDlg()); info && !info->IsUser() && info->Id() == crowdId)
        m_info.CloseInfoDlg();
}

// Covers both the owner removing a member and a member leaving. The local change and the notice to
// the members come first, the service is told last.
void CrowdsController::DeleteCrowdMember(int64_t crowdId, int64_t memberId) {
    // Without the page the service would never hear of it.
    if (!Dlg().m_bPageLoaded) return;
    // A copy, since RemoveCrowd may drop the record while the call at the end still needs its
    // owner and its data flag.
    const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
    if (c.m_n64CrowdID <= 0 || memberId <= 0) return;
    const int64_t self = model::Session().g_n64UserID;
    const bool owner = c.m_n64OwnerID == self;
    if (memberId != self) {
        // Only the owner removes others.
        if (!owner) return;
        SendCrowdNotice16(Dlg().EngineRt(), crowdId, memberId);
        model::RemoveCrowdMember(crowdId, memberId);
    } else {
        if (owner) return;  // the owner dismisses instead
        // With the data the members are known and the crowd can be left at once. Without them it
        // is only marked, and OnCrowdDataFetched completes the leave when the service answers.
        if (c.m_bDataReceived) {
            SendCrowdNotice16(Dlg().EngineRt(), crowdId, self);
            RemoveCrowd(crowdId);
            ShowAttendedCrowds();
            CloseCrowdWindow(crowdId);
        } else {
            model::MarkCrowdQuitting(crowdId);
        }
    }
    // The last argument tells the page whether the crowd's data were here before the change, which
    // decides what it does with the service's answer.
    const bool taken = Dlg().Call("fnCrowdDelMemberSubmitToServer",
                                  {std::to_string(crowdId), std::to_string(c.m_n64OwnerID), std::to_string(memberId), c.m_bDataReceived ? "1" : "0"})
                           .AsBool();
    // Without the data the page hands the answer on as crowd data, which an
    // older fetch's reply must not overtake to bring the member back.
    if (taken && memberId != self && !c.m_bDataReceived) model::AwaitCrowdDeletionReply(crowdId);
}

void CrowdsController::DismissCrowd(int64_t crowdId) {
    if (!model::IsCrowdOwner(crowdId, model::Session().g_n64UserID)) return;
    // Marked before the page is called, so that the answer finds m_bDismissPending set. The crowd
    // itself stays listed until OnCrowdDataFetched has seen the service agree.
    model::MarkCrowdDismissing(crowdId);
    Dlg().Call("fnCrowdDismissSubmitToServer", {std::to_string(crowdId), model::GetCrowdCopy(crowdId).m_bDataReceived ? "1" : "0"});
}

// ---- Notices from members ----

void CrowdsController::OnCrowdNotice(const model::MessageRecord& record) {
    // ApplyCrowdNotice changes the model and reports what it did; this method only follows up with
    // a fetch, an open window or the desktop list.
    const CrowdNoticeOutcome out = ApplyCrowdNotice(record);
    if (out.awaitsOwner) {
        // A removal or dismissal for a crowd whose data (and so its owner)
        // this session has not fetched: held, and judged again once the
        // service's data are in. A dismissed crowd the service calls so.
        model::ClearCrowdDataRequested(out.crowdId);
        // The request mark was cleared just before, otherwise GetCrowdData inside HoldCrowdText
        // would take the crowd as already asked for and the notice would wait in vain.
        HoldCrowdText(record);
        return;
    }
    if (!out.applied) return;
    // An open crowd window shows the change at once.
    if (chat::CPalvoChat* w = FindChatWindow(out.crowdId, chat::CHAT_CROWD)) chat::ShowCrowdNotice(*w, out);
    // A newcomer announces only its id and nickname: the crowd's data from the
    // service confirms it and brings its addresses.
    if (out.type == model::CROWD_NOTICE_ATTENDED) {
        model::ClearCrowdDataRequested(out.crowdId);
        GetCrowdData(out.crowdId);
    }
    if (out.leftCrowd || out.membersChanged) RefreshCrowdViews();
}

// ---- The exit ----

bool CrowdsController::HoldsExit(const std::function<void()>& resume) {
    // While the wait runs m_exitDone is set and the exit stays held. OnExitNoticesTimer empties it
    // before resuming, so the resumed exit gets false here and goes through; the start time stays
    // set, which keeps the wait from starting twice.
    if (m_exitHoldStartMs != 0) return static_cast<bool>(m_exitDone);  // waiting, or waited already
    // A last attempt for members who have become reachable since. What it sends then counts as in
    // flight in the next check.
    net::SendToLateCrowdMembers(Dlg().EngineRt());
    if (!net::CrowdNoticesInFlight(Dlg().EngineRt())) return false;
    m_exitHoldStartMs = platform::GetClock().NowMs();
    m_exitDone = resume;
    Dlg().StartTimer(TIMER_EXITCROWDNOTICES, kExitNoticesPollMs);
    return true;
}

void CrowdsController::OnExitNoticesTimer() {
    // The wait is bounded: after kExitNoticesWaitMs the exit goes on even with notices under way.
    const bool waited = platform::GetClock().NowMs() - m_exitHoldStartMs >= kExitNoticesWaitMs;
    net::SendToLateCrowdMembers(Dlg().EngineRt());
    if (!waited && net::CrowdNoticesInFlight(Dlg().EngineRt())) return;
    Dlg().StopTimer(TIMER_EXITCROWDNOTICES);
    if (waited) util::WriteLog("exit: crowd notices still on their way are given up");
    // Emptied before the call, because done resumes the exit and can come back into HoldsExit,
    // which must find nothing waiting. The explicit nullptr is needed as a moved-from
    // std::function need not be empty.
    auto done = std::move(m_exitDone);
    m_exitDone = nullptr;
    if (done) done();
}

// ---- Joining by application ----

int64_t CrowdsController::OnAttendCrowdApply(platform::Message& m) {
    auto p = m.Take<ui::AttendCrowdApplyParams>();
    if (!p) return 0;
    // The owner of the crowd has nobody to ask.
    if (p->m_n64AdminID == model::Session().g_n64UserID || p->m_n64CrowdID <= 0 || p->m_n64AdminID <= 0) return 0;
    if (!Dlg().m_bPageLoaded) return 0;
    // First half of an application: the page is asked for the owner's contact data. The way back
    // is fnAttendCrowdSendMsg, whose block OnAttendCrowdSendMsg turns into the message to the
    // owner.
    Dlg().Call("fnGetCrowdAdminCommData", {std::to_string(p->m_n64CrowdID), p->m_strCrowdName, p->m_strCrowdPortrait,
                                           p->m_strCrowdFsDomain, std::to_string(p->m_n64AdminID), p->m_strWords});
    return 0;
}

int64_t CrowdsController::OnAttendCrowdSendMsg(platform::Message& m) {
    auto p = m.Take<ui::AttendCrowdMsgParams>();
    if (!p) return 0;
    // No request comes out of contact data that cannot be read, and the user is never written to
    // himself.
    auto req = CrowdStrangerRequest(net::TYPE_APPLYTOATTENDCROWD, p->m_strAdminCommJson);
    if (!req || req->targetId == model::Session().g_n64UserID) return 0;
    req->subjectId = p->m_n64CrowdID;
    req->crowdName = p->m_strCrowdName;
    req->crowdPortrait = p->m_strCrowdPortrait;
    // thirdText carries the crowd's file domain, while the applicant's own words go in text.
    // OnNotifyApplierCrowdAttended fills thirdText the same way.
    req->thirdText = p->m_strCrowdFsDomain;
    req->text = p->m_strWords;
    net::ThreadSendMsgToStranger(Dlg().EngineRt(), *req);
    return 0;
}

int64_t CrowdsController::OnNotifyApplierCrowdAttended(platform::Message& m) {
    auto p = m.Take<ui::IdText>();
    if (!p) return 0;
    const model::CrowdRecord c = model::GetCrowdCopy(p->m_n64ID);
    // Only the owner tells an applicant that the crowd took him.
    if (c.m_n64CrowdID <= 0 || c.m_n64OwnerID != model::Session().g_n64UserID) return 0;
    // The applicant's contact data come from the message's text; the crowd's name, picture and
    // domain come from the owner's own record.
    auto req = CrowdStrangerRequest(net::TYPE_CROWDATTENDEDNOTIFY, p->m_strText);
    if (!req || req->targetId == c.m_n64OwnerID) return 0;
    req->subjectId = c.m_n64CrowdID;
    req->crowdName = model::GetCrowdNameOrNumber(c);
    req->crowdPortrait = c.m_strPortraitFile;
    req->thirdText = c.m_strFsDomain;
    net::ThreadSendMsgToStranger(Dlg().EngineRt(), *req);
    // The owner's own list takes the new member from the service.
    model::ClearCrowdDataRequested(c.m_n64CrowdID);
    GetCrowdData(c.m_n64CrowdID);
    return 0;
}

bool CrowdsController::OnCrowdApplication(const model::MessageRecord& r) {
    // Returns whether the user should hear of the application; it changes nothing itself. A
    // payload that is no readable packet counts as no application.
    const auto packet = net::StrangerMsgPacket::Read(r.m_abyPayload.data(), r.m_abyPayload.size());
    if (!packet) return false;
    // Applications go to the crowd's owner only.
    if (!model::IsKnownCrowd(packet->subjectId) ||
        !model::IsCrowdOwner(packet->subjectId, model::Session().g_n64UserID))
        return false;
    return true;
}

// An acceptance adds no crowd by itself. It is noted as a claim, the service is asked for the
// crowd's data, and ConfirmAcceptance decides when the reply is in.
void CrowdsController::OnCrowdAcceptance(const model::MessageRecord& r) {
    const auto packet = net::StrangerMsgPacket::Read(r.m_abyPayload.data(), r.m_abyPayload.size());
    if (!packet || packet->subjectId <= 0 || model::IsKnownCrowd(packet->subjectId)) return;
    if (model::IsAttendedCrowdsFull() || !Dlg().m_bPageLoaded) return;
    const int64_t now = model::Now();
    // A question to the service still open is not asked twice; one that was
    // never answered does not block a later acceptance.
    std::erase_if(m_accepting, [&](const PendingAcceptance& p) { return now - p.askedAt > kAcceptanceWaitSeconds; });
    // The same sender is not noted twice for one crowd, but another sender gets a claim of his
    // own. A claim made at second 1000 still blocks at 1060 and is dropped from 1061 on.
    for (const PendingAcceptance& p : m_accepting)
        if (p.crowdId == packet->subjectId && p.senderId == r.m_n64SenderID) return;
    // The whole message is kept along with the claim, since the user is notified of it only after
    // the confirmation.
    m_accepting.push_back({packet->subjectId, r.m_n64SenderID, packet->crowdName, packet->crowdPortrait, r, now});
    // Called directly because GetCrowdData refuses a crowd that is not in the lists.
    Dlg().Call("fnGetCrowdDataFromServer", {std::to_string(packet->subjectId)});
}

bool CrowdsController::ConfirmAcceptance(int64_t crowdId, const std::string& reply) {
    // Every claim on the crowd is judged by the one reply: only its owner's can pass.
    std::vector<PendingAcceptance> claims;
    // The claims are taken out whatever the verdict, so one reply settles them and a later one is
    // treated as ordinary crowd data.
    std::erase_if(m_accepting, [&](const PendingAcceptance& p) {
        if (p.crowdId != crowdId) return false;
        claims.push_back(p);
        return true;
    });
    // False lets OnCrowdDataFetched go on with the reply. With claims present the result is true
    // even when none passes, which ends the handling there.
    if (claims.empty()) return false;
    std::optional<model::CrowdRecord> crowd;
    const model::MessageRecord* accepted = nullptr;
    for (const PendingAcceptance& c : claims) {
        auto confirmed = ConfirmCrowdAcceptance({c.crowdId, c.senderId, c.crowdName, c.crowdPortrait}, reply,
                                                model::Session().g_n64UserID);
        // The first confirmed claim supplies the crowd and the message to show. A further
        // confirmed one is passed over, and only those not confirmed are logged.
        if (confirmed && !crowd) {
            crowd = std::move(confirmed);
            // Points into claims, which is not changed after this and lives until the function
            // returns.
            accepted = &c.record;
        } else if (!confirmed) {
            util::WriteLogF("crowd %lld: acceptance from %lld not confirmed by the service",
                            static_cast<long long>(crowdId), static_cast<long long>(c.senderId));
        }
    }
    if (!crowd || model::IsKnownCrowd(crowdId)) return true;
    model::AddAttendedCrowd(*crowd);
    int32_t stale = 0;
    if (model::ParseCrowdData(crowdId, reply, &stale)) AfterCrowdData(crowdId, stale);
    ShowCrowdInDesktop(crowdId);
    // Comes last, so the crowd is already listed and drawn when the user is told of it.
    NotifyNewMessage(Dlg().Faces(), *accepted);
    return true;
}

// ---- Page-callable methods ----

void CrowdsController::RegisterExternalMethods() {
    // The page calls registered through Dlg() use this controller and act at once. Their arguments
    // are counted from 1, in the order the page gives them.
    Dlg().OnPageCall("fnMarkCrowdDismissed", [this](const ui::ExternalArgs& a) {
        model::MarkCrowdDismissed(a.Id(1));
        // What waited for the crowd's data has nothing more to wait for.
        std::erase_if(m_heldTexts, [&](const model::MessageRecord& r) { return r.m_n64CrowdID == a.Id(1); });
        RefreshCrowdViews();
        // An open window of the crowd says it was dismissed.
        if (chat::CPalvoChat* w = FindChatWindow(a.Id(1), chat::CHAT_CROWD)) chat::ShowCrowdData(*w);
        return ui::ScriptValue();
    });
    // The notices go out through this session's engine.
    Dlg().OnPageCall("fnCrowdCfgUpdated", [this](const ui::ExternalArgs& a) {
        const int64_t crowdId = a.Id(1);
        const bool changed = a.Number(7) != 0;
        // Without a changed notice the sixth argument is not taken over and 0 is passed in its
        // place.
        model::UpdateCreatedCrowd(crowdId, a.Number(2), a.Text(3), a.Text(4), a.Text(5), changed ? a.Id(6) : 0);
        // Sent after the update, because the notice text is read back from the model.
        if (changed) SendCrowdConfigNotice(Dlg().EngineRt(), crowdId, model::GetCrowdNotice(crowdId), a.Id(6));
        return ui::ScriptValue();
    });
    Dlg().OnPageCall("fnCrowdBroadcastInnerNickname", [this](const ui::ExternalArgs& a) {
        const int64_t crowdId = a.Id(2);
        // Stored first, so the model holds the new name whether or not a member can be reached.
        model::SetCrowdSelfNickname(crowdId, a.Text(1));
        SendCrowdNicknameNotice(Dlg().EngineRt(), crowdId, a.Text(1));
        return ui::ScriptValue();
    });
    // These handlers capture no controller, so one registration serves the whole process even if a
    // second controller is made. Those that change something only post to the main window, and the
    // block's ownership goes with the message.
    static std::once_flag once;
    std::call_once(once, [] {
        using ui::ExternalArgs;
        using ui::ScriptValue;
        ui::RegisterExternalHandler("fnIsCrowd", [](const ExternalArgs& a) {
            return ScriptValue::Bool(model::IsKnownCrowd(a.Id(1)));
        });
        ui::RegisterExternalHandler("fnIsCrowdAdmin", [](const ExternalArgs& a) {
            return ScriptValue::Bool(model::IsKnownCrowd(a.Id(1)) && model::IsCrowdOwner(a.Id(1), a.Id(2)));
        });
        ui::RegisterExternalHandler("fnIsReachAttendedCrowdsMaxCnt", [](const ExternalArgs&) {
            return ScriptValue::Bool(model::IsAttendedCrowdsFull() != 0);
        });
        ui::RegisterExternalHandler("fnCrowdCreated", [](const ExternalArgs& a) {
            const int64_t id = model::ParseLeadingInt64(a.Text(1));
            // The page learns from false that no crowd was made. True means only that the message
            // was posted, as the crowd is added later.
            if (id <= 0) return ScriptValue::Bool(false);
            auto info = std::make_unique<ui::CrowdCreatedInfo>();
            info->m_n64CrowdID = id;
            info->m_strName = a.Text(2);
            info->m_nCategory = a.Number(3);
            info->m_nSubclass = a.Number(4);
            info->m_strReadme = a.Text(5);
            info->m_nSysIconIndex = a.Number(6);
            info->m_strTempIconFile = a.Text(7);
            info->m_n64IconFileCrc = a.Id(8);
            platform::PostMessage(platform::MainWindow(), platform::WM_CROWDCREATED, std::move(info));
            return ScriptValue::Bool(true);
        });
        ui::RegisterExternalHandler("fnCrowdAttended", [](const ExternalArgs& a) {
            platform::PostMessage(platform::MainWindow(), platform::WM_CROWDATTENDED, std::make_unique<std::string>(a.Text(1)));
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnCrowdDataFetched", [](const ExternalArgs& a) {
            auto block = std::make_unique<ui::IdText>();
            // The page gives the text first and the crowd id second, the reverse of the block's
            // order; fnNotifyApplierCrowdAttended does the same.
            block->m_n64ID = a.Id(2);
            block->m_strText = a.Text(1);
            platform::PostMessage(platform::MainWindow(), platform::WM_CROWDDATAFETCHED, std::move(block));
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnAttendCrowdApply", [](const ExternalArgs& a) {
            auto p = std::make_unique<ui::AttendCrowdApplyParams>();
            p->m_n64CrowdID = a.Id(1);
            p->m_strCrowdName = a.Text(2);
            p->m_strCrowdPortrait = a.Text(3);
            p->m_strCrowdFsDomain = a.Text(4);
            p->m_n64AdminID = a.Id(5);
            p->m_strWords = a.Text(6);
            platform::PostMessage(platform::MainWindow(), platform::WM_ATTENDCROWDAPPLY, std::move(p));
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnAttendCrowdSendMsg", [](const ExternalArgs& a) {
            auto p = std::make_unique<ui::AttendCrowdMsgParams>();
            p->m_strAdminCommJson = a.Text(1);
            p->m_strWords = a.Text(2);
            p->m_strCrowdFsDomain = a.Text(3);
            p->m_strCrowdPortrait = a.Text(4);
            p->m_strCrowdName = a.Text(5);
            p->m_n64CrowdID = a.Id(6);
            platform::PostMessage(platform::MainWindow(), platform::WM_ATTENDCROWDSENDMSG, std::move(p));
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnNotifyApplierCrowdAttended", [](const ExternalArgs& a) {
            auto block = std::make_unique<ui::IdText>();
            block->m_n64ID = a.Id(2);
            block->m_strText = a.Text(1);
            platform::PostMessage(platform::MainWindow(), platform::WM_NOTIFYAPPLIERCROWDATTENDED, std::move(block));
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnCalcMedalsAndMemberLevel", [](const ExternalArgs& a) {
            return ScriptValue::Text(MedalsAndMemberLevelJson(a.Id(1), model::IsBeforeServerTime(a.Id(2)) != 0));
        });
        // Names of crowd categories and subclasses for the crowd dialogs; empty out of range.
        ui::RegisterExternalHandler("fnTranslateCrowdCategory", [](const ExternalArgs& a) {
            return ScriptValue::Text(model::GetProfileDictionary().GetCrowdCategoryName(a.Number(1)));
        });
        ui::RegisterExternalHandler("fnTranslateCrowdSubclass", [](const ExternalArgs& a) {
            return ScriptValue::Text(model::GetProfileDictionary().GetCrowdSubclassName(a.Number(1), a.Number(2)));
        });
        ui::RegisterExternalHandler("fnCrowdTranslateSubclassHTML", [](const ExternalArgs& a) {
            return ScriptValue::Text(model::BuildCrowdSubclassOptions(model::GetProfileDictionary(), a.Number(1)));
        });
    });
}

}  // namespace mainwnd
