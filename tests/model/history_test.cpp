/*
 * Tests how chat history is kept on disk: fixed-size records, enciphered under a key, are appended
 * to one file per peer, read back by page or by recency, and cleared together with the inline
 * images they name. The fixture gives each test its own folder tree and deletes it afterwards. A
 * typical test builds records with TextRecord, appends them through a HistoryFiles bound to a key,
 * and compares the message ids that ReadIds returns. The key check stored in a record and the key
 * of the HistoryFiles must agree, or reading skips that record.
 */
#include "model/history.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace model {
namespace {

namespace fs = std::filesystem;

// Doubles as the name of the peer's file in the history folder; Size and RecentModeAroundLastChat
// build the path from it by hand.
constexpr int64_t kPeer = 987654321;
constexpr size_t kRec = MessageRecord::kSize;

HistoryKey KeyA() { return {"[history-key-A]", {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210}}; }
HistoryKey KeyB() { return {"[other-key-B]", {1, 2, 3, 4}}; }

// The check of the key's text, stored in the record, is what later ties the record to its key. It
// goes in as an unsigned 32-bit value, so the 64-bit field that holds it gets a zero upper half
// even when the top bit is set.
MessageRecord TextRecord(const HistoryKey& key, int64_t time, uint32_t msgId = 1) {
    MessageRecord r = InitMessageRecord(time, static_cast<uint32_t>(HistoryKeyCheck(key.text)));
    r.m_byType = TYPE_TEXT;
    r.m_nMsgID = msgId;
    r.m_n64SenderID = 111111;
    return r;
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test runs that share the temp folder out of each
        // other's files.
        m_dir = fs::temp_directory_path() / ("history_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder of the same name, and records in it would
        // upset the size and page checks.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "history");
        fs::create_directories(m_dir / "temp");
        fs::create_directories(m_dir / "received");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Folder() const { return (m_dir / "history").string(); }
    // Two objects made with different keys share the folder and so the same file; the tests use
    // this to play a key change.
    HistoryFiles Files(const HistoryKey& key) const { return HistoryFiles(Folder(), key); }
    // Throws when the file is missing, so call it after a successful append.
    uintmax_t Size() const { return fs::file_size(m_dir / "history" / std::to_string(kPeer)); }
    // The unnamed stream closes at the end of the statement, so the file is complete when this
    // returns.
    void Touch(const std::string& rel) { std::ofstream(m_dir / rel) << "x"; }
    bool Exists(const std::string& rel) const { return fs::exists(m_dir / rel); }

    // Reduces the records read to their message ids, in the order ReadHistory gave them. The flag
    // pointer is null and the last chat time 0 here, so the recent mode test calls ReadHistory
    // itself.
    std::vector<uint32_t> ReadIds(const HistoryFiles& h, int page, bool recent = false, bool all = false,
                                  bool* ok = nullptr) {
        std::vector<MessageRecord> recs;
        bool r = h.ReadHistory(kPeer, page, recs, recent, all, nullptr, 0);
        if (ok) *ok = r;
        std::vector<uint32_t> ids;
        for (auto& m : recs) ids.push_back(m.m_nMsgID);
        return ids;
    }

    fs::path m_dir;
};

// Both ends are included: Range(21, 25) gives five ids.
std::vector<uint32_t> Range(uint32_t a, uint32_t b) {
    std::vector<uint32_t> v;
    for (uint32_t i = a; i <= b; ++i) v.push_back(i);
    return v;
}

// The file must decode by its published disk layout with a decoder that
// shares nothing with the writer.
TEST_F(HistoryTest, DiskLayoutDecodesIndependently) {
    const HistoryKey key = KeyA();
    HistoryFiles h = Files(key);
    // Each field gets a value of its own, so two fields swapped on disk show up. The message id
    // has its top bit set, which a signed reading would turn negative.
    MessageRecord r = TextRecord(key, 1700000123, 0xA1B2C3D4);
    r.m_byType = TYPE_MOBTEXT;
    r.m_wSlot = 0x0102;
    r.m_wPeerSlot = 0xFFFF;
    r.m_n64SenderID = 123456789012LL;
    // A negative id shows whether the sign survives across all eight bytes.
    r.m_n64CrowdID = -5;
    r.m_n64Time2 = 1700000124;
    r.m_nFlag = 1;
    const char text[] = "hello 你好";
    // The terminating zero is left out, so 12 bytes are copied: six for "hello " and three for
    // each Chinese character.
    std::memcpy(r.m_abyPayload.data(), text, sizeof text - 1);
    // Marks the last payload byte, so that a payload cut short or shifted is seen in payload_tail.
    r.m_abyPayload[MessageRecord::kPayloadSize - 1] = 0x7F;
    ASSERT_TRUE(h.AppendHistory(kPeer, r));
    ASSERT_TRUE(h.AppendHistory(kPeer, TextRecord(key, 5, 2)));
    ASSERT_EQ(Size(), 2 * kRec);

    // The decoder gets the path, the key text and the four key words as decimal arguments. The
    // text is quoted because the shell would take its square brackets as a file pattern.
    std::string cmd = std::string("python3 ") + PALVO_SOURCE_DIR + "/tests/model/history_decode.py " +
                      h.PathOf(kPeer) + " '" + key.text + "'";
    for (uint32_t w : key.words) cmd += " " + std::to_string(w);
    // The deleter closes the pipe even when a failed ASSERT leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::vector<Json::Value> rows;
    // One JSON object is expected per line; a line longer than the buffer would arrive in pieces
    // and fail to parse.
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        Json::Value v;
        std::istringstream in(line);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr)) << line;
        rows.push_back(v);
    }
    ASSERT_EQ(rows.size(), 2u);
    const Json::Value& a = rows[0];
    EXPECT_TRUE(a["key_ok"].asBool());
    EXPECT_EQ(a["type"].asInt(), TYPE_MOBTEXT);
    EXPECT_EQ(a["slot"].asUInt(), 0x0102u);
    EXPECT_EQ(a["peer_slot"].asUInt(), 0xFFFFu);
    EXPECT_EQ(a["sender"].asInt64(), 123456789012LL);
    EXPECT_EQ(a["crowd"].asInt64(), -5);
    EXPECT_EQ(a["msg_id"].asUInt(), 0xA1B2C3D4u);
    EXPECT_EQ(a["time"].asInt64(), 1700000123);
    EXPECT_EQ(a["time2"].asInt64(), 1700000124);
    EXPECT_EQ(a["flag"].asUInt(), 1u);
    // The decoder prints two hex digits per byte, so the 12 text bytes are 24 digits; what follows
    // in payload_head is not compared.
    EXPECT_EQ(a["payload_head"].asString().substr(0, 2 * (sizeof text - 1)),
              "68656c6c6f20e4bda0e5a5bd");  // "hello 你好" in UTF-8
    EXPECT_EQ(a["payload_tail"].asString(), "0000007f");
    EXPECT_EQ(rows[1]["msg_id"].asUInt(), 2u);
    EXPECT_TRUE(rows[1]["key_ok"].asBool());
}

TEST_F(HistoryTest, TypeByteIsLastAndFilesArePrivate) {
    HistoryFiles h = Files(KeyA());
    ASSERT_TRUE(h.AppendHistory(kPeer, TextRecord(KeyA(), 10)));
    std::ifstream in(h.PathOf(kPeer), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), kRec);
    // On disk the type is the final byte and can be read without the key, while
    // MessageRecord::Write puts it at offset 0.
    EXPECT_EQ(bytes.back(), TYPE_TEXT);
    struct stat st {};
    ASSERT_EQ(::stat(h.PathOf(kPeer).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HistoryTest, OnlyTextTypesAreStored) {
    HistoryFiles h = Files(KeyA());
    // 0x7E is the type a fresh record carries, so a record whose type was not set is refused as
    // well.
    for (uint8_t type : {uint8_t(15), uint8_t(5), uint8_t(0x7E)}) {
        MessageRecord r = TextRecord(KeyA(), 10);
        r.m_byType = type;
        EXPECT_FALSE(h.AppendHistory(kPeer, r));
    }
    // A refused append must not leave an empty file behind either.
    EXPECT_FALSE(fs::exists(h.PathOf(kPeer)));
}

TEST_F(HistoryTest, PagesOfTen) {
    HistoryFiles h = Files(KeyA());
    EXPECT_EQ(h.GetHistoryPageCount(kPeer), 0);
    // Id and time are both i, so the ids read back show the position in the file. 25 records make
    // two full pages and one of five.
    for (uint32_t i = 1; i <= 25; ++i) ASSERT_TRUE(h.AppendHistory(kPeer, TextRecord(KeyA(), i, i)));
    EXPECT_EQ(h.GetHistoryPageCount(kPeer), 3);
    EXPECT_EQ(ReadIds(h, 3), Range(21, 25));
    // Page 0 reads the same as page 1.
    EXPECT_EQ(ReadIds(h, 0), Range(1, 10));
    EXPECT_EQ(ReadIds(h, 1), Range(1, 10));
    EXPECT_EQ(ReadIds(h, 2), Range(11, 20));
    // Starts as true so that the false expected below has to come from the read.
    bool ok = true;
    EXPECT_TRUE(ReadIds(h, 4, false, false, &ok).empty());
    EXPECT_FALSE(ok);
    // With all set, the page number is ignored and the whole history comes back.
    EXPECT_EQ(ReadIds(h, 0, false, true), Range(1, 25));
}

// A torn append neither loses the history nor shifts later records.
TEST_F(HistoryTest, TornTailIsKeptOutAndCutBackOnAppend) {
    HistoryFiles h = Files(KeyA());
    ASSERT_TRUE(h.AppendHistory(kPeer, TextRecord(KeyA(), 1, 1)));
    {
        std::ofstream out(h.PathOf(kPeer), std::ios::binary | std::ios::app);
        // 500 bytes are less than one record, so the file size is no longer a multiple of kRec, as
        // after a write that broke off.
        out << std::string(500, 'z');
    }
    EXPECT_EQ(h.GetHistoryPageCount(kPeer), 1);
    EXPECT_EQ(ReadIds(h, 1), Range(1, 1));
    EXPECT_EQ(Size(), kRec + 500);  // reading never deletes

    // The append first cuts the file back to the last whole record and then writes: from kRec +
    // 500 to kRec, then to 2 * kRec. Written after the leftover bytes, the new record would start
    // off its boundary and be unreadable.
    ASSERT_TRUE(h.AppendHistory(kPeer, TextRecord(KeyA(), 2, 2)));
    EXPECT_EQ(Size(), 2 * kRec);
    EXPECT_EQ(ReadIds(h, 0, false, true), Range(1, 2));
}

TEST_F(HistoryTest, EmptyOrMissingFile) {
    HistoryFiles h = Files(KeyA());
    bool ok = true;
    ReadIds(h, 1, false, false, &ok);
    EXPECT_FALSE(ok);
    // Creates the file with no content; an empty history must fail to read just as a missing one
    // does, and must stay on disk.
    std::ofstream(h.PathOf(kPeer)).close();
    EXPECT_EQ(h.GetHistoryPageCount(kPeer), 0);
    ReadIds(h, 1, false, true, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fs::exists(h.PathOf(kPeer)));
    // A file that is there but cannot be opened (here a socket, which no
    // one can open, root included) reads as a history with no records.
    fs::remove(h.PathOf(kPeer));
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = h.PathOf(kPeer);
    // The socket path is a short fixed array, and the strict comparison leaves room for the
    // terminating zero copied below.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Binding creates the socket file at the path and fails if something is already there, which
    // is why the empty file was removed first.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Here the read succeeds with nothing in it, unlike the missing and empty files above, where
    // it returns false.
    EXPECT_TRUE(ReadIds(h, 1, false, true, &ok).empty());
    EXPECT_TRUE(ok);
    ::close(s);
}

// After a key change old records are skipped, never deleted; a damaged
// record in the middle costs only itself.
TEST_F(HistoryTest, ForeignOrDamagedRecordsAreSkipped) {
    // Both objects work on the same file, which ends up with one record under the first key
    // followed by three under the second.
    HistoryFiles oldKey = Files(KeyA());
    HistoryFiles newKey = Files(KeyB());
    ASSERT_TRUE(oldKey.AppendHistory(kPeer, TextRecord(KeyA(), 1, 1)));
    ASSERT_TRUE(newKey.AppendHistory(kPeer, TextRecord(KeyB(), 2, 2)));
    ASSERT_TRUE(newKey.AppendHistory(kPeer, TextRecord(KeyB(), 3, 3)));
    ASSERT_TRUE(newKey.AppendHistory(kPeer, TextRecord(KeyB(), 4, 4)));
    {
        // Opening for both input and output keeps the content; output alone would empty the file.
        std::fstream f(newKey.PathOf(kPeer), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(2 * kRec + 5);  // inside the enciphered block of record 3
        f.put('\x55');
    }
    bool ok = false;
    // Id 1 fails the key check and id 3 no longer deciphers to a valid record. Id 4 is still
    // found, because records start at multiples of kRec whatever the ones before them hold.
    EXPECT_EQ(ReadIds(newKey, 0, false, true, &ok), (std::vector<uint32_t>{2, 4}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadIds(oldKey, 0, false, true), Range(1, 1));
    EXPECT_EQ(Size(), 4 * kRec);
}

// Pages hold only records that can be read: after a key change the old
// records count for no page, so no page reads empty.
TEST_F(HistoryTest, PagesCountOnlyRecordsOfTheKey) {
    HistoryFiles oldKey = Files(KeyA());
    HistoryFiles newKey = Files(KeyB());
    for (uint32_t i = 1; i <= 30; ++i) ASSERT_TRUE(oldKey.AppendHistory(kPeer, TextRecord(KeyA(), i, i)));
    for (uint32_t i = 31; i <= 32; ++i) ASSERT_TRUE(newKey.AppendHistory(kPeer, TextRecord(KeyB(), i, i)));
    // Two of the 32 records are readable, which makes one page; counting them all would give four,
    // the first three of them empty.
    EXPECT_EQ(newKey.GetHistoryPageCount(kPeer), 1);
    EXPECT_EQ(ReadIds(newKey, 1), Range(31, 32));
    EXPECT_EQ(ReadIds(newKey, 0), Range(31, 32));
    bool ok = true;
    EXPECT_TRUE(ReadIds(newKey, 2, false, false, &ok).empty());
    EXPECT_FALSE(ok);

    // Ten more make 12 readable records, so the first page fills up to id 40 and the second holds
    // the remaining two.
    for (uint32_t i = 33; i <= 42; ++i) ASSERT_TRUE(newKey.AppendHistory(kPeer, TextRecord(KeyB(), i, i)));
    EXPECT_EQ(newKey.GetHistoryPageCount(kPeer), 2);
    EXPECT_EQ(ReadIds(newKey, 1), Range(31, 40));
    EXPECT_EQ(ReadIds(newKey, 2), Range(41, 42));

    // Under the old key the new records are the ones skipped.
    EXPECT_EQ(oldKey.GetHistoryPageCount(kPeer), 3);
    EXPECT_EQ(ReadIds(oldKey, 3), Range(21, 30));

    // A file of nothing readable has no page.
    HistoryFiles third = Files({"[third]", {9, 9, 9, 9}});
    EXPECT_EQ(third.GetHistoryPageCount(kPeer), 0);
    EXPECT_TRUE(ReadIds(third, 1, false, false, &ok).empty());
    EXPECT_FALSE(ok);
    // 30 records under the first key and 12 under the second: counting and reading have removed
    // none of them.
    EXPECT_EQ(Size(), 42 * kRec);
}

// A record is kept when it is less than an hour older than the last chat time T, or newer. When
// records are left out, the last of them sets the flag: 1 if it is more than an hour but less than
// eight hours old, otherwise 0. When nothing is left out, the flag is not written.
TEST_F(HistoryTest, RecentModeAroundLastChat) {
    struct Case {
        std::vector<int64_t> stamps;
        int64_t T;
        std::vector<uint32_t> kept;  // 1-based positions
        int flag;                    // -1: left as the caller set it
    };
    // Ages are T minus stamp, in seconds, with limits of 3600 and 28800. For T = 100000, stamp
    // 99000 has age 1000 and is kept, 90000 has age 10000 and gives flag 1, and 70000 has age
    // 30000 and gives flag 0. In the last two cases a plain 64-bit subtraction would overflow.
    const Case cases[] = {
        {{99000, 101000}, 100000, {1, 2}, -1},
        {{96400}, 100000, {}, 0},  // exactly an hour
        {{90000}, 100000, {}, 1},
        {{70000}, 100000, {}, 0},
        {{90000, 70000, 99999}, 100000, {3}, 0},  // the last older record decides
        {{70000, 90000}, 100000, {}, 1},
        {{5, 70000}, 0, {1, 2}, -1},  // not a contact: everything
        // Times at the ends of the range (a damaged or foreign file) are
        // ages beyond eight hours, never recent.
        {{INT64_MIN, 99999}, 100000, {2}, 0},
        {{-5}, INT64_MAX, {}, 0},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh file, since records of the case before would count as well.
        fs::remove(m_dir / "history" / std::to_string(kPeer));
        HistoryFiles h = Files(KeyA());
        for (size_t i = 0; i < c.stamps.size(); ++i)
            ASSERT_TRUE(h.AppendHistory(kPeer, TextRecord(KeyA(), c.stamps[i], uint32_t(i + 1))));
        std::vector<MessageRecord> recs;
        int flag = -1;
        EXPECT_TRUE(h.ReadHistory(kPeer, 0, recs, true, false, &flag, c.T));
        std::vector<uint32_t> ids;
        for (auto& r : recs) ids.push_back(r.m_nMsgID);
        EXPECT_EQ(ids, c.kept) << "T=" << c.T << " first=" << c.stamps[0];
        EXPECT_EQ(flag, c.flag) << "T=" << c.T << " first=" << c.stamps[0];
    }
}

// Writes the lowest byte first, whatever the byte order of the machine. The value is made unsigned
// before shifting, so -1 becomes four bytes of 0xFF.
void PutI32(MessageRecord& r, size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) r.m_abyPayload[off + i] = uint8_t(uint32_t(v) >> (8 * i));
}

// Builds the payload as text length at offset 0, entry count at 4, a head of 16 bytes, the text,
// then entries of 12 bytes that begin with id and marker. With a text length of 4 the first entry
// is at offset 20. Pass no entries with a negative or oversized length, because their offsets
// would fall outside the payload. A countOverride of -100 means the true count.
MessageRecord ImageRecord(int64_t sender, int32_t textLen, std::vector<std::pair<int32_t, int32_t>> entries,
                          int32_t countOverride = -100) {
    MessageRecord r = TextRecord(KeyA(), 1);
    r.m_n64SenderID = sender;
    PutI32(r, 0, textLen);
    PutI32(r, 4, countOverride == -100 ? int32_t(entries.size()) : countOverride);
    size_t off = 16 + size_t(textLen);
    for (auto [id, marker] : entries) {
        PutI32(r, off, id);
        PutI32(r, off + 4, marker);
        off += 12;
    }
    return r;
}

TEST_F(HistoryTest, DeleteHistoryImagesPicksFolderAndExtension) {
    const int64_t me = 111111;
    InlineImageFolders folders{(m_dir / "temp").string(), (m_dir / "received").string()};
    for (const char* f : {"temp/5.jpg", "temp/5.png", "temp/6.png", "temp/7.jpg", "received/5.gif", "temp/-3.gif"})
        Touch(f);

    // The sender is the user, so the temp folder is searched. Marker -1 stands for an image kept
    // as a file: 5.jpg, 6.png and -3.gif go, while 7.jpg has marker 0 and stays.
    DeleteHistoryImages(ImageRecord(me, 4, {{5, -1}, {6, -1}, {7, 0}, {-3, -1}}), me, folders);
    EXPECT_FALSE(Exists("temp/5.jpg"));
    EXPECT_TRUE(Exists("temp/5.png"));  // only the first match goes
    EXPECT_FALSE(Exists("temp/6.png"));
    EXPECT_TRUE(Exists("temp/7.jpg"));  // not stored as a file
    EXPECT_FALSE(Exists("temp/-3.gif"));
    EXPECT_TRUE(Exists("received/5.gif"));

    // A sender other than the user switches the search to the received folder.
    DeleteHistoryImages(ImageRecord(222222, 0, {{5, -1}}), me, folders);
    EXPECT_FALSE(Exists("received/5.gif"));

    // Heads that reach beyond the payload field read nothing past it.
    Touch("temp/7.jpg");
    // The text length equals the payload size, so the entries would begin 16 bytes past its end.
    DeleteHistoryImages(ImageRecord(me, 9841, {}, 1), me, folders);
    // 16 - 20 puts the entry at offset -4, in front of the payload.
    DeleteHistoryImages(ImageRecord(me, -20, {}, 1), me, folders);
    // The count far exceeds what fits, so the walk has to stop at the end of the payload and not
    // at the count.
    DeleteHistoryImages(ImageRecord(me, 0, {{7, 0}}, 0x7FFFFFFF), me, folders);
    EXPECT_TRUE(Exists("temp/7.jpg"));
}

TEST_F(HistoryTest, ClearHistoryRemovesFileAndImages) {
    const int64_t me = 111111;
    InlineImageFolders folders{(m_dir / "temp").string(), (m_dir / "received").string()};
    HistoryFiles h = Files(KeyA());
    Touch("temp/8.jpg");
    Touch("received/9.png");
    MessageRecord mob = ImageRecord(222222, 0, {{9, -1}});
    mob.m_byType = TYPE_MOBTEXT;
    ASSERT_TRUE(h.AppendHistory(kPeer, ImageRecord(me, 3, {{8, -1}})));
    ASSERT_TRUE(h.AppendHistory(kPeer, mob));

    // The image names exist nowhere but in the records, so clearing has to read the history before
    // it removes the file.
    h.ClearHistory(kPeer, me, /*enableMob=*/true, folders);
    EXPECT_FALSE(fs::exists(h.PathOf(kPeer)));
    EXPECT_FALSE(Exists("temp/8.jpg"));
    EXPECT_TRUE(Exists("received/9.png"));  // mobile text keeps its files
    h.ClearHistory(kPeer, me, true, folders);  // missing file: nothing
}

TEST(HistoryKeyTest, RecordOfKey) {
    MessageRecord r = InitMessageRecord(1, static_cast<uint32_t>(HistoryKeyCheck("[a]")));
    EXPECT_TRUE(IsRecordOfKey(r, "[a]"));
    EXPECT_FALSE(IsRecordOfKey(r, "[b]"));
    // The check covers n bytes of the UTF-16 text (its first half): keys that
    // differ only further on share it.
    EXPECT_EQ(HistoryKeyCheck("[abcd1]"), HistoryKeyCheck("[abcd2]"));
    EXPECT_EQ(HistoryKeyCheck(""), 0);
}

}  // namespace
}  // namespace model
