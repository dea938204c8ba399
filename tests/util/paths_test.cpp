/*
 * Checks where the program keeps its data and how it creates, names, measures and deletes files
 * there. The folder getters build on one another: GetAppDataFolder finds and creates the base, the
 * sub-folder and temp-name functions add to it, and an empty base makes them return an empty
 * string as well. They read the environment and the session's globals, which the DataFolders
 * fixture sets before each test. The remaining tests cover tree creation and deletion, existence
 * and size queries, and the two functions that only work on text.
 */
#include "util/paths.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_support.h"
#include "util/session_globals.h"

using namespace util;

namespace {

// stat follows links, so a link to a folder also counts as a folder.
bool IsDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mask drops the file type and keeps the permission bits. If stat fails, the zeroed struct
// gives mode 0.
mode_t Mode(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

// Every test runs with its own XDG_DATA_HOME and HOME.
class DataFolders : public ::testing::Test {
protected:
    // The user id and instance tag are process-wide, so they are set here and cleared again in
    // TearDown. Neither the xdg nor the home folder is created, so the tests also show that the
    // getters build the whole path.
    void SetUp() override {
        m_xdg = m_dir.path() + "/xdg";
        ::setenv("XDG_DATA_HOME", m_xdg.c_str(), 1);
        ::setenv("HOME", (m_dir.path() + "/home").c_str(), 1);
        Process().g_strUserID.clear();
        Process().g_strInstanceTag = "4242123";
    }
    void TearDown() override {
        Process().g_strUserID.clear();
        Process().g_strInstanceTag.clear();
    }
    util_test::TempDir m_dir;
    std::string m_xdg;
};

TEST_F(DataFolders, DataFolderUnderXdgDataHomeIsPrivate) {
    const std::string data = GetAppDataFolder();
    EXPECT_EQ(data, m_xdg + "/tarevo/");
    EXPECT_TRUE(IsDir(data));
    // Only the owner has access, because the user's history and received files are kept below this
    // folder.
    EXPECT_EQ(Mode(data), 0700u);
    EXPECT_EQ(GetUserDataFolder(), data);
}

TEST_F(DataFolders, FallsBackToHomeAndRefusesRelativeBases) {
    ::unsetenv("XDG_DATA_HOME");
    // The home folder does not exist yet either, so every level from home down to tarevo is
    // created by this call.
    EXPECT_EQ(GetAppDataFolder(), m_dir.path() + "/home/.local/share/tarevo/");
    EXPECT_TRUE(IsDir(m_dir.path() + "/home/.local/share/tarevo"));

    // A relative XDG_DATA_HOME is ignored, as the base-directory rules say.
    ::setenv("XDG_DATA_HOME", "relative/dir", 1);
    EXPECT_EQ(GetAppDataFolder(), m_dir.path() + "/home/.local/share/tarevo/");

    // No usable base at all: failure, never the working directory.
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "not/absolute", 1);
    // The result depends on the account that runs the test, so both an empty string and an
    // absolute path are accepted.
    const std::string data = GetAppDataFolder();
    if (!data.empty()) {
        EXPECT_EQ(data[0], '/');  // the password database still gave a home
    }
}

TEST_F(DataFolders, UnusableDataFolderGivesEmptyEverywhere) {
    // A file where the product folder should be.
    ASSERT_TRUE(CreateFolderTree(m_xdg));
    util_test::WriteFile(m_xdg + "/tarevo", "x");
    // With a user set, the empty skins folder below can only come from the unusable base, not from
    // a missing user id.
    Process().g_strUserID = "123456";
    EXPECT_EQ(GetAppDataFolder(), "");
    EXPECT_EQ(GetAppSubFolder("temp"), "");
    EXPECT_EQ(GetDataSubFolder("system", true), "");
    EXPECT_EQ(GetUserSubFolder("history", "123456"), "");
    EXPECT_EQ(GetSkinsFolder(), "");
    EXPECT_EQ(GetTempFilePath(true, false), "");  // not the file-system root
    EXPECT_EQ(GetTempFilePath(true, true), "");
}

TEST_F(DataFolders, SubFolders) {
    const std::string data = m_xdg + "/tarevo/";
    // Sub-folders come back without a closing slash, unlike the data folder itself.
    EXPECT_EQ(GetAppSubFolder("temp"), data + "temp");
    EXPECT_TRUE(IsDir(data + "temp"));

    // Compose-only neither tests nor creates.
    EXPECT_EQ(GetDataSubFolder("system", true), data + "system");
    EXPECT_FALSE(IsDir(data + "system"));
    EXPECT_EQ(GetDataSubFolder("system"), data + "system");
    EXPECT_TRUE(IsDir(data + "system"));

    // Empty user id: empty, nothing created.
    EXPECT_EQ(GetUserSubFolder("history", ""), "");
    EXPECT_FALSE(IsDir(data + "history"));

    EXPECT_EQ(GetUserSubFolder("received", "123456"), data + "123456/received");
    EXPECT_TRUE(IsDir(data + "123456/received"));
    EXPECT_EQ(GetUserSubFolderB("history", "123456"), data + "123456/history");
    EXPECT_TRUE(IsDir(data + "123456/history"));

    // Names and ids never climb out of the data folder.
    for (const char* bad : {"..", ".", "a/b", "../x"}) {
        // Each bad text is tried as the user id and as the folder name, because both become path
        // components.
        EXPECT_EQ(GetUserSubFolder("history", bad), "") << bad;
        EXPECT_EQ(GetUserSubFolder(bad, "123456"), "") << bad;
        EXPECT_EQ(GetAppSubFolder(bad), "") << bad;
    }
    EXPECT_EQ(GetAppSubFolder(""), "");

    // Skins folders need the session's user and end with '/'.
    EXPECT_EQ(GetSkinsFolder(), "");
    Process().g_strUserID = "123456";
    EXPECT_EQ(GetSkinsFolder(), data + "123456/skins/");
    // Custom skins share the folder of GetSkinsFolder; system skins get one of their own.
    EXPECT_EQ(GetCustSkinsFolder(), data + "123456/skins/");
    EXPECT_EQ(GetSysSkinsFolder(), data + "123456/skinssys/");
    EXPECT_TRUE(IsDir(data + "123456/skinssys"));
}

TEST_F(DataFolders, TempNames) {
    const std::string inData = GetTempFilePath(true, false);
    const std::string tempFolder = m_xdg + "/tarevo/temp/";
    // rfind with position 0 is a starts-with test. It is an ASSERT so that the substr below works
    // on a name known to be long enough.
    ASSERT_EQ(inData.rfind(tempFolder + "~p_", 0), 0u) << inData;
    // Eight characters are the dot and the seven digits of the tag set in SetUp.
    EXPECT_EQ(inData.substr(inData.size() - 8), ".4242123");

    // The JPEG form has to end in .jpg, so it carries no instance tag.
    const std::string jpeg = GetTempFilePath(true, true);
    ASSERT_EQ(jpeg.rfind(tempFolder + "~p_", 0), 0u) << jpeg;
    EXPECT_EQ(jpeg.substr(jpeg.size() - 4), ".jpg");
    EXPECT_EQ(jpeg.find("4242123"), std::string::npos);

    // This file may lie outside the test's own folder, so the test unlinks it at the end.
    const std::string sys = MakeTempFileName();
    ASSERT_FALSE(sys.empty());
    EXPECT_EQ(sys[0], '/');
    EXPECT_NE(sys.find("/~p_"), std::string::npos);
    EXPECT_EQ(sys.substr(sys.size() - 8), ".4242123");
    EXPECT_NE(sys.rfind('/'), 0u) << "never in the file-system root";

    // Each name is reserved: it exists, is ours alone, and is never handed out twice.
    EXPECT_TRUE(FileExists(sys));
    EXPECT_EQ(Mode(sys), 0600u);
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i)
        names.push_back(GetTempFilePath(true, true));
    // Sorting brings equal names side by side, which is the only place adjacent_find looks.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    ::unlink(sys.c_str());
}

TEST_F(DataFolders, CreateFolderTree) {
    const std::string deep = m_dir.path() + "/a/b/c";
    EXPECT_TRUE(CreateFolderTree(deep));
    EXPECT_TRUE(IsDir(m_dir.path() + "/a/b/c"));
    EXPECT_TRUE(CreateFolderTree(deep + "/"));  // exists already
    EXPECT_FALSE(CreateFolderTree("relative/path"));
    EXPECT_FALSE(CreateFolderTree(""));
    // A path with parent steps is refused as a whole, even though folder a exists.
    EXPECT_FALSE(CreateFolderTree(m_dir.path() + "/a/../../escape"));
    // A file in the way stops the tree; the levels before it stay.
    util_test::WriteFile(m_dir.path() + "/a/file", "x");
    EXPECT_FALSE(CreateFolderTree(m_dir.path() + "/a/file/sub"));

    // Many threads building overlapping trees all succeed.
    std::vector<std::thread> threads;
    std::atomic<int> ok {0};
    // i % 2 gives two targets, r0 and r1, with p/q in common. Threads therefore race on the same
    // levels, and finding that another thread has just made a folder must count as success.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (CreateFolderTree(m_dir.path() + "/p/q/r" + std::to_string(i % 2)))
                ++ok;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 8);
}

TEST_F(DataFolders, DeleteFolderTreeRemovesAllButNeverFollowsLinks) {
    const std::string root = m_dir.path() + "/tree";
    ASSERT_TRUE(CreateFolderTree(root + "/x/y"));
    util_test::WriteFile(root + "/f", "1");
    util_test::WriteFile(root + "/x/y/g", "2");
    const std::string outside = m_dir.path() + "/outside";
    ASSERT_TRUE(CreateFolderTree(outside));
    util_test::WriteFile(outside + "/keep", "3");
    // The link sits inside the tree and points to a folder beside it. Deleting must remove the
    // link itself and leave the target's content alone.
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/x/link").c_str()), 0);

    DeleteFolderTree(root + "/");
    // FileExists is also true for folders, so false here means that the root itself is gone.
    EXPECT_FALSE(FileExists(root));
    EXPECT_TRUE(FileExists(outside + "/keep"));
    DeleteFolderTree(root);  // missing: nothing happens
}

TEST_F(DataFolders, ExistenceTests) {
    const std::string folder = m_dir.path() + "/f";
    ASSERT_TRUE(CreateFolderTree(folder));
    util_test::WriteFile(folder + "/file", "abc");
    EXPECT_TRUE(FolderExists(folder));
    EXPECT_TRUE(FolderExists(folder + "/"));
    EXPECT_TRUE(FolderExistsW(folder + "/"));
    EXPECT_FALSE(FolderExists(folder + "/file"));
    EXPECT_FALSE(FolderExists(folder + "/none"));
    EXPECT_FALSE(FolderExists(""));
    EXPECT_TRUE(FileExists(folder + "/file"));
    // FileExists accepts anything at the path, folders too, whereas FolderExists refuses a plain
    // file.
    EXPECT_TRUE(FileExists(folder));
    EXPECT_FALSE(FileExists(folder + "/none"));
}

TEST_F(DataFolders, InlineImageFileTakesTheFirstExtensionThatExists) {
    const std::string folder = m_dir.path() + "/img";
    ASSERT_TRUE(CreateFolderTree(folder));
    EXPECT_EQ(FindInlineImageFile(folder, 7), "");
    util_test::WriteFile(folder + "/7.png", "p");
    EXPECT_EQ(FindInlineImageFile(folder + "/", 7), folder + "/7.png");
    util_test::WriteFile(folder + "/7.gif", "g");
    util_test::WriteFile(folder + "/-3.jpg", "j");
    // Both 7.png and 7.gif exist now and gif wins, so it is tried before png.
    EXPECT_EQ(FindInlineImageFile(folder, 7), folder + "/7.gif");
    // Negative ids are valid, and the minus sign is part of the file name.
    EXPECT_EQ(FindInlineImageFile(folder, -3), folder + "/-3.jpg");
    EXPECT_EQ(FindInlineImageFile("", 7), "");
}

TEST_F(DataFolders, FileSizes) {
    const std::string dir = m_dir.path();
    util_test::WriteFile(dir + "/empty", "");
    util_test::WriteFile(dir + "/five", "12345");
    // 0 stands for missing, empty and folder alike, so callers can't tell these apart by size.
    EXPECT_EQ(GetFileSize32(dir + "/none"), 0u);
    EXPECT_EQ(GetFileSize32(dir + "/empty"), 0u);
    EXPECT_EQ(GetFileSize32(dir), 0u);  // a folder has no size here
    EXPECT_EQ(GetFileSize32(dir + "/five"), 5u);
    EXPECT_EQ(GetFileSize32B(dir + "/five"), 5u);
    // Returns the size, not just true or false.
    EXPECT_EQ(PathExists(dir + "/five"), 5u);
    EXPECT_EQ(GetFileSize64(dir + "/five"), 5u);

    // A sparse file of exactly 4 GiB: the 32-bit form must not call it empty.
    const std::string huge = dir + "/huge";
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The result is kept so that the descriptor is closed before the test may skip.
    const bool sized = ::ftruncate(fd, 0x100000000LL) == 0;
    ::close(fd);
    if (!sized)
        GTEST_SKIP() << "file system refuses a 4 GiB sparse file";
    EXPECT_EQ(GetFileSize64(huge), 0x100000000ull);
    // The low 32 bits of 0x100000000 are all zero, so a plain cast would give 0. The size is held
    // at the 32-bit maximum instead.
    EXPECT_EQ(GetFileSize32(huge), 0xFFFFFFFFu);
    EXPECT_NE(PathExists(huge), 0u);
}

TEST(FileTimestamp, Format) {
    std::tm t {};
    t.tm_year = 2013 - 1900;
    // tm_mon counts from 0, so 4 is May and prints as 05.
    t.tm_mon = 4;
    t.tm_mday = 7;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 22;
    EXPECT_EQ(FormatFileTimestamp(t), "2013-05-07 14 03 22");
    // Ten characters of date, one space and eight of time.
    EXPECT_EQ(FormatFileTimestamp().size(), 19u);
}

TEST(SetFileEntryName, Table) {
    // Where after equals before, the function must leave the name untouched. That happens when the
    // file is not under root, and, with an empty root, when no folder precedes the file name.
    // Otherwise an empty root leaves just the last component.
    struct Case { const char* full; const char* root; const char* before; const char* after; };
    const Case cases[] = {
        {"/home/u/docs/a/b.txt", "/home/u/docs", "old", "a/b.txt"},
        {"/home/u/docs/a/b.txt", "/home/u/docs/", "old", "a/b.txt"},
        {"/home/u/docs/a/b.txt", "/home/u/other", "old", "old"},
        {"/home/u/docs/a/b.txt", "/home/u/Docs", "old", "old"},  // case-sensitive
        {"/home/u/docs/a/b.txt", "", "old", "b.txt"},
        {"b.txt", "", "old", "old"},
        {"/b.txt", "", "old", "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.full) + " | " + c.root);
        std::string rel = c.before;
        SetFileEntryName(rel, c.full, c.root);
        EXPECT_EQ(rel, c.after);
    }
}
