#include "net/file_reception.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "net/file_names.h"
#include "net/piece_geometry.h"
#include "util/log.h"

namespace net {

namespace {

// Pieces gather up to this many bytes before they go to the file in one write.
constexpr size_t kReceiveGatherBytes = 256 * 1024;

}  // namespace

FileReception::~FileReception() {
    if (fd_ >= 0) ::close(fd_);
    if (!partPath_.empty()) ::unlink(partPath_.c_str());
}

BeginResult FileReception::Begin(TransferTask& t, const FileControlPacket& p, const std::string& store,
                                 const std::string& portraitName) {
    std::lock_guard l(m_);
    BeginResult r;
    if (!t.m_setFileIDs.insert(p.fileId).second) {
        // The answer to the first copy was lost: answer again for the file
        // being written, so the sender does not give up on it.
        if (p.fileId == t.m_nCurID.load() && fd_ >= 0) r.outcome = BeginOutcome::Again;
        else util::WriteLog("file already received, failed");
        return r;
    }
    if (fd_ >= 0 || store.empty()) {
        t.m_setFileIDs.erase(p.fileId);
        util::WriteLog(fd_ >= 0 ? "file writer not null, failed" : "store path empty, failed");
        return r;
    }
    t.m_nKind = 0;  // registered tasks are receivers already
    t.m_bFile = 1;
    t.m_nPeerSlot = p.senderSlot;
    t.m_nMsgID = p.taskId;
    t.m_nCurID = p.fileId;
    t.m_bMergedIn = p.merged;
    if (!CalcLoopCnt(t, p.size, 1, p.lan)) return r;
    ResetRecvLoop(t);
    missing_ = t.m_nPiecesPerLoop;
    size_ = p.size;
    lan_ = p.lan != 0;
    pieceSize_ = p.lan ? kLanPieceSize : kPieceSize;
    replace_ = false;
    std::string folder = store;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    auto refuse = [&](int err, const std::string& path) {
        r.sysError = err;
        r.error = RecvErrorOf(err);
        r.path = path;
        return r;
    };
    if (p.portrait) {
        dir_ = folder;
        name_ = portraitName;
        replace_ = true;
    } else if (p.merged) {
        dir_ = folder;
        name_ = "merged-" + std::to_string(p.taskId) + "-" + std::to_string(p.fileId);
        util::WriteLog("receiving merged files");
    } else {
        auto parts = SplitReceivedName(p.name);
        if (!parts || (!p.folder && parts->size() != 1)) {
            util::WriteLogF("refused received name %s", p.name.c_str());
            return refuse(EINVAL, p.name);
        }
        std::vector<std::string> folders(parts->begin(), parts->end() - 1);
        auto dir = MakeFoldersUnder(folder, folders);
        if (!dir) {
            util::WriteLog("create folder or file writer failed");
            return refuse(errno ? errno : EINVAL, p.name);
        }
        dir_ = *dir;
        name_ = parts->back();
    }
    fd_ = CreatePart(dir_, name_, partPath_);
    if (fd_ < 0) {
        const int err = errno;
        // The name tried may be another file's: never delete it later.
        partPath_.clear();
        util::WriteLog("create file writer failed");
        return refuse(err, FinalPath());
    }
    if (!p.portrait && !p.merged) names_.push_back(name_);
    r.outcome = BeginOutcome::Opened;
    return r;
}

PieceResult FileReception::Accept(TransferTask& t, const FileDataHeader& h, const uint8_t* datagram, size_t len) {
    std::lock_guard l(m_);
    PieceResult r;
    r.ackLength = h.length;
    r.ackPercent = ackPercent_;
    if (fd_ < 0 || h.loop != static_cast<uint32_t>(t.m_nLoopIndex.load()) || h.piece > 65535) {
        r.outcome = PieceOutcome::Repeat;
        r.ackLength = -1;
        return r;
    }
    if (!t.m_bsMissing.Test(h.piece)) {
        // The percent already told, never a smaller one.
        r.outcome = PieceOutcome::Repeat;
        if (IsLoopComplete(t) || IsUnitComplete(t)) r.ackLength = -1;
        return r;
    }
    // The geometry is the accepted control packet's, not the piece's.
    const int64_t off =
        static_cast<int64_t>(h.piece) * pieceSize_ + static_cast<int64_t>(t.m_nLoopBytes) * t.m_nLoopIndex.load();
    const int64_t expect = std::min<int64_t>(pieceSize_, size_ - off);
    if ((h.lan != 0) != lan_ || expect <= 0 || h.length != expect ||
        len < FileDataHeader::kSize + static_cast<size_t>(expect))
        return PieceResult{};
    if (!Gather(datagram + FileDataHeader::kSize, static_cast<size_t>(expect), off)) return Fail(errno);
    t.m_bsMissing.Clear(h.piece);
    --missing_;
    // Merged-file tables make the written bytes pass the announced total
    // early; the sender's 100 comes from the end of its run only.
    ackPercent_ = static_cast<uint16_t>(std::min(OnReceiveProgress(t, expect), t.m_bFileDone.load() ? 100 : 99));
    r.outcome = PieceOutcome::Written;
    r.ackPercent = ackPercent_;
    // The count stands for a look at all 65,536 bits per piece.
    if (missing_ > 0 && !IsUnitComplete(t)) return r;
    ResetRecvBitset(t);
    missing_ = t.m_nPiecesPerLoop;
    ++t.m_nLoopIndex;
    r.ackLength = -1;
    util::WriteLog("loop finished");
    if (!IsUnitComplete(t)) return r;
    t.m_bsMissing.SetAll();
    PieceResult done = FinishUnit(t.m_bMergedIn != 0, h.last != 0);
    if (done.outcome == PieceOutcome::UnitDone && h.last) {
        done.firstEnd = !t.m_bFileDone.load();
        t.m_bFileDone = 1;
    }
    return done;
}

// The unit's last piece is written: the file goes to its place, or a merged
// unit's part to the merge writer. Caller holds m_.
PieceResult FileReception::FinishUnit(bool merged, bool last) {
    if (!Flush()) return Fail(errno);
    ::close(fd_);
    fd_ = -1;
    const std::string part = std::move(partPath_);
    partPath_.clear();
    PieceResult r;
    r.outcome = PieceOutcome::UnitDone;
    r.ackLength = -1;
    r.merged = merged;
    r.last = last;
    if (merged) {
        r.path = part;
        r.folder = dir_;
    } else if (replace_) {
        if (::rename(part.c_str(), FinalPath().c_str()) != 0) {
            const int err = errno;
            util::WriteLogF("portrait store failed, error %d", err);
            ::unlink(part.c_str());
            return Fail(err, false);
        }
        r.path = FinalPath();
        r.portrait = true;
    } else {
        auto final = MoveToFreeName(part, dir_, name_);
        if (!final) {
            const int err = errno;
            ::unlink(part.c_str());
            return Fail(err);
        }
        r.path = *final;
    }
    util::WriteLog("unit finished");
    // The whole transfer is written: the peer may wait for its 100.
    if (last) ackPercent_ = 100;
    r.ackPercent = ackPercent_;
    return r;
}

// The one end of a reception that failed: nothing of it stays. Caller holds m_.
PieceResult FileReception::Fail(int err, bool tell) {
    DropLocked();
    PieceResult r;
    r.outcome = PieceOutcome::Failed;
    r.sysError = err;
    r.error = RecvErrorOf(err);
    r.path = FinalPath();
    r.tell = tell;
    return r;
}

std::vector<std::string> FileReception::Names() {
    std::lock_guard l(m_);
    return names_;
}

void FileReception::Drop() {
    std::lock_guard l(m_);
    DropLocked();
}

void FileReception::DropLocked() {
    pending_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!partPath_.empty()) ::unlink(partPath_.c_str());
    partPath_.clear();
}

// Writes the gathered pieces; false with errno set.
bool FileReception::Flush() {
    if (pending_.empty()) return true;
    const bool ok = fd_ >= 0 && PWriteAll(fd_, pending_.data(), pending_.size(), pendingAt_);
    pending_.clear();
    return ok;
}

// Gathers one piece, writing out first what it does not continue.
bool FileReception::Gather(const uint8_t* d, size_t n, int64_t off) {
    if (!pending_.empty() && (off != pendingAt_ + static_cast<int64_t>(pending_.size()) ||
                              pending_.size() + n > kReceiveGatherBytes))
        if (!Flush()) return false;
    if (n >= kReceiveGatherBytes) return PWriteAll(fd_, d, n, off);
    if (pending_.empty()) {
        pending_.reserve(kReceiveGatherBytes);
        pendingAt_ = off;
    }
    pending_.insert(pending_.end(), d, d + n);
    return true;
}

}  // namespace net
