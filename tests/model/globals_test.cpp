#include "model/globals.h"

#include <gtest/gtest.h>

namespace model {
namespace {

TEST(GlobalsTest, StartValues) {
    const UserOptions o = Session().g_Options;
    EXPECT_EQ(o.palvo_opt_idleswitchstatus, 2);
    EXPECT_EQ(o.palvo_opt_msg_sound, 1);
    EXPECT_EQ(o.palvo_opt_autohidenav, 1);
    EXPECT_EQ(o.palvo_opt_idleminutes, 0);
    EXPECT_EQ(o.privacy_beforeadd_question, "");
    EXPECT_TRUE(o == Session().g_OptionsAtLogin);
    EXPECT_TRUE(o == InitUserOptions());

    EXPECT_EQ(Session().g_SysInfo.release_version, "");
    EXPECT_EQ(Session().g_SysInfo.release_update_size, 0);
    EXPECT_EQ(Session().g_SysInfo.enable_crowd + Session().g_SysInfo.enable_conf + Session().g_bEnableMob, 0);

    EXPECT_EQ(Session().g_nDesktopView, 1);
    EXPECT_EQ(Session().g_nDesktopViewAtLogin, Session().g_nDesktopView);
    EXPECT_EQ(Session().g_nDefaultGroupId, -1);
    EXPECT_EQ(Session().g_nDefaultGroupIdAtLogin, -1);
    EXPECT_EQ(Session().g_bJustLoggedIn, 1);
    EXPECT_EQ(Session().g_bStopTrayAnimation.load(), 1);
    EXPECT_EQ(Session().g_bNetworkAlive.load(), 1);
    EXPECT_EQ(OnlineStatus(), 0);

    // The skin options are the fields of g_Options themselves.
    Session().g_Options.palvo_opt_skin = 9;
    EXPECT_EQ(Session().g_nOptSkin, 9);
    Session().g_Options.palvo_opt_skin = 0;
}

TEST(GlobalsTest, ResetSearchConditionsZeroesAll29) {
    Session().g_SearchConditions.gender = 1;
    Session().g_SearchConditions.drinking = 2;
    Session().g_SearchConditions.career = 3;
    ResetSearchConditions();
    const auto* fields = reinterpret_cast<const int32_t*>(&Session().g_SearchConditions);
    for (int i = 0; i < 29; ++i)
        EXPECT_EQ(fields[i], 0) << i;
}

}  // namespace
}  // namespace model
