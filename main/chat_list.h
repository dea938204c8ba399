#pragma once
// The open chat windows (kind 2, in ChatWindowList) as the main window and
// the engine's handlers reach them. UI thread only, except where noted.

#include <cstdint>
#include <string>

#include "chat/core/call_state.h"
#include "chat/core/merge_panel.h"

namespace chat {
class CPalvoChat;
}

namespace mainwnd {

class ConferenceWindows;

// One-to-one chats open as tabs of one merged window.
using chat::g_bMergeChatWindows;

// The first window whose conversation key and mode match, or null.
chat::CPalvoChat* FindChatWindow(int64_t key, int mode);
// The merged window: the first one-to-one window that shows the merged
// panel and no call wait bar, and whose key differs from key (with 0: any).
// Crowd windows and windows without the panel never take panel calls.
chat::CPalvoChat* FindOtherChatWindow(int64_t key);
// In merged mode, flags the conversation's item in the merged window's
// panel (a message it has not seen); false when no merged window holds the
// conversation, and the main window's notifier is to tell instead.
bool MergeShowMsgNotifier(int64_t peerId);
// The window activated last, or null.
chat::CPalvoChat* GetActiveChatWindow();
// Asks every window to close; stops at the first refusal unless closing is
// forced. False when a window refused.
bool CloseAllChatWindows();
// Every chat window and the conference window (`conference`'s, may be
// null) hide; a call or conference in them ends first, the peers told.
void HideAllChatWindows(const ConferenceWindows* conference, chat::CoverReason why = chat::CoverReason::Hidden);
// And back, the conference window too while it stays.
void ShowAllChatWindows(const ConferenceWindows* conference);
void SetWindowsTopmost(bool topmost);
void RefreshChatWindowsCoreData();
// False while a window shows a call wait bar or a file transfer.
bool CanGoIdle();

// "abc.jpg_640x480" gives 640 and 480; 0 and 0 when the name has no size.
void ParseImageSizeFromName(const std::string& name, int* width, int* height);

}  // namespace mainwnd
