// The online-status setters of the main window, without a page.
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "main/accounts.h"
#include "main/core/session.h"
#include "main/core/session_hooks.h"
#include "main/palvo_dlg.h"
#include "main/presence_controller.h"
#include "model/globals.h"
#include "model/temp_files.h"
#include "util/paths.h"

namespace mainwnd {
namespace {

// Checks what a status change touches before and after login, and what remains of an account that
// falls off the remembered list. The first test compares the settings file's whole text before and
// after each setter and collects tray updates through a hook. The second uses real files in the
// history and temp folders. Both work on process-wide state: the session, the login flag and the
// saved accounts.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(OnlineStatus, LoginViewChangesOnlyTheGlobalSessionSavesAndShowsTheTray) {
    std::vector<std::pair<int32_t, std::string>> tray;
    SessionHooks hooks;
    hooks.updateTrayIcon = [&](int32_t status, const std::string& tip) { tray.emplace_back(status, tip); };
    {
        std::lock_guard lock(model::g_csGlobal);
        model::Session().g_strNickname = "小明";
    }
    Accounts().SaveAccounts("123456", 0);
    const std::string before = ReadFile(SettingsIniPath());
    // Proves the snapshot holds the account; two empty reads would also compare equal below.
    ASSERT_NE(before.find("123456"), std::string::npos);
    {
        CPalvoDlg dlg(hooks);
        g_bLoggedIn = 0;
        // Even with the argument 1, which saves once logged in, nothing is written while logged
        // out.
        dlg.Get<PresenceController>().SetOnlineStatusBusy(1);
        EXPECT_EQ(model::OnlineStatus(), 2);
        EXPECT_TRUE(tray.empty());
        EXPECT_EQ(ReadFile(SettingsIniPath()), before);

        g_bLoggedIn = 1;
        dlg.Get<PresenceController>().SetOnlineStatusAway(0);  // the idle switch: not remembered
        EXPECT_EQ(model::OnlineStatus(), 3);
        EXPECT_EQ(ReadFile(SettingsIniPath()), before);
        dlg.Get<PresenceController>().SetOnlineStatusInvisible(1);
        EXPECT_EQ(model::OnlineStatus(), 1);
        EXPECT_NE(ReadFile(SettingsIniPath()).find("OnlineStatus=1"), std::string::npos);
        // Away and Invisible each updated the tray; the Busy set before login did not.
        ASSERT_EQ(tray.size(), 2u);
        EXPECT_EQ(tray[1], (std::pair<int32_t, std::string>{1, "tarevo (小明)"}));
    }
    // The flag is global, so it is put back for the tests that run later.
    g_bLoggedIn = 0;
}

// An account pushed off the remembered list loses only its settings entry:
// its history and the sent pictures that history shows stay.
TEST(OnlineStatus, AnAccountDroppedOffTheListKeepsItsSentPictures) {
    const std::string history = util::GetUserSubFolderB("history", "200001");
    const std::string temp = util::GetAppSubFolder("temp");
    ASSERT_FALSE(history.empty());
    ASSERT_FALSE(temp.empty());
    std::ofstream(history + "/555") << "history";
    std::ofstream(temp + "/dropped-1.jpg") << "x";
    // Lists the picture under this history folder, linking it to the account about to be dropped.
    model::AppendTempFilesList(history, {temp + "/dropped-1.jpg"});
    // Saves 200001 to 200011 in turn; the eleventh pushes out the first, the oldest.
    for (int i = 1; i <= 11; ++i) Accounts().SaveAccounts(std::to_string(200000 + i), 0);
    EXPECT_FALSE(Accounts().IsKnownAccount("200001"));
    EXPECT_TRUE(std::ifstream(temp + "/dropped-1.jpg").good());
    EXPECT_TRUE(std::ifstream(history + "/555").good());
}

}  // namespace
}  // namespace mainwnd
