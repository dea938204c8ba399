// The crash dump's road to the file service, by the files waiting at login.
#include "main/core/crash_upload.h"

#include <gtest/gtest.h>
#include <unzip.h>

#include <filesystem>
#include <fstream>

#include "tests/support/http_service.h"

namespace mainwnd {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next step reads it. An existing file is replaced.
void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The one entry's name and bytes of an archive ("" name when it is not one).
std::pair<std::string, std::string> Unzip(const std::string& path) {
    std::pair<std::string, std::string> out;
    unzFile u = unzOpen64(path.c_str());
    if (!u) return out;
    unz_global_info64 gi{};
    // Zeroed, and one byte shorter for the reader below, so the name is terminated even if it
    // fills the buffer.
    char name[256] = {};
    unz_file_info64 fi{};
    // The chain stops at the first failure, and an archive with more than one entry is refused
    // too; the result then stays a pair of empty strings.
    if (unzGetGlobalInfo64(u, &gi) == UNZ_OK && gi.number_entry == 1 && unzGoToFirstFile(u) == UNZ_OK &&
        unzGetCurrentFileInfo64(u, &fi, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) == UNZ_OK &&
        unzOpenCurrentFile(u) == UNZ_OK) {
        std::string bytes(fi.uncompressed_size, '\0');
        if (unzReadCurrentFile(u, bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size()))
            out = {name, bytes};
        unzCloseCurrentFile(u);
    }
    unzClose(u);
    return out;
}

// The directory order is not defined, so callers compare the count and look inside only when there
// is a single file.
std::vector<std::string> Uploaded(const std::string& root) {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(root + "/dumps")) v.push_back(e.path());
    return v;
}

class CrashUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(svc.ready());
        // mkdtemp writes the final name over the X characters, so it needs a writable string and
        // not a literal.
        std::string t = "/tmp/palvo_dump_XXXXXX";
        dir = mkdtemp(t.data());
        bin = dir + "/dump.bin";
        dmp = dir + "/dump.dmp";
    }
    void TearDown() override { fs::remove_all(dir); }
    // The key comes from a callback. "stale" makes the service refuse the upload, which lets a
    // test stop between packing and acceptance.
    bool Upload(bool goodKey) {
        return UploadCrashDump(dir, {"http", svc.filesHost()}, "123456",
                               [&] { return goodKey ? svc.NextKey() : std::string("stale"); });
    }
    palvo_test::HttpService svc;
    std::string dir, bin, dmp;
};

TEST_F(CrashUploadTest, ADumpIsPackedAndKeptInItsArchiveUntilAccepted) {
    EXPECT_FALSE(Upload(true)) << "nothing waiting: no request";
    EXPECT_TRUE(Uploaded(svc.root()).empty());

    std::string dump(50000, '\0');
    // The pattern repeats every 251 bytes, which does not line up with power-of-two buffer sizes,
    // so a block that is lost or misplaced shows up in the comparison.
    for (size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<char>(i % 251);
    Write(dmp, dump);
    EXPECT_FALSE(Upload(false));
    EXPECT_FALSE(fs::exists(dmp)) << "the dump lives on in the archive";
    EXPECT_EQ(Unzip(bin), std::make_pair(std::string("dump.dmp"), dump));

    // No new dump was written: this call sends the archive left by the refused attempt, and
    // removes it only now that it was accepted.
    EXPECT_TRUE(Upload(true));
    EXPECT_FALSE(fs::exists(bin));
    auto up = Uploaded(svc.root());
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(Unzip(up[0]), std::make_pair(std::string("dump.dmp"), dump));
}

TEST_F(CrashUploadTest, WaitingArchivesBySize) {
    struct Case {
        uint64_t binSize;
        bool dumpWaits;
        bool sentAsIs;  // the waiting archive goes unchanged
        bool dumpStays;
    } cases[] = {
        {kDumpArchiveLimit, false, true, false},
        {kDumpArchiveLimit, true, true, true},       // the dump waits for a later login
        {kDumpArchiveLimit + 1, true, false, false},  // replaced by an archive of the dump
        {kDumpArchiveLimit + 1, false, false, false}, // never sent, kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.binSize) + (c.dumpWaits ? " with a dump" : ""));
        // These bytes are no archive at all; a waiting file is judged by its size and not opened.
        const std::string old(c.binSize, 'o');
        Write(bin, old);
        if (c.dumpWaits) Write(dmp, "dump bytes");
        // The service keeps the uploads of earlier rows, so only the difference is checked.
        const size_t before = Uploaded(svc.root()).size();
        const bool sent = Upload(true);
        // Something goes out when the waiting archive is within the limit or when a dump can take
        // its place. Only the oversized archive without a dump stays behind.
        EXPECT_EQ(sent, c.sentAsIs || c.dumpWaits);
        EXPECT_EQ(fs::exists(dmp), c.dumpStays);
        if (!sent) {
            EXPECT_EQ(Uploaded(svc.root()).size(), before);
            EXPECT_EQ(fs::file_size(bin), c.binSize);
        } else {
            auto up = Uploaded(svc.root());
            ASSERT_EQ(up.size(), before + 1);
            EXPECT_FALSE(fs::exists(bin));
        }
        // Leftovers would change the starting state of the next row.
        fs::remove(bin);
        fs::remove(dmp);
    }
}

// Only an archive left from an earlier login is held to the limit: a dump
// packed now goes whatever its size, rather than waiting for good.
TEST_F(CrashUploadTest, ADumpPackedNowIsSentWhateverItsSize) {
    // One and a half times the limit, in bytes that hardly compress, so that the archive is over
    // the limit as well.
    std::string dump(3 * kDumpArchiveLimit / 2, '\0');
    uint32_t x = 12345;
    for (char& c : dump) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // cycle, which the packer could squeeze.
        c = static_cast<char>(x >> 24);
    }
    Write(dmp, dump);
    EXPECT_TRUE(Upload(true));
    EXPECT_FALSE(fs::exists(bin));
    auto up = Uploaded(svc.root());
    ASSERT_EQ(up.size(), 1u);
    EXPECT_GT(fs::file_size(up[0]), kDumpArchiveLimit);
    EXPECT_EQ(Unzip(up[0]), std::make_pair(std::string("dump.dmp"), dump));
}

TEST_F(CrashUploadTest, AnArchiveThatCannotBeWrittenKeepsTheDump) {
    Write(dmp, "dump bytes");
    fs::create_directory(bin + ".part");  // blocks the archive's temporary file
    // An entry inside keeps the directory from being removed by a plain remove, so the way stays
    // blocked.
    fs::create_directory(bin + ".part/x");
    EXPECT_FALSE(Upload(true));
    // The dump may be deleted only once its archive is complete; otherwise a failed write would
    // lose the crash data.
    EXPECT_TRUE(fs::exists(dmp));
    EXPECT_FALSE(fs::exists(bin));
}

}  // namespace
}  // namespace mainwnd
