// How a file or message is cut into pieces and loops, the window of pieces in
// flight, and the counters that turn acknowledged and written bytes into
// progress, a rate and the low-rate relay switch.
#pragma once

#include <cstdint>

#include "net/transfer_task.h"

namespace net {

inline constexpr int32_t kPieceSize = 1200;
inline constexpr int32_t kLanPieceSize = 64512;
inline constexpr int64_t kPiecesPerLoopMax = 65536;
inline constexpr uint32_t kWindowInitial = 8;
inline constexpr uint32_t kWindowMax = 100;

// Piece 64,512 when both flags are non-zero, else 1,200. Size <= 0: false,
// nothing stored.
bool CalcLoopCnt(TransferTask& task, int64_t size, int a, int b);

bool IsLoopComplete(const TransferTask& task);
bool IsUnitComplete(const TransferTask& task);
// Adds n permits; a release past 100 is refused and changes nothing.
bool ReleaseWindow(TransferTask& task, uint32_t n);
// A new window of 8 permits, at most 100.
void CreateWindow(TransferTask& task);

void OnSendProgress(TransferTask& task, int64_t ackedLength, int32_t percent);
void CheckLowRate(TransferTask& task);
// Once a full second has passed since the loop's start: stores the rate
// of `bytes` over it in m_nRateKBps and returns true.
bool MeasureRate(TransferTask& task, int64_t bytes);
// Returns the percent for the acknowledgement.
int32_t OnReceiveProgress(TransferTask& task, int64_t writtenLength);

}  // namespace net
