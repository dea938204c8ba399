// File and folder offers of a one-to-one chat and the transfer that follows:
// the send and receive wait bars of an offer, accepting (into the received
// folder or a chosen one), refusing and withdrawing, the progress indicator
// and its end lines, cancelling from either side, the receive watchdog
// (TIMER_RECVWATCHDOG) and the writing bar of a received folder's merged
// files (TIMER_MERGEDWRITE). The engine is reached through the window's Transfers().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chat/core/file_offer.h"
#include "chat/core/offer_state.h"
#include "chat/core/wait_bars.h"
#include "chat/parts/chat_part.h"

namespace chat {

class FileTransferPort;

inline constexpr uint32_t ID_SENDFILES = 33113;
inline constexpr uint32_t ID_SENDFOLDER = 33112;

// What the user picks in a dialog: files to send, a folder to send, a folder
// to receive into, a picture for the input box. Tests install their own
// chooser; an empty answer is a cancelled dialog.
enum class ChooseWhat { Files, Folder, SaveFolder, Image };
using PathChooser = std::function<std::vector<std::string>(ChooseWhat, CPalvoChat&)>;
void SetPathChooser(PathChooser chooser);
std::vector<std::string> ChoosePaths(ChooseWhat what, CPalvoChat& w);

// The peer's request kept in the contact's last message.
KeptRequest KeptRequestOf(int64_t contactId);
// The effects that need no window: the engine's and the kept request's.
void ApplyToEngine(FileTransferPort& pool, int64_t peer, const OfferAction& action);

// The conversation shown: its offers and transfer are the contact's
// OfferMachine; this part shows them on the page.
class FileTransferPart : public ChatPart {
public:
    using ChatPart::ChatPart;

    void Bind(ui::WindowMaps& maps) override;
    // Closing ends what runs: the transfer is cancelled and a waiting offer
    // withdrawn or refused, so that the peer is told.
    void OnClose() override;

    // Offers.
    void OnSendFilesClick();
    void OnSendFiles();
    void OnSendFolder();
    void OfferFiles(const std::vector<std::string>& paths);
    void OfferFolder(const std::string& folder);
    void OfferNotSent();
    // The contact's kept file offer when it is at most 90 seconds old (shown
    // with the seconds left when the window opens); false when there is none.
    bool ShowPendingRequest(int64_t contactId);
    // The kept offer's bar with `seconds` left (0 ends it a second later).
    void ShowKeptOffer(int seconds);
    bool ShowFileOffer(int seconds, uint32_t msgId, int16_t senderSlot, const FileOfferRecord& offer);
    void AcceptFileOffer(const std::string& folder);
    void OnSaveAsFolder();
    void RefuseRequest();
    // Withdraws this side's offer; one its own bar's time ended says so.
    void WithdrawRequest(RequestEnd how = RequestEnd::ByUser);
    bool OnPeerCancelledRequest();
    bool OnFileOfferAnswered(int16_t slot);

    // The transfer.
    void CreateProgressIndicator();
    bool UpdateFileTransProgress(int percent);
    void OnFileReceived(const std::string& path);
    void RemoveFileTransferProgress();
    bool CancelFileTransfer(CancelBy by);
    // This side could not write what arrives: close the task, say why, and
    // with tellPeer send the cancel so that the sender's window ends too.
    void OnReceiveFailed(const std::string& line, bool tellPeer);
    void PromptMergedFilesWriting(int left, const std::string& path);
    void OnRecvWatchdog();
    void OnMergedWriteTick();

    bool IsFTWaitBarSend();
    bool IsFTWaitBarRecv();
    void ShowWaitBarSend(const std::string& text, int kind, int seconds);

    // The name the transfer lines of the conversation shown carry; a merged
    // window keeps it with a conversation it sets aside.
    std::string TransferName() const;
    void SetTransferName(const std::string& name);
    // The running transfer's slot, none without one.
    std::optional<uint16_t> Slot() const;

    OfferMachine& Offers() const;
    // Carries out the machine's effects on the page and the engine.
    void Apply(const OfferStep& step);

private:
    int64_t Peer() const;
    bool PageLoaded() const;
    // The progress row and its timers go.
    void StopTransferView();
    // A peer's set of files, named by its count and size so far, takes the
    // names of the files that began arriving in `slot`.
    void NameArrivedFiles(std::optional<uint16_t> slot);
    // A reception of `slot` ended without its files: the folders its
    // acceptance made (the dated one under "received") go again while empty.
    void RemoveMadeFolders(std::optional<uint16_t> slot);

    // The folders AcceptFileOffer made for the reception in `slot`, deepest first.
    struct MadeFolders {
        uint16_t slot = 0;
        std::vector<std::string> paths;
    };
    MadeFolders m_made;
};

}  // namespace chat
