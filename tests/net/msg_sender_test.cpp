// Reliable message sending and reception end to end over the simulated
// network: pieces, acknowledgements, passes, budget and relaying.
#include "net/msg_sender.h"
#include "net/engine_runtime.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <thread>

#include "model/globals.h"
#include "model/pending_messages.h"
#include "net/engine.h"
#include "net/file_transfer.h"
#include "net/msg_receiver.h"
#include "net/wire.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "sim_net.h"
#include "virtual_time.h"
#include "util/session_globals.h"
#include "tests/support/test_lists.h"

namespace {

using simnet::Addr;

constexpr int64_t kMe = 1000;
const sockaddr_in kSelf = Addr("127.0.0.1", 1000);
const sockaddr_in kMs = Addr("127.0.0.50", 3000);

struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::pair<uint32_t, int64_t>, bool> results;  // (msg id, receiver) -> delivered
};

// Runs on virtual time: the waits below are the protocol's own or shortened
// ones, and neither costs real time.
class MsgTransfer : public ::testing::Test {
protected:
    explicit MsgTransfer(simnet::VirtualTime::Mode mode = simnet::VirtualTime::Mode::Automatic) : m_time(mode) {}

    void SetUp() override {
        model::Session().g_n64UserID = kMe;
        util::Process().g_strUserID = "1000";
        {
            std::lock_guard lock(model::g_csGlobal);
            model::TestAddresses().g_strIPMS = "127.0.0.50";
            model::TestAddresses().g_nPortMS = 3000;
            model::TestAddresses().g_strIPExternalMS = "127.0.0.1";
            model::TestAddresses().g_nPortExternalMS = 1000;
            model::TestLists().g_vecRecvMsgIds.clear();
        }
        net::PeerTimings t;
        t.windowWaitMs = 150;
        t.passPauseDirectMs = 50;
        t.passPauseRelayMs = 100;
        t.textStartDelayMs = 0;
        { auto s = rt.Settings(); s.peer = t; rt.Configure(s); }
        m_wnd = platform::RegisterWindow([this](platform::Message& m) {
            if (m.msg == platform::WM_PEERMESSAGE)
                if (auto rec = m.Take<model::MessageRecord>()) m_received.push_back(*rec);
        });
        platform::Windows().g_hMainWnd = m_wnd;
        rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = [this](const net::TransferTask& task, int64_t id, bool ok) {
            std::lock_guard lock(m_out.m);
            m_out.results[{task.m_nMsgID, id}] = ok;
            m_out.cv.notify_all();
        }; });
    }
    void TearDown() override {
        ASSERT_TRUE(platform::JoinAllThreads(std::chrono::seconds(30)));
        rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = nullptr; });
        platform::RunPendingForTests();
        platform::UnregisterWindow(m_wnd);
        net::FreeAllTransferTasks();
        std::lock_guard lock(net::g_csSwp);
        net::g_vecMsgReceivers.clear();
    }

    static model::ContactRecord Receiver(int64_t id, int i, int linkMode) {
        model::ContactRecord r;
        r.m_n64ContactID = id;
        r.m_strIP = "127.0.0." + std::to_string(10 + i);
        r.m_nPort = 2000;
        r.m_strIPMS = r.m_strIP;
        r.m_nPortMS = 2000;
        r.m_strMSIP = "127.0.0.50";
        r.m_nMSPort = 3000;
        r.m_nLinkMode = linkMode;
        r.m_bLinked = 1;
        return r;
    }

    static std::vector<uint8_t> Payload(int len, uint32_t seed) {
        std::vector<uint8_t> p(static_cast<size_t>(len));
        std::mt19937 rng(seed);
        for (auto& b : p) b = static_cast<uint8_t>(rng());
        return p;
    }

    uint32_t Send(const std::vector<uint8_t>& payload, const std::vector<model::ContactRecord>& to,
                  uint8_t type = 2, int16_t* slot = nullptr) {
        net::TransferTask t;
        t.m_byType = type;
        std::copy(payload.begin(), payload.end(), t.m_abyPayload.begin());
        t.m_nPayloadLen = static_cast<int32_t>(payload.size());
        t.m_vecReceivers.assign(to.begin(), to.end());
        auto s = net::StartMsgSend(rt, t);
        EXPECT_TRUE(s) << net::to_string(s.error());
        if (slot) *slot = s ? *s : int16_t{-1};
        return t.m_nMsgID;
    }

    // Waits until every (message, receiver) pair has an outcome.
    bool WaitOutcomes(size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(m_out.m);
        return m_out.cv.wait_for(lock, limit, [&] { return m_out.results.size() >= n; });
    }
    bool Delivered(uint32_t msg, int64_t id) {
        std::lock_guard lock(m_out.m);
        auto it = m_out.results.find({msg, id});
        return it != m_out.results.end() && it->second;
    }
    std::vector<model::MessageRecord> Drain() {
        platform::RunPendingForTests();
        return std::exchange(m_received, {});
    }
    // The receiver answers the last piece before it hands the message on, so
    // a sender's outcome can come before the message is posted: wait for the
    // posts themselves.
    std::vector<model::MessageRecord> Drain(size_t expected) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (platform::RunPendingForTests(), m_received.size() < expected &&
                                                   std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::exchange(m_received, {});
    }

    // A peer in this process, reached through a dispatcher of its own with
    // one reader, as the engine's receive thread is: the caller's first piece
    // and the timer thread's resends take turns on `reader`, an
    // acknowledgement sent from inside a dispatch goes on in the same turn.
    // Held by whoever still sends: a timer thread's last resend may come
    // after the test has let the road go.
    struct Road {
        std::recursive_mutex reader;
        net::EngineWiring wired;
        std::unique_ptr<net::Dispatcher> d;
        std::vector<int32_t> pieces;
    };
    // Every datagram the sender sends goes to `peer`.
    template <class Peer>
    void OpenRoad(Road& road, Peer peer) {
        net::WireMessages(rt, road.wired);
        net::Dispatcher::Endpoints ends;
        ends.self = Addr("127.0.0.1", 1);
        road.d = std::make_unique<net::Dispatcher>(rt, peer, ends, road.wired.dispatch);
        rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = peer; });
    }

    // First, so that it goes last, after TearDown joined the senders.
    // The sender's runtime: its waits, its observer, the simulated network.
    net::EngineRuntime rt;
    simnet::VirtualTime m_time;
    platform::HWND m_wnd = 0;
    Outcome m_out;
    std::vector<model::MessageRecord> m_received;
};

// Time stands still unless the test moves it: a wait comes due only then.
class MsgTransferStill : public MsgTransfer {
protected:
    MsgTransferStill() : MsgTransfer(simnet::VirtualTime::Mode::Manual) {}

    // The timer thread's last wait comes due, then its idle time: it ends.
    void LetTimersEnd() {
        m_time.Advance(rt.Settings().peer.windowWaitMs, rt.Settings().peer.windowWaitMs, 1);
        m_time.Clock().Advance(2000);
    }
};

TEST(MsgDataPacket, HeaderRoundTripsAtItsOffsets) {
    net::MsgDataPacket p = net::InitMsgDataPacket();
    p.type = 2; p.receiverSlot = 7; p.senderSlot = 9; p.msgId = 0xA1B2C3D4; p.userId = 123456789012;
    p.crowdId = 42; p.images = 1; p.pieceIndex = 8; p.pieceCount = 9; p.totalLen = 9840; p.pieceLen = 240;
    p.relayed = 1; p.serverIp = "127.0.0.50"; p.serverPort = 3000; p.ownIp = "127.0.0.1"; p.ownPort = 1000;
    uint8_t b[96];
    ASSERT_TRUE(p.Write(b));
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(net::GetI32(b, 4), 7);
    EXPECT_EQ(net::GetU32(b, 12), 0xA1B2C3D4u);
    EXPECT_EQ(net::GetI64(b, 16), 123456789012);
    EXPECT_EQ(net::GetI32(b, 36), 8);
    EXPECT_EQ(net::GetI32(b, 48), 240);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 56)), "127.0.0.50");
    EXPECT_EQ(net::GetI32(b, 92), 1000);
    EXPECT_EQ(net::MsgDataPacket::Read(b, 96), p);
    EXPECT_FALSE(net::MsgDataPacket::Read(b, 95));
}

TEST(MsgDataPacket, PieceLengths) {
    struct Case { int32_t total, index, len; } cases[] = {
        {64, 0, 64}, {64, 1, 0}, {1200, 0, 1200}, {1201, 1, 1}, {9840, 7, 1200}, {9840, 8, 240},
        {9840, 9, 0}, {0, 0, 0}, {100, -1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(net::PieceLength(c.total, c.index), c.len) << c.total << "/" << c.index;
}

// Every size from one piece to the largest message arrives once and intact,
// directly and through the MS server.
TEST_F(MsgTransfer, EverySizeArrivesOnceIntactDirectAndRelayed) {
    simnet::SimNet net(rt, kSelf);
    net.AddRelay(kMs);
    net.AddUser(Addr("127.0.0.10", 2000), 2000);
    net.AddUser(Addr("127.0.0.11", 2000), 2001);
    const int sizes[] = {64, 1199, 1200, 1201, 4800, 9839, 9840};
    std::map<uint32_t, std::vector<uint8_t>> sent;
    for (int linkMode : {0, 1}) {
        model::ContactRecord r = Receiver(linkMode ? 2001 : 2000, linkMode, linkMode);
        for (int size : sizes) {
            auto p = Payload(size, static_cast<uint32_t>(size));
            sent[Send(p, {r})] = p;
        }
    }
    ASSERT_TRUE(WaitOutcomes(sent.size()));
    std::map<uint32_t, int> seen;
    for (const model::MessageRecord& m : Drain(sent.size())) {
        ++seen[m.m_nMsgID];
        ASSERT_TRUE(sent.count(m.m_nMsgID));
        const auto& p = sent[m.m_nMsgID];
        EXPECT_EQ(m.m_n64SenderID, kMe);
        EXPECT_TRUE(std::equal(p.begin(), p.end(), m.m_abyPayload.begin())) << p.size();
        EXPECT_TRUE(std::all_of(m.m_abyPayload.begin() + static_cast<long>(p.size()), m.m_abyPayload.end(),
                                [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(seen.size(), sent.size());
    for (auto& [id, n] : seen) EXPECT_EQ(n, 1);
    std::lock_guard lock(m_out.m);
    for (auto& [key, ok] : m_out.results) EXPECT_TRUE(ok) << key.first;
    // Relayed pieces travel as 1,428-byte datagrams to the MS server, and the
    // acknowledgements come back through it as 172 bytes.
    for (size_t n : net.SizesTo(kMs)) EXPECT_TRUE(n == 1428 || n == 172) << n;
    EXPECT_FALSE(net.SizesTo(kMs).empty());
}

// A send that cannot start or cannot make pieces says which; a task that
// reached a receiver list reports that receiver as not reached.
TEST_F(MsgTransfer, EachRefusedSendIsNamed) {
    struct Case {
        const char* name; uint8_t type; const char* folder; int32_t len; net::MsgSendError want;
    } cases[] = {
        {"folder offer whose size never came", 5, "/tmp", 280, net::MsgSendError::FolderSizeLate},
        {"empty payload", 2, "", 0, net::MsgSendError::BadLength},
        {"payload past the largest", 2, "", net::kMaxMsgPayload + 1, net::MsgSendError::BadLength},
    };
    uint32_t msgId = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::TransferTask t;
        t.m_byType = c.type;
        t.m_strFolder = c.folder;
        t.m_nPayloadLen = c.len;
        t.m_nMsgID = ++msgId;
        t.m_vecReceivers = {Receiver(2000, 0, 0)};
        net::NewSendRun(t);
        EXPECT_EQ(net::SendMsg(rt, t).error(), c.want) << net::to_string(c.want);
        ASSERT_TRUE(WaitOutcomes(msgId - 700));
        EXPECT_FALSE(Delivered(msgId, 2000));
    }

    // Every slot taken: nothing starts, and the caller hears why.
    uint16_t slot = 0;
    while (net::AllocTransferTask(slot, 1)) {
    }
    net::TransferTask t;
    t.m_nPayloadLen = 10;
    t.m_vecReceivers = {Receiver(2000, 0, 0)};
    EXPECT_EQ(net::StartMsgSend(rt, t).error(), net::MsgSendError::NoSlot);
}

// A peer that never answers costs exactly the budget, and the sender reports
// the failure; it stays on the pending list.
TEST_F(MsgTransfer, SilentReceiverGetsBudgetThenFailureIsReported) {
    simnet::SimNet net(rt, kSelf);
    sockaddr_in silent = Addr("127.0.0.10", 2000);
    net.Blackhole(silent);
    model::ContactRecord r = Receiver(2000, 0, 0);
    uint32_t id = Send(Payload(2500, 1), {r});
    ASSERT_TRUE(WaitOutcomes(1));
    EXPECT_FALSE(Delivered(id, 2000));
    EXPECT_EQ(net.SizesTo(silent).size(), 5u * 3u);
    EXPECT_TRUE(Drain().empty());
}

// The first window leaves from the caller's thread, before StartMsgSend
// returns; the rest of the run (here a silent receiver's whole budget) goes
// from the thread that serves the waits.
TEST_F(MsgTransfer, FirstWindowLeavesFromTheCallersThread) {
    std::mutex m;
    std::vector<std::thread::id> senders;
    rt.Rewire([&](net::EngineWiring& w) {
        w.sendToPeer = [&](const uint8_t*, size_t, const sockaddr_in&) {
            std::lock_guard lock(m);
            senders.push_back(std::this_thread::get_id());
            return true;
        };
    });
    uint32_t id = Send(Payload(9840, 4), {Receiver(2000, 0, 0)});
    ASSERT_TRUE(WaitOutcomes(1));
    rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
    EXPECT_FALSE(Delivered(id, 2000));
    std::lock_guard lock(m);
    ASSERT_EQ(senders.size(), 5u * 9u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(senders[i], std::this_thread::get_id()) << i;
    EXPECT_NE(senders[8], std::this_thread::get_id());
}

// At the protocol's own waits a silent receiver is given up on its idle
// time-out: the first window time-out after more than 15 idle seconds ends
// the sending, before the budget is spent.
TEST_F(MsgTransfer, SilentReceiverAtTheProtocolsWaitsEndsOnTheIdleTimeOut) {
    { auto s = rt.Settings(); s.peer = {}; rt.Configure(s); }
    const net::PeerTimings tm;
    simnet::SimNet net(rt, kSelf);
    sockaddr_in silent = Addr("127.0.0.10", 2000);
    net.Blackhole(silent);
    int64_t start = m_time.ElapsedMs();
    uint32_t id = Send(Payload(2500, 1), {Receiver(2000, 0, 0)});
    ASSERT_TRUE(WaitOutcomes(1));
    int64_t took = m_time.ElapsedMs() - start;
    EXPECT_FALSE(Delivered(id, 2000));
    EXPECT_GE(took, 16000);
    EXPECT_LE(took, 16000 + tm.windowWaitMs + tm.passPauseDirectMs);
    EXPECT_LT(net.SizesTo(silent).size(), 5u * 3u);
    EXPECT_GT(net.SizesTo(silent).size(), 3u);
}

// Three receivers, one of them silent: the two others get the message, the
// silent one gets 3 x pieces sends, and acknowledgements of one receiver never
// count for another.
TEST_F(MsgTransfer, SeveralReceiversKeepTheirAcknowledgementsApart) {
    simnet::SimNet net(rt, kSelf);
    net.AddUser(Addr("127.0.0.10", 2000), 2000);
    net.AddUser(Addr("127.0.0.12", 2000), 2002);
    sockaddr_in silent = Addr("127.0.0.11", 2000);
    net.Blackhole(silent);
    uint32_t id = Send(Payload(2500, 3), {Receiver(2000, 0, 0), Receiver(2001, 1, 0), Receiver(2002, 2, 0)});
    ASSERT_TRUE(WaitOutcomes(3));
    EXPECT_TRUE(Delivered(id, 2000));
    EXPECT_FALSE(Delivered(id, 2001));
    EXPECT_TRUE(Delivered(id, 2002));
    EXPECT_EQ(net.SizesTo(silent).size(), 3u * 3u);
}

// A crowd text's runs report what they came to: under way from the start
// to the end of each run, and taken once a receiver acknowledged the whole
// message. A receiver gone silent takes nothing.
TEST_F(MsgTransfer, ACrowdTextsRunsTellWhetherAnybodyTookIt) {
    simnet::SimNet net(rt, kSelf);
    net.AddUser(Addr("127.0.0.10", 2000), 2000);
    net.Blackhole(Addr("127.0.0.11", 2000));
    struct Case {
        const char* what;
        std::vector<model::ContactRecord> to;
        bool taken;
    } cases[] = {
        {"a receiver gone silent", {Receiver(2001, 1, 0)}, false},
        {"a silent receiver and one that answers", {Receiver(2001, 1, 0), Receiver(2000, 0, 0)}, true},
    };
    size_t outcomes = 0;
    for (const Case& c : cases) {
        net::TransferTask t;
        t.m_byType = net::TYPE_CROWDTEXT;
        t.m_n64CrowdID = 71;
        const std::vector<uint8_t> payload = Payload(300, 12);
        std::copy(payload.begin(), payload.end(), t.m_abyPayload.begin());
        t.m_nPayloadLen = static_cast<int32_t>(payload.size());
        t.m_vecReceivers.assign(c.to.begin(), c.to.end());
        t.m_pCrowdReach = std::make_shared<net::CrowdTextReach>();
        ASSERT_TRUE(net::StartMsgSend(rt, t)) << c.what;
        EXPECT_EQ(t.m_pCrowdReach->runsOut.load(), 1) << c.what;
        outcomes += c.to.size();
        ASSERT_TRUE(WaitOutcomes(outcomes)) << c.what;
        // The run's end comes right after its last outcome.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (t.m_pCrowdReach->runsOut.load() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(t.m_pCrowdReach->runsOut.load(), 0) << c.what;
        EXPECT_EQ(t.m_pCrowdReach->reached.load(), c.taken) << c.what;
    }
}

// A receiver that answers inside the very send of a piece, before the
// sending thread has returned from it (let alone begun to wait): each
// acknowledgement must be taken then, not find the run still held by the
// thread that sent the piece. One piece and a whole window and more.
TEST_F(MsgTransfer, AnAcknowledgementBackWithinTheSendIsTaken) {
    const sockaddr_in receiverAddr = Addr("127.0.0.10", 2000);
    auto road = std::make_shared<Road>();
    // Both users share the process: a piece reaches the receiver's road, an
    // acknowledgement the sender's, stamped with the receiver's id as its
    // own engine would.
    auto deliverNow = [road, receiverAddr](const uint8_t* b, size_t n, const sockaddr_in&) {
        std::lock_guard turn(road->reader);
        if (!road->d) return true;
        std::vector<uint8_t> copy(b, b + n);
        const bool ack = n >= net::MsgDataPacket::kHeaderSize && copy[0] >= 128;
        if (ack) net::PutI64(copy.data(), net::MsgDataPacket::kUserIdOffset, 2000);
        road->d->Dispatch(copy.data(), copy.size(), ack ? receiverAddr : kSelf);
        return true;
    };
    OpenRoad(*road, deliverNow);
    std::map<uint32_t, std::vector<uint8_t>> sent;
    for (int size : {200, 9840}) {
        SCOPED_TRACE(size);
        auto p = Payload(size, static_cast<uint32_t>(size));
        const uint32_t id = Send(p, {Receiver(2000, 0, 0)});
        sent[id] = p;
        ASSERT_TRUE(WaitOutcomes(sent.size()));
        EXPECT_TRUE(Delivered(id, 2000));
    }
    rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
    std::map<uint32_t, int> seen;
    for (const model::MessageRecord& m : Drain(sent.size())) {
        ++seen[m.m_nMsgID];
        ASSERT_TRUE(sent.count(m.m_nMsgID));
        EXPECT_TRUE(std::equal(sent[m.m_nMsgID].begin(), sent[m.m_nMsgID].end(), m.m_abyPayload.begin()));
    }
    EXPECT_EQ(seen.size(), sent.size());
    for (auto& [id, n] : seen) EXPECT_EQ(n, 1) << id;
    std::lock_guard turn(road->reader);
    road->d.reset();
}

// A receiver that acknowledges some pieces but never has the whole message
// (the last piece's answers lost, or its reception started over) gets the
// whole message again in every pass, the acknowledged pieces too, until the
// budget is spent.
TEST_F(MsgTransfer, EveryPassSendsTheWholeMessageAgain) {
    const sockaddr_in receiverAddr = Addr("127.0.0.10", 2000);
    auto road = std::make_shared<Road>();
    // Pieces 0 and 1 are answered; piece 2 never is.
    auto peer = [road, receiverAddr](const uint8_t* b, size_t n, const sockaddr_in&) {
        std::lock_guard turn(road->reader);
        auto p = net::MsgDataPacket::Read(b, n);
        if (!road->d || !p || p->type >= 128) return true;
        road->pieces.push_back(p->pieceIndex);
        if (p->pieceIndex == 2) return true;
        net::MsgDataPacket a = net::InitMsgDataPacket();
        a.type = static_cast<uint8_t>(p->type + 128);
        a.receiverSlot = p->senderSlot;
        a.senderSlot = 9;
        a.msgId = p->msgId;
        a.userId = 2000;
        a.pieceIndex = p->pieceIndex;
        a.pieceLen = p->pieceLen;
        uint8_t ack[net::MsgDataPacket::kHeaderSize];
        a.Write(ack);
        road->d->Dispatch(ack, sizeof(ack), receiverAddr);
        return true;
    };
    OpenRoad(*road, peer);
    const uint32_t id = Send(Payload(2500, 7), {Receiver(2000, 0, 0)});
    ASSERT_TRUE(WaitOutcomes(1));
    rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
    EXPECT_FALSE(Delivered(id, 2000));
    std::lock_guard turn(road->reader);
    // Five passes, each with every piece. A pass may send a piece twice
    // where its answer comes late (a slow machine), so the count of each
    // answered piece is at least the passes'.
    const auto sent = [&](int32_t piece) { return std::count(road->pieces.begin(), road->pieces.end(), piece); };
    EXPECT_EQ(sent(2), 5) << ::testing::PrintToString(road->pieces);
    EXPECT_GE(sent(0), 5) << ::testing::PrintToString(road->pieces);
    EXPECT_GE(sent(1), 5) << ::testing::PrintToString(road->pieces);
    road->d.reset();
}

// The outcome an acknowledgement brings is told once the receive loop has
// let the pool lock go (the waiter it wakes would otherwise sleep again on
// that lock), and once only, also when a final acknowledgement comes twice
// (the network repeats it right behind the first, after the run ended): one
// piece and several, two receivers each.
TEST_F(MsgTransfer, OutcomesAreToldOnceWithThePoolLockFree) {
    std::mutex m;
    std::map<std::pair<uint32_t, int64_t>, int> told;
    int underPoolLock = 0;
    rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = [&](const net::TransferTask& task, int64_t id, bool ok) {
        {
            std::lock_guard lock(m);
            ++told[{task.m_nMsgID, id}];
            underPoolLock += net::g_csSwp.HeldByCurrentThread() ? 1 : 0;
        }
        std::lock_guard lock(m_out.m);
        m_out.results[{task.m_nMsgID, id}] = ok;
        m_out.cv.notify_all();
    }; });
    simnet::SimNet net(rt, kSelf, {.dupPercent = 30, .seed = 11});
    net.AddUser(Addr("127.0.0.10", 2000), 2000);
    net.AddUser(Addr("127.0.0.11", 2000), 2001);
    std::vector<uint32_t> ids;
    for (int size : {200, 4800, 9840}) ids.push_back(Send(Payload(size, 5), {Receiver(2000, 0, 0), Receiver(2001, 1, 0)}));
    ASSERT_TRUE(WaitOutcomes(2 * ids.size()));
    for (uint32_t id : ids) {
        EXPECT_TRUE(Delivered(id, 2000)) << id;
        EXPECT_TRUE(Delivered(id, 2001)) << id;
    }
    std::lock_guard lock(m);
    EXPECT_EQ(underPoolLock, 0);
    EXPECT_EQ(told.size(), 2 * ids.size());
    for (auto& [key, n] : told) EXPECT_EQ(n, 1) << key.first << " " << key.second;
}

// A final acknowledgement from another user (a receiver served earlier, or a
// forger) must not end the sending to this one.
TEST_F(MsgTransfer, FinalAcknowledgementOfAnotherUserDoesNotCount) {
    simnet::SimNet net(rt, kSelf);
    sockaddr_in silent = Addr("127.0.0.10", 2000);
    net.Blackhole(silent);
    int16_t slot = -1;
    uint32_t id = Send(Payload(100, 9), {Receiver(2001, 0, 0)}, 2, &slot);
    net::MsgDataPacket ack = net::InitMsgDataPacket();
    ack.type = 2 + 128;
    ack.receiverSlot = slot;
    ack.msgId = id;
    ack.userId = 2000;
    ack.pieceLen = net::MsgDataPacket::kFinal;
    std::vector<uint8_t> bytes(96);
    ack.Write(bytes.data());
    for (int i = 0; i < 3; ++i) {
        net.Inject(bytes, kSelf, Addr("127.0.0.11", 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WaitOutcomes(1));
    EXPECT_FALSE(Delivered(id, 2001));
    EXPECT_EQ(net.SizesTo(silent).size(), 5u);
}

// A run that ended takes its waits back (the full window's, the pause's):
// left in the queue, each would wake the timer thread for nothing when it
// came due, once per message sent.
TEST_F(MsgTransferStill, DeliveredMessagesLeaveNoWaitBehind) {
    simnet::SimNet net(rt, kSelf);
    net.AddUser(Addr("127.0.0.10", 2000), 2000);
    std::vector<uint32_t> ids;
    // One piece up to nine: the larger fill the first window and wait for it.
    for (int i = 0; i < 20; ++i) ids.push_back(Send(Payload(64 + 500 * i, static_cast<uint32_t>(i)), {Receiver(2000, 0, 0)}));
    ASSERT_TRUE(WaitOutcomes(ids.size()));
    for (uint32_t id : ids) EXPECT_TRUE(Delivered(id, 2000)) << id;
    EXPECT_EQ(net::PendingMsgWaits(), 0u);
    EXPECT_EQ(Drain(ids.size()).size(), ids.size());
    LetTimersEnd();
}

// A receiver that moves while a message to it is under way (its heartbeat
// told a new address): the message follows it from the next pass instead of
// spending its budget on the old address.
TEST_F(MsgTransferStill, AMessageFollowsItsReceiversNewAddress) {
    simnet::SimNet net(rt, kSelf);
    const sockaddr_in old = Addr("127.0.0.10", 2000);
    net.Blackhole(old);
    net.AddUser(Addr("127.0.0.12", 2000), 2000);
    const uint32_t id = Send(Payload(2500, 7), {Receiver(2000, 0, 0)});
    // The first pass went to the old address; the run waits out its pause.
    EXPECT_EQ(net.SizesTo(old).size(), 3u);
    net::UpdateTransferAddresses(rt, Receiver(2000, 2, 0));
    m_time.Advance(rt.Settings().peer.passPauseDirectMs, rt.Settings().peer.passPauseDirectMs, 1);
    ASSERT_TRUE(WaitOutcomes(1, std::chrono::seconds(10)));
    EXPECT_TRUE(Delivered(id, 2000));
    EXPECT_EQ(net.SizesTo(old).size(), 3u);
    EXPECT_EQ(Drain(1).size(), 1u);
    LetTimersEnd();
}

// A typing notice goes out once and is not acknowledged.
TEST_F(MsgTransfer, TypingNoticeIsSentOnce) {
    simnet::SimNet net(rt, kSelf);
    sockaddr_in to = Addr("127.0.0.10", 2000);
    net.Blackhole(to);
    Send(Payload(64, 5), {Receiver(2000, 0, 0)}, 29);
    ASSERT_TRUE(platform::JoinAllThreads(std::chrono::seconds(10)));
    EXPECT_EQ(net.SizesTo(to).size(), 1u);
}

// Loss, duplication and reordering: every message still arrives exactly once
// and intact, and every sender hears the final word.
TEST_F(MsgTransfer, ImpairedPathDeliversEachMessageOnce) {
    simnet::SimNet net(rt, kSelf, {.lossPercent = 5, .dupPercent = 5, .reorderPercent = 10, .seed = 7});
    net.AddRelay(kMs);
    net.AddUser(Addr("127.0.0.10", 2000), 2000);
    std::map<uint32_t, std::vector<uint8_t>> sent;
    for (int i = 0; i < 60; ++i) {
        auto p = Payload(64 + (i * 613) % 9777, static_cast<uint32_t>(i));
        sent[Send(p, {Receiver(2000, 0, i % 2)})] = p;
    }
    ASSERT_TRUE(WaitOutcomes(sent.size(), std::chrono::seconds(60)));
    std::map<uint32_t, int> seen;
    for (const model::MessageRecord& m : Drain(sent.size())) {
        ++seen[m.m_nMsgID];
        const auto& p = sent[m.m_nMsgID];
        EXPECT_TRUE(std::equal(p.begin(), p.end(), m.m_abyPayload.begin()));
    }
    EXPECT_EQ(seen.size(), sent.size());
    for (auto& [id, n] : seen) EXPECT_EQ(n, 1);
    std::lock_guard lock(m_out.m);
    for (auto& [key, ok] : m_out.results) EXPECT_TRUE(ok) << key.first;
}

}  // namespace
