#pragma once
// What the files of the file road share, inside net/ only: the send state of
// a task, the timings and the notices to the main window. The road itself is
// split by role: file_send.cpp (sending and the acknowledgements that reach
// the sender), file_receive.cpp (control packets, pieces, portraits and the
// receiver thread), file_reception.cpp (one file's reception: its part file
// and what each piece comes to), file_merged.cpp (the merged files of a
// folder, packed and split again) and file_transfer.cpp (the tasks: wiring,
// addresses, slots and the stop).
//
// Lock order: g_csSwp before g_csReceivers and before a reception's own
// mutex (net/file_reception.h), never the other way (net/transfer_task.h).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/dispatch.h"
#include "net/engine_settings.h"
#include "net/file_packets.h"
#include "net/file_transfer.h"
#include "net/transfer_task.h"
#include "platform/message_queue.h"

namespace net {

class EngineRuntime;

// One task's send: the map belongs to the task's sending thread alone
// (SendFiles, SendFolder's batches after one another), so no lock guards
// it; the counters below are shared with the acknowledgement handler and
// are atomics.
struct FileSendState {
    std::map<int64_t, bool> failed;
    // The current loop's sends, numbered from 1: when each piece last left,
    // and the latest send an acknowledgement came back for. A piece still
    // unanswered while a later one was answered is lost (or its answer is);
    // one sent after the latest answered may still be on its way.
    std::unique_ptr<std::atomic<uint32_t>[]> sentAt{new std::atomic<uint32_t>[65536]()};
    std::atomic<uint32_t> sends{0};
    std::atomic<uint32_t> answered{0};
    // Sends below `answered` still unanswered: lost pieces or answers, or
    // answers still coming out of order.
    std::atomic<int64_t> holes{0};
    // The sender sleeps until `answered` reaches this (the retry event).
    std::atomic<uint32_t> wakeAt{UINT32_MAX};
};

namespace fileroad {

// Guards the receiver copies of file tasks against UpdateTransferAddresses.
// Lock order: taken under g_csSwp or alone, never g_csSwp under it; only a
// receiver's own m_csRouters is taken inside. Held to copy or change the
// copies, and for the last progress posts of a send (posting never waits).
extern std::mutex g_csReceivers;

FileTimings Timings(EngineRuntime& rt);
void PostId(uint32_t msg, int64_t id, int64_t lParam = 0);
void PostRecvFailure(int64_t peer, int err, const std::string& path);
bool Stopping();
void PauseWhileAddrChanging(EngineRuntime& rt);
void CloseFd(int& fd);
std::string WireName(const std::string& rel);

// file_send.cpp
void OnFileControlAck(TransferTask& t, uint8_t* d, size_t len);
void DeliverFileAck(TransferTask& t, const FileDataHeader& h);
// The receiver answered that it has the loop now being sent.
bool ReceiverHasLoop(const TransferTask& t);
// A new loop (or file) is being sent, its index, file id and pieces already
// set: a "whole loop" answer checked against the last one, however late it
// is marked, no longer ends it.
void BeginLoopAnswers(TransferTask& t);

// file_receive.cpp
// Ends the receiver thread and waits for it (at most 2 s).
void StopFileReceiver();
// The file data and control handlers of the receive loop; they answer
// through `rt`.
void WireFilePackets(EngineRuntime& rt, DispatchHooks& hooks);

// file_merged.cpp
bool MakeMergedFile(TransferTask& t);
void ThreadMergeFileWriter(std::shared_ptr<TransferTask> task, std::string part, std::string store, int64_t peer);

}  // namespace fileroad
}  // namespace net
