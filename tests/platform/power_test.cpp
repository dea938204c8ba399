// The sleep watch on a private message bus of its own: logind's signal
// reaches it once per sleep; the same signal from a program that does not
// own logind's name, and the wake-up, do not.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "platform/power.h"
#include "tests/platform/private_bus.h"

namespace platform {
namespace {

class PrivateBus : public PrivateBusTest {
protected:
    static void Emit(GDBusConnection* c, bool start) {
        g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", start), nullptr);
        g_dbus_connection_flush_sync(c, nullptr, nullptr);
    }
};

TEST_F(PrivateBus, OnlyLogindsGoingToSleepCounts) {
    GDBusConnection* app = Connect();
    GDBusConnection* logind = Connect();
    GDBusConnection* other = Connect();
    ASSERT_TRUE(app && logind && other);
    int sleeps = 0;
    auto watch = SuspendWatch::StartOn(app, [&] { ++sleeps; });
    ASSERT_TRUE(watch);

    GVariant* r = g_dbus_connection_call_sync(logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    Spin(200);

    // A program that is not logind, and logind's own wake-up.
    Emit(other, true);
    Emit(logind, false);
    Spin(400);
    EXPECT_EQ(sleeps, 0);

    Emit(logind, true);
    Spin(3000, &sleeps, 1);
    EXPECT_EQ(sleeps, 1);

    // Once stopped, no more calls.
    watch.reset();
    Emit(logind, true);
    Spin(300);
    EXPECT_EQ(sleeps, 1);
    g_object_unref(app);
    g_object_unref(logind);
    g_object_unref(other);
}

TEST_F(PrivateBus, StartUsesTheSystemBusOfTheEnvironment) {
    // The process's first system-bus connection is made here.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
    int sleeps = 0;
    auto watch = SuspendWatch::Start([&] { ++sleeps; });
    ASSERT_TRUE(watch);
    GDBusConnection* logind = Connect();
    ASSERT_TRUE(logind);
    GVariant* r = g_dbus_connection_call_sync(logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    Spin(200);
    Emit(logind, true);
    Spin(3000, &sleeps, 1);
    EXPECT_EQ(sleeps, 1);
    watch.reset();
    g_object_unref(logind);
}

}  // namespace
}  // namespace platform
