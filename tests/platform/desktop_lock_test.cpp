// The desktop's lock watch on a private message bus: each of the three forms
// (the freedesktop and GNOME screen savers' ActiveChanged, logind's Lock and
// Unlock of this program's session) tells a lock and an unlock; the same
// signals from a program that does not own the service's name, and logind's
// lock of another session, tell nothing. A forgery is sent before the
// owner's own signal: once that one arrived, the forgery had its chance.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/desktop_lock.h"
#include "tests/platform/private_bus.h"

namespace platform {
namespace {

constexpr char kOwnSession[] = "/org/freedesktop/login1/session/_32";
constexpr char kOtherSession[] = "/org/freedesktop/login1/session/c7";

// logind's manager: names this program's session, by its process or, when
// `byPid` is false (a program outside any session), as "auto".
class FakeLogind {
public:
    FakeLogind(GDBusConnection* c, bool byPid) : m_byPid(byPid) {
        static const char kXml[] =
            "<node><interface name='org.freedesktop.login1.Manager'>"
            "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
            "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
            "</interface></node>";
        m_info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                GDBusMethodInvocation* inv, gpointer self) {
                auto* me = static_cast<FakeLogind*>(self);
                me->asked.push_back(method);
                if (g_strcmp0(method, "GetSessionByPID") == 0 && !me->m_byPid) {
                    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.login1.NoSessionForPID",
                                                               "not in a session");
                    return;
                }
                if (g_strcmp0(method, "GetSession") == 0) {
                    const gchar* id = nullptr;
                    g_variant_get(params, "(&s)", &id);
                    if (g_strcmp0(id, "auto") != 0) {
                        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.login1.NoSuchSession", id);
                        return;
                    }
                }
                g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", kOwnSession));
            },
            nullptr, nullptr, {nullptr}};
        m_id = g_dbus_connection_register_object(c, "/org/freedesktop/login1", m_info->interfaces[0], &vtable, this,
                                                 nullptr, nullptr);
        m_bus = c;
    }
    ~FakeLogind() {
        g_dbus_connection_unregister_object(m_bus, m_id);
        g_dbus_node_info_unref(m_info);
    }
    std::vector<std::string> asked;

private:
    bool m_byPid;
    GDBusConnection* m_bus = nullptr;
    GDBusNodeInfo* m_info = nullptr;
    unsigned m_id = 0;
};

struct Form {
    const char* name;      // the service's bus name
    bool system;           // on the system bus (logind) or the session bus
    const char* path;
    const char* iface;
};

void Emit(GDBusConnection* c, const Form& f, bool locked, const char* path = nullptr) {
    if (f.system)
        g_dbus_connection_emit_signal(c, nullptr, path ? path : f.path, f.iface, locked ? "Lock" : "Unlock", nullptr,
                                      nullptr);
    else
        g_dbus_connection_emit_signal(c, nullptr, path ? path : f.path, f.iface, "ActiveChanged",
                                      g_variant_new("(b)", locked), nullptr);
    g_dbus_connection_flush_sync(c, nullptr, nullptr);
}

class DesktopLock : public PrivateBusTest {};

TEST_F(DesktopLock, EachFormTellsLockAndUnlockOnlyFromItsOwner) {
    const Form forms[] = {
        {"org.freedesktop.ScreenSaver", false, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
        {"org.freedesktop.ScreenSaver", false, "/ScreenSaver", "org.freedesktop.ScreenSaver"},
        {"org.gnome.ScreenSaver", false, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
        {"org.freedesktop.login1", true, kOwnSession, "org.freedesktop.login1.Session"},
    };
    for (bool byPid : {true, false}) {
        SCOPED_TRACE(byPid ? "in a session" : "outside any session");
        GDBusConnection* session = Connect();
        GDBusConnection* system = Connect();
        GDBusConnection* other = Connect();
        GDBusConnection* logind = Connect();
        GDBusConnection* saver = Connect();
        ASSERT_TRUE(session && system && other && logind && saver);
        ASSERT_TRUE(Own(logind, "org.freedesktop.login1"));
        ASSERT_TRUE(Own(saver, "org.freedesktop.ScreenSaver"));
        ASSERT_TRUE(Own(saver, "org.gnome.ScreenSaver"));
        FakeLogind manager(logind, byPid);

        std::vector<bool> told;
        int count = 0;
        auto watch = DesktopLockWatch::StartOn(session, system, [&](bool locked) {
            told.push_back(locked);
            ++count;
        });
        ASSERT_TRUE(watch);
        // logind names the session before its locks are heard.
        const gint64 end = g_get_monotonic_time() + 5000000;
        while (watch->SessionPath().empty() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
        ASSERT_EQ(watch->SessionPath(), kOwnSession);
        const std::vector<std::string> asked = byPid ? std::vector<std::string> {"GetSessionByPID"}
                                                     : std::vector<std::string> {"GetSessionByPID", "GetSession"};
        EXPECT_EQ(manager.asked, asked);

        for (const Form& f : forms) {
            SCOPED_TRACE(std::string(f.name) + " " + f.path);
            GDBusConnection* owner = f.system ? logind : saver;
            told.clear();
            count = 0;
            // A forgery, and (logind) the lock of another user's session.
            Emit(other, f, true);
            if (f.system) Emit(owner, f, true, kOtherSession);
            Emit(owner, f, true);
            Spin(5000, &count, 1);
            Emit(other, f, false);
            Emit(owner, f, false);
            Spin(5000, &count, 2);
            EXPECT_EQ(told, (std::vector<bool> {true, false}));
        }

        // Once stopped, nothing more; the owner's lock is the last thing sent.
        watch.reset();
        count = 0;
        Emit(saver, forms[0], true);
        Spin(300);
        EXPECT_EQ(count, 0);
        for (GDBusConnection* c : {session, system, other, logind, saver}) g_object_unref(c);
    }
}

TEST_F(DesktopLock, GoneBeforeLogindAnswersIsQuiet) {
    // Nobody owns logind's name here: the question waits for its answer
    // (an error) while the watch goes away.
    GDBusConnection* system = Connect();
    ASSERT_TRUE(system);
    int count = 0;
    auto watch = DesktopLockWatch::StartOn(nullptr, system, [&](bool) { ++count; });
    ASSERT_TRUE(watch);
    watch.reset();
    Spin(500);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(DesktopLockWatch::StartOn(nullptr, nullptr, [](bool) {}), nullptr);
    g_object_unref(system);
}

}  // namespace
}  // namespace platform
