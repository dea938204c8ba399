// File, folder, portrait and inline-image transfer between two clients: the
// calls the windows make and the blocks the engine posts back to the main
// window. The packets are in net/file_packets.h.
//
// Posted to the main window (each payload is a new object the handler owns):
//   WM_FILESENDPROGRESS   int64_t receiver id            lParam percent 0-100
//   WM_FILERECVPROGRESS   int64_t sender id              lParam percent 0-100
//   WM_FILESENDFAILED     int64_t receiver id            (send ended in failure)
//   WM_FILERECEIVED       util::IdText {sender id, folder}
//   WM_FOLDERRECEIVED     FolderReceivedNotice
//   WM_PORTRAITRECEIVED   InlineImageNotice (an inline image of a chat text)
//   WM_MERGEDFILEFAILED   int64_t sender id              (a folder batch could not be written)
//   WM_FILERECVFAILED     FileRecvFailure                (the receiver could not write:
//                         disk full, no permission, bad name; the window tells the
//                         peer with a type-7 cancel so both sides see the end)
// A peer's cancel or a peer that goes away is seen by the window's own watchdog
// (IsSlotTimedOut) on the receiving side and by WM_FILESENDFAILED on the sending
// side.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/transfer_task.h"
#include "util/records.h"

namespace net {

// ---- Posted blocks ----

struct InlineImageNotice {
    int64_t m_n64SenderID = 0;
    uint32_t m_nImageID = 0;   // the image's id within its message
    std::string m_strPath;     // full path of the written file
};

struct FolderReceivedNotice {
    int64_t m_n64SenderID = 0;
    std::string m_strFolder;
    int32_t m_nPendingWrites = 0;  // merge writers still running
};

enum class FileRecvError : int32_t {
    Ok = 0,
    DiskFull = 1,
    NoPermission = 2,
    BadName = 3,
    WriteFailed = 4,
};
const char* to_string(FileRecvError e);
// What a failed file call's errno tells the user (WriteFailed for any other).
FileRecvError RecvErrorOf(int err);

struct FileRecvFailure {
    int64_t m_n64SenderID = 0;
    FileRecvError m_eError = FileRecvError::WriteFailed;
    std::string m_strPath;  // the file that could not be written, may be empty
};

// ---- Received-file registry ----

struct ReceivedFileRecord {
    uint16_t m_wSlot = 0xFFFF;
    int64_t m_n64PeerID = 0;
    uint32_t m_nTaskID = 0;
    std::string m_strStoreFolder;  // ends with '/'
    uint32_t m_bFolder = 0;
};

// Registers an accepted transfer (peer id, the offer's message id). slot 0xFFFF
// takes a new receiving task. An empty folder means the user's "received"
// folder. False when the transfer is already registered or the pool is full.
bool RegisterReceivedFile(uint16_t slot, int64_t peerId, uint32_t taskId, const std::string& storeFolder,
                          int64_t totalBytes, uint32_t folderFlag);
std::string GetReceivedFileStorePath(int64_t peerId, uint32_t taskId);
bool FindReceivedFile(int64_t peerId, uint32_t taskId, ReceivedFileRecord& out);
std::string TakeReceivedFile(int64_t peerId, uint32_t taskId);

// ---- Offers (the sending window) ----

// Appends one file of a files offer (bare name as relative name, 64-bit size).
// False when the file cannot be read or its name does not fit the packet.
bool AddOfferFile(TransferTask& task, const std::string& path);

// ---- A running transfer, by slot (UI thread; each takes g_csSwp itself) ----

// Sets the close flag of the task in the slot; false when the slot holds none.
bool CancelTransferSlot(uint16_t slot);
bool IsSlotFinished(uint16_t slot);
bool IsSlotTimedOut(uint16_t slot);
// Merged files of a received folder still being written; 0 for an empty slot.
int32_t GetSlotPendingWrites(uint16_t slot);
// The files a reception began, by the names they were sent with, in order.
std::vector<std::string> GetSlotReceivedNames(uint16_t slot);

// ---- Engine side ----


// Pieces this process has sent since it started: all of them, those that
// were sends of a piece already sent, and those that went through a relay
// (benchmarks read them); and the sender's waits: for room on the road (the
// pieces on their way at their bound) and for a window permit.
struct FilePieceCounts {
    int64_t sent = 0;
    int64_t repeated = 0;
    int64_t relayed = 0;
    int64_t roomWaits = 0;
    int64_t permitWaits = 0;
};
FilePieceCounts GetFilePieceCounts();

struct EngineWiring;
class EngineRuntime;
// The file, folder and inline-image senders, the received-image registrar,
// the link-detection address hook and the file packet handlers, all working
// through `rt`, into the wiring.
void WireFileTransfer(EngineRuntime& rt, EngineWiring& wiring);
// Starts ThreadFileReceiver on the loopback socket of `rt`'s engine. Once
// per run: `rt` must outlive the thread.
void StartFileReceiver(EngineRuntime& rt);
// The exit road: closes every file task, waits (at most 5 s) until no thread
// works on one, then ends ThreadFileReceiver, so that none of them still
// sends when the engine closes its socket.
void StopFileTransfer();

// The exit road: deletes the half-written file of every receiving task, so
// that nothing partial stays behind however long the workers take to end.
void DropPartialFiles();

// Rewrites the addresses of every open sending task's copy of this contact
// (the call of `rt`'s wiring first).
void UpdateTransferAddresses(EngineRuntime& rt, const model::ContactRecord& contact);

// Sends this user's portrait file to one peer (the stranger and crowd
// portrait senders); false when it could not be started.
util::Status<FileSendError> SendPortraitFile(EngineRuntime& rt, const model::ContactRecord& peer,
                                             const std::string& portraitPath);
// The same file to every peer whose addresses are complete and fresh, in one
// task; the number of peers it went to, 0 when none took it or it failed.
util::Result<size_t, FileSendError> SendPortraitFile(EngineRuntime& rt, const std::vector<model::ContactRecord>& peers,
                                                     const std::string& portraitPath);

// The sends of a task, through `rt`'s socket or wiring, with its waits.
util::Status<FileSendError> SendFiles(EngineRuntime& rt, TransferTask& task);
util::Status<FileSendError> SendFolder(EngineRuntime& rt, TransferTask& task);
void SendInlineImages(EngineRuntime& rt, TransferTask& task);

}  // namespace net
