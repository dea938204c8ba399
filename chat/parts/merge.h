// One-to-one chats merged into one window: whether this window hosts them,
// the contacts and place it opens with, the panel of conversations (kept in
// step with the page's panel items), switching between them with each one's
// unsent input set aside, and splitting them into windows of their own again.
#pragma once

#include <cstdint>
#include <string>

#include "chat/core/merge_panel.h"
#include "chat/parts/chat_part.h"

namespace chat {

struct ChatOpenParams;

class MergePart : public ChatPart {
public:
    MergePart(CPalvoChat& w, const ChatOpenParams& open);

    // Command 33306 of the set-up menu switches the merged mode.
    void Bind(ui::WindowMaps& maps) override;
    // A window closed into the merged window leaves its conversation behind.
    void OnClose() override;

    // True while this window shows the panel.
    bool IsMerged() const { return m_bMerged != 0; }
    const MergePanel& Panel() const { return m_panel; }

    // Mode switch: unless keepMode the global mode flips. On: the other
    // one-to-one windows close into this one's panel. Off: the main window
    // is asked to split the panel into windows.
    void ShowMergePanel(bool keepMode);
    // The page has loaded: size and place the window (merged, split out of
    // the merged window, or normal: false, the caller places it).
    bool PlaceWindowAtLoad();
    // The merged window reopened beside a call comes up minimized, so that
    // the call stays the window on top: true when it was shown so.
    bool ShowMinimizedAtLoad();
    // Puts a conversation first in the panel and shows it.
    void MergePanelPrependContact(int64_t peerId);
    // The window becomes a normal window of its current conversation.
    void RemoveMergePanel();
    // Takes a conversation out of the panel; true when others remain.
    bool RemoveContactFromMergePanel(int64_t peerId);
    // Shows another conversation of the panel (nothing for the one shown).
    void SwitchMergedPeer(int64_t peerId);
    // Sets the leaving conversation aside: its input in its contact record,
    // its offers' machine told so.
    void SaveMergedConversation(int64_t peerId);
    void PopulateMergedLocalMsg(const std::string& html, const std::string& imgs, int caret);
    // The conversation's saved input and transfer state back on the page.
    void RestoreTransferState(int64_t peerId);
    // A new message to a conversation of the panel that is not shown: its
    // item is flagged. False when the conversation is not in the panel.
    bool MergeShowMsgNotifier(int64_t peerId);
    void MergeHideMsgNotifier(int64_t peerId);
    void MergeUpdateOnlineStatus(int64_t peerId, int status);
    // A call started or accepted in the merged window keeps the window to
    // itself: the other conversations reopen in a new merged window at the
    // same place (through the main window), and this one becomes a normal
    // window.
    void TakeOutForCall();
    // The call over, the conversation goes back to the merged window: its
    // input and transfer state are set aside now, before the merged window
    // shows it, and this window closes into the merged one.
    void HandOverToPanel();
    // Closing the merged window's conversation while others remain: only
    // that conversation leaves, and the window shows the next one. False
    // when the window is to close.
    bool CloseConversationOnly();

    int m_bMergeHost = 0;
    std::string m_strOpenContacts;
    int m_nOpenLeft = 0;
    int m_nOpenTop = 0;
    int m_bClosingIntoMerge = 0;

private:
    MergedContactItem ItemOf(int64_t peerId, bool focus) const;
    void ApplyMergedLook(bool merged);
    void ShowPeer(int64_t peerId);
    bool PageLoaded() const;

    int m_bMerged = 0;
    int m_bHandedOver = 0;
    // Reopened beside a call: shown minimized at load; once wanted, shown
    // whole (its border comes with that).
    bool m_bOpenMinimized = false;
    bool m_bShownMinimized = false;
    MergePanel m_panel;
};

}  // namespace chat
