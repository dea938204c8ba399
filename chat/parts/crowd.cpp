/*
 * Drives the page of one crowd's chat window. SetChatCrowd has to come before StartPage, because
 * the start call takes the number, name and owner flag from the fields it fills. StartPage sends
 * those values, then either shows the members or asks the main window for the crowd's data, which
 * comes back through OnCrowdDataArrived. Crowd records are read as fresh copies from the model,
 * and work for others goes to the main window as posted messages. Outside the page start, calls
 * into the page are dropped while m_bDocComplete is not set.
 */
#include "chat/parts/crowd.h"

#include <system_error>

#include "chat/core/chat_page_args.h"
#include "chat/core/open_crowds.h"
#include "chat/palvo_chat.h"
#include "chat/parts/conversation.h"
#include "model/contact_record.h"
#include "model/crowd_notice.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "model/settings.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "ui/param_blocks.h"
#include "util/text.h"

namespace chat {

namespace {

// OnCrowdAlbumClick shows this through the page's notice call when the crowd is gone or the user
// is no longer in it.
constexpr const char* kAlbumClosedText = "相册暂不开放";

// Online members show their status; everyone else is the page's OFFLINE.
int ShownStatus(const model::ContactRecord& m) { return m.m_bOnline ? m.m_enumOnlineStatus : 1; }

// The crowd is there and the user still in it.
bool IsLiveCrowd(const model::CrowdRecord& c) { return c.m_n64CrowdID > 0 && !c.m_bRemoved && !c.m_bDismissed; }

}  // namespace

// Takes the crowd off the open-window marks; a mark left behind would still count it as having a
// window.
CrowdPart::~CrowdPart() { MarkCrowdWindow(m_n64CrowdID, false); }

// The handlers keep a bare `this`, so the part has to live as long as the maps can call them. The
// timer asks for the light refresh only; StartPage and OnCrowdDataArrived ask for the full list.
void CrowdPart::Bind(ui::WindowMaps& maps) {
    maps.OnTimer(TIMER_MEMBERREFRESH, [this] { ShowCrowdMembers(true); });
    maps.OnClick("action_whisper", [this] { OnWhisperToggleClick(); });
    maps.OnClick("action_delmember", [this] { OnDelMemberClick(); });
    maps.OnClick("alert_del_cfm_ok", [this] { OnDeleteConfirmOk(); });
    maps.OnClick("a_crowdalbum", [this] { OnCrowdAlbumClick(); });
    maps.OnClick("a_crowdnotice", [this] { OnCrowdNoticeClick(); });
    maps.OnClick("a_crowdsetup", [this] { OnCrowdSetupClick(); });
    maps.OnClick("crowd_setup_ok", [this] { OnCrowdSetupOk(); });
}

// A crowd named Chess with id 12345 gives "Chess (12345)". One without a name gives "12345
// (12345)", because SetChatCrowd puts the number in the name's place.
std::string CrowdPart::Title() const { return m_strCrowdName + " (" + util::Int64ToString(m_n64CrowdID) + ")"; }

int CrowdPart::Width() const { return kCrowdWidth; }

void CrowdPart::ApplyLook() {
    m_w.m_nBorderBitmapID = IDB_BORDER_CROWD;
    m_w.m_fBorderScaleX = 1.56f;
    m_w.m_fBorderScaleY = 1.6645367f;
    // The offset is 46 times the scale with the fraction cut off: 46 * 1.56 = 71.76 gives 71, and
    // 46 * 1.6645367 = 76.57 gives 76 in the next line. Both scales must be set before they are
    // read here.
    m_w.m_nBorderOffsetX = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleX));
    m_w.m_nBorderOffsetY = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleY));
}

// Unmarks the old crowd before marking the new one. If the same id is given again, the reverse
// order would leave the open window unmarked.
void CrowdPart::SetChatCrowd(int64_t crowdId) {
    MarkCrowdWindow(m_n64CrowdID, false);
    MarkCrowdWindow(crowdId, true);
    m_n64CrowdID = crowdId;
    m_strCrowdNumber = util::Int64ToString(crowdId);
    const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
    // The stored name wins, then the number; an id of 0 or less without a stored name gives an
    // empty name, not "0".
    m_strCrowdName = !c.m_strCrowdName.empty() ? c.m_strCrowdName : crowdId > 0 ? m_strCrowdNumber : std::string();
    m_bCrowdAdmin = model::IsCrowdOwner(crowdId, model::Session().g_n64UserID) ? 1 : 0;
}

// Does not test m_bDocComplete itself, so the caller must know that the page can take the call.
void CrowdPart::InitCrowdPage(const model::CrowdRecord& c) {
    ChatPageOptions o;
    o.albumPath = model::Session().g_strAlbumPath;
    o.fontBold = model::Session().g_Options.palvo_opt_font_bold;
    o.fontColor = model::Session().g_Options.palvo_opt_font_color;
    o.fontColorPeer = model::Session().g_Options.palvo_opt_font_colorpeer;
    CrowdArgs a;
    a.crowdId = m_strCrowdNumber;
    a.name = m_strCrowdName;
    a.readme = c.m_strReadme;
    // Built-in icons are numbers of at most two digits; else a file.
    if (c.m_strPortraitFile.size() <= 2) {
        // An empty string lands here too and goes to the page as an empty portrait; "7" and "42"
        // pass as they are.
        a.portrait = c.m_strPortraitFile;
    } else {
        // Wherever the crowd's picture lies: the per-user folder, the shared
        // one or the temporary one.
        a.portrait = model::GetPortraitFileToShow(m_n64CrowdID);
    }
    a.admin = m_bCrowdAdmin;
    a.dataReceived = c.m_bDataReceived;
    // Lets OnCrowdDataArrived restart the page just once: the second start runs with the data
    // there and so clears this flag.
    m_bStartedWithoutData = !c.m_bDataReceived;
    m_lastInitArgs = BuildInitCrowdArgs(o, a);
    m_w.Call("fnInitCrowd", m_lastInitArgs);
}

// The order fixes what the user reads: history first, then the line about lost membership.
// ShowCrowdMembers cannot add that line during the first start, because m_bHistoryShown is still
// false when it runs.
void CrowdPart::StartPage() {
    const model::CrowdRecord c = model::GetCrowdCopy(m_n64CrowdID);
    InitCrowdPage(c);
    // A crowd known only from the login has no member list yet: the main
    // window fetches it and shows it here when it comes.
    if (!c.m_bDataReceived && !c.m_bDataRequested)
        platform::PostMessage(platform::MainWindow(), platform::WM_GETCROWDDATA, platform::MakePayload<int64_t>(m_n64CrowdID));
    else
        ShowCrowdMembers(false);
    m_w.Conversation().ShowRecentCrowdHistory();
    m_bHistoryShown = true;
    // Reads the crowd again instead of using `c`, so a removal stored during the start is still
    // told.
    TellIfNotMember(model::GetCrowdCopy(m_n64CrowdID));
}

void CrowdPart::TellIfNotMember(const model::CrowdRecord& c) {
    // Removed from the crowd, or the crowd dismissed: the empty list is told
    // once, below what was said before.
    if (m_bToldNotMember || (!c.m_bRemoved && !c.m_bDismissed)) return;
    // Not reset in this class, so later full lists stay quiet. With both flags set, the dismissal
    // is the one told.
    m_bToldNotMember = true;
    m_w.Conversation().AppendSysMsg(c.m_bDismissed ? kLineCrowdDismissed : kLineNotCrowdMember, SMT_ALERT, SMAT_NONE, "");
}

void CrowdPart::OnCrowdDataArrived() {
    if (!m_w.m_bDocComplete) return;
    const model::CrowdRecord c = model::GetCrowdCopy(m_n64CrowdID);
    // Only the page's start call shows the description (and the owner's
    // controls), so a page started before the data is started again with them.
    if (m_bStartedWithoutData && c.m_bDataReceived) {
        m_bCrowdAdmin = model::IsCrowdOwner(m_n64CrowdID, model::Session().g_n64UserID) ? 1 : 0;
        InitCrowdPage(c);
    }
    ShowCrowdMembers(false);
}

void CrowdPart::UpdateCrowdPortrait(const std::string& file) {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnUpdateCrowdPortrait", {file});
}

// The page answers with text, of which the leading number is taken. Callers can treat 0 as no
// selection.
int64_t CrowdPart::GetCrowdSelectedMemberID() {
    if (!m_w.m_bDocComplete) return 0;
    return model::ParseLeadingInt64(m_w.Call("fnGeCrowdSelectedMemberID").AsText());
}

void CrowdPart::ShowWhisper(int64_t memberId, bool notify) {
    if (!m_w.m_bDocComplete) return;
    if (memberId != GetCrowdSelectedMemberID()) {
        if (notify) m_w.Call("fnShowWhisperNotifier", {util::Int64ToString(memberId)});
        return;
    }
    const model::ContactRecord m = model::GetCrowdMemberCopy(m_n64CrowdID, memberId);
    // The member may be gone from the model by now; then the page keeps what it shows.
    if (m.m_n64ContactID <= 0) return;
    // The newest line first.
    std::string lines;
    // The lines are joined with nothing between them: a, b, c in stored order go out as cba.
    for (auto it = m.m_vecChatLines.rbegin(); it != m.m_vecChatLines.rend(); ++it) lines += *it;
    m_w.Call("fnShowWhisper", {lines});
}

void CrowdPart::OnWhisperToggleClick() {
    if (!m_w.m_bDocComplete) return;
    m_bWhisper = m_bWhisper ? 0 : 1;
    m_w.Call("fnWhisperToggle", {std::to_string(m_bWhisper)});
}

// Builds the list once and sends it by one of two page calls. The refresh returns early, so the
// membership line, the notice mark, the join announcement and the timer restart belong to the full
// list alone.
void CrowdPart::ShowCrowdMembers(bool instantOnly) {
    if (!m_w.m_bDocComplete) return;
    const model::CrowdRecord c = model::GetCrowdCopy(m_n64CrowdID);
    std::vector<CrowdMemberItem> items;
    items.reserve(c.m_vecMembers.size());
    // The others only: the user is no one to pick for a whisper or a removal.
    for (const model::ContactRecord& m : c.m_vecMembers) {
        CrowdMemberItem it;
        it.id = m.m_n64ContactID;
        it.nickname = model::GetDisplayName(m);
        it.portrait = model::GetPortraitFileToShow(m.m_n64ContactID);
        it.onlineStatus = ShownStatus(m);
        items.push_back(std::move(it));
    }
    const std::string json = BuildCrowdMembersJson(items);
    if (instantOnly) {
        m_w.Call("fnUpdateMembersInstantData", {json});
        return;
    }
    m_w.Call("fnShowMembers", {json});
    if (m_bHistoryShown) TellIfNotMember(c);
    UpdateCrowdNoticeReadNotify();
    // A crowd just joined announces the user once its members are shown; the
    // main window sends the notice as soon as a member can be reached.
    if (c.m_bJoinPending) {
        // Cleared before the message is posted, so another full list shown before the main window
        // has handled it does not announce the user twice.
        model::ClearCrowdJoinPending(m_n64CrowdID);
        platform::PostMessage(platform::MainWindow(), platform::WM_CROWDANNOUNCE, platform::MakePayload<int64_t>(m_n64CrowdID));
    }
    // Stopped first so that the next refresh comes six seconds after this full list, not at the
    // end of an interval already running.
    m_w.StopTimer(TIMER_MEMBERREFRESH);
    m_w.StartTimer(TIMER_MEMBERREFRESH, 6000);
}

void CrowdPart::UpdateCrowdNoticeReadNotify() {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnUpdateCrowdNoticeReadNotify", {std::to_string(model::IsCrowdNoticeRead(m_n64CrowdID))});
}

void CrowdPart::UpdateMemberInnerNickname(int64_t memberId) {
    if (!m_w.m_bDocComplete) return;
    const model::ContactRecord m = model::GetCrowdMemberCopy(m_n64CrowdID, memberId);
    if (m.m_n64ContactID <= 0) return;
    m_w.Call("fnCrowdUpdateMemberInnerNickname", {util::Int64ToString(memberId), model::GetDisplayName(m)});
}

void CrowdPart::OnCrowdMemberDeleted(int64_t memberId) {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnCrowdMemberDeleted", {util::Int64ToString(memberId)});
}

// The member must be stored in that crowd before the call, since name, portrait and status are
// read from the model; otherwise nothing is added to the page.
void CrowdPart::OnCrowdMemberAttended(int64_t crowdId, int64_t memberId) {
    if (!m_w.m_bDocComplete) return;
    const model::ContactRecord m = model::GetCrowdMemberCopy(crowdId, memberId);
    if (m.m_n64ContactID <= 0) return;
    m_w.Call("fnCrowdMemberAttended", {util::Int64ToString(m.m_n64ContactID), model::GetDisplayName(m),
                                       model::GetPortraitFileToShow(m.m_n64ContactID), std::to_string(ShownStatus(m))});
}

void CrowdPart::UpdateMemberPortrait(const std::string& memberId, const std::string& file) {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnUpdateMemberPortrait", {memberId, file});
}

void CrowdPart::OnCrowdAlbumClick() {
    if (!m_w.m_bDocComplete) return;
    const model::CrowdRecord c = model::GetCrowdCopy(m_n64CrowdID);
    if (!IsLiveCrowd(c)) {
        m_w.Call("fnShowCrowdNotice", {kAlbumClosedText});
        return;
    }
    platform::PostMessage(platform::MainWindow(), platform::WM_VISITHOMEPAGE, platform::MakePayload<int64_t>(c.m_n64CrowdID), 0, 0);
}

void CrowdPart::OnCrowdNoticeClick() {
    if (!m_w.m_bDocComplete) return;
    // Reading it marks it read.
    m_w.Call("fnShowCrowdNotice", {model::GetCrowdNotice(m_n64CrowdID)});
    // Comes after the notice was fetched, so the page gets the state that follows the reading.
    UpdateCrowdNoticeReadNotify();
}

void CrowdPart::OnCrowdSetupClick() {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnCrowdSetup", {model::GetCrowdSelfNickname(m_n64CrowdID)});
}

// The main window hears of the nickname only if the crowd is still live and the model has taken
// the name. The block's ownership passes to the message, so it must not be used after the move.
void CrowdPart::OnCrowdSetupOk() {
    if (!m_w.m_bDocComplete) return;
    const std::string nickname = m_w.Call("fnGeCrowdInnerNickname").AsText();
    if (!IsLiveCrowd(model::GetCrowdCopy(m_n64CrowdID))) return;
    if (!model::SetCrowdSelfNickname(m_n64CrowdID, nickname)) return;
    auto block = std::make_unique<ui::IdText>();
    block->m_n64ID = m_n64CrowdID;
    block->m_strText = nickname;
    platform::PostMessage(platform::MainWindow(), platform::WM_UPDATEINNERNICKNAME, std::move(block));
}

void CrowdPart::OnDelMemberClick() {
    // The page shows the button to the owner only; a page that shows it anyway changes nothing.
    if (!m_w.m_bDocComplete || !m_bCrowdAdmin) return;
    m_w.Call("fnPromptDelCrowdMember");
}

void CrowdPart::OnDeleteConfirmOk() {
    const int64_t member = GetCrowdSelectedMemberID();
    // Checked again at confirmation, because the selection may be empty (0) or changed since the
    // prompt, and the owner must not remove himself.
    if (m_bCrowdAdmin && member > 0 && member != model::Session().g_n64UserID) {
        platform::PostMessage(platform::MainWindow(), platform::WM_CROWDDELMEMBER,
                              platform::MakePayload<ui::IdPair>(ui::IdPair{m_n64CrowdID, member}));
        // Takes the member off the page at once, without waiting for an answer from the main
        // window.
        OnCrowdMemberDeleted(member);
    }
    // Stands outside the condition so that the dialog closes even when no one was removed.
    if (m_w.m_bDocComplete) m_w.Call("fnCloseCrowdDelMemberDlg");
}

}  // namespace chat
