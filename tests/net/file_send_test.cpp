// What the public file senders report when a send cannot start or end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/file_packets.h"
#include "net/file_transfer.h"
#include "net/transfer_task.h"
#include "net_fixture.h"
#include "platform/thread.h"
#include "util/peer_addr.h"

namespace net {
namespace {

namespace fs = std::filesystem;

class FileSendErrors : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("palvo-file-send-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A socket nobody answers on the other end of: the send itself runs.
        sock = OpenUdpSocket();
        sockaddr_in local = util::SockAddrFromText("127.0.0.1", 0);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        rt.State().g_skMsgEngine = sock;
        FileTimings t;
        t.controlWaitMs = 20;
        t.controlTries = 1;
        { auto s = rt.Settings(); s.file = t; rt.Configure(s); }
    }
    void TearDown() override {
        rt.State().g_skMsgEngine = INVALID_SOCKET;
        ::close(sock);
        FreeAllTransferTasks();
        fs::remove_all(dir);
    }
    fs::path File(const char* name, size_t size) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        return p;
    }

    EngineRuntime rt;
    fs::path dir;
    int sock = -1;
};

TEST_F(FileSendErrors, EachRefusedPortraitSendIsNamed) {
    model::ContactRecord silent;
    silent.m_n64ContactID = 3003;
    silent.m_bLan = 1;
    silent.m_bLinked = 1;
    silent.m_strIP = "127.0.0.1";
    silent.m_nPort = 9;  // discard: nothing answers there
    model::ContactRecord unlinked = silent;
    unlinked.m_bLinked = 0;
    struct Case {
        const char* name; fs::path file; model::ContactRecord to; FileSendError want;
    } cases[] = {
        {"no such file", dir / "missing.png", silent, FileSendError::BadFile},
        {"empty file", File("empty.png", 0), silent, FileSendError::BadFile},
        {"past the portrait limit", File("large.png", kPortraitMaxSize + 1), silent, FileSendError::BadFile},
        {"receiver not linked", File("small.png", 100), unlinked, FileSendError::NoReceiver},
        {"receiver never answers", File("small.png", 100), silent, FileSendError::ReceiverFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendPortraitFile(rt, c.to, c.file.string()).error(), c.want) << to_string(c.want);
    }
    EXPECT_EQ(SendPortraitFile(rt, std::vector<model::ContactRecord>{unlinked, silent}, (dir / "small.png").string()).error(),
              FileSendError::ReceiverFailed);
}

// A receiver that drops out of a task with several receivers is reported as
// a failed transfer only when the task is the user's own file offer: the
// window ends whatever transfer runs with that person on this message, and a
// portrait or a crowd text's images must not end an unrelated file.
TEST_F(FileSendErrors, OnlyAUsersOwnTransferReportsAReceiverThatDroppedOut) {
    auto silent = [](int64_t id) {
        model::ContactRecord c;
        c.m_n64ContactID = id;
        c.m_bLan = 1;
        c.m_bLinked = 1;
        c.m_strIP = "127.0.0.1";
        c.m_nPort = 9;  // discard: nothing answers there
        return c;
    };
    const std::vector<model::ContactRecord> members{silent(4001), silent(4002)};
    const fs::path file = File("small.png", 100);
    auto runTask = [&](const std::function<void(TransferTask&)>& fill, bool images) {
        uint16_t slot = 0;
        ASSERT_TRUE(AllocTransferTask(slot, 1));
        std::shared_ptr<TransferTask> t = TaskRef(slot);
        ASSERT_TRUE(t);
        for (const model::ContactRecord& m : members) ASSERT_TRUE(AddReceiver(*t, m));
        fill(*t);
        if (images) {
            // The members already have the text the images follow.
            for (TaskReceiver& r : t->m_vecReceivers) r.m_bMsgPending = 0;
            SendInlineImages(rt, *t);
        } else {
            EXPECT_TRUE(SendFiles(rt, *t));
        }
        SetCloseFlag(*t);
    };
    struct Case {
        const char* name; std::function<void()> send; size_t reported;
    } cases[] = {
        {"own portrait to crowd members",
         [&] {
             auto sent = SendPortraitFile(rt, members, file.string());
             ASSERT_TRUE(sent);
             EXPECT_EQ(*sent, 2U);
         },
         0},
        {"a crowd text's inline image",
         [&] { runTask([&](TransferTask& t) { AddFile(t, 77, 100, file.string()); }, true); }, 0},
        {"the user's file offer",
         [&] {
             runTask([&](TransferTask& t) {
                 t.m_byType = 5;
                 ASSERT_TRUE(AddOfferFile(t, file.string()));
             }, false);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingWindow wnd;
        c.send();
        EXPECT_EQ(wnd.Count(platform::WM_FILESENDFAILED), c.reported);
    }
}

}  // namespace
}  // namespace net
