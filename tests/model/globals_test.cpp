#include "model/globals.h"

#include <gtest/gtest.h>

namespace model {
namespace {

TEST(GlobalsTest, StartValues) {
    const UserOptions o = g_Options;
    EXPECT_EQ(o.palvo_opt_idleswitchstatus, 2);
    EXPECT_EQ(o.palvo_opt_msg_sound, 1);
    EXPECT_EQ(o.palvo_opt_autohidenav, 1);
    EXPECT_EQ(o.palvo_opt_idleminutes, 0);
    EXPECT_EQ(o.privacy_beforeadd_question, "");
    EXPECT_TRUE(o == g_OptionsAtLogin);
    EXPECT_TRUE(o == InitUserOptions());

    EXPECT_EQ(g_SysInfo.release_version, "");
    EXPECT_EQ(g_SysInfo.release_update_size, 0);
    EXPECT_EQ(g_SysInfo.enable_crowd + g_SysInfo.enable_conf + g_bEnableMob, 0);

    EXPECT_EQ(g_nDesktopView, 1);
    EXPECT_EQ(g_nDesktopViewAtLogin, g_nDesktopView);
    EXPECT_EQ(g_nDefaultGroupId, -1);
    EXPECT_EQ(g_nDefaultGroupIdAtLogin, -1);
    EXPECT_EQ(g_bJustLoggedIn, 1);
    EXPECT_EQ(g_bStopTrayAnimation.load(), 1);
    EXPECT_EQ(g_bNetworkAlive.load(), 1);
    EXPECT_EQ(g_nOnlineStatus, 0);

    // The skin options are the fields of g_Options themselves.
    g_Options.palvo_opt_skin = 9;
    EXPECT_EQ(g_nOptSkin, 9);
    g_Options.palvo_opt_skin = 0;
}

TEST(GlobalsTest, ResetSearchConditionsZeroesAll29) {
    g_SearchConditions.gender = 1;
    g_SearchConditions.drinking = 2;
    g_SearchConditions.career = 3;
    ResetSearchConditions();
    const auto* fields = reinterpret_cast<const int32_t*>(&g_SearchConditions);
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(fields[i], 0) << i;
}

}  // namespace
}  // namespace model
