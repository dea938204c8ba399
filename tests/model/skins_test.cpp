/*
 * Tests how a custom skin is picked from a folder, remembered in the account settings and
 * restored. SkinChooser steps through the files while keeping a set of those already shown, and
 * each pick is saved under CustSkin in section 0, which the tests read back from the file. The
 * option variables belong to the fixture, so a test can see or change what the chooser uses.
 */
#include "model/skins.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace model {
namespace {

namespace fs = std::filesystem;

fs::path TestDir() {
    return fs::temp_directory_path() / ("skins_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

class SkinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "system");
        // A folder with an image extension: it must be left out because of its type, as its name
        // would pass.
        fs::create_directories(m_dir / "skins" / "sub.png");
        fs::create_directories(m_dir / "skinssys");
        for (const char* f : {"a.png", "b.jpg", "c.gif"}) std::ofstream(m_dir / "skins" / f) << "x";
        // The skin is saved to the first account's section, so without a login nothing would be
        // remembered.
        m_accounts.SaveAccounts("123456", 0);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Cust() const { return (m_dir / "skins").string() + "/"; }
    std::string Remembered() const { return IniRead(m_accounts.Path(), "0", "CustSkin", 260); }

    // The order of these members matters: each initialiser below uses members declared above it.
    fs::path m_dir = TestDir();
    NoSecretStore m_store;
    AccountSettings m_accounts{(m_dir / "system" / "settings.ini").string(), m_store, {1920, 1080}};
    int m_opt = 0;
    int m_optSys = 0;
    SkinChooser m_skins{m_accounts, Cust(), (m_dir / "skinssys").string() + "/", m_opt, m_optSys};
};

TEST_F(SkinsTest, CyclesThroughFilesAndStartsAgain) {
    EXPECT_EQ(m_skins.GetNextCustSkin(), Cust() + "a.png");
    EXPECT_EQ(Remembered(), "a.png");
    EXPECT_EQ(m_skins.GetNextCustSkin(), Cust() + "b.jpg");
    EXPECT_EQ(m_skins.GetNextCustSkin(), Cust() + "c.gif");
    EXPECT_EQ(Remembered(), "c.gif");
    // The empty result ends the round and clears the shown files, so the next call starts again at
    // a.png.
    EXPECT_EQ(m_skins.GetNextCustSkin(), "");  // sub-folders are never offered
    EXPECT_EQ(m_skins.GetNextCustSkin(), Cust() + "a.png");
    EXPECT_EQ(m_opt, 0);
    EXPECT_EQ(m_skins.GetNextCustSkinSys(), "");  // empty folder
}

TEST_F(SkinsTest, ChosenAndRestoredFilesAreSkipped) {
    m_skins.SetCustSkin("b.jpg");
    EXPECT_EQ(m_opt, kCustomSkinOption);
    EXPECT_EQ(Remembered(), "b.jpg");
    // Choosing b.jpg also marked it as shown, so the round goes from a.png straight to c.gif.
    EXPECT_EQ(m_skins.GetNextCustSkin(), Cust() + "a.png");
    EXPECT_EQ(m_skins.GetNextCustSkin(), Cust() + "c.gif");
    EXPECT_EQ(m_skins.GetNextCustSkin(), "");

    // Restoring with the custom option on marks the file as shown.
    m_accounts.SaveCustSkin("a.png");
    EXPECT_EQ(m_skins.ApplyCustSkin(), Cust() + "a.png");
    EXPECT_EQ(m_skins.GetNextCustSkin(), Cust() + "b.jpg");

    m_opt = 0;
    m_skins.g_setShownCustSkins.clear();
    // With the option off the file name is still returned, but it is not marked as shown.
    EXPECT_EQ(m_skins.ApplyCustSkin(), Cust() + "b.jpg");  // the cycle stored it
    EXPECT_TRUE(m_skins.g_setShownCustSkins.empty());

    // The second name leads from the skins folder to a file that does exist, so checking for
    // existence alone would not reject it.
    for (const char* gone : {"deleted.png", "../system/settings.ini"}) {
        m_accounts.SaveCustSkin(gone);
        EXPECT_EQ(m_skins.ApplyCustSkin(), "") << gone;
    }
}

}  // namespace
}  // namespace model
