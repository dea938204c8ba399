#include "chat/parts/merge.h"

#include <algorithm>
#include <map>
#include <random>

#include <gtk/gtk.h>
#include <json/value.h>

#include "chat/core/chat_menus.h"
#include "chat/core/offer_state.h"
#include "chat/parts/call.h"
#include "chat/parts/file_transfer.h"
#include "chat/palvo_chat.h"
#include "model/contact_record.h"
#include "model/globals.h"
#include "model/link_state.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "platform/window_handles.h"
#include "ui/param_blocks.h"
#include "ui/window_region.h"
#include "util/json.h"

namespace chat {

namespace {

// The work area of the screen the windows open on.
GdkRectangle ScreenArea() {
    GdkRectangle area{0, 0, 1280, 800};
    if (GdkDisplay* d = gdk_display_get_default()) {
        GdkMonitor* m = gdk_display_get_primary_monitor(d);
        if (!m) m = gdk_display_get_monitor(d, 0);
        if (m) gdk_monitor_get_workarea(m, &area);
    }
    return area;
}

int RandomBelow(int n) {
    static std::mt19937 rng{std::random_device{}()};
    return n > 0 ? std::uniform_int_distribution<int>(0, n - 1)(rng) : 0;
}

// Open one-to-one chat windows other than `self`, in window-list order.
// What a call said in its own window, by conversation, until the merged
// window shows that conversation again.
std::map<int64_t, std::vector<CallPart::ShownLine>>& CarriedCallLines() {
    static std::map<int64_t, std::vector<CallPart::ShownLine>> lines;
    return lines;
}

std::vector<CPalvoChat*> OtherChatWindows(const CPalvoChat* self) {
    std::vector<CPalvoChat*> out;
    for (ui::CPalvoBaseHtml* b : ui::ChatWindowList)
        if (auto* c = dynamic_cast<CPalvoChat*>(b); c && c != self && c->WindowKind == 2) out.push_back(c);
    return out;
}

}  // namespace

MergePart::MergePart(CPalvoChat& w, const ChatOpenParams& open)
    : ChatPart(w),
      m_bMergeHost(open.m_bMergeHost),
      m_strOpenContacts(open.m_strOpenContacts),
      m_nOpenLeft(open.m_nOpenLeft),
      m_nOpenTop(open.m_nOpenTop) {}

void MergePart::Bind(ui::WindowMaps& maps) {
    maps.OnCommand(ID_MERGE_WINDOWS, [this] { ShowMergePanel(false); });
}

bool MergePart::PageLoaded() const { return m_w.m_bDocComplete != 0; }

void MergePart::OnClose() {
    if (!m_bClosingIntoMerge || m_bHandedOver || !PageLoaded()) return;
    SaveMergedConversation(m_w.PeerID());
}

MergedContactItem MergePart::ItemOf(int64_t peerId, bool focus) const {
    const model::ContactRecord c = model::GetContactCopy(peerId);
    MergedContactItem item;
    item.contactId = peerId;
    item.nickname = c.m_strNickname;
    if (peerId == m_w.PeerID() && item.nickname.empty()) item.nickname = m_w.PeerName();
    item.portrait = model::GetPortraitFileToShow(peerId);
    item.onlineStatus = c.m_bOnline ? c.m_enumOnlineStatus : 1;
    item.focus = focus;
    return item;
}

void MergePart::ApplyMergedLook(bool merged) {
    m_w.m_fBorderScaleX = kMergedBorderScaleX;
    m_w.m_fBorderScaleY = merged ? kMergedBorderScaleY : 1.0096899f;
    m_w.m_nBorderOffsetX = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleX));
    m_w.m_nBorderOffsetY = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleY));
}

void MergePart::ShowMergePanel(bool keepMode) {
    if (!PageLoaded()) return;
    if (!keepMode) g_bMergeChatWindows = g_bMergeChatWindows ? 0 : 1;
    if (!g_bMergeChatWindows) {
        // The main window splits the panel (this window's, or the merged
        // window's when the command came from another): the merged window
        // keeps the conversation it shows.
        const MergePart* merged = m_bMerged ? this : nullptr;
        for (CPalvoChat* o : OtherChatWindows(&m_w))
            if (!merged && o->Merge() && o->Merge()->IsMerged()) merged = o->Merge();
        auto block = std::make_unique<ui::IdText>();
        block->m_n64ID = merged ? merged->m_w.PeerID() : m_w.PeerID();
        block->m_strText = MergedIdsJson(merged ? merged->m_panel.Ids() : std::vector<int64_t>{});
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_OPENCHATFROMMERGE,
                              platform::ToPayload(std::move(block)));
        m_w.ActivatePage(0);
        return;
    }
    int x = 0, y = 0, cx = 0, cy = 0;
    m_w.GetWindowRect(&x, &y, &cx, &cy);
    ApplyMergedLook(true);
    m_w.SetLayeredAlpha(kMergeSwitchAlpha);
    ui::SetRoundedRegion(m_w.GetSafeHwnd(), false, kMergedWidth, kMergedHeight);
    m_w.MoveWindow(x, y, kMergedWidth, kMergedHeight);

    std::vector<MergeCandidate> candidates;
    const std::vector<CPalvoChat*> others = OtherChatWindows(&m_w);
    for (CPalvoChat* o : others) candidates.push_back({o->ConversationKey(), o->m_nChatMode, o->IsCallBusy()});
    std::vector<int64_t> ids{m_w.PeerID()};
    const std::vector<int64_t> joining = PickMergedPeers(m_w.PeerID(), candidates);
    ids.insert(ids.end(), joining.begin(), joining.end());
    m_panel.Reset(ids);
    m_bMerged = 1;
    m_bMergeHost = 1;
    std::vector<MergedContactItem> items;
    for (int64_t id : m_panel.Ids()) items.push_back(ItemOf(id, id == m_panel.Selected()));
    m_w.Call("fnShowMergePanel", {MergedContactItemsJson(items)});

    // Each joining window sets its conversation aside as it closes.
    for (CPalvoChat* o : others) {
        if (o->m_nChatMode != CHAT_SINGLE || !o->Merge() || !m_panel.Contains(o->ConversationKey())) continue;
        if (o->ConversationKey() == m_w.PeerID()) continue;
        o->Merge()->m_bClosingIntoMerge = 1;
        if (o->CanClose()) platform::PostMessage(o->GetSafeHwnd(), platform::WM_CLOSEHTML);
        else o->Merge()->m_bClosingIntoMerge = 0;
    }
    m_w.DestroyBorder();
    ui::SetRoundedRegion(m_w.GetSafeHwnd(), true, kMergedWidth, kMergedHeight);
    m_w.ShowFaded(false, false);
    m_w.ActivatePage(0);
}

bool MergePart::PlaceWindowAtLoad() {
    const GdkRectangle area = ScreenArea();
    if (m_bMergeHost) {
        ApplyMergedLook(true);
        std::vector<int64_t> ids = ParseMergedIds(m_strOpenContacts);
        const bool reopened = !ids.empty();
        // The window's own conversation is the one shown.
        ids.erase(std::remove(ids.begin(), ids.end(), m_w.PeerID()), ids.end());
        ids.insert(ids.begin(), m_w.PeerID());
        m_panel.Reset(ids);
        m_bMerged = 1;
        std::vector<MergedContactItem> items;
        for (int64_t id : m_panel.Ids()) items.push_back(ItemOf(id, id == m_panel.Selected()));
        const int x = reopened ? m_nOpenLeft : area.x + (area.width - kMergedWidth) / 2;
        const int y = reopened ? m_nOpenTop : area.y + (area.height - kMergedHeight) / 2;
        m_w.MoveWindow(x, y, kMergedWidth, kMergedHeight);
        ui::SetRoundedRegion(m_w.GetSafeHwnd(), true, kMergedWidth, kMergedHeight);
        m_w.Call("fnShowMergePanel", {MergedContactItemsJson(items)});
        // Reopened beside a call: out of the way until a conversation is wanted.
        m_bOpenMinimized = reopened;
        return true;
    }
    const ChatOpenParams& open = m_w.OpenParams();
    if (!open.m_bPlaceByAnchor) return false;
    ui::CPalvoBaseHtml* anchor = ui::CPalvoBaseHtml::FromHwnd(open.m_hAnchorWnd);
    if (!anchor) return false;
    int left = 0, top = 0, cx = 0, cy = 0;
    anchor->GetWindowRect(&left, &top, &cx, &cy);
    const CascadePos p = SplitCascadePosition(left - area.x, top - area.y, open.m_nCascadeIndex, area.width,
                                              area.height, RandomBelow);
    m_w.MoveWindow(area.x + p.x, area.y + p.y, m_w.Mode().Width(), kChatHeight);
    ui::SetRoundedRegion(m_w.GetSafeHwnd(), true, m_w.Mode().Width(), kChatHeight);
    return true;
}

bool MergePart::ShowMinimizedAtLoad() {
    GtkWindow* g = m_w.GetGtkWindow();
    if (!m_bOpenMinimized || !g) return false;
    m_bOpenMinimized = false;
    m_bShownMinimized = true;
    m_w.m_bShown = 1;
    m_w.SetLayeredAlpha(ui::AlphaFromPercent(m_w.m_nOpacity));
    // Iconified before it maps, the window manager maps it minimized; a
    // present would raise it over the call and take the focus.
    gtk_window_iconify(g);
    gtk_widget_show(GTK_WIDGET(g));
    return true;
}

void MergePart::MergePanelPrependContact(int64_t peerId) {
    if (!PageLoaded() || peerId <= 0) return;
    if (GtkWindow* g = m_w.GetGtkWindow()) {
        gtk_window_deiconify(g);
        if (m_bShownMinimized) {
            // Whole now, with its border.
            m_bShownMinimized = false;
            m_w.ShowFaded(true, false);
        } else {
            gtk_window_present(g);
        }
    }
    if (m_panel.Prepend(peerId)) {
        // The page's own click on the new item comes back as a switch to the
        // conversation shown by then, which does nothing.
        m_panel.Select(m_w.PeerID());
        m_w.Call("fnMergePanelPrependNewContact", {MergedContactItemJson(ItemOf(peerId, true))});
    }
    SwitchMergedPeer(peerId);
}

void MergePart::RemoveMergePanel() {
    if (!PageLoaded()) return;
    m_w.Call("fnRemoveMergePanel");
    m_panel.Clear();
    m_bMerged = 0;
    m_bMergeHost = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    m_w.GetWindowRect(&x, &y, &cx, &cy);
    ApplyMergedLook(false);
    m_w.SetLayeredAlpha(kMergeSwitchAlpha);
    ui::SetRoundedRegion(m_w.GetSafeHwnd(), false, kChatWidth, kChatHeight);
    m_w.MoveWindow(x, y, kChatWidth, kChatHeight);
    m_w.DestroyBorder();
    ui::SetRoundedRegion(m_w.GetSafeHwnd(), true, kChatWidth, kChatHeight);
    m_w.ShowFaded(false, false);
    m_w.ActivatePage(0);
}

bool MergePart::RemoveContactFromMergePanel(int64_t peerId) {
    if (!PageLoaded()) return false;
    m_panel.Remove(peerId);
    m_w.Call("fnRemoveContactFromMergePanel", {std::to_string(peerId)});
    return !m_panel.Empty();
}

void MergePart::TakeOutForCall() {
    if (!PageLoaded() || !m_bMerged || !g_bMergeChatWindows) return;
    const int64_t peer = m_w.PeerID();
    // Read before the panel goes; the page keeps this window's peer, which
    // taking the item out first would move to the next conversation.
    std::vector<int64_t> rest = ParseMergedIds(m_w.Call("fnGetMergedContacts").AsText());
    rest.erase(std::remove(rest.begin(), rest.end(), peer), rest.end());
    m_panel.Remove(peer);
    if (!rest.empty()) {
        auto block = std::make_unique<OpenChatJsonBlock>();
        block->m_strJson = MergedIdsJson(rest);
        int cx = 0, cy = 0;
        m_w.GetWindowRect(&block->m_nLeft, &block->m_nTop, &cx, &cy);
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_OPENCHATFROMJSON,
                              platform::ToPayload(std::move(block)));
    }
    RemoveMergePanel();
}

void MergePart::HandOverToPanel() {
    if (PageLoaded()) SaveMergedConversation(m_w.PeerID());
    // How the call ended is said again where the conversation goes.
    if (CallPart* call = m_w.CallState()) {
        std::vector<CallPart::ShownLine> lines = call->TakeCallLines();
        if (!lines.empty()) CarriedCallLines()[m_w.PeerID()] = std::move(lines);
    }
    // Its transfer goes on in the merged window.
    m_bClosingIntoMerge = 1;
    m_bHandedOver = 1;
}

void MergePart::SwitchMergedPeer(int64_t peerId) {
    const int64_t old = m_w.PeerID();
    if (!PageLoaded() || !m_bMerged || peerId == old || !m_panel.Contains(peerId)) return;
    // A request ringing in the conversation that leaves waits in the
    // contact's last message for its return.
    if (CallPart* call = m_w.CallState()) call->SetAside();
    SaveMergedConversation(old);
    ShowPeer(peerId);
}

void MergePart::ShowPeer(int64_t peerId) {
    m_panel.Select(peerId);
    OneToOnePart* single = m_w.Single();
    single->SetChatPeer(peerId);
    single->UpdateInstantCoreData(single->m_strPeerName.empty() ? single->m_strPeerID : single->m_strPeerName,
                                  single->m_strPeerStatusInfo, single->m_nPeerOnlineStatus);
    const std::string portrait = model::GetPortraitFileToShow(peerId);
    m_w.Call("fnUpdatePortrait", {portrait});
    const model::ContactRecord c = model::GetContactCopy(peerId);
    single->ShowMedals(c.m_n64OnlineSeconds, c.m_bPaidMember);
    if (GtkWindow* g = m_w.GetGtkWindow()) gtk_window_set_title(g, single->Title().c_str());
    // The transfer of the conversation that left goes on in its machine.
    m_w.StopTimer(TIMER_RECVWATCHDOG);
    m_w.Conversation().ShowRecentHistory(peerId);
    RestoreTransferState(peerId);
    if (auto it = CarriedCallLines().find(peerId); it != CarriedCallLines().end()) {
        for (const CallPart::ShownLine& l : it->second)
            m_w.Conversation().AppendSysMsg(l.text, SMT_INFO, l.setupLink ? SMAT_OPENAVSETUP : SMAT_NONE, "");
        CarriedCallLines().erase(it);
    }
}

void MergePart::SaveMergedConversation(int64_t peerId) {
    if (!PageLoaded()) return;
    Json::Value v;
    model::SavedChatState s;
    if (util::ParseJson(m_w.Call("fnMergeGetLocalMsg").AsText(), v) && v.isObject()) {
        s.m_strSavedHtml = util::JsonToString(v["html"]);
        s.m_strSavedImgs = util::JsonToString(v["imgs"]);
        s.m_nSavedCaretPos = util::JsonToInt(v["caret_pos"]);
    }
    model::StoreSavedChatState(peerId, s);
    const int seconds = m_w.Call("fnGetWaitBarLeftSeconds").AsInt();
    m_w.CallWiringShared()->offers->For(peerId).SetAside(model::Now(), seconds);
}

void MergePart::PopulateMergedLocalMsg(const std::string& html, const std::string& imgs, int caret) {
    m_w.Call("fnMergePopulateLocalMsg", {html, imgs, std::to_string(caret), std::to_string(m_w.PeerID())});
}

void MergePart::RestoreTransferState(int64_t peerId) {
    // A conversation split out or shown again keeps what was typed in it.
    if (g_bMergeChatWindows || m_w.OpenParams().m_bPlaceByAnchor) {
        model::SavedChatState s;
        if (!model::TakeSavedDraft(peerId, s)) s = model::SavedChatState();
        PopulateMergedLocalMsg(s.m_strSavedHtml, s.m_strSavedImgs, s.m_nSavedCaretPos);
    }
    // What the conversation's offers and transfer owe it, and the peer's
    // request kept meanwhile.
    if (FileTransferPart* f = m_w.Files())
        f->Apply(m_w.CallWiringShared()->offers->For(peerId).Return(model::Now(), KeptRequestOf(peerId)));
}

bool MergePart::MergeShowMsgNotifier(int64_t peerId) {
    if (!PageLoaded() || !m_bMerged || !m_panel.Contains(peerId)) return false;
    m_w.Call("fnMergeShowMsgNotifier", {std::to_string(peerId)});
    return true;
}

void MergePart::MergeHideMsgNotifier(int64_t peerId) {
    if (PageLoaded() && m_bMerged) m_w.Call("fnMergeHideMsgNotifier", {std::to_string(peerId)});
}

void MergePart::MergeUpdateOnlineStatus(int64_t peerId, int status) {
    if (PageLoaded() && m_bMerged)
        m_w.Call("fnMergeUpdateOnlineStatus", {std::to_string(peerId), std::to_string(status)});
}

bool MergePart::CloseConversationOnly() {
    if (!m_bMerged || !g_bMergeChatWindows || !PageLoaded() || m_w.IsAVWaitBarMode()) return false;
    // Closing every window (the program ends) takes the window off the list first.
    if (std::find(ui::ChatWindowList.begin(), ui::ChatWindowList.end(), &m_w) == ui::ChatWindowList.end()) return false;
    const int64_t peer = m_w.PeerID();
    if (m_panel.Size() < 2 || !m_panel.Contains(peer)) return false;
    model::StampLastChatTime(peer);
    // A request ringing in the conversation closed is refused: its bar
    // would stay over the next conversation, the peer ringing into nothing.
    if (CallPart* call = m_w.CallState()) call->RefuseRinging();
    if (FileTransferPart* f = m_w.Files()) f->OnClose();
    RemoveContactFromMergePanel(peer);
    // The user's yes was for this conversation's work only: closing the
    // next one asks again.
    m_w.Conversation().m_bCloseConfirmed = 0;
    ShowPeer(m_panel.Selected());
    return true;
}

}  // namespace chat
