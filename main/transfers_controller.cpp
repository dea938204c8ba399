/*
 * Connects the transfer engine's reports and the received file-handshake messages with the
 * conversation they belong to. A posted report is unpacked in Bind and goes to an On... function,
 * which looks up the peer's single-chat window and hands it, null if none is open, to the chat
 * code. Handshake records come through BindFileRows instead; there the chat code returns an
 * Arrival, and the main window flashes, sounds or notifies accordingly. The exit steps run in
 * order: tasks are told to close, partial files are dropped, and the run's temporary files go
 * last.
 */
#include "main/transfers_controller.h"

#include "main/conference_controller.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include <glib.h>

#include "chat/conversation_files.h"
#include "chat/core/file_offer.h"
#include "chat/core/call_wiring.h"
#include "chat/core/offer_state.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "main/viewer_controller.h"
#include "model/record_lists.h"
#include "model/temp_files.h"
#include "net/file_transfer.h"
#include "net/transfer_task.h"
#include "ui/external_object.h"
#include "util/records.h"

namespace mainwnd {

namespace {

// True for a regular file, also through a symbolic link; an empty path or a folder gives false.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Reaches the offers through Dlg(), so the dialog and its call wiring must still exist when this
// controller is destroyed.
TransfersController::~TransfersController() { Session().offers->Clear(); }

void TransfersController::RegisterExternalMethods() { RegisterTransferMethods(); }

void TransfersController::OnAppExit() {
    {
        // Held while the slots are read, since the tasks are shared with the workers; an empty
        // slot is null. The block ends before DropPartialFiles, which thus runs without this lock
        // held here.
        std::lock_guard lock(net::g_csSwp);
        for (size_t i = 0; i < net::kPoolSlots; ++i)
            if (net::g_swpTasks[i]) net::SetCloseFlag(*net::g_swpTasks[i]);
    }
    // Nothing half-received outlives the run, however the workers end.
    net::DropPartialFiles();
}

// Calls() must already be set: it is dereferenced without a test.
const chat::CallWiring& TransfersController::Session() const { return *Dlg().Calls(); }

// Partial files are dropped a second time because OnAppExit flags the tasks without waiting for
// them, so a worker may have written since.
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
    // A relative path, a file or a missing folder ends here; stat follows links, so a link to a
    // folder passes.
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
        // The page is not told whether the folder opened: the result is dropped.
        ui::RegisterExternalHandler("fnOpenImgReceiveFolder", [](const ui::ExternalArgs& a) {
            OpenReceivedFolder(a.Text(1));
            return ui::ScriptValue();
        });
    });
}

// A message whose payload is missing or of no use to Take is answered with 0 and changes nothing.
// Session() is called as a message arrives, not while binding, so the handlers use the wiring of
// that moment.
void TransfersController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_FILESENDPROGRESS, [this](platform::Message& m) -> int64_t {
        auto peer = m.Take<int64_t>();
        // The percentage travels in lParam and the payload holds just the peer's id.
        return peer ? OnFileSendProgress(*peer, static_cast<int>(m.lParam), Session()) : 0;
    });
    maps.OnMessage(platform::WM_FILERECVPROGRESS, [](platform::Message& m) -> int64_t {
        auto peer = m.Take<int64_t>();
        return peer ? OnFileRecvProgress(*peer, static_cast<int>(m.lParam)) : 0;
    });
    maps.OnMessage(platform::WM_FILERECEIVED, [this](platform::Message& m) -> int64_t {
        auto done = m.Take<util::IdText>();
        // The text beside the id is the folder the files went to.
        return done ? OnFileRecvDone(done->m_n64ID, done->m_strText, Session()) : 0;
    });
    maps.OnMessage(platform::WM_FILESENDFAILED, [this](platform::Message& m) -> int64_t {
        auto peer = m.Take<int64_t>();
        return peer ? OnFileSendFailed(*peer, Session()) : 0;
    });
    maps.OnMessage(platform::WM_MERGEDFILEFAILED, [this](platform::Message& m) -> int64_t {
        auto peer = m.Take<int64_t>();
        // A failed merged batch ends on our side without a word to the peer (tellPeer false); the
        // write failures of WM_FILERECVFAILED below do tell the peer.
        return peer ? OnFileRecvFailed(*peer, "文件接收异常", false, Session()) : 0;
    });
    maps.OnMessage(platform::WM_FILERECVFAILED, [this](platform::Message& m) -> int64_t {
        auto f = m.Take<net::FileRecvFailure>();
        return f ? OnFileRecvFailed(f->m_n64SenderID, RecvFailureLine(static_cast<int>(f->m_eError)), true, Session()) : 0;
    });
    maps.OnMessage(platform::WM_FOLDERRECEIVED, [this](platform::Message& m) -> int64_t {
        auto f = m.Take<net::FolderReceivedNotice>();
        return f ? OnFolderReceived(f->m_n64SenderID, f->m_strFolder, f->m_nPendingWrites, Session()) : 0;
    });
    maps.OnMessage(platform::WM_PORTRAITRECEIVED, [](platform::Message& m) -> int64_t {
        auto n = m.Take<net::InlineImageNotice>();
        return n ? OnPortraitReceived(n->m_n64SenderID, n->m_nImageID, n->m_strPath) : 0;
    });
}

// Takes the error as a plain number; one without a case of its own gets the general line, the same
// text a failed merged batch shows.
std::string RecvFailureLine(int error) {
    switch (static_cast<net::FileRecvError>(error)) {
    case net::FileRecvError::DiskFull: return "文件接收异常：磁盘空间不足";
    case net::FileRecvError::NoPermission: return "文件接收异常：没有写入权限";
    case net::FileRecvError::BadName: return "文件接收异常：文件名无效";
    default: return "文件接收异常";
    }
}

// The peer's id goes along with the window because the window may be null; the conversation is
// then found through the session.
int64_t OnFileRecvFailed(int64_t peerId, const std::string& line, bool tellPeer, const chat::CallWiring& session) {
    chat::FileRecvFailed(session, FindChatWindow(peerId, chat::CHAT_SINGLE), peerId, line, tellPeer);
    return 0;
}

int64_t OnFolderReceived(int64_t peerId, const std::string& folder, int pendingWrites, const chat::CallWiring& session) {
    chat::FolderReceived(session, FindChatWindow(peerId, chat::CHAT_SINGLE), peerId, folder, pendingWrites);
    return 0;
}

int64_t OnFileSendProgress(int64_t peerId, int percent, const chat::CallWiring& session) {
    chat::FileSendProgress(session, FindChatWindow(peerId, chat::CHAT_SINGLE), peerId, percent);
    return 0;
}

// Unlike the sending side, this hands on neither the peer's id nor the session, just the window
// and the percentage.
int64_t OnFileRecvProgress(int64_t peerId, int percent) {
    chat::FileRecvProgress(FindChatWindow(peerId, chat::CHAT_SINGLE), percent);
    return 0;
}

int64_t OnFileRecvDone(int64_t peerId, const std::string& folder, const chat::CallWiring& session) {
    chat::FileRecvDone(session, FindChatWindow(peerId, chat::CHAT_SINGLE), peerId, folder);
    return 0;
}

int64_t OnFileSendFailed(int64_t peerId, const chat::CallWiring& session) {
    chat::FileSendFailed(session, FindChatWindow(peerId, chat::CHAT_SINGLE), peerId);
    return 0;
}

int64_t OnPortraitReceived(int64_t senderId, uint32_t imageId, const std::string& path) {
    // The notice was posted earlier, so the picture is looked for on disk again; if it is gone,
    // the window hears nothing.
    if (!FileExists(path)) return 0;
    chat::InlineImageArrived(FindChatWindow(senderId, chat::CHAT_SINGLE), imageId, path);
    return 0;
}

// Finds the main page by its global handle instead of through a controller, so that the call
// wiring can hold this as a plain function. Without a main window or a loaded page it does
// nothing.
void RemoveRequestNotifier(int64_t contactId) {
    ui::CPalvoBaseHtml* main = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd);
    if (main && main->m_bPageLoaded) main->CallScriptFunction("fnRemoveRequestNotifier", {std::to_string(contactId)});
}

namespace {

chat::CPalvoChat* ShownTo(const model::MessageRecord& r) { return FindChatWindow(r.m_n64SenderID, chat::CHAT_SINGLE); }

// What the main window does once the conversation took the message.
void Announce(const MainFaces& faces, chat::Arrival a, chat::CPalvoChat* shown, const model::MessageRecord& r) {
    // Sound includes the flash: Flash gives the flash alone, Sound gives both, and Notify skips
    // these two lines for the notifier below. Any other value does nothing here.
    if (a == chat::Arrival::Flash || a == chat::Arrival::Sound) FlashChatWindow(shown);
    if (a == chat::Arrival::Sound) PlayNewMessageSound(faces);
    if (a != chat::Arrival::Notify) return;
    // The merged window is offered the notice first; the main window shows one when that returns
    // false, so a message is not announced twice.
    if (!MergeShowMsgNotifier(r.m_n64SenderID)) NotifyNewMessage(faces, r);
}

void OnRequestRefused(const MainFaces& faces, const model::MessageRecord& r, const chat::CallWiring& session) {
    // A refused conference invitation is the invitee's departure from
    // that conference, whatever window is open with it.
    const auto c = chat::RequestCancelRecord::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    // A payload that does not read as a cancel record counts as an ordinary refusal. A conference
    // refusal returns before the window is looked up, so it is not announced here and the
    // contact's request notifier stays.
    if (c && (c->kind == 37 || c->kind == 38)) {
        OnConferenceRefused(faces, r.m_n64SenderID, static_cast<uint32_t>(c->conferenceId));
        return;
    }
    chat::CPalvoChat* shown = ShownTo(r);
    // The conversation handles the refusal first, as the argument is evaluated before the call;
    // Announce then acts on its result.
    Announce(faces, chat::ReceiveRequestRefused(session, shown, r), shown, r);
    // The request is no more: neither is its notice in the main window nor
    // in the merged window.
    RemoveRequestNotifier(r.m_n64SenderID);
    // With a single-chat window open, the merged window's notice is not touched.
    if (!shown && g_bMergeChatWindows)
        if (chat::CPalvoChat* merged = FindOtherChatWindow(0))
            merged->Call("fnMergeHideMsgNotifier", {std::to_string(r.m_n64SenderID)});
}

}  // namespace

// The rows share ownership of `calls`, which therefore lives as long as they do. `faces` is
// captured by reference and must outlive the rows.
void BindFileRows(PeerActionRows& rows, std::shared_ptr<const chat::CallWiring> calls, const MainFaces& faces) {
    using chat::PeerAction;
    // An offer is the one row here that needs no call wiring: the window and the record are
    // enough.
    rows.On(PeerAction::FileOffer, [&faces](model::MessageRecord& r) {
        chat::CPalvoChat* shown = ShownTo(r);
        Announce(faces, chat::ReceiveFileOffer(shown, r), shown, r);
    });
    rows.On(PeerAction::FileAccepted, [calls, &faces](model::MessageRecord& r) {
        chat::CPalvoChat* shown = ShownTo(r);
        Announce(faces, chat::ReceiveFileAccept(*calls, shown, r), shown, r);
    });
    rows.On(PeerAction::TransferCancelled, [calls, &faces](model::MessageRecord& r) {
        chat::CPalvoChat* shown = ShownTo(r);
        Announce(faces, chat::ReceiveTransferCancel(*calls, shown, r), shown, r);
    });
    // Refusals have a function of their own because they may concern a conference and must also
    // take down notifiers.
    rows.On(PeerAction::RequestRefused, [calls, &faces](model::MessageRecord& r) { OnRequestRefused(faces, r, *calls); });
}

}  // namespace mainwnd
