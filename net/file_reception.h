// One file's reception: what its accepted control packet set up, the part
// file its pieces go to, and what each piece comes to. The receive loop turns
// the outcome into an acknowledgement, a notice or the end of the task; the
// reception itself sends and posts nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/file_packets.h"
#include "net/file_transfer.h"
#include "net/transfer_task.h"

namespace net {

enum class PieceOutcome {
    Written,   // a missing piece, now on its way to the file
    Repeat,    // a piece already written, or of a loop already over
    Dropped,   // not this reception's, or not the geometry it accepted: no answer
    UnitDone,  // the piece that completed the file (or merged unit)
    Failed,    // the file could not be written or placed: the reception is gone
};

struct PieceResult {
    PieceOutcome outcome = PieceOutcome::Dropped;
    // The acknowledgement (Written, Repeat, UnitDone): the length it answers
    // (-1: the loop is over, send no more of it) and the percent it tells.
    int32_t ackLength = 0;
    uint16_t ackPercent = 0;
    // UnitDone: where the file now lies, or for a merged unit the part file
    // the merge writer splits; `last` when it completed the whole transfer.
    std::string path;
    bool merged = false;
    std::string folder;     // merged: the folder its files go to
    bool portrait = false;  // the file replaced the stored portrait
    bool last = false;
    bool firstEnd = false;  // `last`, and the transfer had not ended before
    // Failed: why, and the file it concerned (its final name). A portrait
    // that cannot replace the stored one ends quietly (`tell` false).
    FileRecvError error = FileRecvError::Ok;
    int sysError = 0;
    bool tell = true;
};

// What a control packet comes to (Begin).
enum class BeginOutcome {
    Opened,   // the part file is open: answer the control packet
    Again,    // a repeat of the file being written: answer it again
    Refused,  // nothing opened; `error` set when the user is to be told
};

struct BeginResult {
    BeginOutcome outcome = BeginOutcome::Refused;
    FileRecvError error = FileRecvError::Ok;
    int sysError = 0;
    std::string path;  // the refused name
};

class FileReception {
public:
    FileReception() = default;
    FileReception(const FileReception&) = delete;
    FileReception& operator=(const FileReception&) = delete;
    // A reception that ends before its file is whole leaves nothing behind.
    ~FileReception();

    // Takes the control packet's file for task `t` into `store` (a portrait
    // under `portraitName` there, replacing the stored one): its geometry
    // goes to the task, its part file is created.
    BeginResult Begin(TransferTask& t, const FileControlPacket& p, const std::string& store,
                      const std::string& portraitName);

    // One piece (the whole datagram, header first) for task `t`.
    PieceResult Accept(TransferTask& t, const FileDataHeader& h, const uint8_t* datagram, size_t len);

    // Deletes the part file and what was gathered for it (a cancel).
    void Drop();

    // The plain files begun so far, by the names they were sent with.
    std::vector<std::string> Names();

private:
    PieceResult Fail(int err, bool tell = true);
    PieceResult FinishUnit(bool merged, bool last);
    bool Gather(const uint8_t* d, size_t n, int64_t off);
    bool Flush();
    void DropLocked();
    std::string FinalPath() const { return dir_ + "/" + name_; }

    // Lock order: under g_csSwp or alone; takes no other lock.
    std::mutex m_;
    int64_t size_ = 0;
    int32_t pieceSize_ = 0;
    bool lan_ = false;
    std::string partPath_;  // written here, moved to the final name at the end
    std::string dir_;       // folder of the final name
    std::string name_;      // final bare name
    bool replace_ = false;  // a portrait replaces the stored one
    int fd_ = -1;
    // Adjacent pieces gather here and go to the file in one write.
    std::vector<uint8_t> pending_;
    int64_t pendingAt_ = 0;
    std::vector<std::string> names_;
    uint16_t ackPercent_ = 0;  // the last percent the acknowledgements told
    int32_t missing_ = 0;      // bits still set in the task's m_bsMissing
};

}  // namespace net
