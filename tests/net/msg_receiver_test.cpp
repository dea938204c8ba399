// Message reception on the engine thread: receiver list, piece storage,
// acknowledgements and the once-only post.
#include "net/msg_receiver.h"
#include "net/engine_runtime.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "model/globals.h"
#include "net/engine.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
#include "platform/message_queue.h"
#include "sim_net.h"
#include "util/session_globals.h"
#include "tests/support/test_lists.h"

namespace {

using simnet::Addr;

// Owns a copy of the datagram, because the send hook is handed only a pointer and a length.
struct Captured {
    std::vector<uint8_t> bytes;
    sockaddr_in to;
};

// Plays the receiving user 2000 without a network: pieces from user 1000 go straight into
// OnMessagePiece, acknowledgements are caught by the send hook, and finished messages are counted
// at the window.
class MsgReceive : public ::testing::Test {
protected:
    void SetUp() override {
        model::Session().g_n64UserID = 2000;
        util::Process().g_strUserID = "2000";
        {
            std::lock_guard lock(model::g_csGlobal);
            // Ids left from an earlier test could make a new message look like a repeat, which is
            // answered but not posted.
            model::TestLists().g_vecRecvMsgIds.clear();
            model::TestAddresses().g_strIPExternalMS = "127.0.0.20";
            model::TestAddresses().g_nPortExternalMS = 2000;
        }
        rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [this](const uint8_t* d, size_t n, const sockaddr_in& to) {
            m_sent.push_back({std::vector<uint8_t>(d, d + n), to});
            return true;
        }; });
        m_wnd = platform::RegisterWindow([this](platform::Message& m) {
            if (m.msg == platform::WM_PEERMESSAGE) ++m_posts;
        });
        platform::Windows().g_hMainWnd = m_wnd;
    }
    void TearDown() override {
        platform::RunPendingForTests();
        platform::UnregisterWindow(m_wnd);
        // Tasks and receiver list are global, so both are emptied for the next test.
        net::FreeAllTransferTasks();
        std::lock_guard lock(net::g_csSwp);
        net::g_vecMsgReceivers.clear();
    }

    // Piece `index` of a message of `total` bytes from user 1000.
    static std::vector<uint8_t> Piece(uint32_t msgId, int32_t total, int32_t index, bool relayed = false) {
        net::MsgDataPacket p = net::InitMsgDataPacket();
        p.senderSlot = 5;
        p.msgId = msgId;
        p.userId = 1000;
        p.pieceIndex = index;
        // Rounds up: 1,200 bytes give one piece, 1,201 give two and 9,840 give nine.
        p.pieceCount = (total + 1199) / 1200;
        p.totalLen = total;
        p.pieceLen = net::PieceLength(total, index);
        if (relayed) {
            p.relayed = 1;
            p.serverIp = "127.0.0.50";
            p.serverPort = 3000;
            p.ownIp = "127.0.0.1";
            p.ownPort = 1000;
        }
        // Fills the whole datagram with index + 1 and then writes the header over the first 96
        // bytes, so the order matters. The body value differs from piece to piece.
        std::vector<uint8_t> b(96 + static_cast<size_t>(p.pieceLen), static_cast<uint8_t>(index + 1));
        p.Write(b.data());
        return b;
    }

    // OnMessagePiece is called with the pool lock held. The lock is released on return, before
    // Posts handles any message.
    void Deliver(const std::vector<uint8_t>& b, const sockaddr_in& from = Addr("127.0.0.1", 1000)) {
        std::lock_guard lock(net::g_csSwp);
        net::OnMessagePiece(rt, b.data(), b.size(), from);
    }
    // Returns the total since the test began, not the posts since the last call.
    int Posts() {
        platform::RunPendingForTests();
        return m_posts;
    }
    // Reads the piece length field, where -1 is the final word for the whole message. It needs at
    // least one captured send, and a direct one: in a relayed answer the packet starts 76 bytes
    // later.
    int32_t LastAckLen() { return net::GetI32(m_sent.back().bytes.data(), 48); }

    std::vector<Captured> m_sent;
    // The acknowledgements go to m_sent.
    net::EngineRuntime rt;
    platform::HWND m_wnd = 0;
    int m_posts = 0;
};

TEST_F(MsgReceive, OnePieceIsPostedOnceAndRepeatsGetTheFinalWord) {
    auto piece = Piece(77, 64, 0);
    Deliver(piece);
    EXPECT_EQ(Posts(), 1);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].bytes.size(), 96u);
    // An acknowledgement carries the message's type plus 128. Its receiver slot, at offset 4, is
    // the sender slot of the piece, and the user id at offset 16 is the acknowledging user's own.
    EXPECT_EQ(m_sent[0].bytes[0], 2 + 128);
    EXPECT_EQ(net::GetI64(m_sent[0].bytes.data(), 16), 2000);
    EXPECT_EQ(net::GetI32(m_sent[0].bytes.data(), 4), 5);
    EXPECT_EQ(LastAckLen(), -1);
    // The sender missed the final acknowledgement and sends again, from a
    // new task: the answer goes to the slot the repeat names.
    net::PutI32(piece.data(), 8, 9);
    Deliver(piece);
    EXPECT_EQ(Posts(), 1);
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(LastAckLen(), -1);
    EXPECT_EQ(net::GetI32(m_sent[1].bytes.data(), 4), 9);
}

TEST_F(MsgReceive, PiecesInAnyOrderCompleteTheLargestMessage) {
    // Piece 3 comes twice and must not count as two of the nine. Piece 8 comes first, so the first
    // acknowledgement reports 9,840 - 8 x 1,200 = 240 bytes.
    for (int i : {8, 3, 0, 7, 3, 1, 2, 6, 5, 4}) Deliver(Piece(78, 9840, i));
    EXPECT_EQ(Posts(), 1);
    EXPECT_EQ(LastAckLen(), -1);
    // Nine pieces and one repeat: ten acknowledgements, the last one final.
    EXPECT_EQ(m_sent.size(), 10u);
    EXPECT_EQ(net::GetI32(m_sent[0].bytes.data(), 48), 240);
}

TEST_F(MsgReceive, ResentMessageAfterItsTaskWasFreedIsAnsweredButNotPostedAgain) {
    Deliver(Piece(79, 64, 0));
    EXPECT_EQ(Posts(), 1);
    // Removes the stored pieces, so the repeat must be recognised by something that outlives the
    // task.
    net::FreeAllTransferTasks();
    Deliver(Piece(79, 64, 0));
    EXPECT_EQ(Posts(), 1);
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(LastAckLen(), -1);
}

// The answer goes to the server named in the piece, not to the address the datagram came from. Its
// 172 bytes are a 76-byte relay header and the 96-byte packet, so the relayed flag at packet
// offset 52 is read at 76 + 52.
TEST_F(MsgReceive, RelayedPieceIsAnsweredThroughTheSendersMsServer) {
    Deliver(Piece(80, 64, 0, true), Addr("127.0.0.1", 1));
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].bytes.size(), 172u);
    EXPECT_TRUE(simnet::Key(m_sent[0].to) == simnet::Key(Addr("127.0.0.50", 3000)));
    auto h = net::RelayHeader::Read(m_sent[0].bytes.data(), 172);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->type, net::TYPE_RELAYSERVER_MS);
    EXPECT_EQ(h->receiverId, "1000");
    EXPECT_EQ(h->receiverIp, "127.0.0.1");
    EXPECT_EQ(h->receiverPort, 1000);
    EXPECT_EQ(h->senderIp, "127.0.0.20");
    EXPECT_EQ(net::GetI32(m_sent[0].bytes.data(), 76 + 52), 1);
}

TEST_F(MsgReceive, PiecesThatDoNotFitAreNeitherStoredNorAnswered) {
    // The first case ends at 8 x 1,200 + 241 = 9,841, one byte past the largest message. For a
    // total of 1,300, piece 0 must have 1,200 bytes and piece 1 must have 100, so 1,300 and 50 are
    // both refused. The last case announces 64 bytes and carries 10.
    struct Case { const char* name; int32_t total, index, len; size_t extraBytes; } cases[] = {
        {"past the payload area", 9841, 8, 241, 241},
        {"longer than its index allows", 1300, 0, 1300, 1300},
        {"shorter than its index needs", 1300, 1, 50, 50},
        {"zero length", 64, 0, 0, 0},
        {"datagram shorter than its piece", 64, 0, 64, 10},
    };
    uint32_t id = 90;
    for (const Case& c : cases) {
        m_sent.clear();
        // Built by hand because Piece derives a matching length and could not produce these
        // contradictions.
        net::MsgDataPacket p = net::InitMsgDataPacket();
        p.msgId = ++id; p.userId = 1000; p.totalLen = c.total; p.pieceIndex = c.index; p.pieceLen = c.len;
        std::vector<uint8_t> b(96 + c.extraBytes);
        p.Write(b.data());
        Deliver(b);
        EXPECT_TRUE(m_sent.empty()) << c.name;
    }
    EXPECT_EQ(Posts(), 0);
    // None of them took a pool slot.
    std::lock_guard lock(net::g_csSwp);
    EXPECT_TRUE(net::g_vecMsgReceivers.empty());
    for (uint16_t slot = 0; slot < net::kPoolSlots; ++slot) EXPECT_EQ(net::TaskAt(slot), nullptr) << slot;
}

// The sender may make five passes over the largest message; every one of its
// packets must still reach the task.
TEST(MsgReceiveLimit, CoversTheSendersBudget) {
    // Five passes over 9,840 bytes are 5 x 9 = 45 packets, and a single piece needs 5. The check
    // below keeps the limit for the largest message at 60 or less, so the allowance stays bounded.
    for (int32_t total : {1, 64, 1200, 1201, 9840})
        EXPECT_GE(net::MaxPacketsPerMessage(total), 5 * ((total + 1199) / 1200)) << total;
    EXPECT_LE(net::MaxPacketsPerMessage(9840), 60);
}

}  // namespace
