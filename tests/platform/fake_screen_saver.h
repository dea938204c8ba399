/*
 * Registers an object on the given connection and handles its two methods in one callback, which
 * records each call in public fields for the test to read. The calls are dispatched by the GLib
 * main context that was the thread's default at construction, so that context has to run before
 * the fields change. The bus name is not requested here; a caller that addresses the service by
 * name needs the connection to own it.
 */
#pragma once
// The session's screen saver as far as idle inhibits go
// (org.freedesktop.ScreenSaver Inhibit and UnInhibit), on a test's bus:
// it counts what it is asked and answers cookies 41, 42, ...
#include <gio/gio.h>

#include <string>
#include <vector>

namespace platform {

// org.freedesktop.ScreenSaver's inhibit methods, counting what it is asked.
class FakeScreenSaver {
public:
    // Takes its own reference, so the connection is still there for the destructor.
    explicit FakeScreenSaver(GDBusConnection* c) : m_bus(G_DBUS_CONNECTION(g_object_ref(c))) {
        static const char kXml[] =
            "<node><interface name='org.freedesktop.ScreenSaver'>"
            "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
            "</interface></node>";
        m_info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // The table is shared by all instances; the instance itself comes in as the callback's
        // last argument.
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                GDBusMethodInvocation* inv, gpointer self) {
                auto* me = static_cast<FakeScreenSaver*>(self);
                if (g_strcmp0(method, "Inhibit") == 0) {
                    const gchar *app = nullptr, *why = nullptr;
                    // The &s form lends pointers into params, so the texts are copied into strings
                    // before the call is answered.
                    g_variant_get(params, "(&s&s)", &app, &why);
                    me->app = app;
                    me->reason = why;
                    ++me->inhibits;
                    me->lastInhibitUs = g_get_monotonic_time();
                    // The count has already gone up, so the first cookie is 40 + 1 = 41.
                    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 40u + me->inhibits));
                    return;
                }
                // GDBus refuses methods the XML does not declare, so what gets here is UnInhibit.
                // Its cookie is recorded as it came, even if unknown or repeated.
                guint32 cookie = 0;
                g_variant_get(params, "(u)", &cookie);
                me->givenBack.push_back(cookie);
                me->lastGivenBackUs = g_get_monotonic_time();
                ++me->uninhibits;
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            nullptr, nullptr, {nullptr}};
        m_id = g_dbus_connection_register_object(m_bus, "/org/freedesktop/ScreenSaver", m_info->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
    }
    ~FakeScreenSaver() {
        // Unregistered first, because the callback works on this object; the connection is
        // released last.
        g_dbus_connection_unregister_object(m_bus, m_id);
        g_dbus_node_info_unref(m_info);
        g_object_unref(m_bus);
    }
    int inhibits = 0, uninhibits = 0;
    std::vector<guint32> givenBack;
    std::string app, reason;
    // Monotonic microseconds, 0 until the first such call.
    gint64 lastInhibitUs = 0, lastGivenBackUs = 0;

private:
    GDBusConnection* m_bus;
    GDBusNodeInfo* m_info = nullptr;
    unsigned m_id = 0;
};

}  // namespace platform
