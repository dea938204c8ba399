/*
 * Finds, closes, hides, shows and refreshes the open chat windows, starting from
 * ui::ChatWindowList. The lookups and the per-window loops walk a copy of that list, so a window
 * that leaves it on the way does not upset the iteration; CloseAllChatWindows works on the list
 * itself because it empties it. Hiding and showing also take in the conference window, which the
 * list does not hold. The pointers returned are borrowed, with null for no match.
 * ParseImageSizeFromName stands apart and touches no window.
 */
#include "main/chat_list.h"

#include <cstdlib>
#include <vector>

#include <gtk/gtk.h>

#include "chat/palvo_chat.h"
#include "chat/received_rows.h"
#include "main/core/contact_list.h"
#include "main/main_faces.h"
#include "main/core/session.h"
#include "model/contact_record.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/message_queue.h"

namespace mainwnd {

namespace {

// A copy: closing a window changes the list.
std::vector<chat::CPalvoChat*> ChatWindows() {
    platform::AssertOnUiThread();
    std::vector<chat::CPalvoChat*> out;
    // The list holds the base type, so entries of another class are skipped here.
    for (ui::CPalvoBaseHtml* w : ui::ChatWindowList)
        if (auto* c = dynamic_cast<chat::CPalvoChat*>(w)) out.push_back(c);
    return out;
}

}  // namespace

// The mode keeps a contact and a crowd with the same number apart.
chat::CPalvoChat* FindChatWindow(int64_t key, int mode) {
    for (chat::CPalvoChat* w : ChatWindows())
        if (w->WindowKind == 2 && w->ConversationKey() == key && w->m_nChatMode == mode) return w;
    return nullptr;
}

chat::CPalvoChat* FindOtherChatWindow(int64_t key) {
    for (chat::CPalvoChat* w : ChatWindows())
        if (w->WindowKind == 2 && w->Merge() && w->Merge()->IsMerged() && !w->IsAVWaitBarMode() &&
            w->ConversationKey() != key)
            return w;
    return nullptr;
}

bool MergeShowMsgNotifier(int64_t peerId) {
    if (!g_bMergeChatWindows) return false;
    // Key 0 accepts any merged window with a conversation. Merge() can be used below without a
    // test, since FindOtherChatWindow has already checked it.
    chat::CPalvoChat* merged = FindOtherChatWindow(0);
    return merged && merged->Merge()->MergeShowMsgNotifier(peerId);
}

chat::CPalvoChat* GetActiveChatWindow() {
    for (chat::CPalvoChat* w : ChatWindows())
        if (w->WindowKind != 0 && w->m_bLastActive) return w;
    return nullptr;
}

bool CloseAllChatWindows() {
    const bool forced = g_bForceClose != 0;
    while (!ui::ChatWindowList.empty()) {
        ui::CPalvoBaseHtml* w = ui::ChatWindowList.front();
        // Windows ahead of the refusing one have been told to close and have left the list by now;
        // the refusal does not bring them back.
        if (!forced && !w->CanClose()) return false;
        if (w->CanClose()) platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        // The close is only posted, so without this erase the same window would stay in front and
        // the loop would not end.
        ui::ChatWindowList.erase(ui::ChatWindowList.begin());
    }
    return true;
}

namespace {

// The chat windows, then the conference window (never in the chat-window
// list: the lookups by conversation must not find it).
std::vector<chat::CPalvoChat*> CoveredWindows(const ConferenceWindows* conference) {
    std::vector<chat::CPalvoChat*> out = ChatWindows();
    if (chat::CPalvoChat* w = conference ? conference->CurrentConferenceWindow() : nullptr) out.push_back(w);
    return out;
}

}  // namespace

void HideAllChatWindows(const ConferenceWindows* conference, chat::CoverReason why) {
    for (chat::CPalvoChat* w : CoveredWindows(conference)) chat::HideChatWindowCovered(*w, why);
}

void ShowAllChatWindows(const ConferenceWindows* conference) {
    for (chat::CPalvoChat* w : CoveredWindows(conference)) {
        w->m_bClickActivated = 1;
        w->ShowFaded(true, false);
        // Just the last-active window is brought to the front, so the order of the list does not
        // decide which one ends on top.
        if (w->WindowKind != 0 && w->m_bLastActive) ui::ForceForeground(w->GetSafeHwnd());
    }
}

void SetWindowsTopmost(bool topmost) {
    // Windows of every class count here, not just chats, and the main window is added because its
    // handle is looked up separately.
    std::vector<ui::CPalvoBaseHtml*> all(ui::ChatWindowList.begin(), ui::ChatWindowList.end());
    if (ui::CPalvoBaseHtml* m = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd)) all.push_back(m);
    for (ui::CPalvoBaseHtml* w : all) {
        if (GtkWindow* g = w->GetGtkWindow()) {
            gtk_window_set_keep_above(g, topmost ? TRUE : FALSE);
            gtk_widget_show(GTK_WIDGET(g));
        }
    }
}

void RefreshChatWindowsCoreData() {
    for (chat::CPalvoChat* w : ChatWindows()) {
        // A page still loading reads the record when it starts.
        const int64_t peer = w->PeerID();
        if (!peer || !w->m_bDocComplete) continue;
        const model::ContactRecord c = model::GetContactCopy(peer);
        // An id of 0 or less means there is no record to show. Below, contact 12345 without a
        // nickname is shown as "12345".
        if (c.m_n64ContactID <= 0) continue;
        const std::string name = c.m_strNickname.empty() ? std::to_string(c.m_n64ContactID) : c.m_strNickname;
        chat::ShowPeerState(*w, name, c.m_strStatusInfo, ShownOnlineStatus(c));
    }
}

bool CanGoIdle() {
    for (chat::CPalvoChat* w : ChatWindows()) {
        if (w->IsCallBusy()) return false;
        if (w->m_bPageLoaded && w->IsFileTranMode()) return false;
    }
    return true;
}

void ParseImageSizeFromName(const std::string& name, int* width, int* height) {
    *width = 0;
    *height = 0;
    // "abc.jpg_640x480" has its last dot at 3, and the size starts 5 further on, at 8, past
    // ".jpg_". "abc.jpg" is 7 long, less than 8, and keeps 0 and 0.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 5 > name.size()) return;
    const std::string size = name.substr(dot + 5);
    const size_t x = size.find('x');
    if (x == std::string::npos || x == 0) return;
    *width = std::atoi(size.substr(0, x).c_str());
    *height = std::atoi(size.substr(x + 1).c_str());
}

}  // namespace mainwnd
