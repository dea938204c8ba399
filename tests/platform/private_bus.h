#pragma once
// A private message bus of the test's own (dbus-daemon --session) for the
// platform's D-Bus watches: connections to it, a name taken on it, and the
// GLib loop run until a count is reached.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <sys/prctl.h>

#include <csignal>
#include <string>

namespace platform {

class PrivateBusTest : public ::testing::Test {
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

    // `c` becomes the owner of `name`.
    static bool Own(GDBusConnection* c, const char* name) {
        GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!r) return false;
        guint32 answer = 0;
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
        return answer == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    }

    static void Spin(int ms, const int* until = nullptr, int want = 0) {
        const gint64 end = g_get_monotonic_time() + ms * 1000;
        while (g_get_monotonic_time() < end && !(until && *until >= want)) g_main_context_iteration(nullptr, FALSE);
    }

    GPid m_pid = 0;
    std::string m_address;
};

}  // namespace platform
