/*
 * Checks where portrait files live on disk, which of several candidates is shown, when one counts
 * as out of date, and which folder a download goes to. File names are the MD5 of the signed
 * decimal id, and the folder decides whose portrait it is. Contact paths also depend on the
 * process-wide user id, so the fixture sets that id for each test and puts the old one back
 * afterwards.
 */
#include "model/portraits.h"

#include <fstream>

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "util/crc32.h"
#include "util/session_globals.h"

namespace model {
namespace {

class PortraitsTest : public testing::ModelFilesTest {
protected:
    void SetUp() override {
        ModelFilesTest::SetUp();
        // The user id is process state that outlives the test, so the old value is kept here for
        // TearDown to restore.
        m_oldUser = util::Process().g_strUserID;
        util::Process().g_strUserID = "10001";
    }
    void TearDown() override {
        util::Process().g_strUserID = m_oldUser;
        ModelFilesTest::TearDown();
    }
    std::string m_oldUser;
};

TEST_F(PortraitsTest, PathsAndTheFileToShow) {
    const std::string contact = GetContactPortraitPath(-42);
    const std::string crowd = GetCrowdPortraitPath(-42);
    const std::string temp = GetTempPortraitPath(-42);
    EXPECT_EQ(contact, GetContactPortraitPath(-42));
    EXPECT_NE(contact, crowd);
    EXPECT_NE(crowd, temp);
    // MD5 of "-42", the signed decimal id.
    EXPECT_EQ(contact, m_dir + "/tarevo/10001/portraits/8dfcb89fd8620e3e7fb6a03a53f307dc");
    EXPECT_EQ(crowd, m_dir + "/tarevo/portraits/8dfcb89fd8620e3e7fb6a03a53f307dc");
    EXPECT_EQ(contact.substr(contact.rfind('/') + 1).size(), 32u);

    EXPECT_EQ(GetPortraitFileToShow(-42), "");
    // The files are created from the least to the most preferred, so each new one must take over
    // from the last: temp, then crowd, then contact. The unnamed stream closes at the end of its
    // statement, so the file is on disk before the next check.
    std::ofstream(temp) << "t";
    EXPECT_EQ(GetPortraitFileToShow(-42), temp);
    std::ofstream(crowd) << "c";
    EXPECT_EQ(GetPortraitFileToShow(-42), crowd);
    std::ofstream(contact) << "p";
    EXPECT_EQ(GetPortraitFileToShow(-42), contact);

    // Without a user id there is no per-user folder, so the contact path comes back empty instead
    // of pointing into a shared one.
    util::Process().g_strUserID.clear();
    EXPECT_EQ(GetContactPortraitPath(1), "");
}

TEST_F(PortraitsTest, StaleTestReadsOnlyTheHead) {
    const std::string path = GetTempPortraitPath(5);
    std::string head(1024, 'h');
    std::ofstream(path, std::ios::binary) << head << "tail-one";
    // The checksum covers the first 1024 bytes alone. Both files written here share that head and
    // differ after it, so the same crc fits both.
    const int64_t crc = static_cast<int64_t>(util::Crc32(head.size(), head.data()));
    EXPECT_FALSE(IsPortraitStale(path, crc));
    // A crc of 0 accepts a file that exists; further down, a missing file and an empty path are
    // stale even with 0.
    EXPECT_FALSE(IsPortraitStale(path, 0));
    EXPECT_TRUE(IsPortraitStale(path, crc + 1));
    std::ofstream(path, std::ios::binary) << head << "another tail";
    EXPECT_FALSE(IsPortraitStale(path, crc));
    EXPECT_TRUE(IsPortraitStale(GetTempPortraitPath(6), 0));
    EXPECT_TRUE(IsPortraitStale("", 0));
}

// A peer's portrait name: the digest in either case is stored in lower
// case; anything else that could name another file is no portrait's.
TEST(PortraitNames, OfferedNamesAndTheirStoredForm) {
    const std::string lower = "8dfcb89fd8620e3e7fb6a03a53f307dc";
    const struct {
        std::string offered, stored;
    } cases[] = {
        {lower, lower},
        {"8DFCB89FD8620E3E7FB6A03A53F307DC", lower},
        {"8dfcB89fd8620E3e7fb6a03a53f307DC", lower},
        {"", ""},
        {lower.substr(1), ""},
        {lower + "0", ""},
        {"8dfcb89fd8620e3e7fb6a03a53f307dg", ""},
        {"../cb89fd8620e3e7fb6a03a53f307dc", ""},
        {"8dfcb89fd8620e3e7fb6a03a53f307d ", ""},
    };
    // The last three bad names are 32 characters long like a real digest, so it is their
    // characters and not their length that must reject them.
    for (const auto& c : cases) EXPECT_EQ(OwnPortraitFileName(c.offered), c.stored) << "[" << c.offered << "]";
}

TEST_F(PortraitsTest, DownloadsGoThroughTheGivenTransfer) {
    std::vector<std::string> calls;
    const PortraitDownloader fetch = [&](const std::string& domain, const std::string& server,
                                         const std::string& local, const std::string& folder, int32_t kind) {
        calls.push_back(domain + "|" + server + "|" + local + "|" + folder + "|" + std::to_string(kind));
    };
    Session().g_strFsDomain = "mine.example";
    // The session domain is set while all three calls run, yet the contact and temp downloads must
    // pass on the "d" they were given. The crowd call takes no domain and no kind, so it falls
    // back to the session's domain and to kind 0.
    DownloadContactPortrait(fetch, "d", "s", "l", 2);
    DownloadCrowdPortrait(fetch, "s", "l");
    DownloadTempPortrait(fetch, "d", "s", "l", 3);
    Session().g_strFsDomain.clear();
    DownloadTempPortrait(nullptr, "d", "s", "l", 3);  // no transfer given: nothing
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "d|s|l|" + m_dir + "/tarevo/10001/portraits|2");
    EXPECT_EQ(calls[1], "mine.example|s|l|" + m_dir + "/tarevo/portraits|0");
    EXPECT_EQ(calls[2], "d|s|l|" + m_dir + "/tarevo/temp|3");
}

}  // namespace
}  // namespace model
