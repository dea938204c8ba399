/*
 * Does the arithmetic behind a transfer: its division into loops and pieces, the semaphore that
 * limits pieces in flight, and the progress counters. OnSendProgress and OnReceiveProgress add up
 * bytes, refresh the activity time and post a percentage to the main window when it rises. Both
 * measure the rate through MeasureRate, but only the sending side goes on to CheckLowRate.
 */
#include "net/piece_geometry.h"

#include <algorithm>
#include <memory>

#include "model/globals.h"
#include "net/engine.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "util/log.h"

namespace net {

namespace {
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
}  // namespace

// Splits the size evenly over the fewest loops that keep each within 65,536 pieces. For
// 100,000,000 bytes in pieces of 1,200, one loop holds at most 78,643,200 bytes, so there are 2
// loops, 83,334 pieces in all, 41,667 pieces per loop and 50,000,400 bytes per full loop.
bool CalcLoopCnt(TransferTask& t, int64_t size, int a, int b) {
    if (size <= 0) return false;
    int64_t piece = (a && b) ? kLanPieceSize : kPieceSize;
    t.m_n64LoopLen = size;
    int64_t loops = CeilDiv(size, piece * kPiecesPerLoopMax);
    t.m_nLoops = static_cast<int32_t>(loops);
    t.m_nPieces = static_cast<int32_t>(std::max<int64_t>(1, CeilDiv(size, piece)));
    t.m_nPiecesPerLoop = static_cast<int32_t>(CeilDiv(size, piece * loops));
    // A single loop of the larger pieces reaches at most 4,227,858,432 bytes, which still fits 32
    // unsigned bits.
    t.m_nLoopBytes = loops == 1 ? static_cast<uint32_t>(size)
                                : static_cast<uint32_t>(t.m_nPiecesPerLoop * piece);
    return true;
}

bool IsLoopComplete(const TransferTask& t) {
    return !t.m_bsMissing.Any() || t.m_n64LoopDone.load() == t.m_n64LoopLen.load();
}

bool IsUnitComplete(const TransferTask& t) { return t.m_n64LoopDone.load() == t.m_n64LoopLen.load(); }

void CreateWindow(TransferTask& t) {
    t.m_pRun->m_hWindow = std::make_shared<platform::Semaphore>(kWindowInitial, kWindowMax);
}

bool ReleaseWindow(TransferTask& t, uint32_t n) {
    // The local shared_ptr keeps the semaphore alive during the call; before CreateWindow it is
    // null and the result is false.
    auto w = t.m_pRun->m_hWindow;
    return w && w->Release(n);
}

void CheckLowRate(TransferTask& t) {
    // The flag is only raised here, so a later faster reading does not clear it.
    if (t.m_nRateKBps.load() < 50) t.m_bLowRate = 1;
    if (t.m_bLowRate.load()) util::WriteLogF("file send relay on low rate %dkb/s", t.m_nRateKBps.load());
}

bool MeasureRate(TransferTask& t, int64_t bytes) {
    int64_t elapsedMs = platform::GetClock().NowMs() - t.m_n64StartTime.load();
    if (elapsedMs < 1000) return false;
    // 512,000 bytes in 2,000 ms give 256,000 bytes per second, stored as 250.
    t.m_nRateKBps = static_cast<int32_t>(bytes * 1000 / elapsedMs / 1024);
    return true;
}

void OnSendProgress(TransferTask& t, int64_t len, int32_t percent) {
    if (len <= 0) return;
    t.m_pRun->m_n64AckedBytes += len;
    int64_t now = model::Now();
    t.m_n64LastActive = now;
    // Other tasks stop here: their bytes and activity time count, but they post no progress and
    // measure no rate.
    if (!(t.m_byType == 5 && t.m_bFile && t.m_nImages == 0)) return;
    if (percent > t.m_nPercent.load()) {
        int32_t p = std::min(percent, 100);
        t.m_nPercent = p;
        for (const TaskReceiver& r : t.m_vecReceivers)
            platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_FILESENDPROGRESS,
                                  std::make_unique<int64_t>(r.m_n64ContactID), 0, p);
    }
    // The rate is measured anew on each call after the first second, while the low-rate check ends
    // once the flag is up.
    if (MeasureRate(t, t.m_pRun->m_n64AckedBytes.load()) && !t.m_bLowRate.load()) CheckLowRate(t);
}

// A length of zero or less adds no bytes but still counts as activity and returns the current
// percent.
int32_t OnReceiveProgress(TransferTask& t, int64_t len) {
    if (len > 0) {
        t.m_n64LoopDone += len;
        t.m_n64DoneBytes += len;
        if (!t.m_bFile) t.m_nPayloadLen += static_cast<int32_t>(len);
    }
    int64_t now = model::Now();
    t.m_n64LastActive = now;
    int64_t total = t.m_n64TotalBytes.load();
    if (t.m_bFile && !t.m_bAttached && total > 0) {
        // Capped before the comparison: a transfer that writes more than its
        // announced total (merged-file tables) posts 100 once, not per piece.
        int64_t percent = std::min<int64_t>(t.m_n64DoneBytes.load() * 100 / total, 100);
        if (percent > t.m_nPercent.load()) {
            int32_t p = static_cast<int32_t>(percent);
            t.m_nPercent = p;
            platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_FILERECVPROGRESS,
                                  std::make_unique<int64_t>(t.m_n64PeerID), 0, p);
        }
        MeasureRate(t, t.m_n64LoopDone.load());
    }
    return t.m_nPercent.load();
}

}  // namespace net
