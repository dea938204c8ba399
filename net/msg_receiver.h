// Message reception: the receiver list that maps a message in flight to its
// receiving task, the storing and acknowledging of pieces, and the posting of
// each complete message once.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/dispatch.h"
#include "net/transfer_task.h"

namespace net {

struct ReceiverListEntry {
    int64_t m_n64SenderID = 0;
    uint32_t m_nMsgID = 0;
    int16_t m_nSlot = -1;
    int32_t m_nCount = 0;  // packets after the first one
    int64_t m_n64Made = 0;
};

// Under g_csSwp.
extern std::vector<ReceiverListEntry> g_vecMsgReceivers;

// How many packets of one message after its first reach the task: enough for
// every pass the sender may make over the largest message, and then some.
int32_t MaxPacketsPerMessage(int32_t totalLength);

class EngineRuntime;

// The receive-loop step for one message piece; answers go out through `rt`.
// Caller holds g_csSwp.
void OnMessagePiece(EngineRuntime& rt, const uint8_t* data, size_t len, const sockaddr_in& from);

// 0 when refused by the first checks, else 1. Data pieces are stored and
// acknowledged; acknowledgements (types 128-254) go to DeliverMsgAck.
int DeliverMsgPacket(EngineRuntime& rt, TransferTask& task, const uint8_t* data, size_t len, const sockaddr_in& from);

// 1 when the message was posted now or before by this task, 0 when dropped.
int PostMsg(EngineRuntime& rt, TransferTask& task, const uint8_t* data, size_t len);

// Registers a received message's inline images; false refuses the message.
// Given in the engine's wiring by the file-transfer code (sender id,
// message id, task slot).
using ReceivedFileRegistrar = std::function<bool(int64_t senderId, uint32_t msgId, uint16_t slot)>;

struct EngineWiring;
// Puts the message piece and acknowledgement handlers, which answer through
// `rt`, into the wiring.
void WireMessages(EngineRuntime& rt, EngineWiring& wiring);

}  // namespace net
