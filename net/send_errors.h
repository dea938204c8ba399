// Why a message or file send did not start or did not finish, as the public
// send functions report it.
#pragma once

#include "util/result.h"

namespace net {

enum class MsgSendError {
    Ok,
    NoSlot,          // every pool slot holds a task
    NoThread,        // no sender thread could run the task
    FolderSizeLate,  // a folder offer's size never arrived
    BadLength,       // the payload is empty, too long, or cuts into no pieces
};
const char* to_string(MsgSendError e);

enum class FileSendError {
    Ok,
    NoSlot,          // every pool slot holds a task
    NoReceiver,      // no receiver has an address to send to
    BadFile,         // the file is empty, too large, or could not be packed
    ReceiverFailed,  // the only receiver never took the whole transfer
};
const char* to_string(FileSendError e);

struct TransferTask;
class EngineRuntime;
// StartMsgSend for a message nobody waits on: a refusal only goes to the log.
void StartMsgSendNoWait(EngineRuntime& rt, const TransferTask& task);

}  // namespace net
