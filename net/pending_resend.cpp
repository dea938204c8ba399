/*
 * Restarts a contact's waiting messages from copies of their tasks. SendPendingMsgs pauses,
 * gathers the copies under the global lock, then starts them one after another with a gap between,
 * so the lock is not held while it sleeps or sends. The stop signal ends either pause early.
 */
#include "net/pending_resend.h"

#include <memory>
#include <mutex>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "util/log.h"

namespace net {

int SendPendingMsgs(EngineRuntime& rt, std::vector<int64_t> ids) {
    util::WriteLog("enter ThreadSendPendingMsgs");
    // The last id is the contact's, so a shorter list names no message.
    if (ids.size() < 2) return 0;
    const int64_t contactId = ids.back();
    ids.pop_back();
    const PeerTimings tm = rt.Settings().peer;
    if (platform::PauseOrStop(tm.pendingPauseMs)) return 0;
    model::ContactRecord contact = model::GetContactCopy(contactId);
    std::vector<TransferTask> tasks;
    {
        std::lock_guard lock(model::g_csGlobal);
        for (int64_t id : ids)
            for (const model::PendingMessage& m : model::Lists().g_vecPendingMsgs)
                if (static_cast<int64_t>(m.m_nMsgID) == id) {
                    // A message that has left the pending list meanwhile, or has no task, is
                    // silently passed over.
                    if (m.m_pTask) tasks.push_back(*m.m_pTask);
                    break;
                }
    }
    int started = 0;
    for (TransferTask& task : tasks) {
        if (task.m_byType == TYPE_CONFERENCEAUDIONOTIFY || task.m_byType == TYPE_CONFERENCEVIDEONOTIFY) {
            platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_CONFERENCEINVITE,
                                  std::make_unique<int64_t>(contactId), 0, static_cast<int64_t>(task.m_nMsgID));
            continue;
        }
        // A task that gets no receiver is skipped without the gap and is not counted.
        if (!AddReceiver(task, contact)) continue;
        task.m_n64LastActive = model::Now();
        if (StartMsgSend(rt, task)) ++started;
        if (platform::PauseOrStop(tm.pendingGapMs)) break;
    }
    return started;
}

void ThreadSendPendingMsgs(EngineRuntime& rt, std::vector<int64_t> ids) {
    // The ids move into the closure, since the caller's list may be gone before the thread runs.
    platform::StartThread("SendPendingMsgs", [&rt, ids = std::move(ids)] { SendPendingMsgs(rt, ids); });
}

}  // namespace net
