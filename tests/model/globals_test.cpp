#include "model/globals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// An engine restart writes my external address under g_csGlobal while the
// housekeeping timer on the UI thread reads the port for the router mapping.
// The copy-out takes the lock: ThreadSanitizer sees no race, and address and
// port always come from the same write.
TEST(GlobalsTest, AddressesReadDuringARestartComeWhole) {
    std::atomic<bool> stop {false};
    std::thread engine([&] {
        for (int i = 0; !stop.load(); ++i) {
            std::lock_guard lock(g_csGlobal);
            AddressesUnderLock().g_strIPExternal = i % 2 ? "10.0.0.1" : "10.0.0.2";
            AddressesUnderLock().g_nPortExternal = i % 2 ? 4001 : 4002;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const EngineAddresses a = Addresses();
        if (a.g_nPortExternal == 0) continue;  // before the first write
        EXPECT_EQ(a.g_strIPExternal, a.g_nPortExternal == 4001 ? "10.0.0.1" : "10.0.0.2");
    }
    stop = true;
    engine.join();
    UpdateAddresses([](EngineAddresses& a) { a = EngineAddresses(); });
    EXPECT_EQ(Addresses().g_nPortExternal, 0);
    EXPECT_EQ(Addresses().g_strIPExternal, "");
}

// The UI thread sets the status while another thread reads it, as the
// heartbeat does; both go through the lock.
TEST(GlobalsTest, OnlineStatusSetAndReadOnTwoThreads) {
    std::atomic<bool> stop {false};
    std::thread ui([&] {
        for (int i = 0; !stop.load(); ++i) SetOnlineStatus(i % 2 ? BUSY : LEAVE);
    });
    for (int i = 0; i < 2000; ++i) {
        const int32_t s = OnlineStatus();
        EXPECT_TRUE(s == 0 || s == BUSY || s == LEAVE) << s;
    }
    stop = true;
    ui.join();
    SetOnlineStatus(ONLINE);
    EXPECT_EQ(OnlineStatus(), ONLINE);
}

}  // namespace
}  // namespace model
