#include "main/call_messages.h"

#include "chat/core/call_state.h"
#include "chat/core/file_transfers.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/peer_message.h"
#include "model/link_state.h"
#include "net/wire.h"

namespace mainwnd {

void OnPeerCallMessage(const model::MessageRecord& r) {
    const int64_t sender = r.m_n64SenderID;
    const auto media = chat::CallMediaRecord::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    if (!media) return;
    chat::CPalvoChat* w = FindChatWindow(sender, chat::CHAT_SINGLE);
    chat::CallPart* call = w ? w->CallState() : nullptr;
    switch (r.m_byType) {
    case net::TYPE_AUDIOCHATREQUEST:
    case net::TYPE_VIDEOCHATREQUEST:
        // Kept so that a window opened within the 90 seconds shows it.
        model::StoreContactLastMessage(r, sender);
        if (!call) {
            NotifyNewMessage(r);
            break;
        }
        if (!w->IsFileTranMode() &&
            call->ShowCallRequest(chat::kCallRequestSeconds, r.m_byType == net::TYPE_AUDIOCHATREQUEST)) {
            FlashChatWindow(w);
            PlayNewMessageSound();
        }
        w->Conversation().BreakCoverPromptNewMsg();
        break;
    case chat::TYPE_CALLACCEPTED:
        if (call) {
            if (call->OnAVCallAccepted(media->Audio())) FlashChatWindow(w);
        } else {
            // The request's window is gone: the peer must not stay in a call
            // nobody is in.
            chat::FileTransfers().SendRecord(sender, chat::TYPE_CALLHANGUP, chat::CallMediaRecord {0}.Write());
        }
        break;
    case chat::TYPE_CALLHANGUP:
        if (call) {
            call->OnPeerHangUp();
            FlashChatWindow(w);
        }
        break;
    default: break;
    }
}

}  // namespace mainwnd
