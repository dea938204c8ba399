#include "net/file_transfer.h"

#include "util/paths.h"

namespace net {

bool AddOfferFile(TransferTask& task, const std::string& path) {
    (void)task; (void)path;
    return false;
}

bool CancelTransferSlot(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    if (!t) return false;
    SetCloseFlag(*t);
    return true;
}

bool IsSlotFinished(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    return t && IsTaskFinished(*t);
}

bool IsSlotTimedOut(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    return t && IsTaskTimedOut(*t);
}

int32_t GetSlotPendingWrites(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    return t ? t->m_nPendingWrites.load() : 0;
}

void InstallFileTransfer() {}
void StopFileTransfer() {}
void UpdateTransferAddresses(const model::ContactRecord&) {}
bool SendPortraitFile(const model::ContactRecord&, const std::string&) { return false; }
bool SendFiles(TransferTask&) { return false; }
bool SendFolder(TransferTask&) { return false; }
void SendInlineImages(TransferTask&) {}

}  // namespace net
