// Reliable message sending: the message piece header, the sender thread that
// cuts a task's payload into pieces and resends them until each receiver has
// acknowledged the whole message, and what the sender does with an
// acknowledgement.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/send_errors.h"
#include "net/transfer_task.h"
#include "net/wire.h"

namespace net {

class EngineRuntime;

// The 96-byte header of a message piece; the same header without piece data
// is the acknowledgement. Little-endian at fixed offsets.
struct MsgDataPacket {
    static constexpr size_t kTypeOffset = 0;
    static constexpr size_t kReceiverSlotOffset = kTypeOffset + 1 + 3;  // 3 reserved
    static constexpr size_t kSenderSlotOffset = kReceiverSlotOffset + 4;
    static constexpr size_t kMsgIdOffset = kSenderSlotOffset + 4;
    static constexpr size_t kUserIdOffset = kMsgIdOffset + 4;
    static constexpr size_t kCrowdIdOffset = kUserIdOffset + 8;
    static constexpr size_t kImagesOffset = kCrowdIdOffset + 8;
    static constexpr size_t kPieceIndexOffset = kImagesOffset + 4;
    static constexpr size_t kPieceCountOffset = kPieceIndexOffset + 4;
    static constexpr size_t kTotalOffset = kPieceCountOffset + 4;
    static constexpr size_t kPieceLenOffset = kTotalOffset + 4;
    static constexpr size_t kRelayedOffset = kPieceLenOffset + 4;
    static constexpr size_t kServerIpOffset = kRelayedOffset + 4;
    static constexpr size_t kIpSize = 16;
    static constexpr size_t kServerPortOffset = kServerIpOffset + kIpSize;
    static constexpr size_t kOwnIpOffset = kServerPortOffset + 4;
    static constexpr size_t kOwnPortOffset = kOwnIpOffset + kIpSize;
    static constexpr size_t kHeaderSize = kOwnPortOffset + 4;
    static constexpr size_t kPieceSize = 1200;
    static constexpr size_t kSize = kHeaderSize + kPieceSize;
    // A relayed piece: relay header, the whole packet, 56 zero bytes.
    static constexpr size_t kRelayedPieceSize = 76 + kSize + 56;
    static constexpr size_t kRelayedAckSize = 76 + kHeaderSize;
    // The piece length of the final acknowledgement.
    static constexpr int32_t kFinal = -1;

    uint8_t type = 2;
    int32_t receiverSlot = -1;
    int32_t senderSlot = -1;
    uint32_t msgId = 0;
    int64_t userId = 0;
    int64_t crowdId = 0;
    int32_t images = 0;
    int32_t pieceIndex = 0;
    int32_t pieceCount = 0;
    int32_t totalLen = 0;
    int32_t pieceLen = 0;
    int32_t relayed = 0;
    std::string serverIp;  // relayed only: the sender's MS server
    int32_t serverPort = 0;
    std::string ownIp;     // relayed only: the sender as its MS server sees it
    int32_t ownPort = 0;

    // The 96 header bytes; false when an address text does not fit (the
    // field is then zero).
    bool Write(uint8_t* out) const;
    // The first 96 bytes; nullopt for a shorter datagram.
    static std::optional<MsgDataPacket> Read(const uint8_t* in, size_t len);
    bool operator==(const MsgDataPacket&) const = default;
};
static_assert(MsgDataPacket::kReceiverSlotOffset == 4);
static_assert(MsgDataPacket::kUserIdOffset == 16);
static_assert(MsgDataPacket::kPieceIndexOffset == 36);
static_assert(MsgDataPacket::kPieceLenOffset == 48);
static_assert(MsgDataPacket::kServerIpOffset == 56);
static_assert(MsgDataPacket::kServerPortOffset == 72);
static_assert(MsgDataPacket::kOwnIpOffset == 76);
static_assert(MsgDataPacket::kOwnPortOffset == 92);
static_assert(MsgDataPacket::kHeaderSize == 96);
static_assert(MsgDataPacket::kRelayedPieceSize == 1428);
static_assert(MsgDataPacket::kRelayedAckSize == 172);

// Type 2, both slots -1, everything else zero.
MsgDataPacket InitMsgDataPacket();

// The length of piece `index` of a payload of `total` bytes; 0 when the
// index is past the end.
int32_t PieceLength(int32_t total, int32_t index);

// Message types 2 and 15 to 19 get the 15-second idle time-out.
constexpr bool IsShortTimeoutType(uint8_t type) { return type == TYPE_TEXT || (type >= 15 && type <= 19); }

// The largest payload the sender will build, and its piece count.
inline constexpr int32_t kMaxMsgPayload = 9840;
inline constexpr int32_t kMaxMsgPieces = (kMaxMsgPayload + 1199) / 1200;

// Copies the task into a pool slot of kind 1 and starts its run: the first
// pass goes out from the calling thread (a text waits for its start time on
// the sender's timer thread; a folder offer for the folder's size on a thread
// of its own). Returns the slot; NoSlot, or NoThread when the folder offer's
// thread could not be started (nothing is sent).
// The run sends through `rt` and reads its waits there.
util::Result<int16_t, MsgSendError> StartMsgSend(EngineRuntime& rt, const TransferTask& task);

// The folder offer's thread: waits for a text's start time, then SendMsg.
// 1 for a slot that holds no task, else 0.
int ThreadMsgSender(EngineRuntime& rt, uint16_t slot, int64_t deadlineTickMs);
int ThreadMsgSender(EngineRuntime& rt, std::shared_ptr<TransferTask> task, int64_t deadlineTickMs);

// Sends the task's payload to each receiver in turn and returns when the
// run has ended. Fails only when the folder size did not arrive in time
// (FolderSizeLate) or the payload does not make pieces (BadLength). A receiver that does not acknowledge
// within its budget is reported to the observer as undelivered and stays on
// the pending list.
util::Status<MsgSendError> SendMsg(EngineRuntime& rt, TransferTask& task);

// The acknowledgement branch (types 128 to 254) for the sending task, after
// the common first checks. Only an acknowledgement from the receiver being
// served counts; the run answers through the runtime it was started on.
void DeliverMsgAck(TransferTask& task, const uint8_t* data, size_t len);

// The contact `c` moved: the task's first receiver of its id takes its new
// addresses; when that receiver is being served, its next pieces go there,
// and a run waiting for its window gets 8 slots and goes on at once. Caller
// holds g_csSwp.
void UpdateMsgReceiverAddresses(TransferTask& task, const model::ContactRecord& c);

// The receive loop's acknowledgements: from HoldMsgOutcomes on, what the
// steps of acknowledgements taken in under the pool lock have to tell (the
// outcomes, a run's end) waits in the calling thread until TellMsgOutcomes,
// which the loop calls once it has let the pool lock go.
void HoldMsgOutcomes();
void TellMsgOutcomes();

// The waits the sender's timer thread holds for all runs (a full window, a
// pause, a start time). A run that ended holds none.
size_t PendingMsgWaits();

// Told once per receiver of a message task how its sending ended: delivered
// (the final acknowledgement came) or not. Runs on the thread that took the
// step: the caller's, the one that read the acknowledgement, or the timers'.
using MsgSendObserver = std::function<void(const TransferTask& task, int64_t receiverId, bool delivered)>;
// (Given in the engine's wiring, with the sender of a finished task's
// inline images.)

}  // namespace net
