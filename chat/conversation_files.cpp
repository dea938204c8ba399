/*
 * Takes file-handshake messages and engine reports to whichever holder of the conversation's state
 * is active. With a window showing the contact, FilesOf yields its FileTransferPart, which updates
 * the page and decides whether the window flashes. Without one, Aside looks up the contact's
 * OfferMachine, the event becomes a step, and CarryAside hands the step's actions to the engine's
 * pool. The two roads exclude each other, so one event never moves both. Plain receive progress
 * and inline images have no second road, and an incoming offer is stored in the contact before a
 * window is looked for.
 */
#include "chat/conversation_files.h"

#include "chat/core/call_wiring.h"
#include "chat/core/file_offer.h"
#include "chat/core/file_transfers.h"
#include "chat/core/offer_state.h"
#include "chat/palvo_chat.h"
#include "chat/parts/file_transfer.h"
#include "model/globals.h"
#include "model/link_state.h"

namespace chat {

namespace {

FileTransferPart* FilesOf(CPalvoChat* shown) { return shown ? shown->Files() : nullptr; }

// The machine of a conversation set aside, null for one shown or never set aside.
OfferMachine* Aside(const CallWiring& session, int64_t peerId) {
    OfferMachine& m = session.offers->For(peerId);
    // A machine that counts as shown is driven through its window's part, so callers get null here
    // and leave it alone.
    return m.Shown() ? nullptr : &m;
}

// Set aside, only the engine's effects and the kept request's are carried out now.
void CarryAside(const CallWiring& session, int64_t peerId, const OfferStep& step) {
    FileTransferPort& pool = FileTransfers(session);
    for (const OfferAction& a : step.actions) ApplyToEngine(pool, peerId, a);
}

}  // namespace

Arrival ReceiveFileOffer(CPalvoChat* shown, const model::MessageRecord& r) {
    // Stored before the window is looked for: with none, this record is what is left of the offer
    // once Notify is returned.
    model::StoreContactLastMessage(r, r.m_n64SenderID);
    FileTransferPart* f = FilesOf(shown);
    if (!f) return Arrival::Notify;
    const auto offer = FileOfferRecord::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    // An unreadable payload stops at the first test: no bar is shown and None is returned, though
    // the message stays stored.
    const bool showing = offer && f->ShowFileOffer(kOfferSeconds, r.m_nMsgID, static_cast<int16_t>(r.m_wPeerSlot), *offer);
    // Runs whether or not the offer was shown. `shown` needs no test, as `f` is non-null only when
    // it is.
    shown->Conversation().BreakCoverPromptNewMsg();
    return showing ? Arrival::Sound : Arrival::None;
}

Arrival ReceiveFileAccept(const CallWiring& session, CPalvoChat* shown, const model::MessageRecord& r) {
    const auto a = FileAcceptRecord::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    if (!a) return Arrival::None;
    if (FileTransferPart* f = FilesOf(shown))
        return f->OnFileOfferAnswered(static_cast<int16_t>(a->peerSlot)) ? Arrival::Flash : Arrival::None;
    const int64_t sender = r.m_n64SenderID;
    // Only slots 0 to 255 reach the pool and the machine; an acceptance naming 256 is dropped. The
    // pool is asked about the slot together with the message's sender, and the machine gets that
    // answer as an argument.
    if (OfferMachine* m = Aside(session, sender); m && a->peerSlot <= 255)
        CarryAside(session, sender, m->PeerAccept(a->peerSlot, FileTransfers(session).IsMyOfferTo(a->peerSlot, sender), model::Now()));
    return Arrival::None;
}

Arrival ReceiveTransferCancel(const CallWiring& session, CPalvoChat* shown, const model::MessageRecord& r) {
    if (FileTransferPart* f = FilesOf(shown)) return f->CancelFileTransfer(CancelBy::Peer) ? Arrival::Flash : Arrival::None;
    const int64_t sender = r.m_n64SenderID;
    OfferMachine* m = Aside(session, sender);
    // The tests run left to right: the machine must exist before its state is read, and a slot
    // must be set before it is dereferenced below.
    if (!m || m->State() != OfferState::Running || m->Finished() || !m->Slot()) return Arrival::None;
    const uint16_t slot = *m->Slot();
    FileTransferPort& pool = FileTransfers(session);
    // The task is closed before the machine is told, since the machine's step depends on the
    // outcome. The slot's direction is read only after a successful close; otherwise 2 is passed
    // in its place.
    const bool closed = pool.CloseTask(slot);
    CarryAside(session, sender, m->Cancel(true, closed, closed ? pool.SlotDirection(slot) : 2));
    return Arrival::None;
}

Arrival ReceiveRequestRefused(const CallWiring& session, CPalvoChat* shown, const model::MessageRecord& r) {
    const int64_t sender = r.m_n64SenderID;
    if (FileTransferPart* f = FilesOf(shown)) {
        // Only this first call decides between Flash and None. The refusal is then given to the
        // offers as well, whatever it returned.
        const bool ended = f->OnPeerCancelledRequest();
        f->Apply(f->Offers().PeerRefusal(model::Now(), KeptRequestOf(sender)));
        return ended ? Arrival::Flash : Arrival::None;
    }
    // With no machine set aside, the contact's kept message is reset directly, as no step will do
    // it.
    if (OfferMachine* m = Aside(session, sender)) CarryAside(session, sender, m->PeerRefusal(model::Now(), KeptRequestOf(sender)));
    else model::ResetContactLastMessage(sender);
    return Arrival::None;
}

// A send's end is read from its progress, so 100 percent leads to Done on either road. At 60 a
// window updates its display, while a conversation set aside does nothing, having no page to draw.
void FileSendProgress(const CallWiring& session, CPalvoChat* shown, int64_t peerId, int percent) {
    if (FileTransferPart* f = FilesOf(shown)) {
        if (f->UpdateFileTransProgress(percent) && percent == 100) f->Apply(f->Offers().Done(""));
    } else if (OfferMachine* m = Aside(session, peerId); m && percent >= 100) {
        CarryAside(session, peerId, m->Done(""));
    }
}

// Needs no session: progress matters only to a visible page, and the end of a receive comes
// separately through FileRecvDone.
void FileRecvProgress(CPalvoChat* shown, int percent) {
    if (FileTransferPart* f = FilesOf(shown)) f->UpdateFileTransProgress(percent);
}

void FileRecvDone(const CallWiring& session, CPalvoChat* shown, int64_t peerId, const std::string& folder) {
    if (FileTransferPart* f = FilesOf(shown)) f->OnFileReceived(folder);
    else if (OfferMachine* m = Aside(session, peerId)) CarryAside(session, peerId, m->Done(folder));
}

// Shares the receive failure's road, with a fixed line and the peer not told.
void FileSendFailed(const CallWiring& session, CPalvoChat* shown, int64_t peerId) { FileRecvFailed(session, shown, peerId, "文件发送异常", false); }

void FileRecvFailed(const CallWiring& session, CPalvoChat* shown, int64_t peerId, const std::string& line, bool tellPeer) {
    if (FileTransferPart* f = FilesOf(shown)) f->OnReceiveFailed(line, tellPeer);
    else if (OfferMachine* m = Aside(session, peerId)) CarryAside(session, peerId, m->Failure(line, tellPeer));
}

// The window's part and the machine take the same two values in opposite order.
void FolderReceived(const CallWiring& session, CPalvoChat* shown, int64_t peerId, const std::string& folder, int pendingWrites) {
    if (FileTransferPart* f = FilesOf(shown)) f->PromptMergedFilesWriting(pendingWrites, folder);
    else if (OfferMachine* m = Aside(session, peerId)) CarryAside(session, peerId, m->Writing(folder, pendingWrites));
}

// Without a window the report is dropped here; nothing is kept for a later one.
void InlineImageArrived(CPalvoChat* shown, uint32_t imageId, const std::string& path) {
    if (shown) shown->Conversation().ProcessInlineImgArrived(imageId, path);
}

}  // namespace chat
