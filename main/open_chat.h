#pragma once
// Opening chat windows from the main window: at most one window per
// conversation; a contact's new-message notifier goes when its window opens.

#include <cstdint>
#include <string>

namespace mainwnd {

// Placement values: split flag, opener window, cascade index (0, 0, 0
// unless a window is split off the merged window); the open item, when
// given, is the contacts JSON and position of a merged window.
struct ChatOpenItem {
    std::string contactsJson;
    int left = 0;
    int top = 0;
};
void OpenContactChat(int64_t contactId, int split = 0, uint64_t openerWnd = 0, int cascadeIndex = 0,
                     int hasItem = 0, const ChatOpenItem* item = nullptr);
void OpenCrowdChat(int64_t crowdId);
void RemoveMsgNotifier(int64_t contactId);

// The external object's chat and notifier methods and the session's hook into open chat
// windows (once per process).
void RegisterChatMethods();

}  // namespace mainwnd
