#include "chat/palvo_chat.h"

#include <algorithm>

#include <gtk/gtk.h>

#include "chat/core/outgoing.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/msg_sender.h"
#include "platform/window_state.h"
#include "ui/window_region.h"

namespace chat {

namespace {

// The window manager's restore of a minimized window (the system restore
// command's equivalent).
gboolean OnWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
    if (!(ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
    CPalvoChat* w = static_cast<CPalvoChat*>(static_cast<ui::CPalvoBaseHtml*>(self));
    // Without a window manager GDK calls the program's own hide-and-show (a
    // resize of the call layout) a minimise: restoring then would raise the
    // window over its own call screens. Only a minimise of a shown window is
    // restored here.
    if (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) {
        w->m_bMinimizedShown = w->m_bShown != 0 && platform::WindowManagerReportsMinimise();
    } else if (w->m_bMinimizedShown) {
        w->m_bMinimizedShown = false;
        w->OnRestored();
    }
    return FALSE;
}

}  // namespace

CPalvoChat::CPalvoChat(int nMode, ChatOpenParams params, ChatSkinHooks skins, std::shared_ptr<const CallWiring> calls)
    : CPalvoBaseHtml(IDR_HTML_CHAT),
      m_nChatMode(nMode),
      m_ownRuntime(calls ? nullptr : std::make_unique<net::EngineRuntime>()),
      m_calls(calls ? std::move(calls) : NoCallWiring(*m_ownRuntime)),
      m_open(std::move(params)) {
    m_bDragEnabled = 1;
    m_pConversation = AddPart<ConversationPart>(m_open.m_bPlaceByAnchor);
    m_pEdit = AddPart<EditPart>();
    m_pSnapshot = AddPart<SnapshotPart>();
    m_pSkins = AddPart<SkinPart>(std::move(skins));
    // The mode picks the parts: a crowd has no calls and no merging; a
    // conference calls but does not merge.
    switch (nMode) {
    case CHAT_CROWD: m_pMode = m_pCrowd = AddPart<CrowdPart>(); break;
    case CHAT_CONFERENCE:
        m_pMode = m_pConference = AddPart<ConferencePart>();
        m_pCall = AddPart<CallPart>();
        break;
    default:
        m_pMode = m_pSingle = AddPart<OneToOnePart>();
        m_pCall = AddPart<CallPart>();
        m_pMerge = AddPart<MergePart>(m_open);
        m_pFiles = AddPart<FileTransferPart>();
        m_pSetup = AddPart<SetupMenuPart>();
        break;
    }
    m_pMode->ApplyLook();
}

CPalvoChat::~CPalvoChat() = default;

template <class P, class... A>
P* CPalvoChat::AddPart(A&&... args) {
    auto part = std::make_unique<P>(*this, std::forward<A>(args)...);
    P* p = part.get();
    part->Bind(Maps());
    m_parts.push_back(std::move(part));
    return p;
}

int64_t CPalvoChat::ConversationKey() const { return m_pMode->ConversationKey(); }

int64_t CPalvoChat::PeerID() const { return m_pSingle ? m_pSingle->m_n64PeerID : 0; }

std::string CPalvoChat::PeerName() const { return m_pSingle ? m_pSingle->m_strPeerName : std::string(); }

bool CPalvoChat::OnInitDialog() {
    CPalvoBaseHtml::OnInitDialog();
    if (GtkWindow* w = GetGtkWindow()) {
        gtk_window_set_skip_taskbar_hint(w, FALSE);
        // A window opened later follows the always-on-top option like the open ones.
        gtk_window_set_keep_above(w, model::Session().g_Options.palvo_opt_alwaystopmost != 0);
        gtk_window_set_title(w, m_pMode->Title().c_str());
        // The base disconnects every handler whose data is the window.
        g_signal_connect(w, "window-state-event", G_CALLBACK(OnWindowState), static_cast<ui::CPalvoBaseHtml*>(this));
    }
    for (const auto& p : m_parts) p->OnInit();
    return true;
}

ui::CImpIDispatch* CPalvoChat::GetExternal() {
    if (!m_pExternal) m_pExternal = std::make_unique<ui::CImpIDispatch>();
    return m_pExternal.get();
}

void CPalvoChat::OnDocumentComplete(const std::string& strURL) {
    CPalvoBaseHtml::OnDocumentComplete(strURL);
    m_pConversation->InitChatPage();
    // The merged window and windows split out of it are placed by the merge part.
    if (m_pMerge && m_pMerge->PlaceWindowAtLoad()) {
        platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
        return;
    }
    // Size and place: centred across, 60 pixels above the middle (the title
    // bar kept on a small screen, where the window can still be dragged).
    GdkRectangle area{0, 0, 1280, 800};
    if (GdkDisplay* d = gdk_display_get_default())
        if (GdkMonitor* m = gdk_display_get_primary_monitor(d) ? gdk_display_get_primary_monitor(d) : gdk_display_get_monitor(d, 0))
            gdk_monitor_get_workarea(m, &area);
    const int width = m_pMode->Width();
    const int x = m_open.m_nOpenLeft ? m_open.m_nOpenLeft : area.x + (area.width - width) / 2;
    const int y =
        m_open.m_nOpenTop ? m_open.m_nOpenTop : std::max(area.y, area.y + (area.height - kChatHeight) / 2 - 60);
    MoveWindow(x, y, width, kChatHeight);
    ui::SetRoundedRegion(GetSafeHwnd(), true, width, kChatHeight);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

int64_t CPalvoChat::Show(int64_t wParam, int64_t lParam) {
    if (m_pMerge && m_pMerge->ShowMinimizedAtLoad()) return 0;
    return CPalvoBaseHtml::Show(wParam, lParam);
}

void CPalvoChat::ShowFaded(bool bNoFade, bool bRestartFade) {
    CPalvoBaseHtml::ShowFaded(bNoFade, bRestartFade);
    if (m_pCall) m_pCall->OnShown();
}

void CPalvoChat::RecheckPointer() {
    GtkWidget* view = GetWebView() ? GTK_WIDGET(GetWebView()) : nullptr;
    GdkWindow* gw = view && gtk_widget_get_mapped(view) ? gtk_widget_get_window(view) : nullptr;
    GdkDevice* pointer = gw ? gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gw))) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    GdkModifierType mask {};
    gdk_window_get_device_position(gw, pointer, &x, &y, &mask);
    if (x < 0 || y < 0 || x >= gdk_window_get_width(gw) || y >= gdk_window_get_height(gw)) return;
    int rootX = 0, rootY = 0;
    gdk_window_get_root_coords(gw, x, y, &rootX, &rootY);
    // The page learns what is under the pointer only when it moves: a move
    // to where it already is.
    GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
    ev->motion.window = GDK_WINDOW(g_object_ref(gw));
    ev->motion.send_event = TRUE;
    ev->motion.time = GDK_CURRENT_TIME;
    ev->motion.x = x;
    ev->motion.y = y;
    ev->motion.x_root = rootX;
    ev->motion.y_root = rootY;
    ev->motion.state = mask;
    gdk_event_set_device(ev, pointer);
    gtk_widget_event(view, ev);
    gdk_event_free(ev);
}

bool CPalvoChat::IsAVWaitBarMode() {
    if (m_pConference) return true;
    // A call's last second (bars gone, media still there) counts too.
    if (m_pCall && m_pCall->Machine().HasMedia()) return true;
    if (g_bMergeChatWindows) return false;
    if (m_pCall && m_pCall->Machine().InAvMode()) return true;
    return (Call("fnIsAVWaitBarMode").AsInt() & 0xFFFF) != 0;
}
bool CPalvoChat::IsCallBusy() {
    if (m_pCall && m_pCall->Machine().InAvMode()) return true;
    return (Call("fnIsAVWaitBarMode").AsInt() & 0xFFFF) != 0;
}
bool CPalvoChat::IsFileTranMode() { return (Call("fnIsFileTranMode").AsInt() & 0xFFFF) != 0; }
bool CPalvoChat::PromptIfBusy() {
    if (!m_bDocComplete) return false;
    if (!IsFileTranMode() && !IsCallBusy()) return false;
    Call("fnPromptKeyTaskInProgressing");
    return true;
}
RequestEnd CPalvoChat::HowWaitBarEnded() {
    const bool timedOut = m_bDocComplete && (Call("fnIsWaitBarTimedOut").AsInt() & 0xFFFF) != 0;
    return timedOut ? RequestEnd::TimedOut : RequestEnd::ByUser;
}

int CPalvoChat::MoveBorder(int x, int y) {
    const int moved = CPalvoBaseHtml::MoveBorder(x, y);
    if (m_pCall) m_pCall->FollowWindow(x, y);
    if (m_pConference) m_pConference->FollowWindow(x, y);
    return moved;
}

void CPalvoChat::ActivatePage(int bForce) {
    if (WindowKind == 2) CPalvoBaseHtml::ActivatePage(bForce);
    m_pConversation->ActivatePage(bForce);
}

bool CPalvoChat::CanClose() {
    if (m_pConversation->m_bCloseConfirmed || (m_pMerge && m_pMerge->m_bClosingIntoMerge)) return true;
    return m_pMode->CanClose();
}

void CPalvoChat::CloseHtmlWindow() {
    if (m_pCall && m_pCall->TakeCloseAfterHangUp()) {
        CPalvoBaseHtml::CloseHtmlWindow();
        return;
    }
    // Closing the merged window's conversation leaves the others in it.
    if (m_pMerge && m_pMerge->CloseConversationOnly()) return;
    for (const auto& p : m_parts) p->OnClose();
    m_bClosing = 1;
    CPalvoBaseHtml::CloseHtmlWindow();
}

void CPalvoChat::OnClickSysmenuClose() { RequestClose(0); }

void CPalvoChat::OnClickSysmenuMin() {
    if (GtkWindow* w = GetGtkWindow()) gtk_window_iconify(w);
}

void CPalvoChat::OnRestored() {
    if (m_bClosing || !m_bShown) return;
    ShowFaded(true, true);
    ActivatePage(0);
}

void HideChatWindowCovered(CPalvoChat& window, CoverReason why) {
    if (ConferencePart* conference = window.Conference()) {
        conference->HangUpConference(true);
    } else if (window.IsCallBusy()) {
        if (window.m_bDocComplete) window.Call("fnRemoveWaitBar");
        if (CallPart* call = window.CallState()) call->OnCovered(why);
    }
    window.HideWindow();
}

void SendTypingNotice(CPalvoChat& window) {
    const model::ContactRecord c = model::GetContactCopy(window.PeerID());
    net::TransferTask task;
    if (!BuildTypingTask(task)) return;
    if (net::AddReceiver(task, c)) net::StartMsgSendNoWait(EngineOf(window.Calls()), task);
}

}  // namespace chat
