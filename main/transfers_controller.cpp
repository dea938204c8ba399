#include "main/transfers_controller.h"

#include "main/conference_controller.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include <glib.h>

#include "chat/core/file_offer.h"
#include "chat/parts/file_notes.h"
#include "chat/core/file_transfers.h"
#include "chat/core/transfer_notes.h"
#include "chat/core/wait_bars.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "main/viewer_controller.h"
#include "model/link_state.h"
#include "model/record_lists.h"
#include "model/temp_files.h"
#include "net/file_transfer.h"
#include "net/transfer_task.h"
#include "ui/external_object.h"
#include "util/records.h"

namespace mainwnd {

namespace {

chat::FileTransferPart* FilesOf(int64_t peerId) {
    chat::CPalvoChat* w = FindChatWindow(peerId, chat::CHAT_SINGLE);
    return w ? w->Files() : nullptr;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void TransfersController::RegisterExternalMethods() { RegisterTransferMethods(); }

void TransfersController::OnAppExit() {
    {
        std::lock_guard lock(net::g_csSwp);
        for (size_t i = 0; i < net::kPoolSlots; ++i)
            if (net::g_swpTasks[i]) net::SetCloseFlag(*net::g_swpTasks[i]);
    }
    // Nothing half-received outlives the run, however the workers end.
    net::DropPartialFiles();
}

void TransfersController::OnFinalExit() {
    net::DropPartialFiles();
    // The files made for the run (merged sends, sound and portrait copies)
    // go once the transfers have let go of theirs.
    model::TheExitFiles().DeleteTempFiles();
    model::TheExitFiles().DeleteExitFiles();
    model::CleanAppTempFolder();
    model::CleanSystemTempFolder();
}

bool OpenReceivedFolder(const std::string& path) {
    // The page hands back what the line carries; only a folder that exists is
    // opened, as a file URI, never as a command line.
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return false;
    OpenUrlByMainWindow(uri);
    g_free(uri);
    return true;
}

void RegisterTransferMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalHandler("fnOpenImgReceiveFolder", [](const ui::ExternalArgs& a) {
            OpenReceivedFolder(a.Text(1));
            return ui::ScriptValue();
        });
    });
}

void TransfersController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_FILESENDPROGRESS, [](platform::Message& m) -> int64_t {
        auto peer = m.Take<int64_t>();
        return peer ? OnFileSendProgress(*peer, static_cast<int>(m.lParam)) : 0;
    });
    maps.OnMessage(platform::WM_FILERECVPROGRESS, [](platform::Message& m) -> int64_t {
        auto peer = m.Take<int64_t>();
        return peer ? OnFileRecvProgress(*peer, static_cast<int>(m.lParam)) : 0;
    });
    maps.OnMessage(platform::WM_FILERECEIVED, [](platform::Message& m) -> int64_t {
        auto done = m.Take<util::IdText>();
        return done ? OnFileRecvDone(done->m_n64ID, done->m_strText) : 0;
    });
    maps.OnMessage(platform::WM_FILESENDFAILED, [](platform::Message& m) -> int64_t {
        auto peer = m.Take<int64_t>();
        return peer ? OnFileSendFailed(*peer) : 0;
    });
    maps.OnMessage(platform::WM_MERGEDFILEFAILED, [](platform::Message& m) -> int64_t {
        auto peer = m.Take<int64_t>();
        return peer ? OnFileRecvFailed(*peer, "文件接收异常", false) : 0;
    });
    maps.OnMessage(platform::WM_FILERECVFAILED, [](platform::Message& m) -> int64_t {
        auto f = m.Take<net::FileRecvFailure>();
        return f ? OnFileRecvFailed(f->m_n64SenderID, RecvFailureLine(static_cast<int>(f->m_eError)), true) : 0;
    });
    maps.OnMessage(platform::WM_FOLDERRECEIVED, [](platform::Message& m) -> int64_t {
        auto f = m.Take<net::FolderReceivedNotice>();
        return f ? OnFolderReceived(f->m_n64SenderID, f->m_strFolder, f->m_nPendingWrites) : 0;
    });
    maps.OnMessage(platform::WM_PORTRAITRECEIVED, [](platform::Message& m) -> int64_t {
        auto n = m.Take<net::InlineImageNotice>();
        return n ? OnPortraitReceived(n->m_n64SenderID, n->m_nImageID, n->m_strPath) : 0;
    });
}

std::string RecvFailureLine(int error) {
    switch (static_cast<net::FileRecvError>(error)) {
    case net::FileRecvError::DiskFull: return "文件接收异常：磁盘空间不足";
    case net::FileRecvError::NoPermission: return "文件接收异常：没有写入权限";
    case net::FileRecvError::BadName: return "文件接收异常：文件名无效";
    default: return "文件接收异常";
    }
}

int64_t OnFileRecvFailed(int64_t peerId, const std::string& line, bool tellPeer) {
    chat::CPalvoChat* w = FindChatWindow(peerId, chat::CHAT_SINGLE);
    if (!w || !w->Files()) return 0;
    w->Files()->OnReceiveFailed(line, tellPeer);
    return 0;
}

int64_t OnFolderReceived(int64_t peerId, const std::string& folder, int pendingWrites) {
    if (g_bMergeChatWindows) model::SetTransferPromptWriting(peerId, folder);
    if (chat::FileTransferPart* f = FilesOf(peerId)) f->PromptMergedFilesWriting(pendingWrites, folder);
    return 0;
}

int64_t OnFileSendProgress(int64_t peerId, int percent) {
    if (chat::FileTransferPart* f = FilesOf(peerId)) {
        if (f->UpdateFileTransProgress(percent) && percent == 100) {
            f->RemoveFileTransferProgress();
            chat::AppendTransferNote(*FindChatWindow(peerId, chat::CHAT_SINGLE), "文件已发送", chat::SMT_OK);
        }
    } else if (g_bMergeChatWindows && percent >= 100) {
        model::SetTransferPromptFlag(peerId);
    }
    return 0;
}

int64_t OnFileRecvProgress(int64_t peerId, int percent) {
    if (chat::FileTransferPart* f = FilesOf(peerId)) f->UpdateFileTransProgress(percent);
    return 0;
}

int64_t OnFileRecvDone(int64_t peerId, const std::string& folder) {
    if (chat::FileTransferPart* f = FilesOf(peerId)) f->OnFileReceived(folder);
    else if (g_bMergeChatWindows) model::SetTransferPromptAccepted(peerId, folder);
    return 0;
}

int64_t OnFileSendFailed(int64_t peerId) {
    chat::CPalvoChat* w = FindChatWindow(peerId, chat::CHAT_SINGLE);
    if (!w || !w->Files()) return 0;
    // A send that already ended (completed or cancelled) leaves nothing to report.
    if (w->Files()->m_wSwpIndex > 255) return 0;
    w->Files()->RemoveFileTransferProgress();
    w->Conversation().AppendSysMsg("文件发送异常", chat::SMT_INFO, chat::SMAT_NONE, "");
    return 0;
}

int64_t OnPortraitReceived(int64_t senderId, uint32_t imageId, const std::string& path) {
    if (!FileExists(path)) return 0;
    if (chat::CPalvoChat* w = FindChatWindow(senderId, chat::CHAT_SINGLE))
        w->Conversation().ProcessInlineImgArrived(imageId, path);
    return 0;
}

namespace {

// The sender's open chat window and its file part (both null without one).
struct FilePeer {
    chat::CPalvoChat* window;
    chat::FileTransferPart* files;
};

FilePeer FilePeerOf(const model::MessageRecord& r) {
    chat::CPalvoChat* w = FindChatWindow(r.m_n64SenderID, chat::CHAT_SINGLE);
    return {w, w ? w->Files() : nullptr};
}

void OnFileOffer(const model::MessageRecord& r) {
    const int64_t sender = r.m_n64SenderID;
    const FilePeer p = FilePeerOf(r);
    model::StoreContactLastMessage(r, sender);
    if (!p.files) {
        bool notify = true;
        if (g_bMergeChatWindows)
            if (chat::CPalvoChat* merged = FindOtherChatWindow(0))
                notify = (merged->Call("fnMergeShowMsgNotifier", {std::to_string(sender)}).AsInt() & 0xFFFF) == 0;
        if (notify) NotifyNewMessage(r);
        return;
    }
    const auto offer = chat::FileOfferRecord::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    if (offer &&
        p.files->ShowFileOffer(chat::kOfferSeconds, r.m_nMsgID, static_cast<int16_t>(r.m_wPeerSlot), *offer)) {
        FlashChatWindow(p.window);
        PlayNewMessageSound();
    }
    p.window->Conversation().BreakCoverPromptNewMsg();
}

void OnFileAccepted(const model::MessageRecord& r, chat::FileTransferPort& pool) {
    const int64_t sender = r.m_n64SenderID;
    const auto a = chat::FileAcceptRecord::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    if (!a) return;
    const FilePeer p = FilePeerOf(r);
    if (p.files) {
        if (p.files->OnFileOfferAnswered(static_cast<int16_t>(a->peerSlot))) FlashChatWindow(p.window);
    } else if (g_bMergeChatWindows && a->peerSlot <= 255 && pool.IsMyOfferTo(a->peerSlot, sender) &&
               model::SavedOfferInTime(sender)) {
        // Only an offer of mine to this very peer, still waiting as its bar
        // would be, starts sending: one that ran out is withdrawn on the return.
        model::ResetTransferPrompt(sender, a->peerSlot);
        pool.StartFilesSend(a->peerSlot);
    }
}

// The slot of the transfer a set-aside conversation left running, or none
// (an offer still waiting or a transfer already done is no running one).
uint16_t SavedRunningSlot(int64_t contactId) {
    const model::SavedChatState s = model::GetContactCopy(contactId).m_SavedChat;
    if (s.m_bOfferPending || s.m_bTransferDone || s.m_wTransferSlot > 255) return chat::kNoTransferSlot;
    return s.m_wTransferSlot;
}

void OnTransferCancelled(const model::MessageRecord& r, chat::FileTransferPort& pool) {
    const FilePeer p = FilePeerOf(r);
    if (p.files) {
        if (p.files->CancelFileTransfer(chat::CancelBy::Peer)) FlashChatWindow(p.window);
        return;
    }
    if (!g_bMergeChatWindows) return;
    // Set aside, the transfer ends as the shown one would, and its line
    // waits for the return; anything else saved there stays as it was.
    const int64_t sender = r.m_n64SenderID;
    const uint16_t slot = SavedRunningSlot(sender);
    if (slot > 255) return;
    std::string line;
    if (pool.CloseTask(slot)) line = chat::CancelLine(chat::CancelBy::Peer, pool.SlotDirection(slot));
    model::ResetContactLastMessage(sender);
    model::EndSavedTransfer(sender, line);
}

// The peer's own request (file offer or call) kept for a set-aside
// conversation, still within the seconds its bar would show: the line its
// withdrawal owes, with the offer's name.
struct OwedLine {
    std::string line, name;
    bool ofCall = false;
};
std::optional<OwedLine> WithdrawnRequestLine(int64_t sender) {
    const model::ContactRecord c = model::GetContactCopy(sender);
    const model::MessageRecord& m = c.m_LastMessage;
    const model::SavedChatState& saved = c.m_SavedChat;
    // An offer or transfer of mine kept the peer's from being shown.
    const bool mineShown = saved.m_bOfferPending || (saved.m_wTransferSlot <= 255 && !saved.m_bTransferDone);
    if (c.m_n64ContactID != sender || mineShown) return std::nullopt;
    const chat::PendingKind kind = chat::DecidePendingRequest(m.m_byType, m.m_n64Time, model::Now()).kind;
    if (kind == chat::PendingKind::AudioCall || kind == chat::PendingKind::VideoCall)
        return OwedLine{chat::PeerCancelledLine(chat::ShownWaitBar::AVRecv), "", true};
    if (kind != chat::PendingKind::FileOffer) return std::nullopt;
    const auto offer = chat::FileOfferRecord::Read(m.m_abyPayload.data(), m.m_abyPayload.size());
    OwedLine owed{chat::PeerCancelledLine(chat::ShownWaitBar::FileRecv), ""};
    if (offer && offer->kind == chat::FileOfferRecord::kFolder) owed.name = chat::TransferNameOfFolder(offer->rootName);
    return owed;
}

void OnRequestRefused(const model::MessageRecord& r) {
    const int64_t sender = r.m_n64SenderID;
    // A refused conference invitation is the invitee's departure from
    // that conference, whatever window is open with it.
    const auto c = chat::RequestCancelRecord::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    if (c && (c->kind == 37 || c->kind == 38)) {
        OnConferenceRefused(sender, static_cast<uint32_t>(c->conferenceId));
        return;
    }
    const FilePeer p = FilePeerOf(r);
    if (p.files) {
        if (p.files->OnPeerCancelledRequest()) FlashChatWindow(p.window);
        model::ResetContactLastMessage(sender);
        return;
    }
    const std::optional<OwedLine> withdrawn = g_bMergeChatWindows ? WithdrawnRequestLine(sender) : std::nullopt;
    model::ResetContactLastMessage(sender);
    if (g_bMergeChatWindows) {
        // The conversation is set aside: the peer's request, or my offer, ends
        // now and its line waits for the user to come back to it.
        if (withdrawn) model::SetSavedEndLine(sender, withdrawn->line, withdrawn->name, withdrawn->ofCall);
        else model::EndSavedOffer(sender, chat::PeerCancelledLine(chat::ShownWaitBar::Send), chat::kLineRequestTimedOut);
        if (chat::CPalvoChat* merged = FindOtherChatWindow(0))
            merged->Call("fnMergeHideMsgNotifier", {std::to_string(sender)});
    }
}

}  // namespace

void BindFileRows(PeerActionRows& rows, std::shared_ptr<const chat::CallWiring> calls) {
    using chat::PeerAction;
    rows.On(PeerAction::FileOffer, [](model::MessageRecord& r) { OnFileOffer(r); });
    rows.On(PeerAction::FileAccepted,
            [calls](model::MessageRecord& r) { OnFileAccepted(r, chat::FileTransfers(*calls)); });
    rows.On(PeerAction::TransferCancelled,
            [calls](model::MessageRecord& r) { OnTransferCancelled(r, chat::FileTransfers(*calls)); });
    rows.On(PeerAction::RequestRefused, [](model::MessageRecord& r) { OnRequestRefused(r); });
}

}  // namespace mainwnd
