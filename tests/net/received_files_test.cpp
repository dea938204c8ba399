// The received-file registry: one record per transfer, bound to the task it
// was made for, so a closed or replaced task never receives for it.
#include <gtest/gtest.h>

#include "model/globals.h"
#include "net/engine_runtime.h"
#include "net/file_transfer.h"

namespace net {
namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { model::SetNowForTesting(200000); FreeAllTransferTasks(); }
    void TearDown() override {
        TakeReceivedFile(1, 10);
        TakeReceivedFile(1, 11);
        FreeAllTransferTasks();
        model::SetNowForTesting(0);
    }
};

TEST_F(RegistryTest, OneRecordPerTransferWithItsOwnTask) {
    ASSERT_TRUE(RegisterReceivedFile(0xFFFF, 1, 10, "/tmp/in", 500, 1));
    EXPECT_FALSE(RegisterReceivedFile(0xFFFF, 1, 10, "/tmp/other", 500, 1));
    ReceivedFileRecord r;
    ASSERT_TRUE(FindReceivedFile(1, 10, r));
    EXPECT_EQ(r.m_strStoreFolder, "/tmp/in/");
    EXPECT_EQ(r.m_bFolder, 1u);
    {
        std::lock_guard l(g_csSwp);
        ASSERT_NE(TaskAt(r.m_wSlot), nullptr);
        EXPECT_EQ(TaskAt(r.m_wSlot)->m_n64TotalBytes.load(), 500);
        EXPECT_EQ(GetTaskSlotState(r.m_wSlot), 1);  // a receiving file task
    }
    EXPECT_EQ(TakeReceivedFile(1, 10), "/tmp/in/");
    EXPECT_FALSE(FindReceivedFile(1, 10, r));
    EXPECT_EQ(TakeReceivedFile(1, 10), "");
}

TEST_F(RegistryTest, RecordsOfClosedOrReplacedTasksAreDropped) {
    ASSERT_TRUE(RegisterReceivedFile(0xFFFF, 1, 10, "/tmp/in", 0, 0));
    ASSERT_TRUE(RegisterReceivedFile(0xFFFF, 1, 11, "/tmp/in", 0, 0));
    ReceivedFileRecord a, b;
    ASSERT_TRUE(FindReceivedFile(1, 10, a));
    ASSERT_TRUE(FindReceivedFile(1, 11, b));
    EXPECT_TRUE(CancelTransferSlot(a.m_wSlot));
    EXPECT_FALSE(FindReceivedFile(1, 10, a)) << "a closed task keeps no record";
    {
        // The slot freed and taken by another task: the record does not follow.
        std::lock_guard l(g_csSwp);
        g_swpTasks[b.m_wSlot] = std::make_shared<TransferTask>();
    }
    EXPECT_FALSE(FindReceivedFile(1, 11, b));
    EXPECT_EQ(GetReceivedFileStorePath(1, 11), "");
    // The transfer can be accepted again afterwards.
    EXPECT_TRUE(RegisterReceivedFile(0xFFFF, 1, 10, "/tmp/in", 0, 0));
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// A contact's new addresses reach the sending file tasks that serve it, and
// no closed or receiving task.
TEST(TransferAddresses, OnlyOpenSendingFileTasksAreRewritten) {
    FreeAllTransferTasks();
    model::ContactRecord old;
    old.m_n64ContactID = 42;
    old.m_strIP = "10.0.0.1";
    old.m_nPort = 1000;
    model::ContactRecord moved = old;
    moved.m_strIP = "10.0.0.2";
    moved.m_nPort = 2000;
    moved.m_nLinkMode = 1;
    uint16_t open = 0, closed = 0, recv = 0;
    ASSERT_TRUE(AllocTransferTask(open, 1));
    ASSERT_TRUE(AllocTransferTask(closed, 1));
    ASSERT_TRUE(AllocTransferTask(recv, 0));
    {
        std::lock_guard l(g_csSwp);
        for (uint16_t s : {open, closed, recv}) {
            TaskAt(s)->m_bFile = 1;
            TaskAt(s)->m_vecReceivers.push_back(old);
        }
        SetCloseFlag(*TaskAt(closed));
    }
    EngineRuntime rt;
    UpdateTransferAddresses(rt, moved);
    std::lock_guard l(g_csSwp);
    EXPECT_EQ(TaskAt(open)->m_vecReceivers[0].m_strIP, "10.0.0.2");
    EXPECT_EQ(TaskAt(open)->m_vecReceivers[0].m_nPort, 2000);
    EXPECT_EQ(TaskAt(open)->m_vecReceivers[0].m_nLinkMode, 1);
    EXPECT_TRUE(TaskAt(open)->m_bAddrChanged.load());
    for (uint16_t s : {closed, recv}) {
        EXPECT_EQ(TaskAt(s)->m_vecReceivers[0].m_strIP, "10.0.0.1") << s;
        EXPECT_FALSE(TaskAt(s)->m_bAddrChanged.load()) << s;
    }
    FreeAllTransferTasks();
}

}  // namespace
}  // namespace net
