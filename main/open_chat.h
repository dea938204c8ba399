#pragma once
// Opening chat windows: at most one window per conversation; a contact's
// new-message notifier goes when its window opens. The main window's chats
// controller (main/chats_controller.h) runs these and owns what the main
// window keeps about them; without a main window they work alone.

#include <cstdint>
#include <memory>
#include <string>

#include "main/main_faces.h"

namespace chat {
struct CallWiring;
}

namespace net {
class EngineRuntime;
}

namespace mainwnd {

// Placement values: split flag, opener window, cascade index (0, 0, 0
// unless a window is split off the merged window); the open item, when
// given, is the contacts JSON and position of a merged window.
struct ChatOpenItem {
    std::string contactsJson;
    int left = 0;
    int top = 0;
};
struct ChatOpenRequest {
    int split = 0;
    uint64_t openerWnd = 0;
    int cascadeIndex = 0;
    int hasItem = 0;
    const ChatOpenItem* item = nullptr;
    // The call wiring a new window is given (none: the empty one).
    std::shared_ptr<const chat::CallWiring> calls{};
    // The picture dialog of the main window that opens it, asked while that
    // window lives (none: a skin picture is never asked for).
    std::weak_ptr<const FilePickers> pickers{};
};

// What an opening did. Everything but bringing an open window forward
// counts as a chat opening for the main window (a contact handed to the
// merged window too).
enum class ChatOpened { BroughtForward, Opened };

ChatOpened OpenContactChatWindow(int64_t contactId, const ChatOpenRequest& request);
// `pickers`: the main window's file choosers while it lives; `calls`: the
// session's call wiring (none: the window's own, see CPalvoChat).
ChatOpened OpenCrowdChatWindow(int64_t crowdId, std::weak_ptr<const FilePickers> pickers = {},
                               std::shared_ptr<const chat::CallWiring> calls = {});
// Whether a crowd window about to open sends the own portrait to the
// members: the crowd was just joined (its window has not shown the members
// yet) and the own portrait is set and on disk, not empty.
bool ShouldSendOwnPortraitToCrowd(int64_t crowdId);
// The own portrait to the members of a crowd, through `rt` (a worker; see
// ThreadSendPortraitToCrowdMembers).
void SendOwnPortraitToCrowd(net::EngineRuntime& rt, int64_t crowdId);

void RemoveMsgNotifier(int64_t contactId);

// The external object's chat and notifier methods and the session's hook into open chat
// windows (once per process); the main page's own openers are the chats
// controller's.
void RegisterChatMethods();

}  // namespace mainwnd
