// The file transfer datagrams against the shared vectors that the test
// service's own reader and writer also check (tests/vectors/file_packets.json),
// and the received-name rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "net/file_names.h"
#include "net/file_packets.h"
#include "tests/net/fat_mount.h"
#include "tests/net/file_vectors.h"
#include "util/json.h"

namespace net {
namespace {

using file_vectors::Hex;
using file_vectors::Vectors;

// Fills a header from a vector's "fields" object. A key missing from the JSON reads as 0 or an
// empty text instead of failing, so a misspelt key only shows up when the written bytes are
// compared with the vector's hex. The 16-bit fields go through an int and are narrowed by the
// cast.
FileDataHeader HeaderOf(const Json::Value& f) {
    FileDataHeader h;
    h.type = static_cast<uint8_t>(f["type"].asInt());
    h.slotA = static_cast<uint16_t>(f["slot_a"].asInt());
    h.slotB = static_cast<uint16_t>(f["slot_b"].asInt());
    h.percent = static_cast<uint16_t>(f["percent"].asInt());
    h.fileId = f["file_id"].asUInt();
    h.lan = f["lan"].asUInt();
    h.piece = f["piece"].asUInt();
    h.length = f["length"].asInt();
    h.loop = f["loop"].asUInt();
    h.last = f["last"].asUInt();
    h.relayed = f["relayed"].asUInt();
    h.answerIp = f["answer_ip"].asString();
    h.answerPort = f["answer_port"].asUInt();
    h.clientIp = f["client_ip"].asString();
    h.clientPort = f["client_port"].asUInt();
    h.userRouter = f["user_router"].asUInt();
    return h;
}

// Write must give exactly the vector's bytes, Read must take those bytes back, and then the same
// buffer is damaged in single steps to pin down what Read refuses.
TEST(FilePackets, ControlPacketMatchesTheVectorBothWays) {
    // A copy, so that the reference f taken from it stays valid for the whole test.
    Json::Value v = Vectors()["control"];
    const Json::Value& f = v["fields"];
    FileControlPacket p;
    p.senderSlot = static_cast<uint16_t>(f["sender_slot"].asInt());
    p.receiverSlot = static_cast<uint16_t>(f["receiver_slot"].asInt());
    p.senderId = f["sender_id"].asInt64();
    p.taskId = f["task_id"].asUInt();
    p.fileId = f["file_id"].asUInt();
    p.size = f["size"].asInt64();
    p.merged = f["merged"].asUInt();
    p.name = f["name"].asString();
    p.folder = f["folder"].asUInt();
    p.portrait = f["portrait"].asUInt();
    p.lan = f["lan"].asUInt();
    p.relayed = f["relayed"].asUInt();
    p.rsIp = f["rs_ip"].asString();
    p.rsPort = f["rs_port"].asUInt();
    p.extIp = f["ext_ip"].asString();
    p.extPort = f["ext_port"].asUInt();
    // Write gets a bare pointer and no length, so the buffer must already hold kSize bytes. It
    // starts zeroed, which makes any byte Write leaves alone compare as 0.
    std::vector<uint8_t> out(FileControlPacket::kSize);
    ASSERT_TRUE(p.Write(out.data()));
    EXPECT_EQ(out, Hex(v["hex"].asString()));
    auto back = FileControlPacket::Read(out.data(), out.size());
    ASSERT_TRUE(back);
    // 5 GiB + 7 is 5368709127, which needs more than 32 bits. A size cut to 32 bits on the way
    // would come back as 1073741831.
    EXPECT_EQ(back->size, int64_t{5} * 1024 * 1024 * 1024 + 7);
    EXPECT_EQ(back->name, p.name);
    EXPECT_EQ(back->extIp, p.extIp);
    // One byte short of the full packet is already too little.
    EXPECT_FALSE(FileControlPacket::Read(out.data(), out.size() - 1));
    // A text with no end inside its field ran over what stands behind it:
    // the packet is refused; one that ends in its field's last byte is whole.
    for (auto [off, size] : {std::pair{FileControlPacket::kNameOffset, FileControlPacket::kNameSize},
                             {FileControlPacket::kRsIpOffset, FileControlPacket::kIpSize},
                             {FileControlPacket::kExtIpOffset, FileControlPacket::kIpSize}}) {
        // Each round damages a fresh copy, so a refusal can only come from the one field being
        // filled.
        std::vector<uint8_t> b = out;
        // The field is filled to its last byte with a printable character, leaving no terminating
        // zero inside it.
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(off), size, uint8_t{'1'});
        EXPECT_FALSE(FileControlPacket::Read(b.data(), b.size())) << "field at " << off;
        // The zero now takes the last byte, so the text is size - 1 characters, the longest a
        // field can carry.
        b[off + size - 1] = 0;
        EXPECT_TRUE(FileControlPacket::Read(b.data(), b.size())) << "field at " << off;
    }
    // A name that does not fit is refused, never cut.
    p.name.clear();
    // The character takes three bytes in UTF-8, so 130 of them make a name of 390 bytes although
    // it looks much shorter.
    for (int i = 0; i < 130; ++i) p.name += "字";
    EXPECT_FALSE(p.Write(out.data()));
}

TEST(FilePackets, AcksAndPieceHeadersMatchTheirVectors) {
    Json::Value all = Vectors();
    // A piece and its acknowledgement share the FileDataHeader layout, so one loop covers both
    // vectors.
    for (const char* name : {"piece", "piece_ack"}) {
        std::vector<uint8_t> out(FileDataHeader::kSize);
        FileDataHeader h = HeaderOf(all[name]["fields"]);
        ASSERT_TRUE(h.Write(out.data())) << name;
        EXPECT_EQ(out, Hex(all[name]["hex"].asString())) << name;
        auto back = FileDataHeader::Read(out.data(), out.size());
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(back->length, h.length) << name;
        EXPECT_EQ(back->piece, h.piece) << name;
        EXPECT_EQ(back->loop, h.loop) << name;
    }
    const Json::Value& f = all["control_ack"]["fields"];
    // Filled by position, the receiver's slot before the sender's. Both are uint16_t, so swapping
    // them would still compile, and only the byte comparison below could notice.
    FileControlAck a{static_cast<uint16_t>(f["receiver_slot"].asInt()), static_cast<uint16_t>(f["sender_slot"].asInt()),
                     f["file_id"].asUInt(), f["exists"].asUInt()};
    std::vector<uint8_t> out(FileControlAck::kSize);
    a.Write(out.data());
    EXPECT_EQ(out, Hex(all["control_ack"]["hex"].asString()));
}

TEST(FilePackets, MergedTableMatchesItsVector) {
    Json::Value v = Vectors()["merged"];
    std::vector<uint8_t> want = Hex(v["hex"].asString());
    // The table is a 4-byte field, three entries of fixed size, then 3 bytes of file content. This
    // is an ASSERT because the loop below reads at computed places in the buffer; a vector with
    // more entries needs this sum changed too.
    ASSERT_EQ(want.size(), 4u + 3 * MergedFileEntry::kSize + 3);
    uint32_t offset = 0;
    for (Json::ArrayIndex i = 0; i < v["entries"].size(); ++i) {
        MergedFileEntry e = MergedFileEntry::Read(want.data() + 4 + i * MergedFileEntry::kSize);
        EXPECT_EQ(e.name, v["entries"][i][0].asString());
        EXPECT_EQ(e.size, v["entries"][i][1].asInt());
        // An entry's offset is the sum of the sizes before it, counted from 0 at the first entry.
        EXPECT_EQ(e.offset, offset);
        std::vector<uint8_t> out(MergedFileEntry::kSize);
        ASSERT_TRUE(e.Write(out.data()));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin() + 4 + i * MergedFileEntry::kSize));
        // A negative size adds nothing. Cast without the clamp, -1 would wrap around and move the
        // expected offset back by one.
        offset += static_cast<uint32_t>(std::max(e.size, 0));
    }
}

// Only the backslash separates folders on the wire, so "a/b" is refused instead of being split.
// Empty parts are refused wherever they stand: in front, doubled in the middle, or after a
// trailing backslash. So are "." and "..", a drive prefix and a control character.
TEST(ReceivedNames, OnlyPlainRelativeNamesPass) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"a.txt", true},           {"相册\\报告.pdf", true},  {"a\\b\\c", true},
        {"", false},               {"\\etc\\passwd", false},  {"/etc/passwd", false},
        {"C:\\x", false},          {"..", false},              {"a\\..\\..\\x", false},
        {"a\\\\b", false},         {"a\\.", false},            {"a/b", false},
        {"bad\x01name", false},    {"a\\", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitReceivedName(c.name).has_value(), c.ok) << c.name;
    // The parts come back outermost folder first, with the file's own name last.
    EXPECT_EQ(*SplitReceivedName("相册\\报告.pdf"), (std::vector<std::string>{"相册", "报告.pdf"}));
}

TEST(ReceivedNames, NumberedNamesAndNoOverwriteNoEscape) {
    // The number goes before the last extension only, and a leading dot does not start an
    // extension.
    EXPECT_EQ(NumberedName("name.ext", 1), "name(1).ext");
    EXPECT_EQ(NumberedName("name", 2), "name(2)");
    EXPECT_EQ(NumberedName(".bashrc", 1), ".bashrc(1)");
    EXPECT_EQ(NumberedName("a.tar.gz", 1), "a.tar(1).gz");

    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folders.
    fs::path root = fs::temp_directory_path() / ("palvo-names-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "in");
    fs::create_directories(root / "outside");
    // A planted link inside the chosen folder does not carry files out of it.
    fs::create_directory_symlink(root / "outside", root / "in" / "link");
    // Both halves matter: the call must report failure, and "outside" must stay empty, which shows
    // that "x" was not made through the link before the refusal.
    EXPECT_FALSE(MakeFoldersUnder((root / "in").string(), {"link", "x"}));
    EXPECT_TRUE(fs::is_empty(root / "outside"));
    auto dir = MakeFoldersUnder((root / "in").string(), {"a", "b"});
    ASSERT_TRUE(dir);
    // Three files ask for the same name. Each holds its round number, so the contents read below
    // show which round got which name and that no later one replaced an earlier one.
    for (int i = 0; i < 3; ++i) {
        fs::path part = fs::path(*dir) / ".part";
        // The stream is a temporary and closes at the end of this statement, so the digit is in
        // the file before it is moved.
        std::ofstream(part) << i;
        auto final = MoveToFreeName(part.string(), *dir, "r.txt");
        ASSERT_TRUE(final);
        EXPECT_FALSE(fs::exists(part));
    }
    EXPECT_EQ(std::ifstream(fs::path(*dir) / "r.txt").get(), '0');
    EXPECT_EQ(std::ifstream(fs::path(*dir) / "r(1).txt").get(), '1');
    EXPECT_EQ(std::ifstream(fs::path(*dir) / "r(2).txt").get(), '2');
    fs::remove_all(root);
}

// A file that cannot be opened reads as an empty text, so a missing file fails a comparison with
// any expected content.
std::string Content(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A received file lands on a FAT file system (a stick), which has no hard
// links: it is published all the same, and a taken name is still never
// replaced.
TEST(ReceivedNames, PublishedOnAFileSystemWithoutHardLinksNeverReplacing) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("palvo-fat-names-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    {
        // The inner block makes the destructor unmount before root is removed. With the mount
        // still in place its folder would be busy and could not be deleted.
        fat_mount::FatMount fat;
        if (!fat.Mount(root / "fat.img", root / "mnt", 8)) {
            // Cleaned up here because GTEST_SKIP returns from the test and the removal at the end
            // is not reached.
            fs::remove_all(root);
            GTEST_SKIP() << "no FAT file system can be mounted here (mkfs.vfat, a loop device or fusefat, root)";
        }
        const fs::path dir = root / "mnt";
        { std::ofstream(dir / "probe") << "p"; }
        // Checks the premise first: if hard links worked here, the moves below would prove nothing
        // about a file system without them.
        ASSERT_NE(::link((dir / "probe").c_str(), (dir / "probe2").c_str()), 0) << "this FAT mount has hard links";
        { std::ofstream(dir / "r.txt") << "kept"; }
        for (int i = 0; i < 3; ++i) {
            const fs::path part = dir / ".r.txt.part";
            { std::ofstream(part) << i; }
            auto final = MoveToFreeName(part.string(), dir.string(), "r.txt");
            ASSERT_TRUE(final) << std::strerror(errno);
            // "r.txt" is taken before the loop starts, so the numbering begins at 1: round 0 gets
            // r(1).txt and round 2 gets r(3).txt.
            EXPECT_EQ(*final, (dir / ("r(" + std::to_string(i + 1) + ").txt")).string());
            EXPECT_FALSE(fs::exists(part));
        }
        EXPECT_EQ(Content(dir / "r.txt"), "kept");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Content(dir / ("r(" + std::to_string(i + 1) + ").txt")), std::to_string(i));
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace net
