/*
 * Turns the two kinds of send error into short texts for the log, and starts a message send whose
 * refusal goes no further than a log line holding such a text.
 */
#include "net/send_errors.h"

#include "net/msg_sender.h"
#include "util/log.h"

namespace net {

const char* to_string(MsgSendError e) {
    switch (e) {
    case MsgSendError::Ok: return "ok";
    case MsgSendError::NoSlot: return "no free slot";
    case MsgSendError::NoThread: return "no sender thread";
    case MsgSendError::FolderSizeLate: return "folder size late";
    case MsgSendError::BadLength: return "bad length";
    }
    // Reached only by a value outside the enumerators: the switch has no default, so a compiler
    // can warn when a new code lacks its text.
    return "unknown";
}

const char* to_string(FileSendError e) {
    switch (e) {
    case FileSendError::Ok: return "ok";
    case FileSendError::NoSlot: return "no free slot";
    case FileSendError::NoReceiver: return "no receiver";
    case FileSendError::BadFile: return "bad file";
    case FileSendError::ReceiverFailed: return "receiver failed";
    }
    return "unknown";
}

void StartMsgSendNoWait(EngineRuntime& rt, const TransferTask& task) {
    if (auto started = StartMsgSend(rt, task); !started)
        util::WriteLogF("message type %d not sent: %s", task.m_byType, to_string(started.error()));
}

}  // namespace net
