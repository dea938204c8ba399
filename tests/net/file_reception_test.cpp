// What one file's reception makes of its control packet and of each piece:
// the outcome and acknowledgement the receive loop acts on, and what lies on
// the disk afterwards.
#include "net/file_reception.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "net/file_road.h"
#include "net/piece_geometry.h"
#include "util/soft_fault.h"

namespace net {
namespace reception_test {

namespace fs = std::filesystem;

// Two pieces, the second one byte long.
constexpr int64_t kSize = kPieceSize + 1;

// The bytes run 3, 10, 17 and so on, wrapping at 256, and repeat only after 256 of them. Data
// written at a shifted place therefore differs from the expected content unless the shift is a
// multiple of 256.
std::vector<uint8_t> Content() {
    std::vector<uint8_t> v(static_cast<size_t>(kSize));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

// A missing file reads as an empty text, which cannot equal the content of kSize bytes.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Part files anywhere below `dir`.
int PartFiles(const fs::path& dir) {
    // The folder must exist, or the iterator throws. A file named just ".part" has no extension by
    // the library's rules and would not be counted.
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".part") ++n;
    return n;
}

// Chooses the flags of the control packet: Merged sets merged, Portrait sets portrait, File sets
// neither.
enum class Kind { File, Merged, Portrait };
// What a step does. Piece sends one datagram to the reception; the others change the reception,
// the disk or the process between two pieces.
enum class Act { Piece, Cancel, RemoveFolder, LimitFileSize };

// The table fills this by position, so the order of the fields matters: {Act::Piece, 0, false, 0,
// 1} is piece 0 with lan 1, and a sixth value would be the loop.
struct Step {
    Act act = Act::Piece;
    uint32_t piece = 0;
    bool last = false;
    int32_t length = 0;  // 0: the piece's own length
    uint32_t lan = 0;
    uint32_t loop = 0;
};

Step Piece(uint32_t i, bool last = false) { return {Act::Piece, i, last}; }
Step Only(Act a) { return {a}; }

// Where the file's bytes are once the steps ran.
enum class Lies { Nowhere, InPart, AtFinalName, ForMergeWriter };

// One row: the steps to run, the result expected from the last piece fed, and where the bytes must
// then lie.
struct Case {
    const char* name;
    Kind kind;
    std::vector<Step> steps;
    PieceOutcome outcome;  // of the last piece
    // Compared only when the outcome is neither Dropped nor Failed; the 0 in those rows is filler.
    // The rows that end the loop expect -1.
    int32_t ackLength;
    int ackPercent;  // -1: not looked at
    Lies lies;
    FileRecvError error = FileRecvError::Ok;
    // Looked at only when the outcome is Failed.
    bool tell = true;
};

// Files are received into "in", one level below m_dir, so a name that climbs out would land in
// m_dir, where a test can look for it and TearDown still removes it.
class FileReceptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("palvo_reception_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "in");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A control packet for the two-piece file. The name has a folder in it, which is accepted only
    // because folder is 1. The default id 5 is also the one Feed puts into its pieces, so the two
    // must change together.
    FileControlPacket Control(Kind kind, uint32_t fileId = 5) const {
        FileControlPacket p;
        p.senderSlot = 3;
        p.senderId = 777;
        p.taskId = 42;
        p.fileId = fileId;
        p.size = kSize;
        p.name = "sub\\a.bin";
        p.folder = 1;
        p.merged = kind == Kind::Merged ? 1 : 0;
        p.portrait = kind == Kind::Portrait ? 1 : 0;
        return p;
    }

    // Builds the datagram for one step and hands it to the reception. The piece must be 0 or 1,
    // since a higher one would start beyond the content.
    PieceResult Feed(FileReception& rx, TransferTask& t, const Step& s) {
        const std::vector<uint8_t> content = Content();
        const int64_t off = static_cast<int64_t>(s.piece) * kPieceSize;
        // The piece's true length: kPieceSize for piece 0, and for piece 1 the single byte that is
        // left.
        const int32_t own = static_cast<int32_t>(std::min<int64_t>(kPieceSize, kSize - off));
        FileDataHeader h;
        h.fileId = 5;
        h.piece = s.piece;
        h.length = s.length ? s.length : own;
        h.lan = s.lan;
        h.loop = s.loop;
        h.last = s.last ? 1 : 0;
        // The datagram is sized by the announced length, so a row with a wrong length, such as
        // 1000, tests the length against the piece and not a datagram cut short.
        std::vector<uint8_t> datagram(FileDataHeader::kSize + static_cast<size_t>(h.length));
        EXPECT_TRUE(h.Write(datagram.data()));
        std::copy_n(content.begin() + off, std::min(own, h.length), datagram.begin() + FileDataHeader::kSize);
        return rx.Accept(t, h, datagram.data(), datagram.size());
    }

    fs::path m_dir;
};

// Each row starts with an emptied folder and a new reception, runs its steps, and then checks the
// last result, the task's done flag and the disk against each other.
TEST_F(FileReceptionTest, EachPieceComesToItsOutcomeAndTheDiskShowsIt) {
    // One full piece of kPieceSize + 1 bytes falls just short of the whole, hence 99. The merged
    // row still expects 99 with both pieces in, because its unit is not the end of the transfer;
    // 100 comes with the piece marked last. That row also sends piece 1 first, so the order of
    // arrival must not matter.
    const Case cases[] = {
        {"a missing piece is written", Kind::File, {Piece(0)}, PieceOutcome::Written, kPieceSize, 99, Lies::InPart},
        {"the same piece again is a repeat", Kind::File, {Piece(0), Piece(0)}, PieceOutcome::Repeat, kPieceSize, 99,
         Lies::InPart},
        {"a piece of another length is dropped", Kind::File, {{Act::Piece, 0, false, 1000}}, PieceOutcome::Dropped, 0,
         -1, Lies::InPart},
        {"a piece of the other road's size is dropped", Kind::File, {{Act::Piece, 0, false, 0, 1}},
         PieceOutcome::Dropped, 0, -1, Lies::InPart},
        {"a piece of a later loop ends the loop unwritten", Kind::File, {{Act::Piece, 0, false, 0, 0, 1}},
         PieceOutcome::Repeat, -1, 0, Lies::InPart},
        {"the last piece completes the file", Kind::File, {Piece(0), Piece(1, true)}, PieceOutcome::UnitDone, -1, 100,
         Lies::AtFinalName},
        {"a piece after the end is a repeat that ends the loop", Kind::File, {Piece(0), Piece(1, true), Piece(1, true)},
         PieceOutcome::Repeat, -1, 100, Lies::AtFinalName},
        {"a merged unit ends with its part for the merge writer", Kind::Merged, {Piece(1), Piece(0)},
         PieceOutcome::UnitDone, -1, 99, Lies::ForMergeWriter},
        {"a cancel leaves nothing and ends the loop", Kind::File, {Piece(0), Only(Act::Cancel), Piece(1, true)},
         PieceOutcome::Repeat, -1, 99, Lies::Nowhere},
        {"the folder gone before the end fails", Kind::File, {Piece(0), Only(Act::RemoveFolder), Piece(1, true)},
         PieceOutcome::Failed, 0, -1, Lies::Nowhere, FileRecvError::WriteFailed},
        {"a write the file system refuses fails", Kind::File,
         {Piece(0), Only(Act::LimitFileSize), Piece(1, true)}, PieceOutcome::Failed, 0, -1, Lies::Nowhere,
         FileRecvError::WriteFailed},
        {"a portrait that cannot replace the stored one fails quietly", Kind::Portrait, {Piece(0), Piece(1, true)},
         PieceOutcome::Failed, 0, -1, Lies::Nowhere, FileRecvError::WriteFailed, false},
    };
    const std::vector<uint8_t> content = Content();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "in");
        fs::create_directories(m_dir / "in");
        const fs::path store = m_dir / "in";
        // The stored portrait is a folder with a file in it: nothing can replace it.
        if (c.kind == Kind::Portrait) {
            fs::create_directories(store / "face.png");
            std::ofstream(store / "face.png" / "x") << "x";
        }
        auto t = std::make_shared<TransferTask>();
        t->m_n64TotalBytes = kSize;
        FileReception rx;
        // The folder is passed with a trailing slash here, while the merged check below expects it
        // back without one.
        const BeginResult begun = rx.Begin(*t, Control(c.kind), store.string() + "/", "face.png");
        ASSERT_EQ(begun.outcome, BeginOutcome::Opened);
        // The backslash in the wire name becomes a real folder level on disk.
        const fs::path final = c.kind == Kind::Portrait ? store / "face.png" : store / "sub" / "a.bin";
        PieceResult r;
        rlimit before{};
        // The limit is read before the steps so that it can be put back after them, whichever
        // steps ran.
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        for (const Step& s : c.steps) {
            if (s.act == Act::Cancel) rx.Drop();
            // Removes only "sub", not the store itself, which PartFiles still has to walk
            // afterwards.
            if (s.act == Act::RemoveFolder) fs::remove_all(final.parent_path());
            if (s.act == Act::LimitFileSize) {
                // Past this size a write fails (EFBIG) instead of raising SIGXFSZ.
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit small = before;
                // Only the soft limit is lowered, so it can be raised again without privileges.
                // Piece 0 is already written by then; piece 1 starts at kPieceSize, beyond the 100
                // bytes, and its write is refused.
                small.rlim_cur = 100;
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            // Each piece overwrites r, so the checks see the last one only.
            if (s.act == Act::Piece) r = Feed(rx, *t, s);
        }
        // Restored before any check, as the limit holds for the whole process and would also stop
        // later rows from writing.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
        EXPECT_EQ(r.outcome, c.outcome);
        if (c.outcome != PieceOutcome::Dropped && c.outcome != PieceOutcome::Failed) {
            EXPECT_EQ(r.ackLength, c.ackLength);
        }
        if (c.ackPercent >= 0) {
            EXPECT_EQ(r.ackPercent, c.ackPercent);
        }
        EXPECT_EQ(r.error, c.error) << to_string(r.error);
        if (c.outcome == PieceOutcome::Failed) {
            EXPECT_EQ(r.tell, c.tell);
        }
        // Done means lying under the final name. A merged unit is complete here but not done,
        // since its part has yet to be split.
        EXPECT_EQ(t->m_bFileDone.load(), c.lies == Lies::AtFinalName ? 1 : 0);
        // A dropped piece leaves the part in place for the right one to come, while a failure or a
        // cancel removes it.
        EXPECT_EQ(PartFiles(store), c.lies == Lies::InPart || c.lies == Lies::ForMergeWriter ? 1 : 0);
        if (c.lies == Lies::AtFinalName) {
            // The row with a piece after the end also finds the file in place, but its outcome is
            // Repeat, so no path is expected there.
            if (c.outcome == PieceOutcome::UnitDone) {
                EXPECT_EQ(r.path, final.string());
            }
            // The whole content is compared, so a piece written at the wrong place fails even if
            // the size is right.
            EXPECT_EQ(Read(final), Bytes(content));
        } else if (c.kind != Kind::Portrait) {
            // Portraits are left out because the folder planted under the final name is still
            // there.
            EXPECT_FALSE(fs::exists(final));
        }
        if (c.lies == Lies::ForMergeWriter) {
            EXPECT_TRUE(r.merged);
            EXPECT_FALSE(r.last);
            EXPECT_EQ(r.folder, store.string());
            EXPECT_EQ(Read(r.path), Bytes(content));
        }
    }
}

// The sink captures nothing, so it reports through these two. The count runs on across both
// batches: 0 after the good one, 1 after the bad one.
std::atomic<int> g_softFaults{0};
std::atomic<uintptr_t> g_softFaultAt{0};

// A batch file the writer cannot split (a name climbing out of the received
// folder) is told to the user and noted as a soft fault for the next login's
// crash report, at an address inside the program; a good batch is not.
TEST_F(FileReceptionTest, AFailedSplitIsNotedAsASoftFault) {
    util::SetSoftFaultSink([](uintptr_t at) {
        ++g_softFaults;
        g_softFaultAt = at;
    });
    // Writes a batch file with a single entry and runs the writer on it: the count 1 in the first
    // 4 bytes, the entry, then 3 zero bytes as the file's content. The entry's offset is 0 because
    // no other file's content precedes it.
    const auto batch = [&](const std::string& name) {
        const fs::path part = m_dir / "batch.part";
        std::vector<uint8_t> b(4 + MergedFileEntry::kSize + 3);
        PutU32(b.data(), 0, 1);
        MergedFileEntry e;
        e.name = name;
        e.size = 3;
        e.offset = 0;
        e.Write(b.data() + 4);
        // The temporary stream closes at the end of the statement, so the writer below finds the
        // file complete.
        std::ofstream(part, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        auto task = std::make_shared<TransferTask>();
        ++task->m_nPendingWrites;
        // Called directly and not on a thread of its own, so its results can be checked as soon as
        // it returns.
        fileroad::ThreadMergeFileWriter(task, part.string(), (m_dir / "in").string(), 7);
    };
    batch("good.txt");
    EXPECT_EQ(g_softFaults.load(), 0);
    EXPECT_TRUE(fs::exists(m_dir / "in" / "good.txt"));
    // From "in", this name would resolve to out.txt directly under m_dir, the place checked below.
    batch("..\\out.txt");
    EXPECT_EQ(g_softFaults.load(), 1);
    EXPECT_NE(g_softFaultAt.load(), 0u);
    EXPECT_FALSE(fs::exists(m_dir / "out.txt"));
    // The sink is shared by the whole process, so it is taken out again before other tests run.
    util::SetSoftFaultSink(nullptr);
}

// The control packet: a new file opens, a repeat of the one being written is
// answered again, and names that would land outside the folder are refused
// with the error the user is told.
TEST_F(FileReceptionTest, ControlPacketsOpenRepeatOrRefuse) {
    // The climbing name is sent with folder 1, so its refusal is due to the ".." and not to a path
    // outside a folder transfer, which the last row covers.
    struct Row {
        const char* name;
        std::string wireName;
        uint32_t folder;
        uint32_t secondFileId;  // 0: none
        BeginOutcome outcome;   // of the last packet
        FileRecvError error;
    } rows[] = {
        {"a bare name opens", "a.bin", 0, 0, BeginOutcome::Opened, FileRecvError::Ok},
        {"the same file again is answered again", "a.bin", 0, 5, BeginOutcome::Again, FileRecvError::Ok},
        {"another file while one is written is refused", "a.bin", 0, 6, BeginOutcome::Refused, FileRecvError::Ok},
        {"a climb out of the folder is refused", "..\\a.bin", 1, 0, BeginOutcome::Refused, FileRecvError::BadName},
        {"a path outside a folder transfer is refused", "sub\\a.bin", 0, 0, BeginOutcome::Refused,
         FileRecvError::BadName},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_dir / "in");
        fs::create_directories(m_dir / "in");
        TransferTask t;
        FileReception rx;
        FileControlPacket p = Control(Kind::File);
        p.name = row.wireName;
        p.folder = row.folder;
        BeginResult r = rx.Begin(t, p, (m_dir / "in").string(), "");
        if (row.secondFileId) {
            ASSERT_EQ(r.outcome, BeginOutcome::Opened);
            // The second packet carries the fixture's own name and folder instead of the row's. Id
            // 5 is still answered as the same file and id 6 is refused, so the id decides here and
            // not the name.
            r = rx.Begin(t, Control(Kind::File, row.secondFileId), (m_dir / "in").string(), "");
        }
        EXPECT_EQ(r.outcome, row.outcome);
        EXPECT_EQ(r.error, row.error) << to_string(r.error);
        // Opening creates the part before any piece arrives. A refused first packet leaves none,
        // but a refused second packet must leave the first file's part alone, so one is still
        // there.
        EXPECT_EQ(PartFiles(m_dir / "in"), row.outcome == BeginOutcome::Refused && !row.secondFileId ? 0 : 1);
    }
}

}  // namespace reception_test
}  // namespace net
