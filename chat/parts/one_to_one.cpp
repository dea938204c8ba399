#include "chat/parts/one_to_one.h"

#include "chat/core/chat_page_args.h"
#include "chat/palvo_chat.h"
#include "model/globals.h"
#include "model/history.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "model/skins.h"
#include "util/text.h"

namespace chat {

void OneToOnePart::OnInit() { m_w.StartTimer(TIMER_STALECHECK, 60000); }

void OneToOnePart::OnClose() { model::StampLastChatTime(m_n64PeerID); }

std::string OneToOnePart::Title() const { return m_strPeerName + " (" + m_strPeerID + ")"; }

void OneToOnePart::StartPage() {
    ChatPageOptions o;
    o.albumPath = model::Session().g_strAlbumPath;
    o.fontBold = model::Session().g_Options.palvo_opt_font_bold;
    o.fontColor = model::Session().g_Options.palvo_opt_font_color;
    o.fontColorPeer = model::Session().g_Options.palvo_opt_font_colorpeer;
    // The status as the main window shows it now, not as it was when the
    // window was made: the page may take a while to load.
    const model::ContactRecord c = model::GetContactCopy(m_n64PeerID);
    if (c.m_n64ContactID > 0) m_nPeerOnlineStatus = c.m_bOnline ? c.m_enumOnlineStatus : model::OFFLINE;
    OneToOneArgs a;
    a.peerId = m_strPeerID;
    a.portrait = model::GetPortraitFileToShow(m_n64PeerID);
    a.name = m_strPeerName;
    a.statusInfo = m_strPeerStatusInfo;
    a.status = m_nPeerOnlineStatus;
    a.skin = model::Session().g_nOptSkin;
    if (a.skin == model::kCustomSkinOption) a.custSkin = m_w.Skins()->CustSkinFile();
    m_lastInitArgs = BuildInitArgs(o, a);
    m_w.Call("fnInit", m_lastInitArgs);
    ShowMedals(c.m_n64OnlineSeconds, c.m_bPaidMember);
    m_w.Conversation().ShowRecentHistory(m_n64PeerID);
    // (Merged or split out) the input and transfer set aside, and the kept
    // call or file request.
    if (m_w.Merge()) m_w.Merge()->RestoreTransferState(m_n64PeerID);
    else if (!(m_w.CallState() && m_w.CallState()->ShowPendingRequest(m_n64PeerID)) && m_w.Files())
        m_w.Files()->ShowPendingRequest(m_n64PeerID);
}

bool OneToOnePart::CanClose() {
    if (!m_w.IsFileTranMode()) return true;
    m_w.Call("fnPromptKeyTaskNotFinished");
    return false;
}

void OneToOnePart::SetChatPeer(int64_t id) {
    m_n64PeerID = id;
    m_strPeerID = util::Int64ToString(id);
    // A crowd member who is no contact (yet) is shown as its crowd knows it.
    const model::ContactRecord c = model::GetPeerCopy(id);
    m_strPeerName = c.m_strNickname;
    if (m_strPeerName.empty()) m_strPeerName = c.m_n64ContactID > 0 ? util::Int64ToString(c.m_n64ContactID) : "";
    m_strPeerStatusInfo = c.m_strStatusInfo;
    m_nPeerOnlineStatus = c.m_bOnline ? c.m_enumOnlineStatus : model::OFFLINE;
    m_bPeerMobEnabled = c.m_bMobEnabled;
}

void OneToOnePart::UpdateInstantCoreData(const std::string& name, const std::string& statusInfo, int status) {
    m_strPeerName = name;
    m_strPeerStatusInfo = statusInfo;
    m_nPeerOnlineStatus = status;
    m_w.Call("fnUpdateInstantCoreData", {name, statusInfo, OnlineStatusLabel(status), std::to_string(status), "0"});
}

void OneToOnePart::ShowMedals(int64_t onlineSeconds, int32_t memberFlag) {
    if (m_w.m_bDocComplete) m_w.Call("fnShowMedals", PeerMedalsArgs(onlineSeconds, memberFlag));
}

void OneToOnePart::UpdatePortrait(const std::string& file) {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnUpdatePortrait", {file});
}

}  // namespace chat
