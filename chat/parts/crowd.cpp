#include "chat/parts/crowd.h"

#include <filesystem>
#include <system_error>

#include "chat/core/chat_page_args.h"
#include "chat/palvo_chat.h"
#include "model/contact_record.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "model/settings.h"
#include "util/text.h"

namespace chat {

void CrowdPart::Bind(ui::WindowMaps& maps) {
    maps.OnTimer(TIMER_MEMBERREFRESH, [this] { ShowCrowdMembers(true); });
    maps.OnClick("action_whisper", [this] { OnWhisperToggleClick(); });
}

std::string CrowdPart::Title() const { return m_strCrowdName + " (" + util::Int64ToString(m_n64CrowdID) + ")"; }

int CrowdPart::Width() const { return kCrowdWidth; }

void CrowdPart::ApplyLook() {
    m_w.m_nBorderBitmapID = IDB_BORDER_CROWD;
    m_w.m_fBorderScaleX = 1.56f;
    m_w.m_fBorderScaleY = 1.6645367f;
    m_w.m_nBorderOffsetX = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleX));
    m_w.m_nBorderOffsetY = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleY));
}

void CrowdPart::SetChatCrowd(int64_t crowdId) {
    m_n64CrowdID = crowdId;
    m_strCrowdNumber = util::Int64ToString(crowdId);
    const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
    m_strCrowdName = !c.m_strCrowdName.empty() ? c.m_strCrowdName : crowdId > 0 ? m_strCrowdNumber : std::string();
    m_bCrowdAdmin = model::IsCrowdOwner(crowdId, model::Session().g_n64UserID) ? 1 : 0;
}

void CrowdPart::StartPage() {
    ChatPageOptions o;
    o.albumPath = model::Session().g_strAlbumPath;
    o.fontBold = model::Session().g_Options.palvo_opt_font_bold;
    o.fontColor = model::Session().g_Options.palvo_opt_font_color;
    o.fontColorPeer = model::Session().g_Options.palvo_opt_font_colorpeer;
    const model::CrowdRecord c = model::GetCrowdCopy(m_n64CrowdID);
    CrowdArgs a;
    a.crowdId = m_strCrowdNumber;
    a.name = m_strCrowdName;
    a.readme = c.m_strReadme;
    // Built-in icons are numbers of at most two digits; else a file.
    if (c.m_strPortraitFile.size() <= 2) {
        a.portrait = c.m_strPortraitFile;
    } else {
        std::error_code ec;
        // A crowd's own picture is kept per user, like a contact's.
        const std::string file = model::GetContactPortraitPath(m_n64CrowdID);
        if (std::filesystem::exists(file, ec)) a.portrait = file;
    }
    a.admin = m_bCrowdAdmin;
    a.dataReceived = c.m_bDataReceived;
    m_lastInitArgs = BuildInitCrowdArgs(o, a);
    m_w.Call("fnInitCrowd", m_lastInitArgs);
    ShowCrowdMembers(false);
    m_w.Conversation().ShowRecentCrowdHistory();
}

void CrowdPart::UpdateCrowdPortrait(const std::string& file) {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnUpdateCrowdPortrait", {file});
}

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
    if (m.m_n64ContactID <= 0) return;
    // The newest line first.
    std::string lines;
    for (auto it = m.m_vecChatLines.rbegin(); it != m.m_vecChatLines.rend(); ++it) lines += *it;
    m_w.Call("fnShowWhisper", {lines});
}

void CrowdPart::OnWhisperToggleClick() {
    if (!m_w.m_bDocComplete) return;
    m_bWhisper = m_bWhisper ? 0 : 1;
    m_w.Call("fnWhisperToggle", {std::to_string(m_bWhisper)});
}

void CrowdPart::ShowCrowdMembers(bool instantOnly) {
    if (!m_w.m_bDocComplete) return;
    const model::CrowdRecord c = model::GetCrowdCopy(m_n64CrowdID);
    std::vector<CrowdMemberItem> items;
    items.reserve(c.m_vecMembers.size());
    for (const model::ContactRecord& m : c.m_vecMembers) {
        CrowdMemberItem it;
        it.id = m.m_n64ContactID;
        it.nickname = model::GetDisplayName(m);
        it.portrait = model::GetPortraitFileToShow(m.m_n64ContactID);
        it.onlineStatus = m.m_bOnline ? m.m_enumOnlineStatus : 1;
        items.push_back(std::move(it));
    }
    const std::string json = BuildCrowdMembersJson(items);
    if (instantOnly) {
        m_w.Call("fnUpdateMembersInstantData", {json});
        return;
    }
    m_w.Call("fnShowMembers", {json});
    m_w.StopTimer(TIMER_MEMBERREFRESH);
    m_w.StartTimer(TIMER_MEMBERREFRESH, 6000);
}

}  // namespace chat
