#pragma once
// Received messages: WM_PEERMESSAGE hands the main window one MessageRecord
// from the engine (or from the offline and mobile fetches); it is checked,
// deciphered, written to the sender's history and shown in the sender's
// chat window, or announced by the main page's new-message notifier. UI
// thread, every function here.

#include <cstdint>
#include <functional>
#include <memory>

#include "chat/core/peer_dispatch.h"
#include "main/core/session.h"
#include "model/message_record.h"

namespace chat {
class CPalvoChat;
struct CallWiring;
}

namespace mainwnd {

struct MainFaces;

// What the main window does with each decided action (chat::PeerAction):
// one row per action, bound by the controller that owns the feature. A
// second row for an action aborts at once, naming it; an action without a
// row is dropped. UI thread only.
class PeerActionRows {
public:
    using RowFn = std::function<void(model::MessageRecord& record)>;

    PeerActionRows() = default;
    PeerActionRows(const PeerActionRows&) = delete;
    PeerActionRows& operator=(const PeerActionRows&) = delete;

    void On(chat::PeerAction action, RowFn fn);
    const RowFn* Find(chat::PeerAction action) const;
    // Crowd notices are not decided here: they carry their own sender check.
    void OnCrowdNotice(RowFn fn);
    const RowFn* CrowdNotice() const { return m_crowdNotice ? &m_crowdNotice : nullptr; }
    // A peer's text shown in its window or stored for the notifier.
    void OnTextReceived(RowFn fn);
    const RowFn* TextReceived() const { return m_textReceived ? &m_textReceived : nullptr; }

private:
    static constexpr size_t kActions = static_cast<size_t>(chat::kLastPeerAction) + 1;
    RowFn m_rows[kActions];
    RowFn m_crowdNotice;
    RowFn m_textReceived;
};

// The rows of the conversations themselves (typing, texts, crowd texts,
// file requests, calls and the notifier of a stranger's application): every
// receiver has them, with or without the main window's controllers. `calls`:
// the file pool of the rows that find no window to hand a message to.
void BindConversationRows(PeerActionRows& rows, std::shared_ptr<const chat::CallWiring> calls, const MainFaces& faces);

int64_t OnPeerMessage(std::unique_ptr<model::MessageRecord> record, const PeerActionRows& rows);
// With the conversation rows alone on the empty wiring of a runtime of their
// own, where no main window binds its own (window tests).
int64_t OnPeerMessage(std::unique_ptr<model::MessageRecord> record);

// 1 when the main page was asked to show the notifier, else 0. An offline
// message of the login reply gives its own names and texts.
int NotifyNewMessage(const MainFaces& faces, const model::MessageRecord& record, const StrangerMsg* offline = nullptr);

// Marks the window as wanting attention unless it is the active one.
void FlashChatWindow(chat::CPalvoChat* window);

// The main window's new-message sound (MessageSound); nothing without one.
void PlayNewMessageSound(const MainFaces& faces);

}  // namespace mainwnd
