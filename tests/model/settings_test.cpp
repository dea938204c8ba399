/*
 * Tests for the account settings kept in an INI file: reading and rewriting its text, and the list
 * of up to ten remembered accounts in sections 0 to 9. The fixture tests save through an
 * AccountSettings built by Make, then check the result with IniRead, the raw file text or a second
 * AccountSettings, so what reached the disk is checked apart from what is in memory. Remembered
 * tokens pass through a SecretStore. The fixture's m_store outlives the settings objects of a
 * test, so a handle sealed through one can be opened through the next. Section 0 belongs to the
 * account that logged in last.
 */
#include "model/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "util/crc32.h"
#include "util/text.h"

namespace model {
namespace {

namespace fs = std::filesystem;

// Seals into memory; handles look like Base64 so they are never all-hex.
class FakeStore final : public SecretStore {
public:
    // Forgetting first keeps at most one item per account, so sealing again for an account makes
    // its earlier handle useless. The counter rises before use, so the first handle is "S1==", and
    // a number is not reused after its item is erased.
    std::optional<std::string> Seal(const std::string& account, const std::string& plain) override {
        Forget(account);
        std::string h = "S" + std::to_string(++m_next) + "==";
        m_items[h] = {account, plain};
        return h;
    }
    std::optional<std::string> Unseal(const std::string& sealed) override {
        auto it = m_items.find(sealed);
        if (it == m_items.end()) return std::nullopt;
        return it->second.second;
    }
    void Forget(const std::string& account) override {
        std::erase_if(m_items, [&](const auto& kv) { return kv.second.first == account; });
    }
    // Maps a handle to its account and plain text. It is public so that tests can look at what was
    // sealed.
    std::map<std::string, std::pair<std::string, std::string>> m_items;
    int m_next = 0;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time in separate folders.
        // The folder is removed before use in case an earlier run with the same id left one
        // behind.
        m_root = fs::temp_directory_path() / ("settings_test_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "system");
        // Only the folder is created. Tests start without a settings.ini, and
        // PerKeyWritersAndRemove depends on that.
        m_path = (m_root / "system" / "settings.ini").string();
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The expected window positions below are worked out from this 1920 by 1080 screen, so
    // changing it changes them too.
    AccountSettings Make(SecretStore& store) { return AccountSettings(m_path, store, {1920, 1080}); }
    std::string FileText() const {
        std::ifstream in(m_path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the next call reads it.
    void WriteFile(const std::string& text) { std::ofstream(m_path) << text; }

    fs::path m_root;
    std::string m_path;
    FakeStore m_store;
};

TEST(IniFileTest, KeyByKeySemantics) {
    IniFile ini;
    ini.Parse("; comment\n[A]\nKey = one \nOther=x\n\n[b]\nk=2\n");
    EXPECT_EQ(ini.Get("a", "KEY", 260), "one");  // names match without case, value trimmed
    EXPECT_EQ(ini.Get("A", "missing", 260), "");
    EXPECT_EQ(ini.Get("C", "k", 260), "");
    EXPECT_EQ(ini.Get("A", "Key", 3), "on");  // a buffer of 3 holds two characters

    ini.Set("A", "Key", "new");
    ini.Set("A", "Added", "v");
    ini.Set("NEW", "k", "line1\nline2");
    std::string text = ini.Text();
    // The replaced key loses the spaces around its equals sign, while the comment and the
    // untouched lines stay as they were. An added key goes after the last key of its section,
    // before the blank line, and a new section goes at the end. The line break inside a value
    // becomes a space, since it would otherwise start a new line of the file.
    EXPECT_EQ(text, "; comment\n[A]\nKey=new\nOther=x\nAdded=v\n\n[b]\nk=2\n[NEW]\nk=line1 line2\n");
}

TEST(IniFileTest, ReadCutsByCharactersNotBytes) {
    IniFile ini;
    ini.Parse("[s]\nk=中文字\n");
    // A size of 3 leaves room for two characters, which are six bytes in UTF-8. Cutting by bytes
    // would split the first character.
    EXPECT_EQ(ini.Get("s", "k", 3), "中文");
}

TEST_F(SettingsTest, FirstLoginCreatesTenSectionsPrivately) {
    AccountSettings s = Make(m_store);
    s.LoadAccounts();
    EXPECT_TRUE(s.g_vecAccounts.empty());

    s.SaveAccounts("123456", 2);
    ASSERT_EQ(s.g_vecAccounts.size(), 1u);
    // A first login places the window 296 from the right edge, here at 1624. Loading an
    // out-of-range value uses 321 instead, see LoadSanitisesEachKey.
    EXPECT_EQ(s.g_vecAccounts[0].m_nLeft, 1920 - 296);
    EXPECT_EQ(IniRead(m_path, "0", "ID", 260), "123456");
    EXPECT_EQ(IniRead(m_path, "0", "OnlineStatus", 260), "2");
    EXPECT_EQ(IniRead(m_path, "0", "JoinGroup", 260), "8");
    IniFile ini;
    ASSERT_TRUE(LoadIni(m_path, ini));
    for (int sec = 1; sec <= 9; ++sec) {
        for (const char* key : {"ID", "OnlineStatus", "JoinGroup", "Left", "Top", "PreferedCamera",
                                "PreferedMicrophone", "PreferedSpeaker", "CustSkin", "CustSkinSys", "RemMe"}) {
            // Get gives an empty string for a missing key as well as for an empty one, so Has is
            // needed to show that all eleven keys were written.
            EXPECT_TRUE(ini.Has(std::to_string(sec), key)) << sec << " " << key;
            EXPECT_EQ(ini.Get(std::to_string(sec), key, 260), "");
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, EleventhAccountDropsTheLastOnlyFromSettings) {
    AccountSettings s = Make(m_store);
    for (int i = 1; i <= 10; ++i) s.SaveAccounts(std::to_string(100000 + i), 0);
    EXPECT_EQ(s.g_vecAccounts.size(), 10u);
    // Sections now hold 100010 .. 100001; 100001 sits in section 9.
    EXPECT_EQ(IniRead(m_path, "9", "ID", 260), "100001");

    s.SaveAccounts("200000", 0);
    EXPECT_EQ(s.g_vecAccounts.size(), 10u);
    EXPECT_EQ(IniRead(m_path, "0", "ID", 260), "200000");
    // The new account takes section 0 and the others move down by one, so 100010 goes from 0 to 1
    // and 100002 from 8 to 9. That leaves no section for 100001.
    EXPECT_EQ(IniRead(m_path, "1", "ID", 260), "100010");
    EXPECT_EQ(IniRead(m_path, "9", "ID", 260), "100002");
    EXPECT_FALSE(s.IsKnownAccount("100001"));
}

TEST_F(SettingsTest, ReloginMovesAccountFirstAndKeepsItsValues) {
    AccountSettings s = Make(m_store);
    for (int i = 1; i <= 5; ++i) s.SaveAccounts(std::to_string(100000 + i), 0);
    // 100001 is in section 4; give it values, then log in again with it.
    AccountRecord& r = s.g_vecAccounts[4];
    ASSERT_EQ(r.m_strID, "100001");
    // These changes are made in memory only; the SaveAccounts call below carries them to the file.
    // Do not use r after that call, because it reorders the records.
    r.m_strCustSkin = "a.png";
    r.m_n64PreferedCamera = 3;
    r.m_strRemMe = std::string(32, 'a');
    s.SaveAccounts("100001", 3);

    // A fresh object knows only what the file and the shared store hold, so the checks below cover
    // the saved order and values.
    AccountSettings back = Make(m_store);
    back.LoadAccounts();
    ASSERT_EQ(back.g_vecAccounts.size(), 5u);
    std::vector<std::string> order;
    for (auto& a : back.g_vecAccounts) order.push_back(a.m_strID);
    EXPECT_EQ(order, (std::vector<std::string>{"100001", "100005", "100004", "100003", "100002"}));
    EXPECT_EQ(back.g_vecAccounts[0].m_strCustSkin, "a.png");
    EXPECT_EQ(back.g_vecAccounts[0].m_n64PreferedCamera, 3);
    EXPECT_EQ(back.g_vecAccounts[0].m_nOnlineStatus, 3);
    EXPECT_EQ(back.g_vecAccounts[0].m_strRemMe, std::string(32, 'a'));
}

TEST_F(SettingsTest, LoadSanitisesEachKey) {
    // Section numbers and record positions differ here: sections 1 and 3 are skipped, so sections
    // 0, 2 and 4 become records 0, 1 and 2.
    WriteFile(
        "[0]\nID=111111\nOnlineStatus=\nJoinGroup=9\nLeft=-5\nTop=\n"
        "[1]\nID=abc\n"
        "[2]\nID=222222\nOnlineStatus=7\nJoinGroup=-1\nLeft=5000\nTop=5000\nPreferedSpeaker=-4\n"
        "[3]\nID=111111\n"
        "[4]\nID=333333\nOnlineStatus=2x\nJoinGroup=3\nLeft=10\nTop=1080\n");
    AccountSettings s = Make(m_store);
    s.LoadAccounts();
    ASSERT_EQ(s.g_vecAccounts.size(), 3u);  // "abc" and the repeated id are skipped
    const auto& a = s.g_vecAccounts[0];
    const auto& b = s.g_vecAccounts[1];
    const auto& c = s.g_vecAccounts[2];
    EXPECT_EQ(a.m_strID, "111111");
    // An empty status loads as 1, but a number out of range, such as the 7 in section 2, loads as
    // 0.
    EXPECT_EQ(a.m_nOnlineStatus, 1);
    EXPECT_EQ(a.m_nJoinGroup, 8);
    // A negative Left is moved to the screen edge, while one beyond the right side, such as 5000,
    // is replaced by 1920 - 321 = 1599.
    EXPECT_EQ(a.m_nLeft, 0);
    EXPECT_EQ(a.m_nTop, 1080 - 566);
    EXPECT_EQ(b.m_strID, "222222");
    EXPECT_EQ(b.m_nOnlineStatus, 0);
    EXPECT_EQ(b.m_nJoinGroup, 8);
    EXPECT_EQ(b.m_nLeft, 1920 - 321);
    EXPECT_EQ(b.m_nTop, 1080 - 566);
    // Device numbers are not held to a range, so a negative one is kept.
    EXPECT_EQ(b.m_n64PreferedSpeaker, -4);
    // The leading digits count and the rest is ignored, so "2x" is read as 2.
    EXPECT_EQ(c.m_nOnlineStatus, 2);
    EXPECT_EQ(c.m_nJoinGroup, 3);
    EXPECT_EQ(c.m_nLeft, 10);
    // A Top equal to the screen height is still accepted; 5000 above falls back to 1080 - 566 =
    // 514.
    EXPECT_EQ(c.m_nTop, 1080);
}

TEST_F(SettingsTest, RememberedTokenIsSealedNeverClear) {
    AccountSettings s = Make(m_store);
    s.SaveAccounts("123456", 0);
    s.SaveRememberedPassword("123456", "0123456789abcdef0123456789abcdef", "GLS", "A1B2C3D4E5F6");
    // The same four values as in the call above, but in another order: here the machine value
    // comes first and the account third.
    std::string token = MakeRememberedToken("A1B2C3D4E5F6", "0123456789abcdef0123456789abcdef", "123456", "GLS");
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(s.g_vecAccounts[0].m_strRemMe, token);
    // The whole file is searched, so the token may not turn up under any other key either.
    EXPECT_EQ(FileText().find(token), std::string::npos);
    ASSERT_EQ(m_store.m_items.size(), 1u);
    EXPECT_EQ(m_store.m_items.begin()->second.second.size(), 64u);  // token + filler

    AccountSettings back = Make(m_store);
    back.LoadAccounts();
    // The sealed text has 64 characters, and loading hands back just the 32 of the token.
    EXPECT_EQ(back.g_vecAccounts.at(0).m_strRemMe, token);

    // Without a credential store the account is remembered without its token.
    NoSecretStore none;
    AccountSettings plain = Make(none);
    plain.LoadAccounts();
    plain.SaveAccounts("123456", 0);
    // The token is put straight into the record so that the next save has one to write. As it
    // cannot be sealed, the key is left empty instead of holding the clear token.
    plain.g_vecAccounts[0].m_strRemMe = token;
    plain.SaveAccounts("123456", 0);
    EXPECT_EQ(IniRead(m_path, "0", "RemMe", 260), "");
    EXPECT_EQ(IniRead(m_path, "0", "ID", 260), "123456");
}

TEST_F(SettingsTest, UnsealedLegacyValues) {
    const std::string hex64(64, 'f');
    WriteFile("[0]\nID=111111\nRemMe=" + hex64 + "\n[1]\nID=222222\nRemMe=0123456789abcdef0123\n"
              "[2]\nID=333333\nRemMe=S99==\n");
    AccountSettings s = Make(m_store);
    s.LoadAccounts();
    ASSERT_EQ(s.g_vecAccounts.size(), 3u);
    // An all-hex value is taken as an unsealed token and cut to 32 characters. A shorter one, such
    // as the 20 characters in section 1, is kept whole.
    EXPECT_EQ(s.g_vecAccounts[0].m_strRemMe, std::string(32, 'f'));
    EXPECT_EQ(s.g_vecAccounts[1].m_strRemMe, "0123456789abcdef0123");
    EXPECT_EQ(s.g_vecAccounts[2].m_strRemMe, "");  // a handle the store no longer knows
}

TEST_F(SettingsTest, ClearingPasswordActsOnTheGivenAccountOnly) {
    AccountSettings s = Make(m_store);
    s.SaveAccounts("222222", 0);
    s.SaveAccounts("111111", 0);  // logged in, first
    s.SaveRememberedPassword("111111", "d", "g", "M");
    s.SaveRememberedPassword("222222", "d", "g", "M");
    const std::string mine = s.g_vecAccounts[0].m_strRemMe;

    // An empty digest and group clear the token. The account is in section 1, so this also shows
    // that the call goes by id and does not simply act on the logged-in account in section 0.
    s.SaveRememberedPassword("222222", "", "", "M");
    EXPECT_EQ(s.g_vecAccounts[1].m_strRemMe, "");
    EXPECT_EQ(IniRead(m_path, "1", "RemMe", 260), "");
    EXPECT_EQ(s.g_vecAccounts[0].m_strRemMe, mine);
    EXPECT_NE(IniRead(m_path, "0", "RemMe", 260), "");

    const std::string before = FileText();
    s.SaveRememberedPassword("999999", "d", "g", "M");  // no section: nothing changes
    EXPECT_EQ(FileText(), before);
}

TEST_F(SettingsTest, PerKeyWritersAndRemove) {
    AccountSettings s = Make(m_store);
    s.SaveCustSkin("x.png");  // no account yet: nothing
    EXPECT_FALSE(fs::exists(m_path));

    s.SaveAccounts("123456", 0);
    // These writers take no account id and write to section 0. The position is stored as given, so
    // -10 stays in the file; negative values are corrected on loading.
    s.SaveWindowPos(-10, 40);
    s.SavePreferedMicrophone(-1);
    s.SaveCustSkinSys("皮肤.jpg");
    s.SaveJoinGroup(5);
    EXPECT_EQ(IniRead(m_path, "0", "Left", 260), "-10");
    EXPECT_EQ(IniRead(m_path, "0", "Top", 260), "40");
    EXPECT_EQ(IniRead(m_path, "0", "PreferedMicrophone", 260), "-1");
    EXPECT_EQ(IniRead(m_path, "0", "CustSkinSys", 260), "皮肤.jpg");
    EXPECT_EQ(s.g_vecAccounts[0].m_nJoinGroup, 5);
    EXPECT_EQ(s.g_vecAccounts[0].m_nLeft, 1920 - 296);  // the window position changes no record

    s.SaveNav(2, "<b>shop</b>");
    s.RemoveAccount("123456");
    EXPECT_TRUE(s.g_vecAccounts.empty());
    for (int sec = 0; sec <= 9; ++sec) EXPECT_EQ(IniRead(m_path, std::to_string(sec), "ID", 260), "");
    EXPECT_EQ(s.LoadNav(2), "<b>shop</b>");  // other sections stay
}

TEST_F(SettingsTest, NavCacheAndCrc) {
    AccountSettings s = Make(m_store);
    // With no page cached the checksum is "0", the same answer as for the unused number 4 below.
    EXPECT_EQ(s.GetNavCrc(3), "0");
    s.SaveNav(3, "导航 page");
    EXPECT_EQ(s.LoadNav(3), "导航 page");
    std::string gbk = util::StringToCp936("导航 page");
    // The checksum is taken over the code page 936 bytes, not the UTF-8 text, and given as a
    // decimal string. The two encodings differ for the Chinese characters, so the conversion must
    // come first.
    EXPECT_EQ(s.GetNavCrc(3), std::to_string(util::Crc32(gbk.size(), gbk.data())));
    EXPECT_EQ(s.GetNavCrc(4), "0");
}

TEST(ParseLeadingInt64Test, Table) {
    // Leading spaces and a sign are accepted, reading stops at the first other character, and text
    // without digits gives 0. Values too large for 64 bits stop at the nearest limit instead of
    // wrapping.
    const std::pair<const char*, int64_t> cases[] = {
        {"", 0}, {"abc", 0}, {"12ab", 12}, {"-7", -7}, {"+5", 5}, {"  42", 42},
        {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN}};
    for (auto [text, want] : cases) EXPECT_EQ(ParseLeadingInt64(text), want) << text;
}

}  // namespace
}  // namespace model
