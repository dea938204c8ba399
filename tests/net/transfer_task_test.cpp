#include "net/transfer_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "model/globals.h"

namespace net {
namespace {

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { model::SetNowForTesting(100000); FreeAllTransferTasks(); }
    void TearDown() override { FreeAllTransferTasks(); model::SetNowForTesting(0); }
};

TEST_F(PoolTest, FullPoolThenReleaseAfter91Seconds) {
    uint16_t slot = 0;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(AllocTransferTask(slot, 1));
        EXPECT_EQ(slot, i);
        std::lock_guard l(g_csSwp);
        g_swpTasks[slot]->m_bFile = 1;  // 90 s time-out, no early sweep
    }
    slot = 999;
    EXPECT_FALSE(AllocTransferTask(slot, 1));
    EXPECT_EQ(slot, 999);
    {
        std::lock_guard l(g_csSwp);
        SetCloseFlag(*TaskAt(17));
        SetCloseFlag(*TaskAt(3));
    }
    model::SetNowForTesting(100091);
    EXPECT_FALSE(AllocTransferTask(slot, 0));  // closed 91 s: not yet
    model::SetNowForTesting(100092);
    for (uint32_t i = 0; i < 256; ++i) {  // keep the others alive
        std::lock_guard l(g_csSwp);
        if (TaskAt(i) && !TaskAt(i)->m_bClosed) TaskAt(i)->m_n64LastActive = 100092;
    }
    ASSERT_TRUE(AllocTransferTask(slot, 0));
    EXPECT_EQ(slot, 3);  // the lowest freed slot
    std::lock_guard l(g_csSwp);
    EXPECT_EQ(TaskAt(3)->m_nKind, 0u);
    EXPECT_EQ(TaskAt(3)->m_nSlot.load(), 3u);
    EXPECT_EQ(TaskAt(17), nullptr);
    EXPECT_EQ(TaskAt(256), nullptr);
    EXPECT_EQ(TaskAt(-1), nullptr);
}

TEST_F(PoolTest, TimeOutTable) {
    struct Case { uint8_t type; uint32_t file, shortTimeout; int32_t pending; int64_t idle; bool out; } cases[] = {
        {29, 0, 0, 0, 3, false}, {29, 0, 0, 0, 4, true}, {45, 0, 0, 0, 4, true},
        {2, 0, 1, 0, 15, false}, {2, 0, 1, 0, 16, true},
        {2, 1, 1, 0, 16, false}, {5, 1, 0, 0, 90, false}, {5, 1, 0, 0, 91, true},
        {5, 1, 0, 1, 100000, false},
    };
    for (const Case& c : cases) {
        TransferTask t;
        t.m_byType = c.type;
        t.m_bFile = c.file;
        t.m_bShortTimeout = c.shortTimeout;
        t.m_nPendingWrites = c.pending;
        t.m_n64LastActive = 100000 - c.idle;
        EXPECT_EQ(IsTaskTimedOut(t), c.out) << int(c.type) << " idle " << c.idle;
    }
}

TEST_F(PoolTest, TypingNoticeFreedAtOnceWhenClosed) {
    uint16_t slot;
    ASSERT_TRUE(AllocTransferTask(slot, 1));
    {
        std::lock_guard l(g_csSwp);
        TaskAt(slot)->m_byType = 29;
        SetCloseFlag(*TaskAt(slot));
    }
    SweepTransferTasks();
    std::lock_guard l(g_csSwp);
    EXPECT_EQ(TaskAt(slot), nullptr);
}

// A sender thread still inside its run keeps the task, whatever its type or
// how long it has been closed; the next sweep after the run frees it.
TEST_F(PoolTest, ClosedTaskIsNotFreedWhileASenderRunsOnIt) {
    for (uint8_t type : {uint8_t{29}, uint8_t{45}, uint8_t{2}}) {
        uint16_t slot;
        ASSERT_TRUE(AllocTransferTask(slot, 1));
        {
            std::lock_guard l(g_csSwp);
            TaskAt(slot)->m_byType = type;
            SetCloseFlag(*TaskAt(slot));
        }
        std::shared_ptr<TransferTask> run = TaskRef(slot);
        model::SetNowForTesting(100000 + 200);
        SweepTransferTasks();
        {
            std::lock_guard l(g_csSwp);
            ASSERT_NE(TaskAt(slot), nullptr) << int(type);
        }
        run.reset();
        SweepTransferTasks();
        std::lock_guard l(g_csSwp);
        EXPECT_EQ(TaskAt(slot), nullptr) << int(type);
        model::SetNowForTesting(100000);
    }
}

// The exit's wait on the running transfers: it ends when the last copy of
// the last reference goes (from another thread), not while a copy lives,
// and says false when a run never lets go before its limit.
TEST_F(PoolTest, TheWaitForRunningTasksEndsWithTheirLastReference) {
    EXPECT_TRUE(WaitUntilNoTaskInUse(0));  // nothing runs
    uint16_t a = 0, b = 0;
    ASSERT_TRUE(AllocTransferTask(a, 1));
    ASSERT_TRUE(AllocTransferTask(b, 1));
    std::shared_ptr<TransferTask> runA = TaskRef(a), copyA = runA;
    std::shared_ptr<TransferTask> runB = TaskRef(b);
    EXPECT_EQ(runA.get(), TaskRef(a).get());
    EXPECT_FALSE(WaitUntilNoTaskInUse(0));
    runA.reset();
    {
        std::lock_guard l(g_csSwp);
        EXPECT_TRUE(IsTaskInUse(a)) << "a copy still runs on it";
    }
    runB.reset();
    EXPECT_FALSE(WaitUntilNoTaskInUse(50));

    platform::ManualResetEvent go;
    std::thread worker([&go, run = std::move(copyA)]() mutable {
        go.Wait();
        run.reset();
    });
    std::future<bool> waited = std::async(std::launch::async, [] { return WaitUntilNoTaskInUse(60000); });
    // Still waiting while the copy lives (the absence of an event can only be looked at for a while).
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    go.Set();
    EXPECT_TRUE(waited.get());
    worker.join();
    std::lock_guard l(g_csSwp);
    EXPECT_FALSE(IsTaskInUse(a));
    EXPECT_FALSE(IsTaskInUse(b));
}

TEST_F(PoolTest, SlotState) {
    uint16_t send, recv, msg;
    ASSERT_TRUE(AllocTransferTask(send, 1));
    ASSERT_TRUE(AllocTransferTask(recv, 0));
    ASSERT_TRUE(AllocTransferTask(msg, 1));
    std::lock_guard l(g_csSwp);
    TaskAt(send)->m_bFile = 1;
    TaskAt(recv)->m_bFile = 1;
    EXPECT_EQ(GetTaskSlotState(send), 0);
    EXPECT_EQ(GetTaskSlotState(recv), 1);
    EXPECT_EQ(GetTaskSlotState(msg), 2);
    EXPECT_EQ(GetTaskSlotState(200), 2);
    EXPECT_EQ(GetTaskSlotState(256), 2);
}

model::ContactRecord Linked(int64_t id) {
    model::ContactRecord c;
    c.m_n64ContactID = id;
    c.m_bLinked = 1;
    c.m_bLan = 1;
    c.m_strIP = "192.168.1.5";
    c.m_nPort = 6000;
    return c;
}

TEST_F(PoolTest, AddReceiverRulesAndDedup) {
    TransferTask t;
    EXPECT_TRUE(AddReceiver(t, Linked(5)));
    EXPECT_TRUE(AddReceiver(t, Linked(6)));
    EXPECT_TRUE(AddReceiver(t, Linked(5)));
    ASSERT_EQ(t.m_vecReceivers.size(), 2u);
    EXPECT_EQ(t.m_vecReceivers.back().m_n64ContactID, 5);

    model::ContactRecord unlinked = Linked(7);
    unlinked.m_bLinked = 0;
    EXPECT_FALSE(AddReceiver(t, unlinked));
    model::ContactRecord noAddr = Linked(8);
    noAddr.m_strIP.clear();
    EXPECT_FALSE(AddReceiver(t, noAddr));
    model::ContactRecord remote = Linked(9);
    remote.m_bLan = 0;  // needs all eight pairs
    EXPECT_FALSE(AddReceiver(t, remote));
}

// The task keeps a receiver's id, flags, routers and every address pair the
// send roads use (direct, relayed through MS or RS), each from its own field,
// and also after a later address change.
TEST_F(PoolTest, ReceiverCopyKeepsWhatTheSendRoadsRead) {
    struct Pair {
        const char* name;
        std::string model::ContactRecord::*ip;
        int32_t model::ContactRecord::*port;
        std::string TaskReceiver::*copyIp;
        int32_t TaskReceiver::*copyPort;
    };
    using C = model::ContactRecord;
    using R = TaskReceiver;
    const Pair pairs[] = {
        {"direct", &C::m_strIP, &C::m_nPort, &R::m_strIP, &R::m_nPort},
        {"as HS sees it", &C::m_strIPHS, &C::m_nPortHS, &R::m_strIPHS, &R::m_nPortHS},
        {"as MS sees it", &C::m_strIPMS, &C::m_nPortMS, &R::m_strIPMS, &R::m_nPortMS},
        {"as RS sees it", &C::m_strIPRS, &C::m_nPortRS, &R::m_strIPRS, &R::m_nPortRS},
        {"PS", &C::m_strPSIP, &C::m_nPSPort, &R::m_strPSIP, &R::m_nPSPort},
        {"HS", &C::m_strHSIP, &C::m_nHSPort, &R::m_strHSIP, &R::m_nHSPort},
        {"MS", &C::m_strMSIP, &C::m_nMSPort, &R::m_strMSIP, &R::m_nMSPort},
        {"RS", &C::m_strRSIP, &C::m_nRSPort, &R::m_strRSIP, &R::m_nRSPort},
    };
    auto withAddresses = [&](int base) {
        model::ContactRecord c = Linked(5);
        c.m_bLan = base == 1 ? 1 : 0;  // a LAN peer is taken without the freshness check
        c.m_nLinkMode = base;
        for (size_t i = 0; i < std::size(pairs); ++i) {
            c.*pairs[i].ip = "10." + std::to_string(base) + ".0." + std::to_string(i + 1);
            c.*pairs[i].port = base * 100 + static_cast<int32_t>(i) + 1;
        }
        return c;
    };
    auto expectAddresses = [&](const TaskReceiver& r, const model::ContactRecord& c) {
        for (const Pair& p : pairs) {
            EXPECT_EQ(r.*p.copyIp, c.*p.ip) << p.name;
            EXPECT_EQ(r.*p.copyPort, c.*p.port) << p.name;
        }
        EXPECT_EQ(r.m_nLinkMode, c.m_nLinkMode);
        EXPECT_EQ(r.m_bLan, c.m_bLan);
    };

    model::ContactRecord c = withAddresses(1);
    c.m_vecRouters.resize(2);
    c.m_vecRouters[1].m_nRouterPort = 43003;
    TransferTask t;
    ASSERT_TRUE(AddReceiver(t, c));
    ASSERT_EQ(t.m_vecReceivers.size(), 1u);
    TaskReceiver& r = t.m_vecReceivers[0];
    EXPECT_EQ(r.m_n64ContactID, 5);
    EXPECT_EQ(r.m_bMsgPending, 1);
    ASSERT_EQ(r.m_vecRouters.size(), 2u);
    EXPECT_EQ(r.m_vecRouters[1].m_nRouterPort, 43003);
    expectAddresses(r, c);

    const model::ContactRecord moved = withAddresses(2);
    CopyContactAddresses(r, moved);
    expectAddresses(r, moved);
    EXPECT_EQ(r.m_n64ContactID, 5);
    EXPECT_EQ(r.m_vecRouters.size(), 2u);
}

TEST(TaskImages, AtMostTen) {
    TransferTask t;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(AddFile(t, i, 1, "p"));
    EXPECT_FALSE(AddFile(t, 10, 1, "p"));
}

TEST(TaskCopy, CopySharesHandlesAndKeepsFields) {
    TransferTask a;
    a.m_byType = 5;
    a.m_pRun->m_bsUnacked.Clear(7);
    a.m_hSizeEvent = std::make_shared<platform::ManualResetEvent>();
    TransferTask b;
    AssignTransferTask(b, a);
    EXPECT_EQ(b.m_byType, 5);
    EXPECT_FALSE(b.m_pRun->m_bsUnacked.Test(7));
    EXPECT_EQ(b.m_hSizeEvent, a.m_hSizeEvent);
    EXPECT_EQ(b.m_nMsgID, a.m_nMsgID);
}

// The message is built once and every copy (the pending one, each resend)
// sends those same bytes; each run keeps its own window and piece state, so
// an old run's acknowledgements never count for a new one.
TEST(TaskSplit, MessageSharedRunOwn) {
    TransferTask a;
    const uint8_t text[] = {'a', 'b', 'c'};
    std::memcpy(a.m_abyPayload.data(), text, 3);
    a.m_nPayloadLen = 3;
    auto m = FreezeOutgoingMessage(a);
    a.m_abyPayload[0] = 'z';
    EXPECT_EQ(m->payload, std::vector<uint8_t>(text, text + 3));
    EXPECT_EQ(m->msgId, a.m_nMsgID);
    TransferTask b;
    AssignTransferTask(b, a);
    EXPECT_EQ(FreezeOutgoingMessage(b), m);
    std::shared_ptr<SendRun> old = a.m_pRun;
    NewSendRun(b);
    EXPECT_NE(b.m_pRun, old);
    b.m_pRun->m_bsUnacked.Clear(3);
    EXPECT_TRUE(old->m_bsUnacked.Test(3));
    EXPECT_TRUE(b.m_pRun->m_hRetryEvent != nullptr);
}

// A task's payload copies and clears only the bytes it used, yet each copy
// reads as the whole area of its source would: nothing of what the target
// held before shows through, whichever of the two used more.
TEST(TaskPayload, CopiesReadAsTheWholeSource) {
    constexpr size_t kAll = PayloadBytes::kSize;
    struct Case {
        const char* name; size_t targetUsed, sourceUsed; bool sourceByPointer;
    } cases[] = {
        {"both never written", 0, 0, false},
        {"never written onto used", 200, 0, false},
        {"short onto long", kAll, 64, false},
        {"long onto short", 64, 9840, false},
        {"written through a pointer", 200, 0, true},
    };
    auto fill = [](PayloadBytes& p, size_t n, uint8_t seed) {
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i % 251 + 1);
        EXPECT_TRUE(p.Write(0, bytes.data(), n));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PayloadBytes source, target;
        fill(target, c.targetUsed, 7);
        fill(source, c.sourceUsed, 100);
        if (c.sourceByPointer) source.data()[kAll - 1] = 9;
        const std::vector<uint8_t> want(std::as_const(source).begin(), std::as_const(source).end());
        target = source;
        PayloadBytes made(source);
        for (const PayloadBytes* p : {&target, &made}) {
            EXPECT_EQ(std::vector<uint8_t>(p->begin(), p->end()), want);
            EXPECT_EQ(p->Used(), source.Used());
        }
    }
}

TEST(TaskPayload, WritesStayInsideAndClearReadsZero) {
    PayloadBytes p;
    const uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_FALSE(p.Write(PayloadBytes::kSize - 3, b, 4));
    EXPECT_FALSE(p.Write(PayloadBytes::kSize + 1, b, 0));
    EXPECT_EQ(p.Used(), 0u);
    EXPECT_TRUE(p.Write(PayloadBytes::kSize - 4, b, 4));
    EXPECT_EQ(p.Used(), PayloadBytes::kSize);
    EXPECT_EQ(std::as_const(p)[PayloadBytes::kSize - 1], 4);
    p.Clear();
    EXPECT_EQ(p.Used(), 0u);
    const PayloadBytes& read = p;
    EXPECT_TRUE(std::all_of(read.begin(), read.end(), [](uint8_t x) { return x == 0; }));
}

}  // namespace
}  // namespace net
