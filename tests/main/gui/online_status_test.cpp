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

namespace mainwnd {
namespace {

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
    ASSERT_NE(before.find("123456"), std::string::npos);
    {
        CPalvoDlg dlg(hooks);
        g_bLoggedIn = 0;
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
        ASSERT_EQ(tray.size(), 2u);
        EXPECT_EQ(tray[1], (std::pair<int32_t, std::string>{1, "tarevo (小明)"}));
    }
    g_bLoggedIn = 0;
}

}  // namespace
}  // namespace mainwnd
