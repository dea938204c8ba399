// The desktop's lock watch on the screen savers' and logind's signals.
#include "platform/desktop_lock.h"

#include <gio/gio.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kLogind[] = "org.freedesktop.login1";

GDBusConnection* BusOrNull(GBusType type) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, &err);
    g_clear_error(&err);
    return bus;
}

void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
              gpointer self) {
    bool locked = false;
    if (g_strcmp0(signal, "ActiveChanged") == 0) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
        gboolean active = FALSE;
        g_variant_get(params, "(b)", &active);
        locked = active;
    } else {
        locked = g_strcmp0(signal, "Lock") == 0;
    }
    auto& fn = *static_cast<DesktopLockWatch::ChangeFn*>(self);
    if (fn) fn(locked);
}

}  // namespace

std::unique_ptr<DesktopLockWatch> DesktopLockWatch::Start(ChangeFn onChange) {
    GDBusConnection* session = BusOrNull(G_BUS_TYPE_SESSION);
    GDBusConnection* system = BusOrNull(G_BUS_TYPE_SYSTEM);
    auto w = StartOn(session, system, std::move(onChange));
    if (session) g_object_unref(session);
    if (system) g_object_unref(system);
    return w;
}

std::unique_ptr<DesktopLockWatch> DesktopLockWatch::StartOn(GDBusConnection* session, GDBusConnection* system,
                                                           ChangeFn onChange) {
    if (!session && !system) return nullptr;
    std::unique_ptr<DesktopLockWatch> w(new DesktopLockWatch());
    w->m_onChange = std::move(onChange);
    if (session) {
        // Each screen saver says it on its own object path (KDE's on two).
        w->Subscribe(session, "org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr);
        w->Subscribe(session, "org.gnome.ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", nullptr);
    }
    if (system) {
        // logind locks each session on its own path: this program's is asked
        // first, and its signals are heard from then on.
        w->m_system = G_DBUS_CONNECTION(g_object_ref(system));
        w->m_cancel = g_cancellable_new();
        w->AskSession(true);
    }
    return w;
}

void DesktopLockWatch::Subscribe(GDBusConnection* bus, const char* sender, const char* iface, const char* signal,
                                 const char* path) {
    // The sender is the owner of the service's name: another program on the
    // bus cannot fake a lock or an unlock.
    const unsigned id = g_dbus_connection_signal_subscribe(bus, sender, iface, signal, path, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, &m_onChange, nullptr);
    if (id) m_subs.push_back({G_DBUS_CONNECTION(g_object_ref(bus)), id});
}

void DesktopLockWatch::AskSession(bool byPid) {
    // The session this process runs in; a program started outside any
    // session (by the user's service manager) takes the user's display
    // session, which logind calls "auto".
    GVariant* args = byPid ? g_variant_new("(u)", static_cast<guint32>(getpid())) : g_variant_new("(s)", "auto");
    g_dbus_connection_call(
        m_system, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        byPid ? "GetSessionByPID" : "GetSession", args, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancel,
        +[](GObject* bus, GAsyncResult* res, gpointer data) {
            GError* err = nullptr;
            GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
            // Cancelled: the watch is gone.
            if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(err);
                return;
            }
            auto* self = static_cast<DesktopLockWatch*>(data);
            g_clear_error(&err);
            if (!r) {
                if (!self->m_bAskedAuto) {
                    self->m_bAskedAuto = true;
                    self->AskSession(false);
                }
                return;
            }
            const gchar* path = nullptr;
            g_variant_get(r, "(&o)", &path);
            self->OnSession(path);
            g_variant_unref(r);
        },
        this);
}

void DesktopLockWatch::OnSession(const std::string& path) {
    m_strSessionPath = path;
    Subscribe(m_system, kLogind, "org.freedesktop.login1.Session", "Lock", path.c_str());
    Subscribe(m_system, kLogind, "org.freedesktop.login1.Session", "Unlock", path.c_str());
}

DesktopLockWatch::~DesktopLockWatch() {
    if (m_cancel) {
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
    }
    for (const Subscription& s : m_subs) {
        g_dbus_connection_signal_unsubscribe(s.bus, s.id);
        g_object_unref(s.bus);
    }
    if (m_system) g_object_unref(m_system);
}

}  // namespace platform
