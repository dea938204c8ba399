// The sleep watch on a private message bus of its own: logind's signal
// reaches it once per sleep; the same signal from a program that does not
// own logind's name, and the wake-up, do not.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/power.h"

namespace platform {
namespace {

class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        g_free(daemon);
        if (!daemon) GTEST_SKIP() << "no dbus-daemon";
        const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        GError* err = nullptr;
        ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                             static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                             DieWithTest, nullptr, &m_pid, nullptr, &out, nullptr, &err))
            << (err ? err->message : "");
        GIOChannel* ch = g_io_channel_unix_new(out);
        g_io_channel_set_close_on_unref(ch, TRUE);  // the bus's output pipe ends with the test
        gchar* line = nullptr;
        g_io_channel_read_line(ch, &line, nullptr, nullptr, nullptr);
        g_io_channel_unref(ch);
        ASSERT_NE(line, nullptr);
        m_address = g_strstrip(line);
        g_free(line);
    }
    // A test that aborts must not leave the bus holding the runner's output pipe.
    static void DieWithTest(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            g_spawn_close_pid(m_pid);
        }
    }

    GDBusConnection* Connect() {
        GError* err = nullptr;
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        EXPECT_NE(c, nullptr) << (err ? err->message : "");
        g_clear_error(&err);
        return c;
    }

    static void Emit(GDBusConnection* c, bool start) {
        g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", start), nullptr);
        g_dbus_connection_flush_sync(c, nullptr, nullptr);
    }

    static void Spin(int ms, const int* until = nullptr, int want = 0) {
        const gint64 end = g_get_monotonic_time() + ms * 1000;
        while (g_get_monotonic_time() < end && !(until && *until >= want)) g_main_context_iteration(nullptr, FALSE);
    }

    GPid m_pid = 0;
    std::string m_address;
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
