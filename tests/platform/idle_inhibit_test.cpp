// The idle inhibit on a private message bus: asked once however often it is
// touched, given back with its own cookie once the hold has passed since the
// last touch (or when it goes), asked again at the next touch; without a
// screen saver on the bus nothing breaks.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <vector>

#include "platform/idle_inhibit.h"
#include "tests/platform/fake_screen_saver.h"
#include "tests/platform/private_bus.h"

namespace platform {
namespace {

class IdleInhibitTest : public PrivateBusTest {};

TEST_F(IdleInhibitTest, AskedOnceHeldThroughTouchesGivenBackAfterTheHold) {
    GDBusConnection* saverBus = Connect();
    GDBusConnection* mine = Connect();
    ASSERT_TRUE(saverBus && mine);
    ASSERT_TRUE(Own(saverBus, "org.freedesktop.ScreenSaver"));
    FakeScreenSaver saver(saverBus);
    constexpr unsigned kHoldMs = 400;
    {
        IdleInhibit inhibit(mine, kHoldMs);
        inhibit.Touch();
        Spin(5000, &saver.inhibits, 1);
        ASSERT_EQ(saver.inhibits, 1);
        EXPECT_EQ(saver.app, "Tarevo");
        EXPECT_FALSE(saver.reason.empty());
        // Touches within the hold keep it: no second question, nothing given back.
        gint64 lastTouchUs = 0;
        for (int i = 0; i < 4; ++i) {
            Spin(200);
            inhibit.Touch();
            lastTouchUs = g_get_monotonic_time();
        }
        EXPECT_EQ(saver.inhibits, 1);
        EXPECT_EQ(saver.uninhibits, 0);
        EXPECT_TRUE(inhibit.Held());
        Spin(5000, &saver.uninhibits, 1);
        ASSERT_EQ(saver.givenBack, std::vector<guint32>{41});
        EXPECT_GE(saver.lastGivenBackUs - lastTouchUs, static_cast<gint64>(kHoldMs) * 1000 - 20000);
        EXPECT_FALSE(inhibit.Held());

        // The next sign of life asks again; the inhibit going gives it back.
        inhibit.Touch();
        Spin(5000, &saver.inhibits, 2);
        ASSERT_EQ(saver.inhibits, 2);
    }
    Spin(5000, &saver.uninhibits, 2);
    EXPECT_EQ(saver.givenBack, (std::vector<guint32>{41, 42}));
    g_object_unref(mine);
    g_object_unref(saverBus);
}

TEST_F(IdleInhibitTest, NoScreenSaverOnTheBusIsQuiet) {
    GDBusConnection* mine = Connect();
    ASSERT_TRUE(mine);
    {
        IdleInhibit inhibit(mine, 100);
        inhibit.Touch();
        Spin(300);
        inhibit.Touch();
        Spin(300);
        EXPECT_FALSE(inhibit.Held());
    }
    IdleInhibit none(nullptr, 100);
    none.Touch();
    EXPECT_FALSE(none.Held());
    g_object_unref(mine);
}

}  // namespace
}  // namespace platform
