#pragma once
// The main window's file transfers: the engine's progress, completion and
// failure reports (posted from its worker threads) and the received
// file-handshake messages (types 5 to 8) are handed to the peer's
// conversation (chat/conversation_files.h) with the window showing it, if
// any; the main window only announces what arrived. UI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "main/main_controller.h"
#include "model/message_record.h"

namespace chat {
struct CallWiring;
}

namespace mainwnd {

class TransfersController : public MainController {
public:
    using MainController::MainController;
    // The conversations' offers are the session's: the next login starts
    // without this one's bars and transfers.
    ~TransfersController() override;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;
    void OnAppExit() override;
    void OnFinalExit() override;

private:
    // The session's offers and file pool, for the conversations set aside.
    const chat::CallWiring& Session() const;
};

// The chat page's open-folder link: an existing folder goes to the main
// window's opener (the desktop's file manager); anything else is ignored.
void RegisterTransferMethods();
bool OpenReceivedFolder(const std::string& path);

// Each returns 0, as the message rows do. `session` holds the contacts'
// offers and the pool that carries out what a conversation set aside in the
// merged window does to the engine.
int64_t OnFileSendProgress(int64_t peerId, int percent, const chat::CallWiring& session);
int64_t OnFileRecvProgress(int64_t peerId, int percent);
int64_t OnFileRecvDone(int64_t peerId, const std::string& folder, const chat::CallWiring& session);
int64_t OnFileSendFailed(int64_t peerId, const chat::CallWiring& session);
// The receiver could not write (a merged batch, or a file: disk full, no
// permission, a bad name): the window ends the transfer with the line, and
// with tellPeer the peer hears of it by a cancel.
int64_t OnFileRecvFailed(int64_t peerId, const std::string& line, bool tellPeer, const chat::CallWiring& session);
std::string RecvFailureLine(int error);
int64_t OnFolderReceived(int64_t peerId, const std::string& folder, int pendingWrites, const chat::CallWiring& session);
int64_t OnPortraitReceived(int64_t senderId, uint32_t imageId, const std::string& path);

// A contact's call request or file offer ended (withdrawn, answered, out of
// time): the main window's notifier of it goes (one of anything else stays).
void RemoveRequestNotifier(int64_t contactId);

class PeerActionRows;

// One row per file-handshake type (5, 6, 7, 8): what a deciphered message
// from a contact or crowd member does; `calls` carries the offers and the
// file pool of the conversations set aside in the merged window.
void BindFileRows(PeerActionRows& rows, std::shared_ptr<const chat::CallWiring> calls, const MainFaces& faces);

}  // namespace mainwnd
