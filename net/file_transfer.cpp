#include "net/file_transfer.h"

#include "net/file_road.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "net/engine_runtime.h"
#include "net/file_reception.h"
#include "net/msg_sender.h"
#include "net/piece_geometry.h"
#include "net/task_receiver.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "util/log.h"

namespace net {

namespace fileroad {

// Order and use: file_road.h.
std::mutex g_csReceivers;

FileTimings Timings(EngineRuntime& rt) { return rt.Settings().file; }

void PostId(uint32_t msg, int64_t id, int64_t lParam) {
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), msg, std::make_unique<int64_t>(id), 0, lParam);
}

void PostRecvFailure(int64_t peer, int err, const std::string& path) {
    auto f = std::make_unique<FileRecvFailure>();
    f->m_n64SenderID = peer;
    f->m_eError = RecvErrorOf(err);
    f->m_strPath = path;
    util::WriteLogF("file receive failed: %s (error %d)", to_string(f->m_eError), err);
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_FILERECVFAILED, std::move(f), 0, 0);
}

bool Stopping() { return platform::AppStop().IsRaised(); }

// While my address changes the engine socket goes away and the receivers'
// addresses are being rewritten: hold the pass back.
void PauseWhileAddrChanging(EngineRuntime& rt) {
    if (rt.State().g_bAddrChanging.load()) platform::PauseOrStop(Timings(rt).addrChangePauseMs);
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string WireName(const std::string& rel) {
    std::string s = rel;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

}  // namespace fileroad

using namespace fileroad;

const char* to_string(FileRecvError e) {
    switch (e) {
    case FileRecvError::Ok: return "ok";
    case FileRecvError::DiskFull: return "disk full";
    case FileRecvError::NoPermission: return "no permission";
    case FileRecvError::BadName: return "bad name";
    case FileRecvError::WriteFailed: return "write failed";
    }
    return "unknown";
}

FileRecvError RecvErrorOf(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT: return FileRecvError::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return FileRecvError::NoPermission;
    case EINVAL: return FileRecvError::BadName;
    default: return FileRecvError::WriteFailed;
    }
}

void WireFileTransfer(EngineRuntime& rt, EngineWiring& wiring) {
    wiring.sendFiles = [&rt](TransferTask& t) { return SendFiles(rt, t); };
    wiring.sendFolder = [&rt](TransferTask& t) { return SendFolder(rt, t); };
    wiring.inlineImageSender = [&rt](TransferTask& t) {
        SendInlineImages(rt, t);
        return true;
    };
    // A received text that announces inline images registers its own task
    // as their receiver, into the user's "received" folder.
    wiring.fileRegistrar = [](int64_t sender, uint32_t msgId, uint16_t slot) {
        return RegisterReceivedFile(slot, sender, msgId, std::string(), 0, 0);
    };
    // The end of a link-detection run during an address change points the
    // running sends at the contacts' new addresses.
    wiring.linkDetect.updateTransferAddresses = [&rt](const model::ContactRecord& c) {
        UpdateTransferAddresses(rt, c);
    };
    WireFilePackets(rt, wiring.dispatch);
}

void StopFileTransfer() {
    // Every send first: the engine's socket must outlive its users.
    for (uint16_t slot = 0; slot < kPoolSlots; ++slot) {
        std::lock_guard lock(g_csSwp);
        if (TaskAt(slot) && TaskAt(slot)->m_bFile) SetCloseFlag(*TaskAt(slot));
    }
    // Then the sends let go of their tasks (5 s at most, as the engine's
    // socket cannot wait longer).
    if (!WaitUntilNoTaskInUse(5000)) util::WriteLog("file transfers still running at the stop");
    StopFileReceiver();
}

void UpdateTransferAddresses(EngineRuntime& rt, const model::ContactRecord& c) {
    // The call first: its media follow the contact's new road.
    if (const EngineWiring& wiring = rt.Wiring(); wiring.callAddresses) wiring.callAddresses(c);
    std::lock_guard swp(g_csSwp);
    for (auto& p : g_swpTasks) {
        if (!p || p->m_nKind == 0 || p->m_bClosed.load() || IsTaskFinished(*p) || IsTaskTimedOut(*p)) continue;
        if (!p->m_bFile) {
            UpdateMsgReceiverAddresses(*p, c);
            continue;
        }
        std::lock_guard l(g_csReceivers);
        for (TaskReceiver& r : p->m_vecReceivers) {
            if (r.m_n64ContactID != c.m_n64ContactID) continue;
            CopyContactAddresses(r, c);
            p->m_bAddrChanged = 1;
            // A sender waiting for permits on the old road, where its pieces
            // were lost, goes on at once on the new one.
            ReleaseWindow(*p, 8);
            util::WriteLog("msg and file transfer ips updated");
            break;
        }
    }
}

bool CancelTransferSlot(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    if (!t) return false;
    SetCloseFlag(*t);
    // Nothing half-written stays behind under any name.
    DropReceivedPart(*t);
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

std::vector<std::string> GetSlotReceivedNames(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    return t && t->m_pRecvFile ? t->m_pRecvFile->Names() : std::vector<std::string>{};
}

int32_t GetSlotPendingWrites(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    return t ? t->m_nPendingWrites.load() : 0;
}

}  // namespace net
