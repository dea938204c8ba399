#include "main/call_messages.h"

#include <optional>

#include <gtk/gtk.h>

#include "chat/core/call_state.h"
#include "chat/core/file_offer.h"
#include "chat/core/file_transfers.h"
#include "chat/palvo_chat.h"
#include "chat/received_rows.h"
#include "main/chat_list.h"
#include "main/peer_message.h"
#include "model/link_state.h"

namespace mainwnd {

namespace {

// The sender's open chat window (null without one); none when the payload
// is no call record.
struct CallPeer {
    chat::CPalvoChat* window = nullptr;
    chat::CallMediaRecord media;
};

std::optional<CallPeer> CallPeerOf(const model::MessageRecord& r) {
    const auto media = chat::CallMediaRecord::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    if (!media) return std::nullopt;
    CallPeer p;
    p.media = *media;
    p.window = FindChatWindow(r.m_n64SenderID, chat::CHAT_SINGLE);
    return p;
}

void OnCallRequest(const model::MessageRecord& r, bool audio, const MainFaces& faces, const chat::CallWiring& calls) {
    const auto p = CallPeerOf(r);
    if (!p) return;
    // Kept so that a window opened within the 90 seconds shows it.
    model::StoreContactLastMessage(r, r.m_n64SenderID);
    if (!p->window) {
        // A conversation waiting in the merged panel is flagged instead; it
        // rings once shown, from the request kept above.
        if (!MergeShowMsgNotifier(r.m_n64SenderID)) NotifyNewMessage(faces, r);
        return;
    }
    if (!p->window->m_bShown && !p->window->m_bClosing) {
        // The window was hidden from the user. Behind the lock nobody can
        // answer: the peer hears so at once instead of ringing out its 90
        // seconds. Otherwise (the network or the server link was lost and
        // the peer reaches us again) the window comes back to show it.
        if (faces.lock && faces.lock->IsCovered()) {
            model::ResetContactLastMessage(r.m_n64SenderID);
            chat::FileTransfers(calls).SendRecord(r.m_n64SenderID, chat::kTypeRequestCancel,
                                                  chat::RequestCancelRecord {}.Write());
            // Said once the user is back.
            if (chat::CallPart* call = p->window->CallState()) call->SayWhenShown(chat::kLineLockRefused);
            return;
        }
        p->window->m_bClickActivated = 1;
        p->window->ShowFaded(true, false);
    }
    if (chat::ShowCallRequest(*p->window, audio)) {
        FlashChatWindow(p->window);
        // A window the person is not looking at (another one, say a running
        // call's, lies over it) rings unseen: the main window announces the
        // request as well, until it is used up.
        GtkWindow* g = p->window->GetGtkWindow();
        if (g && !gtk_window_is_active(g))
            NotifyNewMessage(faces, r);
        else
            PlayNewMessageSound(faces);
    }
}

void OnCallAccepted(const model::MessageRecord& r, const chat::CallWiring& calls) {
    const auto p = CallPeerOf(r);
    if (!p) return;
    if (p->window) {
        if (chat::ShowCallAccepted(*p->window, p->media.Audio())) FlashChatWindow(p->window);
        return;
    }
    // The request's window is gone: the peer must not stay in a call nobody
    // is in.
    chat::FileTransfers(calls).SendRecord(r.m_n64SenderID, chat::TYPE_CALLHANGUP, chat::CallMediaRecord {0}.Write());
}

void OnCallHungUp(const model::MessageRecord& r) {
    const auto p = CallPeerOf(r);
    if (!p || !p->window) return;
    chat::ShowCallHungUp(*p->window);
    FlashChatWindow(p->window);
}

}  // namespace

void BindCallRows(PeerActionRows& rows, std::shared_ptr<const chat::CallWiring> calls, const MainFaces& faces) {
    using chat::PeerAction;
    rows.On(PeerAction::AudioCallRequest,
            [&faces, calls](model::MessageRecord& r) { OnCallRequest(r, true, faces, *calls); });
    rows.On(PeerAction::VideoCallRequest,
            [&faces, calls](model::MessageRecord& r) { OnCallRequest(r, false, faces, *calls); });
    rows.On(PeerAction::CallAccepted, [calls](model::MessageRecord& r) { OnCallAccepted(r, *calls); });
    rows.On(PeerAction::CallHungUp, [](model::MessageRecord& r) { OnCallHungUp(r); });
}

}  // namespace mainwnd
