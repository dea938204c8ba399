/*
 * Checks the arithmetic that cuts a transfer into pieces and loops, and the state that follows its
 * course: the set of missing pieces, the completion tests, the send window and the progress
 * figures. CalcLoopCnt fills in a task's geometry and ResetRecvBitset builds the missing set from
 * it, so the completion test calls them in that order. The progress tests replace a process-wide
 * time source and must put it back before they end.
 */
#include "net/piece_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model/globals.h"
#include "platform/clock.h"

namespace net {
namespace {

TEST(CalcLoopCnt, Table) {
    // A piece holds 1200 bytes, or 64512 with `lan` set, and a loop holds at most 65536 pieces.
    // For 100,000,000 bytes that gives 83,334 pieces, too many for one loop, so two loops of
    // 41,667 pieces, each 41,667 * 1200 = 50,000,400 bytes. With a single loop, loopBytes is the
    // size itself and is not rounded up to whole pieces.
    struct Case { int64_t size; int lan; int32_t pieces, loops, perLoop; uint32_t loopBytes; } cases[] = {
        {1, 0, 1, 1, 1, 1},
        {1200, 0, 1, 1, 1, 1200},
        {1201, 0, 2, 1, 2, 1201},
        {1000000, 0, 834, 1, 834, 1000000},
        {100000000, 0, 83334, 2, 41667, 50000400},
        {78643200, 0, 65536, 1, 65536, 78643200},
        {78643201, 0, 65537, 2, 32769, 32769 * 1200},
        {64512, 1, 1, 1, 1, 64512},
        {1000000, 1, 16, 1, 16, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TransferTask t;
        ASSERT_TRUE(CalcLoopCnt(t, c.size, 1, c.lan));
        EXPECT_EQ(t.m_nPieces, c.pieces);
        EXPECT_EQ(t.m_nLoops, c.loops);
        EXPECT_EQ(t.m_nPiecesPerLoop, c.perLoop);
        EXPECT_EQ(t.m_nLoopBytes, c.loopBytes);
        EXPECT_EQ(t.m_n64LoopLen.load(), c.size);
    }
    // 78,643,201 bytes: the last loop holds 32,768 pieces, its last one byte.
    TransferTask t;
    ASSERT_TRUE(CalcLoopCnt(t, 78643201, 0, 0));
    // 65,537 pieces less the 32,769 of the first loop leave 32,768.
    EXPECT_EQ(t.m_nPieces - t.m_nPiecesPerLoop * (t.m_nLoops - 1), 32768);
    EXPECT_EQ(78643201 - int64_t{t.m_nLoopBytes} - int64_t{32767} * 1200, 1);
    EXPECT_FALSE(CalcLoopCnt(t, 0, 0, 0));
    EXPECT_FALSE(CalcLoopCnt(t, -5, 0, 0));
}

TEST(PieceBitset, BoundsAndCounts) {
    PieceBitset b;
    b.SetAll();
    EXPECT_EQ(b.Count(), 65536u);
    // 65535 is the last valid index. One past it is refused by Clear and reads as unset in Test,
    // even though every bit was set.
    EXPECT_TRUE(b.Clear(65535));
    EXPECT_FALSE(b.Clear(65536));
    EXPECT_FALSE(b.Test(65536));
    EXPECT_FALSE(b.Test(65535));
    b.ClearAll();
    EXPECT_FALSE(b.Any());
}

// The words past the first are made only when needed: every whole-set and
// single-bit step, and copies before and after the words were made, must
// read as a plain bitset would.
TEST(PieceBitset, ReadsAsAPlainBitsetBeforeAndAfterItsWordsAreMade) {
    enum Op { SetAll, ClearAll, Set, Clear, CopyOut };
    // Bits 63 and 64 lie on either side of a 64-bit boundary, and 65535 is the very last. Setting
    // and then clearing 70 leaves an empty set that was written to beyond its first 64 bits, where
    // Any must still say no. The bit is ignored for whole-set steps.
    struct Step { Op op; size_t bit; } steps[] = {
        {SetAll, 0}, {Clear, 3}, {Clear, 65535}, {CopyOut, 0}, {ClearAll, 0}, {Set, 64}, {Set, 63},
        {CopyOut, 0}, {SetAll, 0}, {Clear, 64}, {ClearAll, 0}, {Set, 70}, {Clear, 70}, {CopyOut, 0},
    };
    const size_t probes[] = {0, 3, 63, 64, 70, 127, 128, 4096, 65535};
    PieceBitset b;
    std::vector<bool> plain(PieceBitset::kBits, false);
    for (const Step& st : steps) {
        switch (st.op) {
            case SetAll: b.SetAll(); plain.assign(plain.size(), true); break;
            case ClearAll: b.ClearAll(); plain.assign(plain.size(), false); break;
            case Set: b.Set(st.bit); plain[st.bit] = true; break;
            case Clear: b.Clear(st.bit); plain[st.bit] = false; break;
            // The copy takes the place of `b`, so later steps run on it and anything lost in
            // copying shows up in the checks.
            case CopyOut: b = PieceBitset(PieceBitset(b)); break;
        }
        size_t count = static_cast<size_t>(std::count(plain.begin(), plain.end(), true));
        EXPECT_EQ(b.Count(), count) << st.op << " " << st.bit;
        EXPECT_EQ(b.Any(), count > 0);
        for (size_t p : probes) EXPECT_EQ(b.Test(p), plain[p]) << st.op << " " << st.bit << " at " << p;
    }
}

TEST(LoopCompletion, FileTaskLastLoopWithSurplusBits) {
    TransferTask t;
    t.m_bFile = 1;
    ASSERT_TRUE(CalcLoopCnt(t, 3000, 0, 0));  // 3 pieces
    ResetRecvBitset(t);
    EXPECT_EQ(t.m_bsMissing.Count(), 3u);
    EXPECT_FALSE(IsLoopComplete(t));
    // No bit of the missing set was cleared: for a file task the byte count alone completes the
    // loop. As 3000 bytes make only one loop, the whole unit is complete as well.
    t.m_n64LoopDone = 3000;
    EXPECT_TRUE(IsLoopComplete(t));
    EXPECT_TRUE(IsUnitComplete(t));
}

TEST(Window, StartsAtEightAndNeverPassesHundred) {
    TransferTask t;
    EXPECT_FALSE(ReleaseWindow(t, 1));  // no window yet
    CreateWindow(t);
    EXPECT_EQ(t.m_pRun->m_hWindow->Count(), 8u);
    // 8 + 92 is exactly the limit of 100; one more is refused and leaves the count as it was.
    EXPECT_TRUE(ReleaseWindow(t, 92));
    EXPECT_FALSE(ReleaseWindow(t, 1));
    EXPECT_EQ(t.m_pRun->m_hWindow->Count(), 100u);
}

TEST(Progress, ReceivePercentRisesOnlyAndCapsAt100) {
    model::SetNowForTesting(1000);
    TransferTask t;
    t.m_bFile = 1;
    t.m_n64TotalBytes = 1000;
    // The second argument is what was newly received, not a running total: 500 of 1000 is 50
    // percent, and 700 more make 1200, which is capped at 100.
    EXPECT_EQ(OnReceiveProgress(t, 500), 50);
    EXPECT_EQ(OnReceiveProgress(t, 0), 50);
    EXPECT_EQ(OnReceiveProgress(t, 700), 100);  // more than announced: still 100
    TransferTask empty;
    empty.m_bFile = 1;
    EXPECT_EQ(OnReceiveProgress(empty, 10), 0);  // total 0: nothing posted
    model::SetNowForTesting(0);
}

TEST(Progress, LowRateSwitch) {
    // Elapsed time since the loop's start, acknowledged bytes, the rate then
    // and whether the file goes on through the relay.
    struct Case {
        // The rate is bytes / 1024 per second, cut to a whole number: 1200 bytes in 2 seconds give
        // 0, which counts as low. The switch lies somewhere between 10 and 60 KB/s.
        int64_t elapsedMs, bytes;
        int32_t rate;
        bool low;
    } cases[] = {
        {10'000, 100 * 1024, 10, true},   // 10 KB/s
        {10'000, 600 * 1024, 60, false},  // 60 KB/s
        // A few milliseconds across a second's edge are no second: too soon
        // to judge, however few bytes came yet.
        {5, 1200, 0, false},
        {999, 1200, 0, false},
        {2'000, 1200, 0, true},
    };
    // On a real clock, time passing between setting the start and the call could push the 999 ms
    // case over the full second.
    platform::VirtualClock clock;
    platform::SetClockForTesting(&clock);
    for (const Case& c : cases) {
        TransferTask t;
        t.m_byType = 5;
        t.m_bFile = 1;
        t.m_n64StartTime = platform::GetClock().NowMs() - c.elapsedMs;
        OnSendProgress(t, c.bytes, 10);
        EXPECT_EQ(t.m_nPercent.load(), 10);
        EXPECT_EQ(t.m_nRateKBps.load(), c.rate) << c.elapsedMs << " ms";
        EXPECT_EQ(t.m_bLowRate.load() != 0, c.low) << c.elapsedMs << " ms";
        OnSendProgress(t, 1, 5);  // percent never falls
        EXPECT_EQ(t.m_nPercent.load(), 10);
    }
    // The clock is a local object, so the global pointer to it must be withdrawn before it goes
    // out of scope.
    platform::SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace net
