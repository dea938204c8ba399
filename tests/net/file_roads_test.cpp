// The real file sender and receiver of one process, wired together through
// the engine's dispatcher in place of the socket: what each side puts into
// its pieces and acknowledgements is compared with the golden vectors
// (tests/vectors/file_packets.json), which the test service's own writer
// makes from the byte tables.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "model/globals.h"
#include "net/dispatch.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/file_packets.h"
#include "tests/net/file_vectors.h"
#include "tests/net/window_count.h"
#include "net/file_transfer.h"
#include "net/peer_io.h"
#include "net/piece_geometry.h"
#include "net/transfer_task.h"
#include "platform/thread.h"
#include "util/json.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"

namespace net {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMe = 8888888;

using file_vectors::Hex;
using file_vectors::Vectors;

// The runtime of both ends. The file receiver thread starts once per
// process and outlives each test, so its runtime lives as long.
EngineRuntime& RoadsRuntime() {
    static EngineRuntime* rt = new EngineRuntime;
    return *rt;
}

// Every datagram the process sends goes into a queue; a thread hands it to
// the dispatcher as if it had arrived (relay envelopes unwrapped, as the
// RS server would). Datagrams to a dropped address only are counted.
class Wire {
public:
    explicit Wire(EngineRuntime& rt = RoadsRuntime()) : m_rt(rt), m_wiring(&rt.Wiring()) {
        Dispatcher::Endpoints ends;
        ends.self = util::SockAddrFromText("127.0.0.1", 1);
        m_disp = std::make_unique<Dispatcher>(m_rt, [](const uint8_t*, size_t, const sockaddr_in&) { return true; }, ends,
                                              m_wiring->dispatch);
        m_rt.Rewire([&](EngineWiring& w) { w.sendToPeer = [this, gate = m_gate](const uint8_t* d, size_t n, const sockaddr_in& to) {
            // The engine's threads outlive this wire and may still send
            // through it while it goes: then nothing is touched.
            std::lock_guard g(gate->m);
            if (!gate->open) return true;
            std::lock_guard l(m_m);
            m_log.push_back({std::vector<uint8_t>(d, d + n), to});
            m_window.Sent(d, n);
            const bool piece = n > 0 && Inner(std::vector<uint8_t>(d, d + n))[0] == TYPE_FILE;
            if (m_dropped.count(SockAddrPort(to)) == 0 && !(piece && m_piecesDropped.count(SockAddrPort(to))) &&
                !LoseNow(d, n)) {
                if (m_holdMs > 0 && n > 0 && d[0] == TYPE_FILEACK)
                    m_held.push_back({{std::vector<uint8_t>(d, d + n), to},
                                      Clock::now() + std::chrono::milliseconds(m_holdMs)});
                else
                    m_queue.push_back({std::vector<uint8_t>(d, d + n), to});
            }
            m_cv.notify_one();
            return true;
        }; });
        m_thread = std::thread([this] { Run(); });
    }
    ~Wire() {
        {
            std::lock_guard g(m_gate->m);
            m_gate->open = false;
        }
        {
            std::lock_guard l(m_m);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
        m_rt.Rewire([&](EngineWiring& w) { w.sendToPeer = nullptr; });
    }
    void Drop(int port) {
        std::lock_guard l(m_m);
        m_dropped.insert(port);
    }
    // File pieces to this port are lost; everything else passes.
    void DropPiecesTo(int port) {
        std::lock_guard l(m_m);
        m_piecesDropped.insert(port);
    }
    // The first copy of each piece whose index this picks is lost.
    void LoseFirstCopies(std::function<bool(uint32_t piece)> pick) {
        std::lock_guard l(m_m);
        m_lose = std::move(pick);
    }
    // Each file piece takes this long to pass: a slow road.
    void SlowPieces(int ms) {
        std::lock_guard l(m_m);
        m_pieceMs = ms;
    }
    // The first control packet is lost.
    void LoseFirstControlPacket() {
        std::lock_guard l(m_m);
        m_loseControl = true;
    }
    // The receiver's answers reach the sender this long after they left.
    void HoldAnswers(int ms) {
        std::lock_guard l(m_m);
        m_holdMs = ms;
    }
    // How far the pieces on their way ever went past what the window
    // allows (0 or less: never).
    int64_t WindowExcess() { return m_window.Excess(); }
    size_t Lost() {
        std::lock_guard l(m_m);
        return m_lost;
    }
    struct Datagram {
        std::vector<uint8_t> bytes;
        sockaddr_in to;
    };
    std::vector<Datagram> Log() {
        std::lock_guard l(m_m);
        return m_log;
    }
    // The inner datagram of a relay envelope, or the datagram itself.
    static std::vector<uint8_t> Inner(const std::vector<uint8_t>& b) {
        if (!b.empty() && (b[0] == TYPE_RELAYSERVER || b[0] == TYPE_RELAYUSER) && b.size() > RelayHeader::kSize)
            return std::vector<uint8_t>(b.begin() + RelayHeader::kSize, b.end());
        return b;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool LoseNow(const uint8_t* d, size_t n) {
        if (m_loseControl && n > 0 && d[0] == TYPE_FILECONTROL) {
            m_loseControl = false;
            ++m_lost;
            return true;
        }
        if (!m_lose || n < FileDataHeader::kSize || d[0] != TYPE_FILE) return false;
        const uint32_t piece = GetU32(d, FileDataHeader::kPieceOffset);
        if (!m_lose(piece) || !m_seen.insert(piece).second) return false;
        ++m_lost;
        return true;
    }
    void Run() {
        std::unique_lock l(m_m);
        for (;;) {
            const auto heldDue = [this] { return !m_held.empty() && m_held.front().due <= Clock::now(); };
            if (m_held.empty())
                m_cv.wait(l, [&] { return m_stop || !m_queue.empty(); });
            else
                m_cv.wait_until(l, m_held.front().due, [&] { return m_stop || !m_queue.empty() || heldDue(); });
            if (m_stop) return;
            Datagram g;
            if (heldDue()) {
                g = std::move(m_held.front().g);
                m_held.pop_front();
            } else if (!m_queue.empty()) {
                g = std::move(m_queue.front());
                m_queue.pop_front();
            } else {
                continue;
            }
            std::vector<uint8_t> in = Inner(g.bytes);
            l.unlock();
            // Counted before the sender can take the permits it brings.
            m_window.Arrived(in.data(), in.size());
            if (m_pieceMs > 0 && !in.empty() && in[0] == TYPE_FILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_pieceMs));
            // The answer goes back to where the datagram came from: this process.
            m_disp->Dispatch(in.data(), in.size(), util::SockAddrFromText("127.0.0.1", 4999));
            l.lock();
        }
    }
    EngineRuntime& m_rt;
    const EngineWiring* m_wiring;
    std::unique_ptr<Dispatcher> m_disp;
    struct Gate {
        std::mutex m;
        bool open = true;
    };
    const std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::mutex m_m;
    std::condition_variable m_cv;
    std::deque<Datagram> m_queue;
    struct Held {
        Datagram g;
        Clock::time_point due;
    };
    std::deque<Held> m_held;
    int m_holdMs = 0;
    window_count::WindowCount m_window;
    std::vector<Datagram> m_log;
    std::set<int> m_dropped;
    std::set<int> m_piecesDropped;
    std::function<bool(uint32_t)> m_lose;
    std::set<uint32_t> m_seen;
    bool m_loseControl = false;
    int m_pieceMs = 0;
    size_t m_lost = 0;
    bool m_stop = false;
    std::thread m_thread;
};

model::ContactRecord Receiver(int port, int linkMode, int lan) {
    model::ContactRecord r;
    r.m_n64ContactID = kMe;  // the process receives its own transfer
    r.m_strIP = "127.0.1.2";
    r.m_nPort = port;
    r.m_strIPRS = "127.0.1.2";
    r.m_nPortRS = port + 1;
    r.m_strRSIP = "127.0.0.63";
    r.m_nRSPort = 5003;
    r.m_nLinkMode = linkMode;
    r.m_bLan = lan;
    r.m_bOnline = 1;
    return r;
}

class FileRoadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::Session().g_n64UserID = kMe;
        util::Process().g_strUserID = std::to_string(kMe);
        // My RS road as the vectors name it.
        const Json::Value v = Vectors();
        const Json::Value& f = v["piece"]["fields"];
        model::UpdateAddresses([&](model::EngineAddresses& a) {
            a.g_strIPRS = f["answer_ip"].asString();
            a.g_nPortRS = f["answer_port"].asInt();
            a.g_strIPExternalRS = f["client_ip"].asString();
            a.g_nPortExternalRS = f["client_port"].asInt();
        });
        { auto s = rt.Settings(); s.file = ShortTimings(); rt.Configure(s); }
        rt.Rewire([this](EngineWiring& w) { WireFileTransfer(rt, w); });
        StartFileReceiver(rt);
        m_dir = fs::temp_directory_path() / ("palvo_roads_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "in");
    }
    void TearDown() override {
        // Joins the merged-file writers that ended by themselves (the file
        // receiver keeps running and is let go after the wait).
        platform::JoinAllThreads(std::chrono::seconds(2));
        { auto s = rt.Settings(); s.file = FileTimings{}; rt.Configure(s); }
        fs::remove_all(m_dir);
    }

    static FileTimings ShortTimings() {
        FileTimings t;
        t.controlWaitMs = 300;
        t.controlTries = 2;
        t.windowWaitMs = 300;
        t.relayGapMs = 0;
        t.relayOnLowRate = false;
        return t;
    }

    // The received copy is the sent file byte for byte. The receiver moves
    // it into place on its own thread, which may come after the sender
    // heard the last answer.
    void ExpectArrivedWhole(const std::string& file, int64_t size) {
        const fs::path got = m_dir / "in" / fs::path(file).filename();
        for (int i = 0; i < 1000 && !(fs::exists(got) && fs::file_size(got) == static_cast<uintmax_t>(size)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream a(file, std::ios::binary), b(got, std::ios::binary);
        std::string sa((std::istreambuf_iterator<char>(a)), {}), sb((std::istreambuf_iterator<char>(b)), {});
        EXPECT_EQ(sa.size(), static_cast<size_t>(size));
        EXPECT_TRUE(sa == sb);
    }

    std::string MakeFile(const std::string& name, size_t size) {
        fs::path p = m_dir / name;
        std::ofstream out(p, std::ios::binary);
        for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 3));
        return p.string();
    }

    // A sending task in the pool with the given receivers, registered at the
    // receiving side under this process's id; runs SendFiles to its end.
    bool Send(uint32_t taskId, const std::vector<model::ContactRecord>& to, const std::string& file, int64_t size,
              bool asImage) {
        EXPECT_TRUE(RegisterReceivedFile(0xFFFF, kMe, taskId, (m_dir / "in").string(), size, 0));
        uint16_t slot = 0;
        if (!AllocTransferTask(slot, 1)) return false;
        std::shared_ptr<TransferTask> task = TaskRef(slot);
        {
            std::lock_guard lock(g_csSwp);
            task->m_nMsgID = taskId;
            task->m_byType = 5;
            task->m_n64TotalBytes = size;
            if (asImage) {
                AddFile(*task, 77, static_cast<int32_t>(size), file);
            } else {
                FileEntry e;
                e.m_strFullPath = file;
                e.m_n64Size = size;
                e.m_strRelName = fs::path(file).filename().string();
                task->m_vecFiles.push_back(std::move(e));
                task->m_nFileCount = 1;
            }
            for (const model::ContactRecord& r : to) task->m_vecReceivers.push_back(r);
        }
        bool ok = true;
        if (asImage) SendInlineImages(rt, *task);
        else ok = SendFiles(rt, *task).ok();
        SetCloseFlag(*task);
        std::lock_guard lock(g_csSwp);
        task.reset();
        return ok;
    }

    static std::vector<std::vector<uint8_t>> OfType(const std::vector<Wire::Datagram>& log, uint8_t type) {
        std::vector<std::vector<uint8_t>> out;
        for (const Wire::Datagram& g : log) {
            std::vector<uint8_t> in = Wire::Inner(g.bytes);
            if (!in.empty() && in[0] == type) out.push_back(in);
        }
        return out;
    }

    EngineRuntime& rt = RoadsRuntime();
    fs::path m_dir;
};

// Bytes 48-91 of every piece off the local network carry the RS road, the
// relayed flag telling the road taken; a LAN piece leaves them zero. The
// acknowledgement that completes the file carries 100, none before it does.
TEST_F(FileRoadsTest, PieceRelayFieldsAndTheCompletingPercentAreThoseOfTheVectors) {
    const Json::Value v = Vectors();
    struct Case {
        const char* name;
        int linkMode;
        int lan;
        const char* vector;
    } cases[] = {
        {"direct", 0, 0, "piece_direct"},
        {"relayed", 1, 0, "piece"},
        {"lan", 0, 1, "piece_lan"},
    };
    const std::vector<uint8_t> complete = Hex(v["piece_ack_complete"]["hex"].asString());
    uint32_t taskId = 0x5000;
    int port = 4100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        const int64_t size = 30000 + 17;
        const std::string file = MakeFile(std::string("f-") + c.name + ".bin", static_cast<size_t>(size));
        ASSERT_TRUE(Send(++taskId, {Receiver(port, c.linkMode, c.lan)}, file, size, false));
        port += 10;
        const auto log = wire.Log();
        const auto pieces = OfType(log, TYPE_FILE);
        ASSERT_FALSE(pieces.empty());
        const std::vector<uint8_t> want = Hex(v[c.vector]["hex"].asString());
        for (const auto& p : pieces) {
            ASSERT_GE(p.size(), FileDataHeader::kSize);
            EXPECT_EQ(std::vector<uint8_t>(p.begin() + 48, p.begin() + 92),
                      std::vector<uint8_t>(want.begin() + 48, want.begin() + 92));
        }
        const auto acks = OfType(log, TYPE_FILEACK);
        ASSERT_FALSE(acks.empty());
        int hundreds = 0;
        bool sawComplete = false;
        for (const auto& a : acks) {
            const uint16_t percent = GetU16(a.data(), 6);
            EXPECT_LE(percent, 100);
            if (percent == 100) ++hundreds;
            // The completing one: the last piece of the file, answered with -1.
            const int32_t length = GetI32(a.data(), 36);
            const uint32_t piece = GetU32(a.data(), 32);
            if (!sawComplete && length == -1 && percent == 100) {
                sawComplete = true;
                EXPECT_EQ(GetU16(a.data(), 6), GetU16(complete.data(), 6));
                (void)piece;
            } else if (!sawComplete) {
                EXPECT_LT(percent, 100) << "a 100 before the file is whole";
            }
        }
        EXPECT_TRUE(sawComplete);
        EXPECT_GE(hundreds, 1);
        ExpectArrivedWhole(file, size);
    }
}

// A piece leaves again only when it was lost: never on a clean road (the
// pieces still on their way are waited for), once for each piece lost.
TEST_F(FileRoadsTest, APieceIsSentAgainOnlyWhenItWasLost) {
    FileTimings t = ShortTimings();
    // Long enough that no silence of a busy machine resends what is on its way.
    t.retryWanMs = 5000;
    { auto s = rt.Settings(); s.file = t; rt.Configure(s); }
    // Past the bytes the sender keeps on the road, so it also waits for room.
    const int64_t size = 2000 * 1200 + 17;
    struct Case {
        const char* name;
        std::function<bool(uint32_t)> lose;  // pieces whose first copy is lost
        size_t lost;
    } cases[] = {
        {"clean road", nullptr, 0},
        {"every 37th piece lost once", [](uint32_t piece) { return piece % 37 == 36; }, 2001 / 37},
        // Nothing sent after them can be answered: only the silence shows
        // them lost, and the sender must not wait for more.
        {"the last three pieces lost once", [](uint32_t piece) { return piece >= 1998; }, 3},
    };
    uint32_t taskId = 0x7000;
    int port = 4700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        if (c.lose) wire.LoseFirstCopies(c.lose);
        const std::string file = MakeFile("r-" + std::to_string(taskId) + ".bin", static_cast<size_t>(size));
        const FilePieceCounts before = GetFilePieceCounts();
        ASSERT_TRUE(Send(++taskId, {Receiver(port, 0, 0)}, file, size, false));
        port += 10;
        const FilePieceCounts after = GetFilePieceCounts();
        EXPECT_EQ(after.sent - before.sent, 2001 + static_cast<int64_t>(wire.Lost()));
        EXPECT_EQ(after.repeated - before.repeated, static_cast<int64_t>(wire.Lost()));
        EXPECT_EQ(wire.Lost(), c.lost);
        ExpectArrivedWhole(file, size);
    }
}

// A direct road that lost a file's first control packet, or the first
// pieces it carried, is no slow road: the wait for the answer, the packet
// sent again and the silence after the lost pieces do not count in the rate
// that sends a slow road's pieces through the relay; a road that carries
// under 50 kB/s still sends them there.
TEST_F(FileRoadsTest, OnlyASlowRoadSendsTheFileThroughTheRelay) {
    FileTimings t = ShortTimings();
    t.relayOnLowRate = true;
    t.controlWaitMs = 1500;  // past the second after which the rate is judged
    t.windowWaitMs = FileTimings{}.windowWaitMs;  // also past it
    { auto s = rt.Settings(); s.file = t; rt.Configure(s); }
    struct Case {
        const char* name;
        bool loseControl;
        std::function<bool(uint32_t)> lose;  // pieces whose first copy is lost
        int pieceMs;  // each piece's time on the road
        bool relayed;
    } cases[] = {
        {"first control packet lost", true, nullptr, 0, false},
        // Every permit of the start is held by a lost piece: no answer comes.
        {"the first 16 pieces lost", false, [](uint32_t piece) { return piece < 16; }, 0, false},
        {"40 ms a piece, 29 kB/s", false, nullptr, 40, true},
    };
    const int64_t size = 120 * 1200 + 17;
    uint32_t taskId = 0x7800;
    int port = 4800;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        if (c.loseControl) wire.LoseFirstControlPacket();
        if (c.lose) wire.LoseFirstCopies(c.lose);
        wire.SlowPieces(c.pieceMs);
        const std::string file = MakeFile("road-" + std::to_string(taskId) + ".bin", static_cast<size_t>(size));
        const FilePieceCounts before = GetFilePieceCounts();
        ASSERT_TRUE(Send(++taskId, {Receiver(port, 0, 0)}, file, size, false));
        port += 10;
        EXPECT_EQ(wire.Lost(), c.loseControl ? 1u : c.lose ? 16u : 0u);
        const int64_t relayed = GetFilePieceCounts().relayed - before.relayed;
        if (c.relayed) EXPECT_GT(relayed, 0);
        else EXPECT_EQ(relayed, 0);
        ExpectArrivedWhole(file, size);
    }
}

// A receiver whose answers take half a second to come back never has more
// pieces on their way than the window allows: a road that stays silent for
// the quiet time (200 ms, 100 ms on the local network) gets its oldest
// pieces again, not new ones beside them.
TEST_F(FileRoadsTest, ThePiecesOnTheirWayNeverPassTheWindow) {
    FileTimings t = ShortTimings();
    t.windowWaitMs = FileTimings{}.windowWaitMs;  // the waits the count allows for
    { auto s = rt.Settings(); s.file = t; rt.Configure(s); }
    struct Case {
        const char* name;
        int lan;
        int64_t size;
    } cases[] = {
        {"answers held 0.5 s", 0, 300 * 1200 + 17},
        {"answers held 0.5 s, local network", 1, 60 * 64512 + 17},
    };
    uint32_t taskId = 0x7900;
    int port = 4900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        wire.HoldAnswers(500);
        const std::string file = MakeFile("held-" + std::to_string(taskId) + ".bin", static_cast<size_t>(c.size));
        ASSERT_TRUE(Send(++taskId, {Receiver(port, 0, c.lan)}, file, c.size, false));
        port += 10;
        EXPECT_LE(wire.WindowExcess(), 0);
        ExpectArrivedWhole(file, c.size);
    }
}

// A receiver whose address changes while the sender waits for window
// permits on the old road (its pieces lost there) gets the rest at the new
// address at once, not once the window wait has run out.
TEST_F(FileRoadsTest, ASenderWaitingForPermitsTakesTheReceiversNewAddressAtOnce) {
    FileTimings t = ShortTimings();
    t.windowWaitMs = 60000;  // only new permits end the wait here
    t.retryWanMs = 60000;    // and no copies for a silent road
    { auto s = rt.Settings(); s.file = t; rt.Configure(s); }
    Wire wire;
    wire.DropPiecesTo(5100);
    const int64_t size = 400 * 1200 + 17;
    const std::string file = MakeFile("moved.bin", static_cast<size_t>(size));
    const uint32_t taskId = 0x7A01;
    ASSERT_TRUE(RegisterReceivedFile(0xFFFF, kMe, taskId, (m_dir / "in").string(), size, 0));
    uint16_t slot = 0;
    ASSERT_TRUE(AllocTransferTask(slot, 1));
    std::shared_ptr<TransferTask> task = TaskRef(slot);
    {
        std::lock_guard lock(g_csSwp);
        task->m_nMsgID = taskId;
        task->m_byType = 5;
        task->m_n64TotalBytes = size;
        FileEntry e;
        e.m_strFullPath = file;
        e.m_n64Size = size;
        e.m_strRelName = "moved.bin";
        task->m_vecFiles.push_back(std::move(e));
        task->m_vecReceivers.push_back(Receiver(5100, 0, 0));
    }
    const FilePieceCounts before = GetFilePieceCounts();
    std::mutex m;
    std::condition_variable cv;
    bool done = false, ok = false;
    std::thread sender([&] {
        const bool sent = SendFiles(rt, *task).ok();
        std::lock_guard l(m);
        ok = sent;
        done = true;
        cv.notify_all();
    });
    // The first pieces are lost on the old road and hold every permit.
    for (int i = 0; i < 3000 && GetFilePieceCounts().permitWaits == before.permitWaits; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(GetFilePieceCounts().permitWaits, before.permitWaits);
    UpdateTransferAddresses(rt, Receiver(5200, 0, 0));
    {
        std::unique_lock l(m);
        // A wide deadline for a send that went wrong; the window wait it
        // must not sit out is twice as long.
        EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return done; }));
    }
    SetCloseFlag(*task);
    ReleaseWindow(*task, 100);
    sender.join();
    EXPECT_TRUE(ok);
    ExpectArrivedWhole(file, size);
    std::lock_guard lock(g_csSwp);
    task.reset();
}

// Inline images go only to the receivers that got their message: one that
// did not is neither announced to nor waited for.
TEST_F(FileRoadsTest, ImagesSkipAReceiverThatNeverGotTheMessage) {
    Wire wire;
    model::ContactRecord missed = Receiver(4400, 0, 0);
    missed.m_bMsgPending = 1;
    model::ContactRecord got = Receiver(4500, 0, 0);
    got.m_bMsgPending = 0;
    wire.Drop(4400);
    const std::string image = MakeFile("pic.png", 5000);
    Send(0x6001, {missed, got}, image, 5000, true);
    // Not even announced: no control time-out is spent on it.
    for (const Wire::Datagram& g : wire.Log()) EXPECT_NE(SockAddrPort(g.to), 4400);
    EXPECT_TRUE(fs::exists(m_dir / "in" / "pic.png"));
}

}  // namespace
}  // namespace net
