/*
 * Tests the clean-up of temporary files: the per-user list of file names kept in the history
 * folder, the in-memory lists deleted at exit, and the sweeps of the application and system temp
 * folders. Names go into the list without their folder and are looked up again inside the temp
 * folder when it is processed. The fixture gives each test its own history, temp and outside
 * folders, the last standing for places the list must not reach.
 */
#include "model/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "model/history.h"
#include "model/settings.h"

namespace model {
namespace {

namespace fs = std::filesystem;

class TempFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("temp_files_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "history");
        fs::create_directories(m_dir / "temp");
        fs::create_directories(m_dir / "outside");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string P(const std::string& rel) const { return (m_dir / rel).string(); }
    void Touch(const std::string& rel, int64_t ageSeconds = 0) {
        std::ofstream(m_dir / rel) << "x";
        if (ageSeconds > 0) {
            // Both the access and the modification time are set back. With age 0 the file keeps
            // the current time.
            struct timeval tv[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
            ::utimes(P(rel).c_str(), tv);
        }
    }
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing.
    bool Exists(const std::string& rel) const { return fs::exists(fs::symlink_status(m_dir / rel)); }
    std::string ListBytes() const {
        std::ifstream in(m_dir / "history" / kTempFilesListName, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    void WriteList(const std::string& bytes) {
        std::ofstream(m_dir / "history" / kTempFilesListName, std::ios::binary) << bytes;
    }

    fs::path m_dir;
};

TEST_F(TempFilesTest, AppendWritesBareNamesWithCommas) {
    AppendTempFilesList(P("history"), {P("temp/123.jpg"), P("temp/-77.png")});
    // An empty set of paths adds nothing, not even a comma.
    AppendTempFilesList(P("history"), {});
    EXPECT_EQ(ListBytes(), "123.jpg,-77.png,");
    AppendTempFilesList(P("history"), {P("temp/图片.png")});
    EXPECT_EQ(ListBytes(), "123.jpg,-77.png,\xCD\xBC\xC6\xAC.png,");  // code page 936
}

TEST_F(TempFilesTest, DeleteListedFilesAcrossBlocksAndOnlyInsideTemp) {
    Touch("temp/-1234567.jpg");
    Touch("temp/89.gif");
    Touch("temp/kept.png");
    Touch("temp/tail.png");
    Touch("temp/图片.png");
    Touch("outside/victim");
    fs::create_symlink(m_dir / "outside" / "victim", m_dir / "temp" / "link.jpg");

    // Padding names push "89.gif" across the 65,536-byte boundary.
    std::string list = "-1234567.jpg,";
    while (list.size() < 65536 - 3) list += "nofile.jpg,";
    // The cut leaves 65,533 bytes, ending in the partial name "nofi". The comma added next closes
    // it at offset 65,533, so "89" fills the last two bytes of the first block and ".gif" begins
    // the second.
    list.resize(65536 - 3);
    // The code page 936 bytes must be matched to a UTF-8 name on disk. The 300-letter name is
    // longer than common file systems allow, and the pass has to cope with it.
    list += ",89.gif,../outside/victim,..,\xCD\xBC\xC6\xAC.png,link.jpg," + std::string(300, 'a') + ",tail.png";
    WriteList(list);

    DeleteListedTempFiles(P("history"), P("temp"));
    EXPECT_FALSE(Exists("temp/-1234567.jpg"));
    EXPECT_FALSE(Exists("temp/89.gif"));
    EXPECT_FALSE(Exists("temp/图片.png"));
    EXPECT_TRUE(Exists("temp/kept.png"));
    EXPECT_TRUE(Exists("temp/tail.png"));  // no final comma: not a name
    // Neither the relative path nor the link inside temp may lead to this file being deleted.
    EXPECT_TRUE(Exists("outside/victim"));
    EXPECT_TRUE(Exists("history/temp_files.txt"));
}

// Dropping an account off the remembered list forgets only the settings
// entry: the user's folder, history and the sent pictures that history
// shows (listed temporary files) stay.
TEST_F(TempFilesTest, DroppedAccountKeepsItsDataFolder) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", P("data").c_str(), 1);
    fs::create_directories(m_dir / "data" / "tarevo" / "system");
    const fs::path user = m_dir / "data" / "tarevo" / "100001";
    fs::create_directories(user / "history");
    fs::create_directories(m_dir / "data" / "tarevo" / "temp");
    std::ofstream(user / "history" / "555") << "history";
    std::ofstream(m_dir / "data" / "tarevo" / "temp" / "1.jpg") << "x";
    // Only the last part of the path is listed, so this entry stands for the 1.jpg created in the
    // temp folder above.
    AppendTempFilesList((user / "history").string(), {"/x/temp/1.jpg"});

    NoSecretStore store;
    AccountSettings s((m_dir / "data" / "tarevo" / "system" / "settings.ini").string(), store, {1920, 1080});
    // Ten accounts fit, so the eleventh login pushes out 100001, the first one saved.
    for (int i = 1; i <= 11; ++i) s.SaveAccounts(std::to_string(100000 + i), 0);

    EXPECT_FALSE(s.IsKnownAccount("100001"));
    EXPECT_TRUE(fs::exists(user / "history" / "555"));
    EXPECT_TRUE(fs::exists(user / "history" / kTempFilesListName));
    EXPECT_TRUE(fs::exists(m_dir / "data" / "tarevo" / "temp" / "1.jpg"));
    // A variable that was not set is removed again, not left empty. The checks above are EXPECT
    // because a failing ASSERT would return before this line and leave the changed value to later
    // tests.
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

TEST_F(TempFilesTest, ExitListsFromManyThreads) {
    ExitFiles files;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value since the loop goes on changing it. Each thread adds its own 50
        // names four times, thread 1 for example p50 to p99, so 800 calls leave 200 different
        // names.
        workers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) files.AddTempFile(P("temp/p" + std::to_string(i % 50 + t * 50)));
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(files.TempFiles().size(), 200u);

    Touch("temp/p3");
    Touch("temp/exit1");
    files.AddExitFile(P("temp/exit1"));
    files.AddExitFile(P("temp/missing"));
    // Only p3 of the 200 listed files exists, so deleting must carry on past missing ones.
    files.DeleteTempFiles();
    files.DeleteExitFiles();
    EXPECT_FALSE(Exists("temp/p3"));
    EXPECT_FALSE(Exists("temp/exit1"));
}

TEST_F(TempFilesTest, AppTempSweepByNameAndAge) {
    const int64_t day = 86400;
    const std::string md5(32, 'e');
    // A name of 32 hex characters goes at four days but stays at two. short.jpg stays even at 40
    // days, because its name fits neither pattern, and a folder stays although its name fits.
    Touch("temp/" + md5, 4 * day);
    Touch("temp/" + std::string(31, 'e') + "f", 2 * day);
    Touch("temp/short.jpg", 40 * day);
    Touch("temp/~p_old.jpg", 4 * day);
    Touch("temp/~p_new.jpg", day);
    fs::create_directories(m_dir / "temp" / std::string(32, 'd'));
    CleanAppTempFolder(P("temp"), time(nullptr));
    EXPECT_FALSE(Exists("temp/" + md5));
    EXPECT_TRUE(Exists("temp/" + std::string(31, 'e') + "f"));
    EXPECT_TRUE(Exists("temp/short.jpg"));
    EXPECT_FALSE(Exists("temp/~p_old.jpg"));
    EXPECT_TRUE(Exists("temp/~p_new.jpg"));
    EXPECT_TRUE(Exists("temp/" + std::string(32, 'd')));
}

TEST_F(TempFilesTest, SystemSweepTakesOnlyThisProcessTag) {
    Touch("outside/~p_1.4242_7");
    Touch("outside/~p_2.999_7");
    Touch("outside/x4242_7");
    Touch("outside/~p_3.jpg");
    // Any name contains the empty string, so without this rule an empty tag would match all the
    // "~p_" files.
    CleanSystemTempFolder(P("outside"), "");  // no tag yet: nothing goes
    EXPECT_TRUE(Exists("outside/~p_1.4242_7"));
    CleanSystemTempFolder(P("outside"), "4242_7");
    // A file goes only if it has both the "~p_" prefix and the tag. Each of the three files below
    // lacks one of them.
    EXPECT_FALSE(Exists("outside/~p_1.4242_7"));
    EXPECT_TRUE(Exists("outside/~p_2.999_7"));
    EXPECT_TRUE(Exists("outside/x4242_7"));
    EXPECT_TRUE(Exists("outside/~p_3.jpg"));
}

}  // namespace
}  // namespace model
