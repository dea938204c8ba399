/*
 * Implements the window's file-transfer port on top of the engine's task pool. Sending builds a
 * local task in a fixed order: payload, then files or folder, then receiver, then StartMsgSend,
 * whose result names the pool slot; a failed step ends the attempt. A folder is measured on its
 * own thread, which writes the totals into the slot afterwards and signals an event held by the
 * task. Code here that looks into a slot's task holds net::g_csSwp while it does so.
 */
#include "chat/core/file_transfers.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "model/record_lists.h"
#include "net/message_payload.h"
#include "net/engine_runtime.h"
#include "net/file_transfer.h"
#include "net/msg_sender.h"
#include "chat/core/call_wiring.h"
#include "net/transfer_task.h"
#include "chat/core/file_offer.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "util/http.h"

namespace chat {

namespace {

// Puts the record into the task as its payload: a zero-filled 1,200-byte
// buffer, the first 64 bytes enciphered under my key, at least 64 bytes long.
bool PutRecord(net::TransferTask& task, uint8_t type, const std::vector<uint8_t>& record) {
    // An empty record is how a Write reports failure, for example for a folder name too long for
    // its field, so it must not go out as a block of zeros.
    if (record.empty() || record.size() > net::kPayloadBufferSize) return false;
    uint8_t buf[net::kPayloadBufferSize] = {};
    std::memcpy(buf, record.data(), record.size());
    // An 8-byte acceptance is sent as 64 bytes, its tail being zeros from the buffer, while a
    // 280-byte offer keeps its length.
    const int len = static_cast<int>(std::max<size_t>(record.size(), 64));
    return net::SetPayload(task, buf, sizeof(buf), len, type, false);
}

// Sizes the folder into its own variables and hands the result to the task
// only while the slot still holds the same offer: a slot released and taken
// again meanwhile is left alone. The event is set in every case.
void SizeFolderIntoSlot(std::string folder, uint16_t slot, uint32_t msgId,
                        std::shared_ptr<platform::ManualResetEvent> done) {
    platform::PauseOrStop(100);
    int files = 0;
    int64_t bytes = 0;
    // Runs before the lock is taken, because walking a large folder can be slow and would hold up
    // everything else that needs the pool. The callback lets the walk end when the application
    // stops.
    util::GetFolderSize(folder, &files, &bytes, [] { return platform::AppStop().IsRaised(); });
    {
        std::lock_guard lock(net::g_csSwp);
        // The slot number alone is not enough, as the slot may hold another task by now; the
        // message id tells this offer from a later one.
        if (net::TransferTask* t = net::TaskAt(slot); t && t->m_nMsgID == msgId) {
            t->m_nFileCount = files;
            t->m_n64TotalBytes = bytes;
        }
    }
    // Signalled outside the lock, so a woken waiter does not at once block on it, and also when
    // the slot no longer matches.
    if (done) done->Set();
}

class EnginePort : public FileTransferPort {
public:
    explicit EnginePort(net::EngineRuntime& rt) : m_rt(rt) {}

    bool SendRecord(int64_t peerId, uint8_t type, const std::vector<uint8_t>& record) override {
        net::TransferTask task;
        if (!PutRecord(task, type, record)) return false;
        if (!net::AddReceiver(task, model::GetContactCopy(peerId))) return false;
        // The slot number is dropped: callers of this method learn only whether the message was
        // started.
        return net::StartMsgSend(m_rt, task).ok();
    }

    int OfferFiles(int64_t peerId, const std::vector<uint8_t>& record, const std::vector<OfferedFile>& files,
                   int64_t totalBytes) override {
        net::TransferTask task;
        if (!PutRecord(task, kTypeFileOfferByte, record)) return -1;
        // A file that cannot be offered as it is (unreadable, a name too long
        // for the packet) stops the whole offer rather than sending less.
        for (const OfferedFile& f : files)
            if (!net::AddOfferFile(task, f.path)) return -1;
        task.m_n64TotalBytes = totalBytes;
        // Both totals are set before StartMsgSend, so unlike a folder offer this one has no event
        // to wait for.
        task.m_nFileCount = static_cast<int32_t>(files.size());
        if (!net::AddReceiver(task, model::GetContactCopy(peerId))) return -1;
        auto started = net::StartMsgSend(m_rt, task);
        return started ? *started : -1;
    }

    int OfferFolder(int64_t peerId, const std::vector<uint8_t>& record, const std::string& folder) override {
        net::TransferTask task;
        if (!PutRecord(task, kTypeFileOfferByte, record)) return -1;
        task.m_strFolder = folder;
        if (!net::AddReceiver(task, model::GetContactCopy(peerId))) return -1;
        auto done = std::make_shared<platform::ManualResetEvent>(false);
        // The event has to be in the task before the start, because the sizing thread can begin
        // only once the slot is known. The task and the thread share ownership, so neither can be
        // left with a destroyed event.
        task.m_hSizeEvent = done;
        auto started = net::StartMsgSend(m_rt, task);
        if (!started) return -1;
        const int slot = *started;
        // Everything is captured by value, since the thread may still run after this method has
        // returned and its local task is gone.
        platform::StartThread("SizeFolder", [folder, slot, msgId = task.m_nMsgID, done] {
            SizeFolderIntoSlot(folder, static_cast<uint16_t>(slot), msgId, done);
        });
        return slot;
    }

    bool IsMyOfferTo(uint16_t slot, int64_t peerId) override {
        std::lock_guard lock(net::g_csSwp);
        const net::TransferTask* t = net::TaskAt(slot);
        // A task whose close flag is set no longer counts, so an acceptance that comes after a
        // cancel does not match.
        if (!t || t->m_byType != kTypeFileOfferByte || t->m_bClosed.load()) return false;
        for (const net::TaskReceiver& r : t->m_vecReceivers)
            if (r.m_n64ContactID == peerId) return true;
        return false;
    }

    void StartFilesSend(uint16_t slot) override { net::StartFilesSend(m_rt, slot); }

    bool CloseTask(uint16_t slot) override { return net::CancelTransferSlot(slot); }

    int SlotDirection(uint16_t slot) override {
        std::lock_guard lock(net::g_csSwp);
        return net::GetTaskSlotState(slot);
    }

    TransferWatch Watch(uint16_t slot) override {
        TransferWatch w;
        // One lock spans all the reads, so the values describe the same task at one moment. An
        // empty slot returns the defaults, with task false.
        std::lock_guard lock(net::g_csSwp);
        if (!net::TaskAt(slot)) return w;
        w.task = true;
        w.receiving = net::GetTaskSlotState(slot) == 1;
        w.finished = net::IsSlotFinished(slot);
        w.timedOut = net::IsSlotTimedOut(slot);
        w.mergedLeft = net::GetSlotPendingWrites(slot);
        w.names = net::GetSlotReceivedNames(slot);
        return w;
    }

    int RegisterReceived(int64_t peerId, uint32_t msgId, const std::string& path, int64_t totalBytes,
                         bool folder) override {
        // The registry is asked twice: the first call stores the offer, and the lookup by peer and
        // message id then tells which slot it got. A slot above 255 is answered with -1, which
        // also covers 0xFFFF.
        if (!net::RegisterReceivedFile(0xFFFF, peerId, msgId, path, totalBytes, folder ? 1 : 0)) return -1;
        net::ReceivedFileRecord r;
        if (!net::FindReceivedFile(peerId, msgId, r) || r.m_wSlot > 255) return -1;
        return r.m_wSlot;
    }

private:
    // OfferFiles and OfferFolder write this type, and IsMyOfferTo recognises their tasks by it, so
    // the three must keep using the same value.
    static constexpr uint8_t kTypeFileOfferByte = 5;
    // A reference does not keep the runtime alive; it must outlive every holder of the shared
    // pointer from EngineTransfers.
    net::EngineRuntime& m_rt;
};

}  // namespace

// A port named in files takes precedence, which is how a test puts its fake in. Otherwise
// engineFiles is dereferenced without a check, so the wiring must have one of the two set before
// this is called.
FileTransferPort& FileTransfers(const CallWiring& wiring) { return wiring.files ? *wiring.files : *wiring.engineFiles; }

std::shared_ptr<FileTransferPort> EngineTransfers(net::EngineRuntime& rt) { return std::make_shared<EnginePort>(rt); }

}  // namespace chat
