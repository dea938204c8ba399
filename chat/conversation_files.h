// What reaches a one-to-one conversation's offers and transfer from outside
// the window: the file-handshake messages (types 5 to 8) the main window
// received and the engine's reports. `shown` is the window showing the
// contact, null when none does: the contact's OfferMachine then goes on set
// aside (the engine's effects carried out now, the page's owed to the
// return) or, never set aside, takes nothing. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "model/message_record.h"

namespace chat {

class CPalvoChat;
struct CallWiring;

// How the main window announces a message that reached a conversation.
enum class Arrival {
    None,    // nothing to announce
    Flash,   // the window wants attention
    Sound,   // ... and the new-message sound plays
    Notify,  // no window showed it: the notifier's
};

// The peer's offer (type 5), kept in the contact for a window to come.
Arrival ReceiveFileOffer(CPalvoChat* shown, const model::MessageRecord& r);
// Its acceptance of this side's offer (6), its cancel of the transfer (7), its
// refusal or withdrawal of a request (8, conference invitations excepted).
Arrival ReceiveFileAccept(const CallWiring& session, CPalvoChat* shown, const model::MessageRecord& r);
Arrival ReceiveTransferCancel(const CallWiring& session, CPalvoChat* shown, const model::MessageRecord& r);
Arrival ReceiveRequestRefused(const CallWiring& session, CPalvoChat* shown, const model::MessageRecord& r);

// The engine's reports. `session` holds the contacts' offer machines and
// the pool that carries out the engine's effects of a conversation set
// aside (the shown window uses its own).
void FileSendProgress(const CallWiring& session, CPalvoChat* shown, int64_t peerId, int percent);
void FileRecvProgress(CPalvoChat* shown, int percent);
void FileRecvDone(const CallWiring& session, CPalvoChat* shown, int64_t peerId, const std::string& folder);
void FileSendFailed(const CallWiring& session, CPalvoChat* shown, int64_t peerId);
void FileRecvFailed(const CallWiring& session, CPalvoChat* shown, int64_t peerId, const std::string& line, bool tellPeer);
void FolderReceived(const CallWiring& session, CPalvoChat* shown, int64_t peerId, const std::string& folder, int pendingWrites);
void InlineImageArrived(CPalvoChat* shown, uint32_t imageId, const std::string& path);

}  // namespace chat
