// The received-file registry: transfers this user agreed to receive.
#include <algorithm>
#include <mutex>

#include "model/globals.h"
#include "net/file_transfer.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/session_globals.h"

namespace net {

namespace {

// The weak pointer lets a record notice that its task is gone without keeping that task alive.
struct Entry {
    ReceivedFileRecord rec;
    // The task the record was made for: a slot reused by another task does
    // not inherit the record.
    std::weak_ptr<TransferTask> task;
};

// Guarded by model::g_csGlobal.
std::vector<Entry> g_vecReceivedFiles;

// Caller holds g_csSwp and g_csGlobal. Records of freed, replaced or closed
// tasks are dropped on the way.
Entry* FindLocked(int64_t peerId, uint32_t taskId) {
    // Purging first means a stale record cannot block a new registration under the same ids. The
    // returned pointer leads into the vector, so it is good only while both locks are held and
    // nothing is added or erased.
    std::erase_if(g_vecReceivedFiles, [](const Entry& e) {
        auto t = e.task.lock();
        return !t || t.get() != TaskAt(e.rec.m_wSlot) || t->m_bClosed.load();
    });
    for (Entry& e : g_vecReceivedFiles)
        if (e.rec.m_n64PeerID == peerId && e.rec.m_nTaskID == taskId) return &e;
    return nullptr;
}

}  // namespace

// Checks for a duplicate twice. The first look avoids allocating a slot for a transfer already
// known; the locks are then dropped while the slot and folder are found, so the second look
// catches a registration made in between. Locks are taken as g_csSwp, then g_csGlobal, as in the
// other functions here.
bool RegisterReceivedFile(uint16_t slot, int64_t peerId, uint32_t taskId, const std::string& storeFolder,
                          int64_t totalBytes, uint32_t folderFlag) {
    {
        std::lock_guard swp(g_csSwp);
        std::lock_guard lock(model::g_csGlobal);
        if (FindLocked(peerId, taskId)) return false;
    }
    // 0xFFFF means the caller has no slot yet; any other value names an existing task.
    if (slot == 0xFFFF && !AllocTransferTask(slot, 0)) return false;
    std::string folder = storeFolder.empty()
                             ? util::GetUserSubFolderB("received", util::Process().g_strUserID)
                             : storeFolder;
    // A stored folder ends in a slash, so "/a/b" becomes "/a/b/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::lock_guard swp(g_csSwp);
    std::shared_ptr<TransferTask> task = g_swpTasks[slot];
    if (!task) return false;
    std::lock_guard lock(model::g_csGlobal);
    if (FindLocked(peerId, taskId)) {
        // The later of two registrations gives up its task and leaves the first record untouched.
        SetCloseFlag(*task);
        return false;
    }
    task->m_n64TotalBytes = totalBytes;
    task->m_bFile = 1;
    task->m_n64PeerID = peerId;
    task->m_nMsgID = taskId;
    task->m_n64LastActive = model::Now();
    g_vecReceivedFiles.push_back({{slot, peerId, taskId, folder, folderFlag}, task});
    return true;
}

std::string GetReceivedFileStorePath(int64_t peerId, uint32_t taskId) {
    ReceivedFileRecord r;
    return FindReceivedFile(peerId, taskId, r) ? r.m_strStoreFolder : std::string();
}

// Hands out a copy, since the record may vanish once the locks are released. The lookup also
// purges, so a closed task's record is not found.
bool FindReceivedFile(int64_t peerId, uint32_t taskId, ReceivedFileRecord& out) {
    std::lock_guard swp(g_csSwp);
    std::lock_guard lock(model::g_csGlobal);
    Entry* e = FindLocked(peerId, taskId);
    if (!e) return false;
    out = e->rec;
    return true;
}

// Removes the record and returns its folder, or an empty string when there is none. It searches
// without the purge, so a record whose task has already closed can still be taken, provided no
// earlier lookup dropped it.
std::string TakeReceivedFile(int64_t peerId, uint32_t taskId) {
    std::lock_guard swp(g_csSwp);
    std::lock_guard lock(model::g_csGlobal);
    for (auto it = g_vecReceivedFiles.begin(); it != g_vecReceivedFiles.end(); ++it) {
        if (it->rec.m_n64PeerID != peerId || it->rec.m_nTaskID != taskId) continue;
        std::string folder = it->rec.m_strStoreFolder;
        g_vecReceivedFiles.erase(it);
        return folder;
    }
    return {};
}

}  // namespace net
