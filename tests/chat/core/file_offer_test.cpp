#include "chat/core/file_offer.h"
#include "chat/core/transfer_notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "chat/core/file_transfers.h"
#include "chat/core/inline_images.h"
#include "util/http.h"

namespace chat {
namespace {

TEST(FileOfferTest, RecordsAreLittleEndianAtTheirOffsets) {
    FileOfferRecord o;
    o.kind = FileOfferRecord::kFolder;
    o.fileCount = 0x01020304;
    o.totalBytes = 0x0000000123456789ull;  // above 4 GiB
    o.rootName = "照片";
    const std::vector<uint8_t> b = o.Write();
    ASSERT_EQ(b.size(), 280u);
    EXPECT_EQ((std::vector<uint8_t>(b.begin(), b.begin() + 16)),
              (std::vector<uint8_t>{1, 0, 0, 0, 4, 3, 2, 1, 0x89, 0x67, 0x45, 0x23, 1, 0, 0, 0}));
    // "照片" in code page 936, then zeros to the end.
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 16, b.begin() + 21)), (std::vector<uint8_t>{0xD5, 0xD5, 0xC6, 0xAC, 0}));
    for (size_t i = 21; i < 280; ++i) ASSERT_EQ(b[i], 0) << i;
    const auto back = FileOfferRecord::Read(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, o.kind);
    EXPECT_EQ(back->fileCount, o.fileCount);
    EXPECT_EQ(back->totalBytes, o.totalBytes);
    EXPECT_EQ(back->rootName, "照片");
    EXPECT_FALSE(FileOfferRecord::Read(b.data(), 279));

    FileAcceptRecord a{0x00FE, 0xA1B2C3D4};
    EXPECT_EQ(a.Write(), (std::vector<uint8_t>{0xFE, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1}));
    const auto a2 = FileAcceptRecord::Read(a.Write().data(), 8);
    ASSERT_TRUE(a2);
    EXPECT_EQ(a2->peerSlot, 0x00FE);
    EXPECT_EQ(a2->msgId, 0xA1B2C3D4u);

    RequestCancelRecord c;
    EXPECT_EQ(c.Write(), (std::vector<uint8_t>{0x7E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    c.kind = 37;
    c.conferenceId = 0x0102;
    EXPECT_EQ(c.Write()[8], 0x02);
    EXPECT_EQ(c.Write()[9], 0x01);
}

TEST(FileOfferTest, AFolderNameTooLongForItsFieldIsRefusedNotCut) {
    FileOfferRecord o;
    o.kind = FileOfferRecord::kFolder;
    o.rootName = std::string(259, 'a');
    EXPECT_EQ(o.Write().size(), 280u);
    o.rootName = std::string(260, 'a');
    EXPECT_TRUE(o.Write().empty());
}

TEST(FileOfferTest, RootNamesAndReceivePaths) {
    struct Case {
        const char* chosen;
        const char* root;
        const char* path;  // "" refused
    } cases[] = {
        {"", "", "/d/received/2026-12-14 10 00 00/"},
        {"", "相册", "/d/received/2026-12-14 10 00 00/相册/"},
        {"/home/b/in", "", "/home/b/in/"},
        {"/home/b/in/", "docs", "/home/b/in/docs/"},
        {"/home/b/in", "..", ""},
        {"/home/b/in", ".", ""},
        {"/home/b/in", "a/b", ""},
        {"/home/b/in", "a\\b", ""},
        {"/home/b/in", "c:", ""},
        {"/home/b/in", "/etc", ""},
        {"/home/b/in", "tab\there", ""},
        {"/home/b/in", "...", "/home/b/in/.../"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + " | " + c.root);
        EXPECT_EQ(ReceivePath(c.chosen, "/d/received", "2026-12-14 10 00 00", c.root), c.path);
    }
}

TEST(FileOfferTest, ReceiveBarAnswer) {
    struct Case {
        const char* json;
        uint32_t msgId;
        int32_t slot;
        int64_t total;
        const char* root;
    } cases[] = {
        {R"({"msg_id":77,"peer_swpindex":3,"file_cnt":2,"total_bytes":"5000000000","root_folder":"a"})", 77, 3, 5000000000, "a"},
        {R"({"msg_id":77,"peer_swpindex":-1,"total_bytes":12,"root_folder":""})", 77, -1, 12, ""},
        {"not json", 0, -1, 0, ""},
        {"", 0, -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const FileRecvParas p = ParseFileRecvParas(c.json);
        EXPECT_EQ(p.msgId, c.msgId);
        EXPECT_EQ(p.peerSlot, c.slot);
        EXPECT_EQ(p.totalBytes, c.total);
        EXPECT_EQ(p.rootFolder, c.root);
    }
    // An answer that does not fit 1,024 bytes accepts nothing.
    const std::string big = R"({"msg_id":1,"root_folder":")" + std::string(1100, 'x') + "\"}";
    EXPECT_EQ(ParseFileRecvParas(big).msgId, 0u);
}

TEST(FileOfferTest, CancelLines) {
    EXPECT_EQ(CancelLine(CancelBy::Me, 0), "文件发送已取消");
    EXPECT_EQ(CancelLine(CancelBy::Me, 1), "文件接收已取消");
    EXPECT_EQ(CancelLine(CancelBy::Me, 2), "");
    EXPECT_EQ(CancelLine(CancelBy::Peer, 0), "对方取消了文件接收");
    EXPECT_EQ(CancelLine(CancelBy::Peer, 1), "对方取消了文件发送");
    EXPECT_EQ(CancelLine(CancelBy::Peer, 2), "");
    EXPECT_EQ(TooManyFilesLine(), "您一次最多可以发送 1000 个文件");
}

TEST(FileOfferTest, ImageWidths) {
    struct Case {
        int w, h, thumb;
    } cases[] = {{1000, 400, 100}, {300, 600, 40}, {50, 50, 50}, {100, 80, 100}, {90, 200, 36}, {0, 10, 0}};
    for (const Case& c : cases) EXPECT_EQ(ThumbnailWidth(c.w, c.h), c.thumb) << c.w << "x" << c.h;
    EXPECT_EQ(ThumbnailWidth(1000, 400, kSpeechBoxThumbWidth, kSpeechBoxThumbHeight), 106);
    EXPECT_EQ(ArrivedImageWidth(500, true), 370);
    EXPECT_EQ(ArrivedImageWidth(500, false), 310);
    EXPECT_EQ(ArrivedImageWidth(200, true), 200);
}

TEST(FileOfferTest, FolderSizeCountsLargeFilesInFullAndSkipsLinks) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("palvo_foldersize_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "sub" / "empty");
    std::ofstream(root / "a.txt") << "hello";
    std::ofstream(root / "sub" / "b.txt") << "";
    // A sparse file of 5 GiB: sizes past 32 bits must add up whole.
    const int fd = ::open((root / "sub" / "big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
    ::close(fd);
    fs::create_symlink("/etc/passwd", root / "link");
    int files = 0;
    int64_t bytes = 0;
    util::GetFolderSize(root.string(), &files, &bytes);
    EXPECT_EQ(files, 3);
    EXPECT_EQ(bytes, (5LL << 30) + 5);
    // A folder that is not there adds nothing.
    util::GetFolderSize((root / "missing").string(), &files, &bytes);
    EXPECT_EQ(files, 3);
    EXPECT_EQ(bytes, (5LL << 30) + 5);
    fs::remove_all(root);
}

// The notes of a transfer's outcome say what it carried.
TEST(FileOfferTest, TransferNotesNameWhatWasCarried) {
    struct Case { std::vector<std::string> names; std::string folder, outcome, note; };
    const Case cases[] = {
        {{"a.txt"}, "", "文件已发送", "文件已发送：a.txt"},
        {{"a.txt", "报告😀.bin"}, "", "文件已接收", "文件已接收：a.txt、报告😀.bin"},
        {{"1", "2", "3", "4", "5"}, "", "文件发送已取消", "文件发送已取消：1、2、3等5个文件"},
        {{}, "相册", "对方现在不方便", "对方现在不方便：相册 (文件夹)"},
        {{}, "", "文件接收已取消", "文件接收已取消"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const std::string name = c.folder.empty() ? TransferNameOfFiles(c.names) : TransferNameOfFolder(c.folder);
        EXPECT_EQ(TransferNote(c.outcome, name), c.note);
    }
}

// A set of files offered by the peer is named as its offer bar shows it
// (the page's count and size, two decimals, a half rounded up), since the
// offer carries no names.
TEST(FileOfferTest, AnOfferedSetOfFilesIsNamedByItsCountAndSize) {
    struct Case { uint32_t count; uint64_t bytes; std::string name; };
    const Case cases[] = {
        {1, 0, "1个文件,0.00KB"},
        {1, 1, "1个文件,0.00KB"},
        {2, 1152, "2个文件,1.13KB"},  // 1.125 KB: the half goes up
        {1, 1048576, "1个文件,1024.00KB"},
        {1, 1048577, "1个文件,1.00MB"},
        {1, 64ull << 20, "1个文件,64.00MB"},
        {1, 1ull << 30, "1个文件,1024.00MB"},
        {1000, (3ull << 30) + 1, "1000个文件,3.00GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(TransferNameOfOffer(c.count, c.bytes), c.name) << c.bytes;
}

}  // namespace
}  // namespace chat
